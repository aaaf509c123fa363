#!/usr/bin/env bash
# Installs the Debian packages the project needs; packages already present are
# skipped.  Run as root (or through sudo).
#
#   scripts/install-deps.sh           everything: build, demo and every test
#   scripts/install-deps.sh --demo    what scripts/demo.sh needs: build and run
set -euo pipefail

# To build (the default configuration builds the tests and benchmarks too).
BUILD=(
  build-essential cmake pkg-config
  libopencv-dev
  libaravis-dev libusb-1.0-0-dev aravis-tools
  libomniorb4-dev omniidl omniorb omniorb-nameserver
  libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3
)
# To run the demo: a virtual X server, window pictures, a free port.
DEMO=(xvfb xauth x11-apps imagemagick iproute2 procps)
# For the tests beyond those: process tools, TLS, the sanitizer and fuzzing
# compiler, and a headless browser for the web page.
TEST=(psmisc openssl clang libclang-rt-14-dev chromium)

case "${1:-}" in
  "") PACKAGES=("${BUILD[@]}" "${DEMO[@]}" "${TEST[@]}") ;;
  --demo) PACKAGES=("${BUILD[@]}" "${DEMO[@]}") ;;
  -h | --help)
    sed -n '2,6s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "install-deps: unknown argument '$1' (expected nothing or --demo)" >&2
    exit 2
    ;;
esac

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages already installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing ${missing[*]}; run this script as root to install them" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done"
