#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly: the cross preset's CMAKE_CROSSCOMPILING_EMULATOR.
# The prefix is QUORVEL_WINEPREFIX, else WINEPREFIX, else the project's own
# build/mingw/wineprefix; scripts/wine-session.sh starts its server once for a whole test run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${QUORVEL_WINEPREFIX:-${WINEPREFIX:-$root/build/mingw/wineprefix}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
wine=${QUORVEL_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
exec "$wine" "$@"
