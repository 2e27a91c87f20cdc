#!/usr/bin/env bash
# Builds and runs the AU benchmark: engine overhead against a bare render loop
# of the same test components (the sine instrument into the gain effect) at
# 512 and 64 frames.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target orvane_bench_au
exec ./build-bench/orvane_bench_au "$@"
