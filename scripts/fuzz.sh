#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build folder and fuzzes the receive
# path and the shared-memory slot reader, each for a bounded time.
#
#   scripts/fuzz.sh [SECONDS] [BUILD_DIR]      SECONDS: default 60; BUILD_DIR: build-fuzz
#
# CI runs one minute.  A longer run, e.g. an hour on both cores:
#   scripts/fuzz.sh 3600
# New inputs that widen coverage go to BUILD_DIR/corpus (the committed seeds in
# fuzz/corpus/ are read, never written); a crash leaves crash-* in BUILD_DIR and
# ends the script with a failure.  Replay one with:
#   BUILD_DIR/bin/receive_path_fuzzer BUILD_DIR/crash-...
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="${2:-$here/build-fuzz}"
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz.sh: bad number of seconds '$seconds' (expected a whole number, e.g. 60)" >&2; exit 2 ;;
esac
# The fuzzer runs from inside the build folder: a relative one is made absolute first.
mkdir -p "$build"
build="$(cd "$build" && pwd)"

echo "== fuzz: configure ($build, clang)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DWENDRIK_FUZZ=ON -DWENDRIK_SANITIZE=address \
  -DWENDRIK_BUILD_TESTS=OFF >/dev/null
echo "== fuzz: build"
cmake --build "$build" -j"$(nproc)" --target receive_path_fuzzer shm_slot_fuzzer

cd "$build"
# fuzz TARGET CORPUS TITLE: new inputs go to BUILD_DIR/CORPUS, the committed
# seeds in fuzz/CORPUS are read.  Memory is bounded by the bytes present: no
# single allocation over 64 MiB, no more than 2 GiB in all (the ORB and OpenCV
# take their share at start).
fuzz() {
  mkdir -p "$build/$2"
  echo "== fuzz: $3 for $seconds s"
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$build/bin/$1" -max_total_time="$seconds" -max_len=65536 \
    -rss_limit_mb=2048 -malloc_limit_mb=64 -timeout=10 -print_final_stats=1 \
    "$build/$2" "$here/fuzz/$2"
}
fuzz receive_path_fuzzer corpus "receive path"
fuzz shm_slot_fuzzer shm_corpus "shared-memory slot reader"
