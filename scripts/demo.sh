#!/usr/bin/env bash
# The system doing its job: a camera source feeding the display (Keslow), connected
# and started with the control tool, for a few seconds.
#
#   scripts/demo.sh [--seconds N] [--camera [N] | --gige [FORMAT]] [--size WxH] [--out DIR] [--build DIR]
#
# It starts a private name server on a free loopback port, the source and the
# display, in a window on your screen when DISPLAY works and otherwise in a private
# virtual X server.  The source is Tobrisk on the built-in test pattern (or a camera
# with --camera), or with --gige Vandrel on a GigE Vision camera simulator that the
# demo starts on 127.0.0.1.  The display prints its frame rate ("29.97 [FPS]") while
# it runs, and so does Tobrisk.  At the end it saves one frame taken from the source
# and a picture of the window, stops everything and removes what it made, also after
# Ctrl-C.  See keslow/USAGE.md and vandrel/USAGE.md.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=10
camera=""
gige=""  # the simulator's pixel format when the source is Vandrel on the simulator
size="640x480"
out="$PWD/out"
build="$here/build"

usage() {
  cat <<'EOF'
Usage: scripts/demo.sh [--seconds N] [--camera [N] | --gige [FORMAT]] [--size WxH]
                      [--out DIR] [--build DIR]

Shows the test pattern (or a camera) in the display window for a while, with the
frame rate on the terminal, then saves two pictures:
  OUT/demo-snapshot.png  one frame taken from the source's output port
  OUT/demo-window.png    the display window as it was shown

  --seconds N    how long to run, 1..86400 [10]
  --camera [N]   use the camera /dev/videoN [0] instead of the test pattern; when
                 it cannot be opened the demo says so and shows the pattern
  --gige [FORMAT]  Vandrel, the industrial-camera source, on a GigE Vision camera
                 simulator (arv-fake-gv-camera-0.8, package aravis-tools) that the
                 demo starts on 127.0.0.1, delivering FORMAT: BayerRG8, BayerGR8,
                 BayerGB8, BayerBG8, RGB8, Mono8 or Mono16 [BayerRG8]
  --size WxH     picture size: the pattern's (or the simulator's region) and the
                 display's, 96x48..3840x2160 (2048x2048 at most with --gige)
                 [640x480]; with --camera it must be the camera's frame size
  --out DIR      where the pictures go [./out]
  --build DIR    the build folder; built there when the programs are missing [./build]
  -h, --help     this text

Without a working DISPLAY the window is shown in a private virtual X server (Xvfb).
EOF
}

die() {
  echo "demo: $*" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds)
      [ $# -ge 2 ] || die "--seconds needs a value (e.g. --seconds 10)"
      seconds="$2"
      shift 2
      ;;
    --camera)
      camera=0
      if [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]]; then
        camera="$2"
        shift
      fi
      shift
      ;;
    --gige)
      gige=BayerRG8
      if [ $# -ge 2 ] && [[ "$2" != -* ]]; then
        gige="$2"
        shift
      fi
      case "$gige" in
        BayerRG8 | BayerGR8 | BayerGB8 | BayerBG8 | RGB8 | Mono8 | Mono16) ;;
        *) die "bad value '$gige' for --gige: expected BayerRG8, BayerGR8, BayerGB8, BayerBG8, RGB8, Mono8 or Mono16" ;;
      esac
      shift
      ;;
    --size)
      [ $# -ge 2 ] || die "--size needs a value (e.g. --size 640x480)"
      size="$2"
      shift 2
      ;;
    --out)
      [ $# -ge 2 ] || die "--out needs a folder"
      out="$2"
      shift 2
      ;;
    --build)
      [ $# -ge 2 ] || die "--build needs a folder"
      build="$2"
      shift 2
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    *) die "unknown argument '$1' (see scripts/demo.sh --help)" ;;
  esac
done

if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ] || [ "$seconds" -gt 86400 ]; then
  die "bad value '$seconds' for --seconds: expected a whole number of seconds from 1 to 86400"
fi
if ! [[ "$size" =~ ^([0-9]+)x([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -lt 96 ] ||
  [ "${BASH_REMATCH[1]}" -gt 3840 ] || [ "${BASH_REMATCH[2]}" -lt 48 ] ||
  [ "${BASH_REMATCH[2]}" -gt 2160 ]; then
  die "bad value '$size' for --size: expected WIDTHxHEIGHT from 96x48 to 3840x2160"
fi
width="${BASH_REMATCH[1]}"
height="${BASH_REMATCH[2]}"
if [ -n "$camera" ] && [ -n "$gige" ]; then
  die "--camera and --gige choose different sources: give one of them"
fi
if [ -n "$gige" ] && { [ "$width" -gt 2048 ] || [ "$height" -gt 2048 ]; }; then
  die "bad value '$size' for --size with --gige: the simulator's sensor is 2048x2048 at most"
fi
mkdir -p "$out" || die "cannot make the folder '$out' for the pictures (check --out)"
out="$(cd "$out" && pwd)"

# ---- everything started below is ended here, whatever happens -----------------
tmp=""
programs=()  # the components and the wait
filters=()   # what prefixes their lines; ends when they do
services=()  # the name server and the virtual X server
# Ends the given processes: TERM, up to 5 s to go, then KILL.
stop() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop "${programs[@]}"
  stop "${filters[@]}"
  stop "${services[@]}"
  if [ -n "$tmp" ]; then rm -rf "$tmp"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted, stopping"; exit 130' INT
trap 'exit 143' TERM

# ---- the packages and the programs ----------------------------------------------
# A fresh machine has none of the build's or the demo's packages; installed ones
# are skipped, so this costs a moment on later runs.
"$here/scripts/install-deps.sh" --demo ||
  die "the packages the demo needs could not be installed (see above); run scripts/install-deps.sh --demo as root"
bin="$build/bin"
if [ -n "$gige" ]; then
  source_program=vandrel-app source_name=Vandrel0 source_port=outputImage source_tag="[Vandrel]"
else
  source_program=tobrisk-app source_name=Tobrisk0 source_port=out source_tag="[Tobrisk]"
fi
need=("$source_program" keslow-app wendrik)
missing=0
for program in "${need[@]}"; do [ -x "$bin/$program" ] || missing=1; done
if [ "$missing" = 1 ]; then
  echo "demo: building the project into $build (this takes a few minutes the first time)"
  cmake -S "$here" -B "$build" >/dev/null || die "the build could not be configured (see the line above)"
  cmake --build "$build" -j"$(nproc)" --target "${need[@]}" || die "the build failed (see above)"
fi
for tool in omniNames xwd; do
  command -v "$tool" >/dev/null || die "'$tool' is not installed: run scripts/install-deps.sh first"
done
simulator=arv-fake-gv-camera-0.8
if [ -n "$gige" ]; then
  command -v "$simulator" >/dev/null ||
    die "the GigE Vision camera simulator $simulator is not installed: run scripts/install-deps.sh first"
  # grep reads all of its input: with pipefail, ldd must not die of a closed pipe.
  ldd "$bin/vandrel-app" | grep libaravis >/dev/null ||
    die "vandrel-app was built without Aravis, so it has no GigE Vision bus: run scripts/install-deps.sh and build again"
  # The simulator answers GigE Vision discovery on port 3956 of its address.
  if ss -Hlun "src 127.0.0.1 and sport = :3956" 2>/dev/null | grep . >/dev/null; then
    die "a GigE Vision camera (or simulator) already answers on 127.0.0.1 port 3956: stop it first"
  fi
fi
convert=/usr/bin/convert
[ -x "$convert" ] || convert="$(command -v convert || true)"
[ -n "$convert" ] || die "ImageMagick's convert is not installed: run scripts/install-deps.sh first"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/wendrik-demo.XXXXXX")"
# The window system wants a private runtime folder; without one it makes its own
# under /tmp and leaves it there.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$tmp/runtime"
  export XDG_RUNTIME_DIR="$tmp/runtime"
fi

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
alive() { kill -0 "$1" 2>/dev/null; }

# ---- the screen -------------------------------------------------------------------
screen="your screen (${DISPLAY:-})"
if [ -z "${DISPLAY:-}" ] || ! timeout 10 xwd -root -silent >/dev/null 2>&1; then
  command -v Xvfb >/dev/null || die "no usable DISPLAY and Xvfb is not installed: run scripts/install-deps.sh"
  # Room for the window: the picture plus the window's tool bar.
  screen_width=$((width + 1000 > 1600 ? width + 1000 : 1600))
  screen_height=$((height + 200 > 1000 ? height + 200 : 1000))
  # Xvfb picks a free display number itself and writes it to the file.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "${screen_width}x${screen_height}x24" \
    3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  services+=($!)
  wait_until 20 grep -q '^[0-9]' "$tmp/display" || die "the virtual X server did not start: $(tail -n 3 "$tmp/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$tmp/display")"
  screen="a private virtual X server ($DISPLAY; nothing appears on your screen)"
fi
unset QT_QPA_PLATFORM

if [ -n "$gige" ]; then
  cat <<EOF
demo: Vandrel takes frames from a GigE Vision camera simulator on 127.0.0.1
demo: ($simulator, serial number 1, $gige, ${width}x${height}, 30 frames per second),
demo: converts them to colour and sends them to Keslow, which shows them in the
demo: window "CaptureImage" on $screen.
demo: This runs for $seconds s.  Keslow prints its frame rate ("29.97 [FPS]") once per
demo: 101 frames; the first line comes after about 7 s at 30 frames per second.
EOF
else
  if [ -n "$camera" ]; then
    source_text="camera /dev/video$camera"
  else
    source_text="the test pattern (${width}x${height}, 30 frames per second)"
  fi
  cat <<EOF
demo: Tobrisk takes frames from $source_text
demo: and sends them to Keslow, which shows them in the window "CaptureImage"
demo: on $screen.
demo: This runs for $seconds s.  Both print their frame rate ("29.97 [FPS]") once per
demo: 101 frames; the first line comes after about 7 s at 30 frames per second.
EOF
fi

# ---- the name server on a free loopback port --------------------------------------
naming=""
for _ in 1 2 3 4 5 6 7 8 9 10; do
  port=$((20000 + RANDOM % 40000))
  if ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then continue; fi
  mkdir -p "$tmp/names"
  omniNames -start "$port" -datadir "$tmp/names" -ORBendPoint "giop:tcp:127.0.0.1:$port" \
    >"$tmp/names.log" 2>&1 &
  names_pid=$!
  services+=("$names_pid")
  # Ready when it answers; a port taken meanwhile ends it, and another is tried.
  for _ in $(seq 100); do
    if ! alive "$names_pid"; then break; fi
    if "$bin/wendrik" -n "127.0.0.1:$port" list >/dev/null 2>&1; then
      naming="127.0.0.1:$port"
      break
    fi
    sleep 0.1
  done
  if [ -n "$naming" ]; then break; fi
  stop "$names_pid"
  unset 'services[-1]'
  rm -rf "$tmp/names"
done
[ -n "$naming" ] || die "the name server did not start: $(tail -n 3 "$tmp/names.log")"
wendrik() { "$bin/wendrik" -n "$naming" "$@"; }
echo "demo: name server on $naming"

# ---- the camera simulator ------------------------------------------------------------
if [ -n "$gige" ]; then
  # Serial number 1 orders it first on the bus (index 0), ahead of real cameras, which
  # Vandrel would find on the network as well.
  "$simulator" -i 127.0.0.1 -s 1 >"$tmp/simulator.log" 2>&1 &
  services+=($!)
  listening() { ss -Hlun "src 127.0.0.1 and sport = :3956" 2>/dev/null | grep . >/dev/null; }
  wait_until 20 listening || die "the camera simulator did not start: $(tail -n 3 "$tmp/simulator.log")"
  echo "demo: camera simulator on 127.0.0.1"
fi

# ---- the source and the display, their output on this terminal -------------------
common=(-o "naming.server=$naming" -o logger.level=WARN)
pattern="capture.device.1=pattern:${width}x${height}@30"
if [ -n "$gige" ]; then
  source_args=(-o flycapture.bus=genicam -o "flycapture.genicam.1.pixel_format=$gige"
    -o "flycapture.genicam.1.region=${width}x${height}" -o flycapture.genicam.1.frame_rate=30)
elif [ -n "$camera" ]; then
  source_args=(-o "capture.device.0=camera:$camera" -o "$pattern")
else
  source_args=(-o "capture.device.0=pattern:${width}x${height}@30" -o "$pattern")
fi
# Each program writes into a pipe of its own, read by a filter that marks its lines.
mkfifo "$tmp/source.out" "$tmp/keslow.out"
sed -u "s/^/$source_tag /" <"$tmp/source.out" &
filters+=($!)
sed -u 's/^/[Keslow]  /' <"$tmp/keslow.out" &
filters+=($!)
"$bin/$source_program" "${common[@]}" "${source_args[@]}" >"$tmp/source.out" 2>&1 &
programs+=($!)
"$bin/keslow-app" "${common[@]}" -o "conf.default.image_width=$width" \
  -o "conf.default.image_height=$height" >"$tmp/keslow.out" 2>&1 &
keslow_pid=$!
programs+=("$keslow_pid")

registered() {
  local names
  names="$(wendrik list 2>/dev/null)" || return 1
  grep -q "^$source_name " <<<"$names" && grep -q '^Keslow0 ' <<<"$names"
}
wait_until 30 registered || die "the components did not register in the name server"

wendrik connect "$source_name:$source_port" Keslow0:in --name demo >/dev/null
wendrik activate Keslow0 >/dev/null || die "the display could not start (see its [Keslow] line above)"
wendrik activate "$source_name" >/dev/null ||
  die "the source could not start (see its $source_tag lines above)"
echo "demo: connected and active; running for $seconds s (Ctrl-C stops early)"

if [ -n "$camera" ]; then
  # The source tries the camera on its first period; a camera that is not there is
  # reported at once.  Then the pattern (device 1) stands in.
  sleep 2
  if ! wendrik snapshot Tobrisk0:out "$tmp/probe.png" --timeout 3 >/dev/null 2>&1; then
    echo "demo: camera /dev/video$camera gives no frames; showing the test pattern instead"
    wendrik config Tobrisk0 set device_num 1 >/dev/null
  fi
fi

# In the background, so that Ctrl-C or a TERM signal ends the wait at once.
sleep "$seconds" &
programs+=($!)
wait $!

# ---- the pictures -------------------------------------------------------------------
snapshot="$out/demo-snapshot.png"
window="$out/demo-window.png"
rm -f "$snapshot" "$window"
# Vandrel's records carry no size: the snapshot is told it.
wendrik snapshot "$source_name:$source_port" "$snapshot" --size "${width}x${height}" >/dev/null ||
  echo "demo: no frame came from the source for the snapshot" >&2
# The source stops first, so that the window holds one whole frame when it is taken.
wendrik deactivate "$source_name" >/dev/null
sleep 0.5
if xwd -name CaptureImage -silent 2>"$tmp/xwd.log" | "$convert" xwd:- "png:$window" 2>>"$tmp/xwd.log"; then
  :
else
  rm -f "$window"
  echo "demo: could not take a picture of the window: $(head -n 1 "$tmp/xwd.log")" >&2
fi
wendrik deactivate Keslow0 >/dev/null || true
wendrik exit Keslow0 >/dev/null || true
wendrik exit "$source_name" >/dev/null || true
wait_until 10 bash -c "! kill -0 $keslow_pid 2>/dev/null" || true

echo "demo: done. The pictures:"
[ -f "$snapshot" ] && echo "  $snapshot   a frame from the source's output port"
[ -f "$window" ] && echo "  $window   the display window"
[ -f "$snapshot" ] && [ -f "$window" ]
