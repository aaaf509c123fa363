#!/usr/bin/env bash
# The camera pipeline across three test hosts on one machine, and what happens
# when the network fails.
#
#   host a: the name server and the control tool
#   host b: tobrisk-app on the test pattern (320x240 at 30 fps)
#   host c: keslow-app with an offscreen display
#
# Each program listens on (and publishes) its own host's address and finds the
# others through the name server on host a.  The test connects and activates
# the pipeline from host a, checks one frame byte for byte and the rate, then
#   1. pulls host c's cable while streaming: Tobrisk's deliveries time out, the
#      connection is reported lost and dropped, Tobrisk keeps running and
#      serving its other connections;
#   2. plugs it back: the tool reconnects the pipeline and frames flow again;
#   3. pulls host a's cable: Tobrisk and Keslow go on streaming, and the tool,
#      from a host that can no longer reach the name server, says so (exit 2);
#      the name server's process ended gives the same answer on host a itself;
#   4. restarts the name server from its data: the components are found again.
#
# Needs root (network namespaces); without it the test says why and exits 77,
# which CTest reports as skipped.  Every wait is bounded; every process and
# namespace is removed at the end, whatever happened.  The programs' logs are
# kept (and their last lines shown) when a step fails, or always with
# HARNESS_KEEP_LOGS=1 (or MH_KEEP_LOGS=1).
#
# Usage: multihost_test.sh --tobrisk PATH --keslow PATH --tool PATH --check-frame PATH
#                          --omninames PATH --nameclt PATH --catior PATH
set -u

readonly PORT=2809        # the name server's port on host a (the host is the test's own)
readonly WIDTH=320 HEIGHT=240 FPS=30
readonly CALL_TIMEOUT_MS=1000
readonly MAX_TIMEOUTS=3
readonly KESLOW_PORT=7000

# shellcheck source=../support/harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/harness.sh"

TOBRISK="" KESLOW="" TOOL="" CHECK_FRAME="" OMNINAMES="" NAMECLT="" CATIOR=""
harness_options multihost_test.sh "tobrisk keslow tool check-frame omninames nameclt catior" "$@"
harness_programs TOBRISK KESLOW TOOL CHECK_FRAME OMNINAMES NAMECLT CATIOR
HARNESS_KEEP_LOGS=${HARNESS_KEEP_LOGS:-${MH_KEEP_LOGS:-}}

# shellcheck source=netns.sh
source "$(dirname "${BASH_SOURCE[0]}")/netns.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the multi-host test needs root to create network namespaces (running as uid $(id -u))"
  exit $HARNESS_SKIP
fi
if ! why=$(mh_can_create_hosts); then
  echo "SKIPPED: the multi-host test cannot make its test hosts: $why"
  exit $HARNESS_SKIP
fi

harness_workdir "$MH_PREFIX"
harness_at_exit mh_hosts_down

# tool HOST ARGS...: runs the control tool on HOST against the name server on
# host a, listening on HOST's own address; leaves its output in OUT and its
# exit status in RC.  Bounded by `timeout`.
tool() {
  local host=$1
  shift
  OUT=$(timeout 60 ip netns exec "$(mh_ns "$host")" "$TOOL" -n "$NAMING" \
        -o "corba.endpoint=giop:tcp:$(mh_addr "$host"):" "$@" 2>&1)
  RC=$?
}

tool_ok() {
  tool "$@"
  [ $RC -eq 0 ] || fail "wendrik ${*:2} on host $1 exited $RC: $OUT"
}

# start HOST NAME CMD...: starts a program on HOST in the background, its
# output in $WORK/NAME.log, its PID in PID_NAME.
start() {
  local host=$1 name=$2
  shift 2
  harness_start "$name" ip netns exec "$(mh_ns "$host")" "$@"
}

alive() { kill -0 "$1" 2>/dev/null; }
count_in() { grep -c -- "$2" "$WORK/$1.log" 2>/dev/null || true; }
grown() { [ "$(count_in "$1" "$2")" -gt "$3" ]; }
listed() { tool a list && [[ $OUT == *"$1"* ]]; }

# hz_rate OUTPUT: the mean rate of `wendrik hz` ("N frames in S s: mean R [FPS]").
hz_rate() { sed -n 's/.*: mean \([0-9.]*\) \[FPS\].*/\1/p' <<<"$1" | tail -n 1; }
# at_least A B: A >= B for decimal numbers.
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 >= b + 0) }'; }

mh_reap_leftovers
step "test hosts a, b, c on a bridge (run $MH_RUN)"
mh_hosts_up a b c || fail "cannot set up the test hosts"
A=$(mh_addr a) B=$(mh_addr b) C=$(mh_addr c)
NAMING="$A:$PORT"

step "name server on host a ($NAMING)"
mkdir -p "$WORK/names"
start a names "$OMNINAMES" -start "$PORT" -datadir "$WORK/names" -ORBendPoint "giop:tcp:$A:$PORT"
wait_until 20 "the name server on host a answers" tool a list

step "tobrisk-app on host b ($B), keslow-app on host c ($C)"
start b tobrisk "$TOBRISK" -o "corba.endpoint=giop:tcp:$B:" -o "naming.server=$NAMING" \
  -o "capture.device.0=pattern:${WIDTH}x${HEIGHT}@${FPS}" -o "port.call_timeout_ms=$CALL_TIMEOUT_MS" \
  -o "corba.connect_timeout_ms=$CALL_TIMEOUT_MS"
# Keslow listens on every interface of host c at a fixed port and publishes a
# second address of host c: not the one omniORB would pick by itself, so the
# published reference shows the option at work.
C2=${MH_SUBNET}.13
mh_exec c ip addr add "$C2/24" dev eth0 || fail "cannot give host c a second address"
start c keslow env QT_QPA_PLATFORM=offscreen "$KESLOW" -o "corba.endpoint=giop:tcp::$KESLOW_PORT" \
  -ORBendPointPublish "giop:tcp:$C2:$KESLOW_PORT" -o "naming.server=$NAMING"
wait_until 30 "Tobrisk0 and Keslow0 appear in the name server" \
  eval 'listed Tobrisk0 && listed Keslow0'
# What each component's object reference publishes, as the name server hands it out.
published() {
  local ior
  ior=$(timeout 20 ip netns exec "$(mh_ns a)" "$NAMECLT" -ORBInitRef \
        "NameService=corbaloc::$NAMING/NameService" resolve "$1.rtc" 2>&1) || return 1
  "$CATIOR" "$ior" 2>&1 | sed -n 's/^[0-9]*\. IIOP [0-9.]* \([^ ]*\) \([0-9]*\) .*/\1:\2/p' | sort -u
}
tobrisk_ior=$(published Tobrisk0) || fail "cannot resolve Tobrisk0: $tobrisk_ior"
keslow_ior=$(published Keslow0) || fail "cannot resolve Keslow0: $keslow_ior"
echo "Tobrisk0 publishes $tobrisk_ior, Keslow0 publishes $keslow_ior"
[[ $tobrisk_ior == "$B":* && $tobrisk_ior != *$'\n'* ]] ||
  fail "Tobrisk0's reference should name host b ($B) only, it names: $tobrisk_ior"
[ "$keslow_ior" = "$C2:$KESLOW_PORT" ] ||
  fail "Keslow0's reference should name $C2:$KESLOW_PORT only, it names: $keslow_ior"

step "connect and activate the pipeline from host a"
tool_ok a connect Tobrisk0:out Keslow0:in -p "dataport.max_timeouts=$MAX_TIMEOUTS"
tool_ok a activate Keslow0
tool_ok a activate Tobrisk0
wait_until 30 "Keslow on host c reports a frame rate" grown keslow "\[FPS\]" 0

step "snapshot from host a: the pattern's exact pixels"
tool_ok a snapshot Tobrisk0:out "$WORK/frame.png"
verdict=$("$CHECK_FRAME" "$WORK/frame.png" "$WIDTH" "$HEIGHT") || fail "snapshot: $verdict"
echo "$verdict"

step "hz from host a: roughly the pattern's rate"
tool_ok a hz Tobrisk0:out --duration 3
rate=$(hz_rate "$OUT")
echo "hz: ${rate:-?} fps"
at_least "${rate:-0}" 10 || fail "hz measured '${rate:-nothing}', expected more than 10 fps: $OUT"

step "fault 1: host c's cable pulled while streaming"
timeouts_before=$(count_in tobrisk "delivery timed out after $CALL_TIMEOUT_MS ms")
lost_before=$(count_in tobrisk "connection_lost id: ")
mh_link c down || fail "cannot pull host c's cable"
# While Tobrisk waits out its deliveries to host c, it goes on serving the
# tool's probe connection: its writes are bounded, not stuck.
start a hz_during_fault "$TOOL" -n "$NAMING" -o "corba.endpoint=giop:tcp:$A:" hz Tobrisk0:out \
  --duration 8
wait_until 30 "Tobrisk reports a delivery time-out to host c" \
  grown tobrisk "delivery timed out after $CALL_TIMEOUT_MS ms" "$timeouts_before"
wait_until 60 "Tobrisk reports the connection to host c lost" \
  grown tobrisk "connection_lost id: " "$lost_before"
grep -q "peer lost: $MAX_TIMEOUTS deliveries in a row timed out" "$WORK/tobrisk.log" ||
  fail "Tobrisk's log does not say why the connection was lost"
wait_until 30 "hz during the fault ends" eval '! alive $PID_hz_during_fault'
wait "$PID_hz_during_fault" || fail "hz during the fault exited $?"
during=$(hz_rate "$(cat "$WORK/hz_during_fault.log")")
echo "hz during the fault: ${during:-?} fps"
at_least "${during:-0}" 0.1 || fail "no frames reached host a while host c was unreachable"
alive "$PID_tobrisk" || fail "tobrisk-app ended while host c was unreachable"
tool_ok a describe Tobrisk0
[[ $OUT == *Keslow0* ]] && fail "Tobrisk0 still lists its connection to Keslow0: $OUT"

step "host c's cable back: reconnect from the tool, frames flow again"
mh_link c up || fail "cannot plug host c's cable back"
# A link that comes back needs a moment before packets pass again (the hosts resolve
# each other's addresses anew); the reconnection is tested once host b, where the
# source runs, reaches host c again.
wait_until 30 "host b reaches Keslow0 on host c again" tool b state Keslow0
# Keslow may not have noticed the loss yet (its sender watch needs two checks): its
# half of the old connection goes first.
tool_ok a disconnect --all Keslow0:in
fps_before=$(count_in keslow "\[FPS\]")
tool_ok a connect Tobrisk0:out Keslow0:in
wait_until 30 "Keslow on host c reports a frame rate after the reconnection" \
  grown keslow "\[FPS\]" "$fps_before"

step "fault 2: host a (the name server's) cable pulled"
mh_link a down || fail "cannot pull host a's cable"
fps_before=$(count_in keslow "\[FPS\]")
wait_until 30 "Keslow keeps reporting frame rates without the name server" \
  grown keslow "\[FPS\]" "$((fps_before + 1))"
tool b list
echo "$OUT"
[ $RC -eq 2 ] || fail "the tool on host b exited $RC without the name server, expected 2: $OUT"
[[ $OUT == *"name server at $NAMING"* && ( $OUT == *"cannot be reached"* || $OUT == *"did not answer"* ) ]] ||
  fail "the tool on host b does not say that the name server cannot be reached: $OUT"
[ "$(wc -l <<<"$OUT")" -eq 1 ] || fail "the tool says more than one line: $OUT"

step "the name server's process ended: the tool on host a says so"
kill -TERM "$PID_names"
wait "$PID_names" 2>/dev/null
tool a list
echo "$OUT"
[ $RC -eq 2 ] || fail "the tool on host a exited $RC without the name server, expected 2: $OUT"
[[ $OUT == *"name server at $NAMING cannot be reached"* ]] ||
  fail "the tool on host a does not say that the name server cannot be reached: $OUT"
alive "$PID_tobrisk" || fail "tobrisk-app ended"
alive "$PID_keslow" || fail "keslow-app ended"
fps_before=$(count_in keslow "\[FPS\]")
wait_until 30 "Keslow keeps reporting frame rates" grown keslow "\[FPS\]" "$fps_before"

step "the name server back on host a with its data: the tool finds the components again"
mh_link a up || fail "cannot plug host a's cable back"
start a names "$OMNINAMES" -datadir "$WORK/names" -ORBendPoint "giop:tcp:$A:$PORT"
wait_until 30 "Tobrisk0 and Keslow0 listed again" eval 'listed Tobrisk0 && listed Keslow0'
tool_ok a state Keslow0
[ "$OUT" = Active ] || fail "Keslow0 is '$OUT' after the name server came back, expected Active"

echo "multihost: all steps passed"
