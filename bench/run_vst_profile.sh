#!/usr/bin/env bash
# Counts instructions per block of the engine and of the bare processReplacing
# loop with callgrind, for Kars into MVerb and 3BandEQ alone at 512 and 64
# frames. Unlike wall time, the counts do not depend on the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target orvane_bench_vst >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-12s %7s %14s %14s %10s\n' chain frames "engine/block" "bare/block" overhead
for chain in kars eq; do
    for frames in 512 64; do
        blocks=$((44100 / frames))
        valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
            ./build-bench/orvane_bench_vst profile "$chain" "$frames" >/dev/null 2>&1
        report=$(callgrind_annotate --inclusive=yes "$out/cg" 2>/dev/null)
        count() { grep -m1 "$1" <<<"$report" | awk '{gsub(",", "", $1); print $1}'; }
        engine=$(count 'profileEngine')
        bare=$(count 'profileBare')
        awk -v c="$chain" -v f="$frames" -v e="$engine" -v b="$bare" -v n="$blocks" \
            'BEGIN { printf "%-12s %7d %14.0f %14.0f %9.1f%%\n", c, f, e / n, b / n, (e / b - 1) * 100 }'
    done
done
