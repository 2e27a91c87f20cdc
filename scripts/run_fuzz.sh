#!/usr/bin/env bash
# Runs each fuzz target (bank images, scan caches, AU scan files and manifests, AU states) for a bounded time over its seed corpus.
# A finding fails the run; a machine where the fuzzer cannot be built for a
# reason outside the project (no clang, no libFuzzer runtime) skips it.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${ORVANE_FUZZ_SECONDS:-60}
CXX_FUZZ=${ORVANE_FUZZ_CXX:-clang++-14}
FLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Whatever a target writes for itself goes with the scratch folder.
export TMPDIR="$work"

if ! command -v "$CXX_FUZZ" >/dev/null 2>&1; then
  echo "fuzz: skipped, $CXX_FUZZ not found"
  exit 0
fi
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$work/probe.cpp"
if ! "$CXX_FUZZ" "${FLAGS[@]}" "$work/probe.cpp" -o "$work/probe" >/dev/null 2>&1; then
  echo "fuzz: skipped, $CXX_FUZZ cannot link a libFuzzer target here"
  exit 0
fi
if ! "$work/probe" -runs=1 >/dev/null 2>&1; then
  echo "fuzz: skipped, a libFuzzer target cannot start here"
  exit 0
fi

"$CXX_FUZZ" "${FLAGS[@]}" -Isource -Itests \
  tests/modules/VSTBankFuzz.cpp tests/modules/VSTBankImageCheck.cpp source/modules/VSTBank.cpp \
  -o "$work/vstbank_fuzz"
mkdir "$work/corpus"
mkdir -p build/fuzz-findings
# New inputs go to the scratch corpus; the kept seeds are only read.
"$work/vstbank_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz-findings/ -print_final_stats=1 "$work/corpus" tests/modules/vstbank-corpus
echo "fuzz: bank images, ${SECONDS_TO_RUN}s, no finding"

"$CXX_FUZZ" "${FLAGS[@]}" -Isource -Itests -Iinclude -I. \
  tests/factories/ScanCacheFuzz.cpp source/factories/VSTScanRecords.cpp source/factories/ScanRecordFile.cpp \
  source/base/PlatformTools.cpp source/base/ConsoleLogger.cpp platform/clock/Clock.cpp \
  -o "$work/scancache_fuzz"
mkdir "$work/scancache-corpus"
"$work/scancache_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz-findings/ -print_final_stats=1 "$work/scancache-corpus" tests/factories/scancache-corpus
echo "fuzz: scan caches, ${SECONDS_TO_RUN}s, no finding"

"$CXX_FUZZ" "${FLAGS[@]}" -Isource -Itests -Iinclude -I. $(pkg-config --cflags libplist-2.0) \
  tests/factories/AUScanFilesFuzz.cpp source/factories/AUScanRecords.cpp source/factories/ScanRecordFile.cpp \
  platform/audiounit/ComponentManifest.cpp platform/plist/PropertyList.cpp \
  source/base/PlatformTools.cpp source/base/ConsoleLogger.cpp platform/clock/Clock.cpp \
  $(pkg-config --libs libplist-2.0) -o "$work/auscan_fuzz"
mkdir "$work/auscan-corpus"
"$work/auscan_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz-findings/ -print_final_stats=1 "$work/auscan-corpus" tests/factories/au-corpus
echo "fuzz: AU scan caches and component manifests, ${SECONDS_TO_RUN}s, no finding"

"$CXX_FUZZ" "${FLAGS[@]}" -Isource -Itests -Iinclude -I. $(pkg-config --cflags libplist-2.0) \
  tests/modules/AUStateFuzz.cpp source/modules/AUState.cpp platform/plist/PropertyList.cpp \
  $(pkg-config --libs libplist-2.0) -o "$work/austate_fuzz"
mkdir "$work/austate-corpus"
"$work/austate_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz-findings/ -print_final_stats=1 "$work/austate-corpus" tests/modules/austate-corpus
echo "fuzz: AU states and preset files, ${SECONDS_TO_RUN}s, no finding"
