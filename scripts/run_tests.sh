#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the engine and runs every test:
# the full suite on a normal build, then the concurrency suites under
# ThreadSanitizer and the full suite under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh
JOBS=$(nproc)
run_suite() {  # build-folder cmake-options ctest-options...
  local dir=$1 opts=$2; shift 2
  # shellcheck disable=SC2086
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $opts
  cmake --build "$dir" -j"$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 600 "$@"
}
run_suite build ""
./scripts/run_fuzz.sh
if [ "${ORVANE_SKIP_SANITIZERS:-0}" != 1 ]; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_suite build-tsan "-DORVANE_TSAN=ON" -R Concurrency
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_suite build-asan "-DORVANE_ASAN=ON"
fi
