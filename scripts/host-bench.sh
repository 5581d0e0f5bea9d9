#!/usr/bin/env bash
# host-bench.sh [reload] [BENCH ARGS]: the hook benchmark of quorvel-host under Wine. Builds the
# mingw preset's bench/host_hook program and Quorvel.dll if needed, starts a Wine session (Xvfb
# and a Wine server, scripts/wine-session.sh), runs it and stops the session again. It prints the
# hook path's cost per wheel event beside its floor (a bare push and the system reads), and the
# cost of a cache miss; it asserts nothing. Options: --calls N (per round), --rounds N, --busy N
# (threads that spin beside it: `--busy 2` is the hook on a desktop with two busy cores).
#
# host-bench.sh reload [--reloads N] runs bench/host_reload instead: how long reloads of a 1 MiB
# settings file (and of a two-line one) hold the host's main thread, the longest wait for its
# window's answer per reload.
#
# The build folder is QUORVEL_BUILD_DIR (default build/mingw, configured with the mingw preset
# when missing); the prefix is QUORVEL_WINEPREFIX, else WINEPREFIX, else wineprefix inside the
# build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QUORVEL_BUILD_DIR:-build/mingw}
export QUORVEL_WINEPREFIX=${QUORVEL_WINEPREFIX:-${WINEPREFIX:-$root/$build/wineprefix}}

if [[ ! -f $build/CMakeCache.txt ]]; then
  if [[ $build != build/mingw ]]; then
    echo "host-bench.sh: $build is not configured" >&2
    exit 2
  fi
  cmake --preset mingw >/dev/null
fi
bench=host_hook
if [[ ${1:-} == reload ]]; then
  bench=host_reload
  shift
fi
if [[ ! -d $build/bench/$bench ]]; then
  cmake -S . -B "$build" >/dev/null  # configured before the benchmark existed
fi
cmake --build "$build" --target "quorvel_${bench}_bench" -j "$(nproc)" >/dev/null

trap 'bash scripts/wine-session.sh stop' EXIT
DISPLAY=$(bash scripts/wine-session.sh start)
export DISPLAY
bash scripts/wine-run.sh "$build/bench/$bench/quorvel_${bench}_bench.exe" "$@"
