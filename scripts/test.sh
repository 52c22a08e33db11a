#!/usr/bin/env bash
# The one test command: installs what is missing, runs the threaded tests under ThreadSanitizer,
# then builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test (the
# display fixture starts its own Xvfb).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
jobs=$(nproc)

# The threaded tests (CTest label "threaded") once more under ThreadSanitizer, in a build of their
# own that builds only what they run (target threaded_tests).
tsan=${SKYVUE_TSAN_BUILD_DIR:-$top/build-tsan}
cmake -S "$top" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYVUE_SANITIZE=thread \
  -DSKYVUE_BENCH=OFF
cmake --build "$tsan" -j "$jobs" --target threaded_tests
export TSAN_OPTIONS=suppressions=$top/tests/support/tsan.supp:halt_on_error=1:second_deadlock_stack=1
tsan_status=0
(cd "$tsan" && ctest --output-on-failure -j "$jobs" --timeout 600 -L threaded) || tsan_status=$?

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer.
build=${SKYVUE_BUILD_DIR:-$top/build-test}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSKYVUE_SANITIZE=address,undefined
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0
export LSAN_OPTIONS=suppressions=$top/tests/support/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)
if [ "$tsan_status" -ne 0 ]; then
  echo "ThreadSanitizer found races in the threaded tests (their output is above)" >&2
  exit "$tsan_status"
fi

