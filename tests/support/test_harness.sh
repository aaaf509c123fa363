#!/usr/bin/env bash
# The shell tests' harness itself: what a test started is ended, its folder is
# removed when it passed and kept when it failed, bad options are refused, and
# the programs see no name server of the developer's shell.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d) || { echo "cannot make a folder in ${TMPDIR:-/tmp}" >&2; exit 2; }
trap 'rm -rf -- "$scratch"' EXIT
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
ended() { ! kill -0 "$1" 2>/dev/null; }
clean() { ! grep -qE '^(WENDRIK_NAMING|ORB)' "$1" && grep -qx 'OMNIORB_CONFIG=/dev/null' "$1"; }
kept() {
  compgen -G "$scratch/harness-selftest-kept-*" >/dev/null &&
    grep -q "logs kept in $scratch/harness-selftest-kept-" "$1"
}

# A test script that starts a sleeper, notes its PID, folder and environment, and
# ends with $1.
cat >"$scratch/case.sh" <<'CASE'
source "$HARNESS_FILE"
harness_workdir harness-selftest
harness_start sleeper sleep 60
echo "$PID_sleeper" >"$OUT/pid"
echo "$WORK" >"$OUT/work"
env >"$OUT/env"
exit "$1"
CASE

for rc in 0 1; do
  out="$scratch/run-$rc"
  mkdir "$out"
  TMPDIR="$scratch" HARNESS_FILE="$here/harness.sh" OUT="$out" WENDRIK_NAMING=10.0.0.1:2809 \
    ORBInitRef=NameService=corbaloc::10.0.0.1:2809/NameService OMNIORB_CONFIG=/etc/elsewhere.cfg \
    bash "$scratch/case.sh" "$rc" >"$out/output" 2>&1
  check "a script ending with $rc ends with $rc" [ $? -eq "$rc" ]
  check "the started program is ended ($rc)" ended "$(cat "$out/pid")"
  check "the folder is gone from its place ($rc)" [ ! -e "$(cat "$out/work")" ]
  check "no foreign name server reaches the programs ($rc)" clean "$out/env"
done
check "a failed run keeps its logs and says where" kept "$scratch/run-1/output"

out=$(bash -c 'source "$1"; harness_options t.sh "tool" --tool /bin/true --speed 3' _ \
  "$here/harness.sh" 2>&1)
check "an unknown option is refused with status 2" [ $? -eq 2 ]
check "... in one line that names it" [ "$out" = "t.sh: unknown argument '--speed'" ]
out=$(bash -c 'source "$1"; harness_options t.sh "check-frame" --check-frame /bin/true
  echo "$CHECK_FRAME"' _ "$here/harness.sh" 2>&1)
check "an option's value lands in its variable" [ "$out" = /bin/true ]

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "harness.sh: all checks passed"
