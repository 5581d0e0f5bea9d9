#!/usr/bin/env bash
# Quorvel Lab's figures beside the native ones: builds the page (scripts/lab-build.sh) and the
# simulator's benchmark, then prints the 60 s six-window session natively and inside the page in
# headless Chromium, and the live scroll path's cost per animation frame.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/install-packages.sh"
install_packages chromium libbenchmark-dev
bash "$root/scripts/lab-build.sh"
cmake -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCHMARKS=ON \
  -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/bench" --target quorvel_sim_bench -j "$(nproc)" >/dev/null
echo "== native"
"$root/build/bench/tools/sim/quorvel_sim_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
echo "== in the page (headless Chromium)"
QUORVEL_LAB_SITE="$root/build/lab" NODE_PATH="$root/build/lab-npm/node_modules" \
  node "$root/lab/tests/lab_bench.cjs"
