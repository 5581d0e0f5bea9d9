#!/usr/bin/env bash
# Builds Quorvel Lab into build/lab/: the engine compiled to WebAssembly with Debian's emscripten,
# the page, and uPlot from npm (lab/package-lock.json, installed under build/lab-npm), so the page
# needs no network. Installs what it needs first (as root, or through sudo). Used by
# `scripts/sim.sh lab` and the test command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/install-packages.sh"
install_packages cmake make emscripten libfast-float-dev nlohmann-json3-dev libtomlplusplus-dev
command -v npm >/dev/null || install_packages npm

# The npm packages, installed again only when the lock file changed.
npm_dir=$root/build/lab-npm
mkdir -p "$npm_dir"
if ! cmp -s "$root/lab/package-lock.json" "$npm_dir/package-lock.json" ||
  [[ ! -d $npm_dir/node_modules ]]; then
  cp "$root/lab/package.json" "$root/lab/package-lock.json" "$npm_dir/"
  (cd "$npm_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
fi

# emscripten's optimizer needs Debian's acorn for Node.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S "$root" -B "$root/build/lab-wasm" -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_SIM=OFF -DQUORVEL_BUILD_HOST=OFF -DQUORVEL_INSTALL=OFF \
  -DQUORVEL_LAB_OUTPUT_DIR="$root/build/lab" -DQUORVEL_LAB_NODE_MODULES="$npm_dir/node_modules" \
  > /dev/null 2> >(grep -v '^configure: ' >&2)
cmake --build "$root/build/lab-wasm" -j "$(nproc)" >/dev/null
