# shellcheck shell=bash
# What the shell tests share; sourced, not run.  (tests/support/README.md has an
# example of each.)
#
#   harness_options SCRIPT "NAME..." "$@"  reads --NAME VALUE pairs into variables
#                                          (--check-frame -> CHECK_FRAME); unknown
#                                          or valueless options end the script (2)
#   harness_programs NAME...               each named variable must be an executable
#   harness_workdir PREFIX                 a fresh private folder in $WORK, removed at
#                                          the end when the test passed, else kept
#                                          (and named) for its logs
#   harness_at_exit CMD...                 runs CMD at the end, before the clean-up
#   harness_start NAME CMD...              starts CMD in the background, output in
#                                          $WORK/NAME.log, its PID in PID_NAME; ended
#                                          at the end (TERM, then KILL after 8 s)
#   step TEXT                              prints a step heading
#   fail TEXT                              fails the test, showing the logs' last lines
#   wait_until SECONDS WHAT CMD...         polls CMD until it succeeds, or fails the test
#   harness_free_port                      prints a free loopback TCP port
#
# Exit status $HARNESS_SKIP (77) means skipped (CTest's SKIP_RETURN_CODE); every
# wait is bounded.

readonly HARNESS_SKIP=77

# The programs a test starts must not pick up a name server or omniORB options
# from the developer's shell: no WENDRIK_NAMING, no ORB... variables, and no
# omniORB configuration file.
unset WENDRIK_NAMING
while read -r harness_variable; do
  unset "$harness_variable"
done < <(compgen -e | grep '^ORB' || true)
unset harness_variable
export OMNIORB_CONFIG=/dev/null
# A program that aborts leaves no core file behind.
ulimit -c 0 2>/dev/null || true

HARNESS_PIDS=()
HARNESS_AT_EXIT=()
HARNESS_PREFIX=""
HARNESS_SCRIPT=${HARNESS_SCRIPT:-$(basename "$0")}
WORK=""

harness_options() {
  local script=$1 known=" $2 " name var
  shift 2
  HARNESS_SCRIPT=$script
  while [ $# -gt 0 ]; do
    name=${1#--}
    if [ "$name" = "$1" ] || [[ $known != *" $name "* ]]; then
      echo "$script: unknown argument '$1'" >&2
      exit 2
    fi
    [ $# -ge 2 ] || { echo "$script: $1 needs a value" >&2; exit 2; }
    var=${name^^}
    var=${var//-/_}
    printf -v "$var" '%s' "$2"
    shift 2
  done
}

harness_programs() {
  local var option
  for var in "$@"; do
    option=${var,,}
    option=${option//_/-}
    if [ ! -x "${!var:-}" ]; then
      echo "$HARNESS_SCRIPT: program '${!var:-}' (--$option) is missing or not executable (see Usage at the top of the script)" >&2
      exit 2
    fi
  done
}

# The folder carries this shell's PID, so a later run can tell it was left by a
# run that was killed before it could clean up, and remove it.
harness_workdir() {
  local prefix=$1 dir owner
  HARNESS_PREFIX=$prefix
  for dir in "${TMPDIR:-/tmp}/$prefix"-run-*-*; do
    [ -d "$dir" ] || continue
    owner=${dir##*/"$prefix"-run-}
    owner=${owner%%-*}
    [[ $owner =~ ^[0-9]+$ ]] && ! kill -0 "$owner" 2>/dev/null && rm -rf -- "$dir"
  done
  if ! WORK=$(mktemp -d "${TMPDIR:-/tmp}/$prefix-run-$$-XXXXXX") || [ ! -d "$WORK" ]; then
    echo "$HARNESS_SCRIPT: cannot make a folder in ${TMPDIR:-/tmp}; set TMPDIR to a writable folder" >&2
    exit 2
  fi
  trap harness_finish EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

harness_at_exit() { HARNESS_AT_EXIT+=("$*"); }

harness_start() {
  local name=$1
  shift
  [[ $name =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail "harness_start: '$name' is not a name"
  "$@" >"$WORK/$name.log" 2>&1 </dev/null &
  HARNESS_PIDS+=($!)
  printf -v "PID_$name" '%s' "$!"
}

# Ends what the test started, in reverse order, bounded: TERM, up to 8 s (a
# program may first wait out a call time-out), then KILL.
# Only programs still running as this shell's jobs are signalled: the number of
# one that already ended (and was waited for) may belong to another process by now.
harness_stop_all() {
  local pid i running=()
  for pid in "${HARNESS_PIDS[@]}"; do
    [[ " $(jobs -rp | tr '\n' ' ') " == *" $pid "* ]] && running+=("$pid")
  done
  for ((i = ${#running[@]} - 1; i >= 0; i--)); do
    kill -TERM "${running[$i]}" 2>/dev/null
  done
  for pid in "${running[@]}"; do
    for _ in $(seq 80); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  HARNESS_PIDS=()
}

harness_finish() {
  local rc=$? i kept
  trap - EXIT INT TERM
  harness_stop_all
  for ((i = ${#HARNESS_AT_EXIT[@]} - 1; i >= 0; i--)); do
    eval "${HARNESS_AT_EXIT[$i]}"
  done
  if [ -n "$WORK" ] && [ -d "$WORK" ]; then
    if { [ $rc -eq 0 ] || [ $rc -eq $HARNESS_SKIP ]; } && [ -z "${HARNESS_KEEP_LOGS:-}" ]; then
      rm -rf -- "$WORK"
    else
      # Renamed out of the way of the clean-up of killed runs' folders.
      kept=${WORK/"$HARNESS_PREFIX"-run-$$-/"$HARNESS_PREFIX"-kept-}
      mv -- "$WORK" "$kept" && echo "logs kept in $kept"
    fi
  fi
  exit $rc
}

step() { echo "== $*"; }

fail() {
  echo "FAILED: $*"
  local log
  for log in "$WORK"/*.log; do
    [ -f "$log" ] || continue
    echo "---- last lines of $(basename "$log")"
    tail -n 15 "$log"
  done
  exit 1
}

wait_until() {
  local limit=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $deadline ] && fail "$what (waited ${limit} s)"
    sleep 0.2
  done
}

harness_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
