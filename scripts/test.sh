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
