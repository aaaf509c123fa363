#!/usr/bin/env bash
# Builds the project and its tests with sanitizers in their own build folder and
# runs the tests.
#
#   scripts/sanitize.sh address [BUILD_DIR]   AddressSanitizer + UndefinedBehaviorSanitizer
#                                             (+ the leak checker): every target; the
#                                             tests labelled asan [build-address]
#   scripts/sanitize.sh thread [BUILD_DIR]    ThreadSanitizer: the target tsan_suite and
#                                             the tests labelled tsan [build-thread]
#
# Which tests carry which label is written in tests/CMakeLists.txt.
# WENDRIK_SANITIZE_ALL=1 runs every test of the address build instead of the asan
# ones (about twice as long; too long for CI's budget on two cores).
# Any sanitizer report fails the test that caused it: the runtimes stop the
# program at the first report.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-address}"
case "$mode" in
  address|thread) ;;
  *) echo "sanitize.sh: unknown mode '$mode' (expected address or thread)" >&2; exit 2 ;;
esac
build="${2:-$here/build-$mode}"
jobs="$(nproc)"

# Warnings are checked by the normal build; sanitizer instrumentation makes gcc
# report different (false) ones, so no -Werror here.
echo "== sanitize ($mode): configure ($build)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRIK_SANITIZE="$mode" \
  -DWENDRIK_WERROR=OFF >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp:print_suppressions=0}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp}"

if [ "$mode" = address ]; then
  echo "== sanitize (address): build"
  cmake --build "$build" -j"$jobs"
  cd "$build"
  if [ "${WENDRIK_SANITIZE_ALL:-0}" = 1 ]; then
    selection=()
  else
    selection=(-L '^asan$')
  fi
  echo "== sanitize (address): tests"
  ctest --output-on-failure --timeout 900 -j"$jobs" "${selection[@]}"
else
  echo "== sanitize (thread): build"
  # The ports and their buffers, the transport between processes, the execution
  # context and the manager, and the periodic thread together with the ORB's
  # threads and outside requests: only the programs of those tests are built.
  cmake --build "$build" -j"$jobs" --target tsan_suite
  cd "$build"
  echo "== sanitize (thread): tests labelled tsan"
  ctest --output-on-failure --timeout 900 -j"$jobs" -L '^tsan$'
fi
