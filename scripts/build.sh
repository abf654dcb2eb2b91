#!/usr/bin/env bash
# Configures and builds everything (launcher, packer, test helpers) in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FVN_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -- -j"$(nproc)"
