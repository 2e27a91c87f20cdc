#!/usr/bin/env bash
# Counts instructions per block of the engine, of the two AU modules called
# directly and of the bare component-layer loop with callgrind, for the test
# sine instrument into the test gain effect at 512 and 64 frames. Unlike wall
# time, the counts do not depend on the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target orvane_bench_au >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%7s %14s %14s %14s %10s %10s\n' frames "engine/block" "modules/block" "bare/block" overhead modules
for frames in 512 64; do
    blocks=$((44100 / frames))
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
        ./build-bench/orvane_bench_au profile "$frames" >/dev/null 2>&1
    report=$(callgrind_annotate --inclusive=yes "$out/cg" 2>/dev/null)
    count() { grep -m1 "$1" <<<"$report" | awk '{gsub(",", "", $1); print $1}'; }
    engine=$(count 'profileEngine')
    modules=$(count 'profileModules')
    bare=$(count 'profileBare')
    awk -v f="$frames" -v e="$engine" -v m="$modules" -v b="$bare" -v n="$blocks" \
        'BEGIN { printf "%7d %14.0f %14.0f %14.0f %9.1f%% %9.1f%%\n", f, e / n, m / n, b / n, (e / b - 1) * 100, (m / b - 1) * 100 }'
done
