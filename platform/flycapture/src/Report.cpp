#include "Report.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace FlyCapture2::detail {
namespace {

std::mutex g_mutex;
std::set<std::string> g_reported;

}  // namespace

void reportLine(const std::string& line) {
  const std::string text = line + "\n";
  // One write call (for a line of ordinary length): a line never interleaves with another
  // thread's or the log's output, as it could through a buffered stream.
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to report to: the line is lost, not the process
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void reportOnce(const std::string& line) {
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_reported.insert(line).second) return;
  }
  reportLine(line);
}

void forgetReported() {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_reported.clear();
}

}  // namespace FlyCapture2::detail
