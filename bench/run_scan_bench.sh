#!/usr/bin/env bash
# Builds and runs the VST scan benchmark: a scan of the installed plug-ins
# (VST_PATH, else /usr/lib/vst) from an empty cache and one that finds every
# cache line valid, each in a process of its own. Argument: rounds (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target orvane_bench_scan
exec ./build-bench/orvane_bench_scan "$@"
