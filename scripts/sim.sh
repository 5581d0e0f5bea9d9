#!/usr/bin/env bash
# Builds quorvel-sim (installing the Debian packages it needs) and runs it with the given
# arguments; without any, on the fast-spin example, writing fast-spin.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/install-packages.sh"
install_packages "${QUORVEL_SIM_PACKAGES[@]}"
cmake -S "$root" -B "$root/build/sim" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$root/build/sim" --target quorvel-sim -j "$(nproc)" >/dev/null
if (($# == 0)); then
  set -- "$root/examples/fast-spin.qvs" --summary --plot fast-spin.png
  echo "quorvel-sim $*" >&2
fi
exec "$root/build/sim/tools/sim/quorvel-sim" "$@"
