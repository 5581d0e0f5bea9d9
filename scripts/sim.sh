#!/usr/bin/env bash
# Builds quorvel-sim (installing the Debian packages it needs) and runs it with the given
# arguments. Without any, it runs the fast-spin example with the default physics and four
# variations, one parameter changed in each, and writes the comparison to fast-spin.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# `lab`: builds Quorvel Lab into build/lab/ and prints the page's address; `lab --serve [PORT]`
# serves it on 127.0.0.1 instead.
if (($# >= 1)) && [[ $1 == lab ]]; then
  bash "$root/scripts/lab-build.sh"
  if (($# >= 2)) && [[ $2 == --serve ]]; then
    exec node "$root/lab/serve.cjs" "$root/build/lab" "${3:-8080}"
  fi
  echo "Quorvel Lab: file://$root/build/lab/index.html"
  exit 0
fi
source "$root/scripts/install-packages.sh"
install_packages "${QUORVEL_SIM_PACKAGES[@]}"
cmake -S "$root" -B "$root/build/sim" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$root/build/sim" --target quorvel-sim -j "$(nproc)" >/dev/null
program=$root/build/sim/tools/sim/quorvel-sim
if (($# == 0)); then
  set -- "$root/examples/fast-spin.qvs" --summary --plot fast-spin.png \
    --compare "6.5 70 1 1" "3 70 1 1" "6.5 150 1 1" "6.5 70 0 1" "6.5 70 1 0"
  # The command as it can be pasted back into a shell: a word that needs it in single quotes.
  shown=
  for word in "$program" "$@"; do
    if [[ ! $word =~ ^[A-Za-z0-9_./=:+,-]+$ ]]; then word="'${word//\'/\'\\\'\'}'"; fi
    shown+="${shown:+ }$word"
  done
  echo "$shown" >&2
  status=0
  "$program" "$@" || status=$?
  if ((status == 0)); then echo "The picture: $PWD/fast-spin.png" >&2; fi
  exit "$status"
fi
exec "$program" "$@"
