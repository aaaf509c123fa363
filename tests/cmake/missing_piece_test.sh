#!/usr/bin/env bash
# A build file that goes missing (renamed, deleted by a merge) must stop the
# configuration with a message naming it, never leave its library or its tests
# silently out.  Configures a copy of the tree once per removed file.
#   missing_piece_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/missing-piece.XXXXXX")" || {
  echo "missing_piece_test: cannot make a temporary folder" >&2
  exit 1
}
trap 'rm -rf -- "$work"' EXIT

copy_tree() {
  rm -rf -- "$work/src" "$work/b"
  mkdir -p "$work/src"
  tar -C "$source_dir" --exclude='./build*' --exclude='./.git' --exclude='./out' -cf - . |
    tar -C "$work/src" -xf -
}

failures=0
for piece in tests/ports/CMakeLists.txt platform/cvcompat.cmake tools/ctl.cmake \
             framework/port/CMakeLists.txt; do
  copy_tree
  rm -- "$work/src/$piece"
  if cmake -S "$work/src" -B "$work/b" -DWENDRIK_BUILD_BENCH=OFF >"$work/log" 2>&1; then
    echo "FAIL: configured without $piece" >&2
    failures=$((failures + 1))
  elif ! grep -q "$(basename "$piece")" "$work/log"; then
    echo "FAIL: the configuration stopped without naming $piece:" >&2
    cat "$work/log" >&2
    failures=$((failures + 1))
  else
    echo "ok: a missing $piece stops the configuration"
  fi
done
exit "$failures"
