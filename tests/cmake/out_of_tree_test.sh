#!/usr/bin/env bash
# Installs this build into a temporary prefix, builds a small component outside the
# tree against it with find_package(Wendrik), and runs the component's program:
# it must start the manager, create its component with the installed libraries
# and end on SIGTERM with status 0.
#   out_of_tree_test.sh BUILD_DIR OUTSIDE_SOURCE_DIR
set -euo pipefail
build_dir="$1"
outside="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/out-of-tree.XXXXXX")" || {
  echo "out_of_tree_test: cannot make a temporary folder" >&2
  exit 1
}
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf -- "$work"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

step "install into $work/prefix"
cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
# The package must stand on its own: no path into the source or build tree.
if grep -rlF -e "$(cd "$build_dir" && pwd)" -e "$(cd "$outside/../../.." && pwd)/" \
    "$work/prefix/lib/cmake" >"$work/leaks" 2>/dev/null; then
  cat "$work/leaks" >&2
  fail "the installed package names a path of the source or build tree"
fi

step "configure and build the outside component"
cmake -S "$outside" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configuring against the installed framework failed"; }
cmake --build "$work/build" -j2 >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "building against the installed framework failed"; }
[ -f "$work/build/echo-module.so" ] || fail "no echo-module.so was built"

step "run echo-app"
"$work/build/echo-app" -o logger.level=INFO >"$work/run.log" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  grep -q "component Echo0 created" "$work/run.log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "component Echo0 created" "$work/run.log" ||
  { cat "$work/run.log" >&2; fail "echo-app did not create its component"; }
# The program found the installed libraries, not those of the build tree.
grep -q "$work/prefix/lib/libwendrik_runtime.so" "/proc/$pid/maps" ||
  fail "echo-app did not load the installed libwendrik_runtime.so"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { cat "$work/run.log" >&2; fail "echo-app ended with status $status"; }
echo "ok: a component outside the tree builds and runs against the installed framework"
