#!/usr/bin/env bash
# Builds and runs the DSP worker benchmark: the two-phase barrier against the
# straightforward condition-variable protocol, and the graph rendered with 28
# instruments of 0 and 200 microseconds at 64, 256 and 512 frames with 0 to 14
# workers. Extra arguments go to Google Benchmark (e.g. --benchmark_filter=...).
# ORVANE_BENCH_REALTIME=1 (the default here) runs the benchmark's thread, the
# audio thread, under SCHED_RR as an audio I/O thread runs; 0 leaves it normal.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target orvane_bench_workers
ORVANE_BENCH_REALTIME="${ORVANE_BENCH_REALTIME:-1}" exec ./build-bench/orvane_bench_workers "$@"
