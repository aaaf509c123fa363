#!/usr/bin/env bash
# The main job with the industrial-camera source: scripts/demo.sh --gige, headless, must
# leave a snapshot that is exactly a frame of the GigE Vision camera simulator and a
# window picture that shows one.
#
#   gige_demo_test.sh DEMO_SCRIPT BUILD_DIR CHECK_SIMULATOR_FRAME
#
# Exit status 77 (skipped) where the simulator is not installed.
set -euo pipefail
demo=$1 build=$2 checker=$3
if ! command -v arv-fake-gv-camera-0.8 >/dev/null; then
  echo "skipped: the GigE Vision camera simulator arv-fake-gv-camera-0.8 is missing (install aravis-tools: scripts/install-deps.sh)"
  exit 77
fi
tmp="$(mktemp -d "${TMPDIR:-/tmp}/gige-demo-test.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/scratch"
run=(env -u DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR TMPDIR="$tmp/scratch"
  "$demo" --gige BayerRG8 --seconds 3 --out "$tmp/out" --build "$build")
# In a network namespace of its own where it may, so that its simulator meets no other;
# otherwise on the host's loopback (CTest runs no other simulator test meanwhile).
if unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$@"' demo "${run[@]}"
else
  "${run[@]}"
fi
"$checker" BayerRG8 640x480 "$tmp/out/demo-snapshot.png"
"$checker" BayerRG8 640x480 "$tmp/out/demo-window.png" --within
[ -z "$(ls -A "$tmp/scratch")" ] || { echo "the demo left files behind: $(ls -A "$tmp/scratch")"; exit 1; }
