#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the engine and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 600
