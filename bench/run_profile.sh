#!/usr/bin/env bash
# Counts instructions per block with callgrind for one plug-in format, at 512
# and 64 frames. Unlike wall time, the counts do not depend on the machine's load.
#   vst: the engine and the bare processReplacing loop, for Kars into MVerb
#        and 3BandEQ alone;
#   au:  the engine, the two AU modules called directly and the bare
#        component-layer loop, for the test sine instrument into the test
#        gain effect.
# Usage: bench/run_profile.sh vst|au
set -euo pipefail
format=${1:-}
case "$format" in
    vst) runs=("kars 512" "kars 64" "eq 512" "eq 64") ;;
    au) runs=("512" "64") ;;
    *) echo "usage: $0 vst|au" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
bench=./build-bench/orvane_bench_$format
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target "orvane_bench_$format" >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [[ $format == vst ]]; then
    printf '%-12s %7s %14s %14s %10s\n' chain frames "engine/block" "bare/block" overhead
else
    printf '%7s %14s %14s %14s %10s %10s\n' frames "engine/block" "modules/block" "bare/block" overhead modules
fi
for run in "${runs[@]}"; do
    read -ra args <<<"$run"
    frames=${args[-1]}
    blocks=$((44100 / frames))
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$bench" profile "${args[@]}" >/dev/null 2>&1
    report=$(callgrind_annotate --inclusive=yes "$out/cg" 2>/dev/null)
    count() { grep -m1 "$1" <<<"$report" | awk '{gsub(",", "", $1); print $1}'; }
    engine=$(count 'profileEngine')
    bare=$(count 'profileBare')
    if [[ $format == vst ]]; then
        awk -v c="${args[0]}" -v f="$frames" -v e="$engine" -v b="$bare" -v n="$blocks" \
            'BEGIN { printf "%-12s %7d %14.0f %14.0f %9.1f%%\n", c, f, e / n, b / n, (e / b - 1) * 100 }'
    else
        modules=$(count 'profileModules')
        awk -v f="$frames" -v e="$engine" -v m="$modules" -v b="$bare" -v n="$blocks" \
            'BEGIN { printf "%7d %14.0f %14.0f %14.0f %9.1f%% %9.1f%%\n", f, e / n, m / n, b / n, (e / b - 1) * 100, (m / b - 1) * 100 }'
    fi
done
