#!/usr/bin/env bash
# Builds the fuzz targets cmake/areas/fuzz.cmake lists with clang and libFuzzer,
# in a scratch build folder, and runs each for a bounded time over its seed corpus.
# A finding fails the run; a machine where the fuzzer cannot be built for a
# reason outside the project (no clang, no libFuzzer runtime) skips it.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${ORVANE_FUZZ_SECONDS:-60}
CXX_FUZZ=${ORVANE_FUZZ_CXX:-clang++-14}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Whatever a target writes for itself goes with the scratch folder.
export TMPDIR="$work"

if ! command -v "$CXX_FUZZ" >/dev/null 2>&1; then
  echo "fuzz: skipped, $CXX_FUZZ not found"
  exit 0
fi
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$work/probe.cpp"
if ! "$CXX_FUZZ" -fsanitize=fuzzer,address,undefined "$work/probe.cpp" -o "$work/probe" >/dev/null 2>&1; then
  echo "fuzz: skipped, $CXX_FUZZ cannot link a libFuzzer target here"
  exit 0
fi
if ! "$work/probe" -runs=1 >/dev/null 2>&1; then
  echo "fuzz: skipped, a libFuzzer target cannot start here"
  exit 0
fi

cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DORVANE_FUZZ=ON \
  >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target orvane_fuzz_targets -j"${ORVANE_FUZZ_JOBS:-$(nproc)}"
mkdir -p build/fuzz-findings
while IFS=$'\t' read -r program seeds max_len label; do
  # New inputs go to a scratch corpus; the kept seeds are only read.
  corpus="$work/corpus-$(basename "$program")"
  mkdir "$corpus"
  "$program" -max_total_time="$SECONDS_TO_RUN" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz-findings/ -print_final_stats=1 "$corpus" "$seeds" </dev/null
  echo "fuzz: $label, ${SECONDS_TO_RUN}s, no finding"
done <"$work/build/fuzz/targets.txt"
