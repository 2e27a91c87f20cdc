#!/usr/bin/env bash
# Builds and runs the VST benchmark: engine overhead against a bare
# processReplacing loop (Kars into MVerb, 3BandEQ alone; 512 and 64 frames) and
# 64 slots of Kars into MVerb with and without the DSP workers, beside the same
# chains split over plain threads (scaling takes extra worker counts). Argument:
# overhead, scaling or all (the default).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target orvane_bench_vst
exec ./build-bench/orvane_bench_vst "$@"
