/*
 * Adapts the harness's ChildProcess for the benchmarks: errorOutput wraps the last lines of a
 * child's log, and programDirectory finds the running program's folder through /proc/self/exe.
 */
#include "Children.h"

#include <unistd.h>

#include "harness/Text.h"

namespace bench {

std::string errorOutput(const ChildProcess& child) {
  const std::string tail = wendrik::harness::lastLines(child.log());
  return tail.empty() ? "" : "; its error output:\n" + tail;
}

std::string programDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<size_t>(n));
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

}  // namespace bench
