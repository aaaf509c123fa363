#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run.
# Packages already present are skipped; run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libopencv-dev
  libaravis-dev libusb-1.0-0-dev aravis-tools
  libomniorb4-dev omniidl omniorb omniorb-nameserver
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-apps imagemagick
  python3
  iproute2 procps psmisc openssl
  clang libclang-rt-14-dev
)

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
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done"
