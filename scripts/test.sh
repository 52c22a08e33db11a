#!/usr/bin/env bash
# The one test command: installs what is missing, runs the threaded tests under ThreadSanitizer,
# then builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, then
# builds the plain Release configuration that users (and the demo) build and runs every test
# there too, so no test passes only at a sanitizer's pace. Each display fixture starts its own
# Xvfb. Any failure in any of the three fails the command, after all three have run.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
jobs=$(nproc)
# The sanitizer builds carry line tables only: their reports still name file and line, and the
# builds take a quarter less time than with full debug information.
sanitized_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# The time limit of a test that sets none: 600 s times the build's factor (SKYVUE_TEST_TIME_FACTOR,
# by its sanitizers), which scales every test's own limit too.
timeout_in() {
  echo $((600 * $(cat "$1/test-time-factor")))
}

# The threaded tests (CTest label "threaded") once more under ThreadSanitizer, in a build of their
# own that builds only what they run (target threaded_tests).
tsan=${SKYVUE_TSAN_BUILD_DIR:-$top/build-tsan}
cmake -S "$top" -B "$tsan" -G Ninja "${sanitized_flags[@]}" -DSKYVUE_SANITIZE=thread \
  -DSKYVUE_BENCH=OFF
cmake --build "$tsan" -j "$jobs" --target threaded_tests
export TSAN_OPTIONS=suppressions=$top/tests/support/tsan.supp:halt_on_error=1:second_deadlock_stack=1
tsan_status=0
(cd "$tsan" && ctest --output-on-failure -j "$jobs" --timeout "$(timeout_in "$tsan")" -L threaded) || tsan_status=$?
unset TSAN_OPTIONS

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer.
build=${SKYVUE_BUILD_DIR:-$top/build-test}
cmake -S "$top" -B "$build" -G Ninja "${sanitized_flags[@]}" \
  -DSKYVUE_SANITIZE=address,undefined
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0
export LSAN_OPTIONS=suppressions=$top/tests/support/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
asan_status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout "$(timeout_in "$build")") || asan_status=$?
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

# Every test once more in the plain Release build, the demo's build folder: without benchmarks
# (run above) and fuzz targets (always sanitized; run above).
plain=${SKYVUE_PLAIN_BUILD_DIR:-$top/build-demo}
cmake -S "$top" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVUE_SANITIZE= \
  -DSKYVUE_BENCH=OFF -DSKYVUE_FUZZ=OFF
cmake --build "$plain" -j "$jobs"
plain_status=0
(cd "$plain" && ctest --output-on-failure -j "$jobs" --timeout "$(timeout_in "$plain")") || plain_status=$?

status=0
if [ "$tsan_status" -ne 0 ]; then
  echo "ThreadSanitizer build: threaded tests failed or races found (their output is above)" >&2
  status=$tsan_status
fi
if [ "$asan_status" -ne 0 ]; then
  echo "AddressSanitizer/UndefinedBehaviorSanitizer build: tests failed (their output is above)" >&2
  status=$asan_status
fi
if [ "$plain_status" -ne 0 ]; then
  echo "plain Release build: tests failed (their output is above)" >&2
  status=$plain_status
fi
exit "$status"
