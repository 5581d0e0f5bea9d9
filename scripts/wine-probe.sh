#!/usr/bin/env bash
# wine-probe.sh [--build DIR] [--against DLL]... [--no-trace] [PROBE ARGS]: the latency and pacing probe of
# Quorvel.dll under Wine. Builds the probe and Quorvel.dll of the build folder DIR if needed (by
# default build/mingw, the mingw preset's), starts a Wine session (Xvfb and a Wine server,
# scripts/wine-session.sh), runs DIR/bench/wine_probe/quorvel_wine_probe.exe and stops the
# session again. The probe prints figures and asserts nothing; `--help` lists its options (e.g.
# --pushes N, --seed N, --csv FILE).
#
# Each --against DLL (a Quorvel.dll built elsewhere, e.g. from an earlier commit) is probed
# first, in the same session and with the same seed, then the build's own library, then the
# same engine built with its own timings (QuorvelTraced.dll, which adds the engine's steps of a
# wake from rest and its sleeps during motion, each beside its floor; --no-trace leaves that run
# out); the headline figures of all runs are then printed side by side.
#
# The prefix is QUORVEL_WINEPREFIX, else WINEPREFIX, else DIR/wineprefix; a session of its own
# there ends any other one in that prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=build/mingw
against=()
traced=1
while (($# > 0)); do
  case $1 in
    --no-trace)
      traced=0
      shift
      ;;
    --build | --against)
      if (($# < 2)); then
        echo "wine-probe.sh: $1 needs a value" >&2
        exit 2
      fi
      if [[ $1 == --build ]]; then build=$2; else against+=("$(realpath "$2")"); fi
      shift 2
      ;;
    *) break ;;
  esac
done
for dll in "${against[@]}"; do
  if [[ ! -f $dll ]]; then
    echo "wine-probe.sh: no library at $dll" >&2
    exit 2
  fi
done
probe_args=("$@")

build_abs=$(realpath -m "$build")
export QUORVEL_WINEPREFIX=${QUORVEL_WINEPREFIX:-${WINEPREFIX:-$build_abs/wineprefix}}
probe=$build_abs/bench/wine_probe/quorvel_wine_probe.exe

if [[ $build_abs == "$root/build/mingw" ]]; then
  # Configured afresh when the build folder predates the probe.
  if [[ ! -d build/mingw/bench/wine_probe ]]; then cmake --preset mingw >/dev/null; fi
  cmake --build --preset mingw --target quorvel_wine_probe -j "$(($(nproc) < 8 ? $(nproc) : 8))" >/dev/null
else
  if [[ ! -f $build_abs/CMakeCache.txt ]]; then
    echo "wine-probe.sh: $build is not a configured build folder (configure it with the" \
      "mingw-w64 toolchain first)" >&2
    exit 2
  fi
  if [[ ! -d $build_abs/bench/wine_probe ]]; then cmake -S "$root" -B "$build_abs" >/dev/null; fi
  cmake --build "$build_abs" --target quorvel_wine_probe -j "$(($(nproc) < 8 ? $(nproc) : 8))" >/dev/null
fi

# The summaries of the runs, for the side-by-side table.
work=$(mktemp -d "$build_abs/wine-probe.XXXXXX")
trap 'bash scripts/wine-session.sh stop; rm -rf "$work"' EXIT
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

# A Linux path as Wine's Z: drive sees it.
windows_path() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}

# One seed for every run, so that each library meets the same pauses.
seeded=()
if [[ " ${probe_args[*]-} " != *" --seed "* ]]; then seeded=(--seed "$((RANDOM * 32768 + RANDOM))"); fi

# The runs: each --against library, then the build's own.
labels=()
libraries=()
for dll in "${against[@]}"; do
  labels+=("$dll")
  libraries+=("$dll")
done
labels+=("$build/bench/wine_probe/Quorvel.dll")
libraries+=("")
if ((traced)); then
  labels+=("$build/bench/wine_probe/QuorvelTraced.dll (the engine's own timings)")
  libraries+=("$build_abs/bench/wine_probe/QuorvelTraced.dll")
fi

summaries=()
for i in "${!libraries[@]}"; do
  summary=$work/summary-$i.tsv
  summaries+=("$summary")
  dll_args=()
  if [[ -n ${libraries[$i]} ]]; then dll_args=(--dll "$(windows_path "${libraries[$i]}")"); fi
  if ((${#libraries[@]} > 1)); then echo "=== run $((i + 1)) of ${#libraries[@]}: ${labels[$i]}"; fi
  # The tag lets the probe find its own Linux process, whose CPU time it reads from /proc.
  QUORVEL_PROBE_TAG="wine-probe-$$-$i-$RANDOM" bash scripts/wine-run.sh "$probe" "${dll_args[@]}" \
    --summary "$(windows_path "$summary")" "${hosts[@]}" "${seeded[@]}" "${probe_args[@]}"
  echo
done

if ((${#libraries[@]} > 1)); then
  echo "=== side by side"
  for i in "${!labels[@]}"; do echo "  run $((i + 1)): ${labels[$i]}"; done
  # Rows in the first run's order; a figure a run did not measure shows as "-".
  awk -F '\t' -v runs="${#summaries[@]}" '
    FNR == 1 { run++ }
    {
      if (!($1 in seen)) { seen[$1] = 1; order[++rows] = $1 }
      value[$1, run] = $2
    }
    END {
      printf "  %-72s", "figure"
      for (r = 1; r <= runs; r++) printf " %12s", "run " r
      printf "\n"
      for (i = 1; i <= rows; i++) {
        printf "  %-72s", order[i]
        for (r = 1; r <= runs; r++) {
          if ((order[i], r) in value) printf " %12s", value[order[i], r]
          else printf " %12s", "-"
        }
        printf "\n"
      }
    }' "${summaries[@]}"
fi
