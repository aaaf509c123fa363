#!/usr/bin/env bash
# The pipeline over omniORB's TLS transport, as docs/MULTI_HOST.md describes it:
# a private certificate authority signs one key per program; the name server,
# tobrisk-app, keslow-app and the tool listen only on giop:ssl: endpoints and
# load the transport library with LD_PRELOAD.  Checks that the pipeline runs
# (a frame byte for byte, Keslow's frame rate) and that a client without the
# transport, or with a certificate the authority did not sign, is turned away.
# Runs on loopback only; needs no privileges.
#
# Usage: ssl_test.sh --tobrisk PATH --keslow PATH --tool PATH --check-frame PATH
#                    --omninames PATH --nameclt PATH --ssl-library PATH
set -u

# shellcheck source=../support/harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/harness.sh"

readonly WIDTH=320 HEIGHT=240
readonly PASSWORD=camera-net

TOBRISK="" KESLOW="" TOOL="" CHECK_FRAME="" OMNINAMES="" NAMECLT="" SSL_LIBRARY=""
harness_options ssl_test.sh "tobrisk keslow tool check-frame omninames nameclt ssl-library" "$@"
harness_programs TOBRISK KESLOW TOOL CHECK_FRAME OMNINAMES NAMECLT
if [ ! -f "$SSL_LIBRARY" ]; then
  echo "SKIPPED: omniORB's TLS transport library (libomnisslTP4, Debian package libomniorb4-2) was not found: '$SSL_LIBRARY'"
  exit $HARNESS_SKIP
fi
if ! command -v openssl >/dev/null 2>&1; then
  echo "SKIPPED: the openssl command (Debian package openssl) is needed to make the test certificates"
  exit $HARNESS_SKIP
fi

# Our programs get the transport library preloaded after a sanitizer runtime
# they are linked with (in sanitizer builds that runtime must come first).
OURS_PRELOAD=$SSL_LIBRARY
runtime=$(ldd "$TOBRISK" 2>/dev/null | sed -n 's/^[[:space:]]*lib[at]san\.so[^ ]* => \([^ ]*\) .*/\1/p' | head -n 1)
[ -n "$runtime" ] && OURS_PRELOAD="$runtime:$SSL_LIBRARY"

harness_workdir wmh-ssl

step "a private certificate authority and one key per program"
make_keys() {
  cd "$WORK" || return 1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=camera network test CA" || return 1
  local who
  for who in names tobrisk keslow tool; do
    openssl req -newkey rsa:2048 -passout "pass:$PASSWORD" -keyout "$who.key" -out "$who.csr" \
      -subj "/CN=$who" &&
      openssl x509 -req -in "$who.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -out "$who.crt" &&
      cat "$who.key" "$who.crt" >"$who.pem" || return 1
  done
  # A key with a certificate of its own making: not one of ours.
  openssl req -x509 -newkey rsa:2048 -passout "pass:$PASSWORD" -keyout stranger.key \
    -out stranger.crt -days 2 -subj "/CN=stranger" &&
    cat stranger.key stranger.crt >stranger.pem
}
(make_keys) >"$WORK/openssl.txt" 2>&1 || fail "cannot make the keys: $(tail -n 3 "$WORK/openssl.txt")"

# ssl_options WHO: the TLS options of one program.  omniORB 4.2 loads a key only
# when it is given a password.
ssl_options() { echo "-ORBsslCAFile $WORK/ca.pem -ORBsslKeyFile $WORK/$1.pem -ORBsslKeyPassword $PASSWORD"; }

PORT=$(harness_free_port) ||
  fail "cannot find a free port"
NAMING_REF="corbaloc:ssliop:127.0.0.1:$PORT/NameService"

# tool KEY ARGS...: the control tool over TLS with KEY's certificate; OUT, RC.
tool() {
  local key=$1
  shift
  # shellcheck disable=SC2046
  OUT=$(timeout 60 env LD_PRELOAD="$OURS_PRELOAD" "$TOOL" $(ssl_options "$key") \
        -ORBInitRef "NameService=$NAMING_REF" -o corba.endpoint=giop:ssl:127.0.0.1: "$@" 2>&1)
  RC=$?
}
tool_ok() {
  tool tool "$@"
  [ $RC -eq 0 ] || fail "wendrik $* exited $RC: $OUT"
}
listed() { tool tool list && [[ $OUT == *"$1"* ]]; }
fps_lines() { grep -c "\[FPS\]" "$WORK/keslow.log" 2>/dev/null || true; }

step "name server, tobrisk-app and keslow-app on giop:ssl: endpoints only"
mkdir -p "$WORK/names"
# shellcheck disable=SC2046
harness_start names env LD_PRELOAD="$SSL_LIBRARY" "$OMNINAMES" -start "$PORT" -datadir "$WORK/names" \
  -ORBendPoint "giop:ssl:127.0.0.1:$PORT" $(ssl_options names)
wait_until 20 "the name server answers over TLS" tool tool list
# shellcheck disable=SC2046
harness_start tobrisk env LD_PRELOAD="$OURS_PRELOAD" "$TOBRISK" -o corba.endpoint=giop:ssl:127.0.0.1: \
  -ORBInitRef "NameService=$NAMING_REF" $(ssl_options tobrisk) \
  -o "capture.device.0=pattern:${WIDTH}x${HEIGHT}@30"
# shellcheck disable=SC2046
harness_start keslow env LD_PRELOAD="$OURS_PRELOAD" QT_QPA_PLATFORM=offscreen "$KESLOW" \
  -o corba.endpoint=giop:ssl:127.0.0.1: -ORBInitRef "NameService=$NAMING_REF" $(ssl_options keslow)
wait_until 30 "Tobrisk0 and Keslow0 appear in the name server" \
  eval 'listed Tobrisk0 && listed Keslow0'

step "the pipeline over TLS"
tool_ok connect Tobrisk0:out Keslow0:in
tool_ok activate Keslow0
tool_ok activate Tobrisk0
wait_until 30 "Keslow reports a frame rate" eval '[ "$(fps_lines)" -gt 0 ]'
tool_ok snapshot Tobrisk0:out "$WORK/frame.png"
verdict=$("$CHECK_FRAME" "$WORK/frame.png" "$WIDTH" "$HEIGHT") || fail "snapshot: $verdict"
echo "$verdict"

step "turned away: a client without TLS, a certificate from elsewhere"
OUT=$(timeout 60 "$TOOL" -n "127.0.0.1:$PORT" list 2>&1)
RC=$?
echo "$OUT"
[ $RC -eq 2 ] && [[ $OUT == *"name server at 127.0.0.1:$PORT"* ]] ||
  fail "a client without TLS was not turned away by the name server (exit $RC): $OUT"
tool stranger list
echo "$OUT"
[ $RC -eq 2 ] && [[ $OUT == *"cannot be reached"* ]] ||
  fail "a certificate the authority did not sign was accepted (exit $RC): $OUT"
# Tobrisk's own endpoint, reached through its object reference without the name server.
# shellcheck disable=SC2046
ior=$(timeout 20 env LD_PRELOAD="$SSL_LIBRARY" "$NAMECLT" $(ssl_options tool) \
      -ORBInitRef "NameService=$NAMING_REF" resolve Tobrisk0.rtc 2>&1) || fail "cannot resolve Tobrisk0: $ior"
tool tool state "$ior"
[ $RC -eq 0 ] || fail "Tobrisk0 does not answer through its reference: $OUT"
tool stranger state "$ior"
echo "$OUT"
[ $RC -eq 1 ] && [[ $OUT == *"cannot be reached"* ]] ||
  fail "Tobrisk0 answered a certificate the authority did not sign (exit $RC): $OUT"
OUT=$(timeout 60 "$TOOL" state "$ior" 2>&1)
RC=$?
echo "$OUT"
[ $RC -eq 1 ] || fail "Tobrisk0 answered a client without TLS (exit $RC): $OUT"

fps_before=$(fps_lines)
wait_until 30 "Keslow keeps reporting frame rates" eval '[ "$(fps_lines)" -gt "$fps_before" ]'
echo "ssl: all steps passed"
