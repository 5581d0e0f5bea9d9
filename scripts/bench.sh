#!/usr/bin/env bash
# Builds the benchmarks (Release, Google Benchmark) and runs them; they print their figures.
# Extra arguments go to the benchmark program, e.g. --benchmark_filter=Push.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCHMARKS=ON \
  -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)"
./build/bench/bench/quorvel_bench "$@"
./build/bench/tools/sim/quorvel_sim_bench "$@"
