#!/usr/bin/env bash
# wine-probe.sh [PROBE ARGS]: the latency and pacing probe of Quorvel.dll under Wine. Builds the
# mingw preset's probe and Quorvel.dll if needed, starts a Wine session (Xvfb and a Wine server,
# scripts/wine-session.sh), runs build/mingw/bench/wine_probe/quorvel_wine_probe.exe and stops
# the session again. The probe prints figures and asserts nothing; `--help` lists its options
# (e.g. --pushes N, --seed N, --csv FILE). The prefix is QUORVEL_WINEPREFIX, by default
# build/mingw/wineprefix; a session of its own there ends any other one in that prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export QUORVEL_WINEPREFIX=${QUORVEL_WINEPREFIX:-$root/build/mingw/wineprefix}
probe=build/mingw/bench/wine_probe/quorvel_wine_probe.exe

# Configured afresh when the build folder predates the probe.
if [[ ! -d build/mingw/bench/wine_probe ]]; then cmake --preset mingw >/dev/null; fi
cmake --build --preset mingw --target quorvel_wine_probe -j "$(nproc)" >/dev/null

trap 'bash scripts/wine-session.sh stop' EXIT
DISPLAY=$(bash scripts/wine-session.sh start)
export DISPLAY

# The session's Wine server and X server, so that the probe can show their CPU time beside its
# own while the engine idles. The Wine server works in a folder named server-DEV-INODE after the
# prefix's device and inode numbers (in hexadecimal).
hosts=()
state=$(dirname "$QUORVEL_WINEPREFIX")/wine-session
if [[ -f "$state/xvfb.pid" ]]; then hosts+=(--host-pid "Xvfb=$(cat "$state/xvfb.pid")"); fi
read -r dev ino < <(stat -c '%d %i' "$QUORVEL_WINEPREFIX")
server_dir=$(printf 'server-%x-%x' "$dev" "$ino")
for proc in /proc/[0-9]*; do
  if [[ "$(cat "$proc/comm" 2>/dev/null)" == wineserver* &&
    "$(readlink "$proc/cwd" 2>/dev/null)" == */"$server_dir" ]]; then
    hosts+=(--host-pid "wineserver=${proc#/proc/}")
  fi
done

bash scripts/wine-run.sh "$probe" "${hosts[@]}" "$@"
