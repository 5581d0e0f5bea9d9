#!/usr/bin/env bash
# Builds Quorvel and runs every test on a Debian machine: the native build, the native build
# under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, the exported functions under random use for a fixed time under both, a
# bounded fuzz run of the script reader, and the Windows cross build
# (Quorvel.dll, checked; the unit tests under Wine; the ZIP package and the NSIS installer, each
# tested end to end under Wine; a host program built against the installed package and run under
# Wine). Installs missing Debian packages first (as root, or through sudo). Also checks the
# formatting of the sources and the order of the tree's layers, and builds the benchmarks;
# builds Quorvel Lab (the engine in WebAssembly) and tests its page in headless Chromium. Its
# scratch files stay under build/.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/install-packages.sh
install_packages "${QUORVEL_SIM_PACKAGES[@]}" libgtest-dev googletest libbenchmark-dev \
  clang-format clang libclang-rt-14-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  wine64 xvfb xauth nsis \
  librsvg2-bin icoutils

trap 'bash scripts/wine-session.sh stop' EXIT

jobs=$(nproc)

echo "== formatting"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "== layers: every include goes downwards"
bash scripts/check-layers.sh

for preset in native asan tsan; do
  echo "== $preset: build and test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The exported functions under random use from several threads (tests/random_use.cpp), for a
# fixed time under each sanitizer; the kept regression seeds first. A failing round's seed is
# added to that file.
echo "== random use: ${QUORVEL_RANDOM_USE_SECONDS:=20} s under ASan + UBSan, then under TSan"
for preset in asan tsan; do
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "build/$preset/tests/quorvel_random_use" --seconds "$QUORVEL_RANDOM_USE_SECONDS" \
    --regressions tests/random_use_regressions.txt \
    --keep-failures tests/random_use_regressions.txt
done

echo "== fuzz: the script reader, ${QUORVEL_FUZZ_SECONDS:=45} s under AddressSanitizer"
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_FUZZERS=ON -DQUORVEL_BUILD_TESTS=OFF \
  >/dev/null
cmake --build build/fuzz --target quorvel_fuzz_script -j "$jobs"
# Each run starts from the seeds: a scratch corpus in the build folder.
corpus=build/fuzz/corpus
rm -rf "$corpus" build/fuzz/artifacts
mkdir -p "$corpus" build/fuzz/artifacts
cp session/fuzz_corpus/* examples/*.qvs "$corpus"/
# New inputs go to the scratch corpus; the regressions are replayed from the second folder; a
# failing input is written to build/fuzz/artifacts.
if ! build/fuzz/session/quorvel_fuzz_script -max_total_time="$QUORVEL_FUZZ_SECONDS" \
  -max_len=4096 -timeout=10 -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
  "$corpus" session/fuzz_regressions >build/fuzz/fuzz.log 2>&1; then
  tail -n 60 build/fuzz/fuzz.log
  echo "the fuzzer found a failing input (build/fuzz/artifacts): add it to" \
    "session/fuzz_regressions and fix it"
  exit 1
fi
grep -E '^stat::(number_of_executed_units|peak_rss_mb)' build/fuzz/fuzz.log

echo "== benchmarks: build (run them with scripts/bench.sh)"
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCHMARKS=ON \
  -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$jobs"

# --- Quorvel Lab ---------------------------------------------------------------------------
# The engine in WebAssembly (emscripten) and its page, in headless Chromium driven by
# puppeteer-core (npm ci from lab/package-lock.json); compared against the native quorvel-sim.
echo "== lab: build the page, and test it in headless Chromium"
install_packages chromium
bash scripts/lab-build.sh
QUORVEL_LAB_SITE=build/lab QUORVEL_SIM=build/native/tools/sim/quorvel-sim \
  QUORVEL_LAB_OUT=build/lab-test NODE_PATH=build/lab-npm/node_modules \
  node --test lab/tests/lab_test.cjs
echo "the page as the test left it: build/lab-test/lab.png"
# --- end of Quorvel Lab ----------------------------------------------------------------------

echo "== mingw: Quorvel.dll, and the unit and end-to-end tests under Wine"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
bash scripts/check-dll.sh build/mingw/Quorvel.dll
# Listing the Windows tests starts no Wine (a Wine that fails would show in the listing), and the
# Wine wrapper takes WINEPREFIX when QUORVEL_WINEPREFIX is not set.
QUORVEL_WINE=false ctest --preset mingw -N >build/mingw/listed.txt 2>&1
if ! grep -q '^Total Tests: [1-9]' build/mingw/listed.txt ||
  grep -Eqi 'error (running|listing)|CMake Error' build/mingw/listed.txt; then
  cat build/mingw/listed.txt
  echo "listing the Windows tests failed or ran something" >&2
  exit 1
fi
prefix=$(env -u QUORVEL_WINEPREFIX WINEPREFIX=/nonexistent/prefix QUORVEL_WINE=printenv \
  bash scripts/wine-run.sh WINEPREFIX)
[[ $prefix == /nonexistent/prefix ]] || { echo "wine-run.sh ignored WINEPREFIX: $prefix" >&2; exit 1; }
export QUORVEL_WINEPREFIX=$PWD/build/mingw/wineprefix
DISPLAY=$(bash scripts/wine-session.sh start)
export DISPLAY
ctest --preset mingw -j "$jobs"

echo "== mingw: the Windows package"
cmake --build --preset mingw --target package
cmake -E tar tf build/mingw/Quorvel-*-win64.zip

echo "== mingw: the Windows installer (its Wine tests ran with the others above)"
cmake --build --preset mingw --target installer
ls -l build/mingw/Quorvel-*-installer.exe

echo "== mingw: a C host program built against the installed package, run under Wine"
cmake -DQUORVEL_BUILD_DIR=build/mingw -DWORK_DIR=build/mingw-consumer \
  -DCONSUMER_DIR=tests/consumer -DTOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DEMULATOR="$PWD/scripts/wine-run.sh" -P tests/consumer/run.cmake >/dev/null
bash scripts/wine-session.sh stop

echo "== all builds and tests passed"
