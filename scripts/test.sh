#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors and
# runs every test.  Usage: scripts/test.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"

"$here/scripts/install-deps.sh"

echo "== configure ($build)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRIK_WERROR=ON >/dev/null
echo "== build"
cmake --build "$build" -j"$(nproc)"
echo "== test"
cd "$build"
ctest --output-on-failure --timeout 600 -j"$(nproc)"

# Hostile input and memory safety, after the normal tests: a minute of fuzzing of
# the receive path and one of the shared-memory slot reader, the reduced AddressSanitizer + UndefinedBehaviorSanitizer
# suite, and ThreadSanitizer over the port, buffer and execution-context tests.
# Each builds in its own folder beside the normal one.
echo "== fuzz smoke: receive path and shared-memory slot reader, 60 s each"
"$here/scripts/fuzz.sh" 60 "$build-fuzz"
echo "== sanitizers: AddressSanitizer + UndefinedBehaviorSanitizer"
"$here/scripts/sanitize.sh" address "$build-address"
echo "== sanitizers: ThreadSanitizer"
"$here/scripts/sanitize.sh" thread "$build-thread"
