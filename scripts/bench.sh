#!/usr/bin/env bash
# The benchmark command: builds (Release) when needed, runs every benchmark and
# prints the table with its ratios; the figures also go to ./out/bench.csv.
# Usage: scripts/bench.sh [--build-dir DIR] [wendrik-bench options, e.g. --seconds 3 --only frames]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir)
      if [ $# -lt 2 ]; then
        echo "bench.sh: --build-dir needs a directory" >&2
        exit 2
      fi
      build="$2"
      shift 2
      ;;
    *)
      args+=("$1")
      shift
      ;;
  esac
done

"$here/scripts/install-deps.sh"

jobs="$(nproc)"
[ "$jobs" -gt 2 ] && jobs=2
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "== configure ($build, Release)"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWENDRIK_BUILD_BENCH=ON >/dev/null
fi
echo "== build (the benchmark and the component programs it runs)"
cmake --build "$build" -j"$jobs" --target wendrik-bench tobrisk-app keslow-app

mkdir -p "$PWD/out"
exec "$build/bin/wendrik-bench" --csv "$PWD/out/bench.csv" ${args[@]+"${args[@]}"}
