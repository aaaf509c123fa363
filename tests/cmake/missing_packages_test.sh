#!/usr/bin/env bash
# A machine without the build's packages: the configuration stops with one line
# that names the missing Debian packages and the command that installs them.
# The packages are hidden from CMake rather than removed: pkg-config searches an
# empty folder, and OpenCV's package is switched off.
#   missing_packages_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/missing-packages.XXXXXX")" || {
  echo "missing_packages_test: cannot make a temporary folder" >&2
  exit 1
}
trap 'rm -rf -- "$work"' EXIT
mkdir "$work/empty"

if PKG_CONFIG_LIBDIR="$work/empty" PKG_CONFIG_PATH="" \
  cmake -S "$source_dir" -B "$work/b" -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=ON >"$work/out" 2>"$work/err"; then
  echo "FAIL: configured without omniORB, cpp-httplib and OpenCV" >&2
  exit 1
fi
line="$(grep 'missing Debian packages' "$work/err" || true)"
expected="missing Debian packages: libomniorb4-dev libcpp-httplib-dev libopencv-dev; install them with scripts/install-deps.sh (or: apt-get install libomniorb4-dev libcpp-httplib-dev libopencv-dev)"
if [ "$(printf '%s\n' "$line" | sed 's/^ *//')" != "$expected" ]; then
  echo "FAIL: expected the line '$expected'; the configuration said:" >&2
  cat "$work/err" >&2
  exit 1
fi
if grep -q "pkg_check_modules\|Could NOT find\|A required package was not found" "$work/err"; then
  echo "FAIL: a bare CMake error besides the one line:" >&2
  cat "$work/err" >&2
  exit 1
fi
echo "ok: $(printf "%s" "$line" | sed "s/^ *//")"
