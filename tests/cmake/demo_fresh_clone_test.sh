#!/usr/bin/env bash
# The README's first command on a clean copy of the tree: scripts/demo.sh must
# install what it needs, configure and build in its own folder, run the demo and
# leave both pictures.  Uses the machine's packages (installing is skipped when
# they are present); nothing of an existing build is reused.
#   demo_fresh_clone_test.sh SOURCE_DIR FIND_PATTERN
set -euo pipefail
source_dir="$1"
find_pattern="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/demo-fresh.XXXXXX")" || {
  echo "demo_fresh_clone_test: cannot make a temporary folder" >&2
  exit 1
}
trap 'rm -rf -- "$work"' EXIT

# What a clone holds: the sources, without build folders, pictures or history.
mkdir -p "$work/src" "$work/tmp"
tar -C "$source_dir" --exclude='./build*' --exclude='./.git' --exclude='./out' -cf - . |
  tar -C "$work/src" -xf -

cd "$work"
status=0
env -u DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR -u WENDRIK_NAMING TMPDIR="$work/tmp" \
  "$work/src/scripts/demo.sh" --seconds 3 </dev/null >"$work/demo.log" 2>&1 || status=$?
fail() {
  echo "FAIL: $*" >&2
  echo "--- the demo's output:" >&2
  cat "$work/demo.log" >&2
  exit 1
}
[ "$status" = 0 ] || fail "scripts/demo.sh ended with status $status"
grep -q "building the project into $work/src/build" "$work/demo.log" ||
  fail "the demo did not build in its own folder"
for picture in demo-snapshot.png demo-window.png; do
  [ -s "$work/out/$picture" ] || fail "no $picture in $work/out"
  "$find_pattern" "$work/out/$picture" 640 480 >"$work/find.log" 2>&1 ||
    fail "$picture shows no exact test-pattern frame: $(cat "$work/find.log")"
done
echo "ok: scripts/demo.sh built a clean copy and left both pictures"
