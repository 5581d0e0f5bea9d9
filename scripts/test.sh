#!/usr/bin/env bash
# Builds Quorvel and runs every test on a Debian machine: the native build, the native build
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows cross build of the
# engine against the real Win32 API. Installs missing Debian packages first (as root, or
# through sudo). Also checks the formatting of the sources.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake make g++ libgtest-dev googletest clang-format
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

for preset in native asan; do
  echo "== $preset: build and test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== mingw: cross build against the Win32 API"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"

echo "== all builds and tests passed"
