#!/usr/bin/env bash
# Builds Quorvel and runs every test on a Debian machine: the native build, the native build
# under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, and the Windows cross build (Quorvel.dll, checked, and a host program built
# against its installed package). Installs missing Debian packages first (as root, or through
# sudo). Also checks the formatting of the sources and builds the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake make g++ libgtest-dev googletest libbenchmark-dev clang-format
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "== installing ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

jobs=$(nproc)

echo "== formatting"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

for preset in native asan tsan; do
  echo "== $preset: build and test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== benchmarks: build (run them with scripts/bench.sh)"
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCHMARKS=ON \
  -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$jobs"

echo "== mingw: Quorvel.dll and the engine against the Win32 API"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
bash scripts/check-dll.sh build/mingw/Quorvel.dll
cmake -DQUORVEL_BUILD_DIR=build/mingw -DWORK_DIR=build/mingw-consumer \
  -DCONSUMER_DIR=tests/consumer -DTOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -P tests/consumer/run.cmake >/dev/null
echo "== mingw: a C host program built against the installed package"

echo "== all builds and tests passed"
