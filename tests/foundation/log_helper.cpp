// A second process for the log-lock tests.
//   log_helper write FILE OWNER COUNT   appends COUNT lines "OWNER <i> <payload>" to FILE
//   log_helper hold                     takes the log lock, prints "locked", never lets go
//   log_helper flood                    writes log lines to standard error without end
//   log_helper status                   prints "shared=<0|1> path=<lock file>"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oslock/NamedMutex.h"
#include "rtc/LogStream.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: log_helper write FILE OWNER COUNT | hold | flood | status\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "write" && argc == 5) {
    std::string error;
    if (!RTC::LogStream::setDestinationFile(argv[2], error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const std::string owner = argv[3];
    const int count = std::atoi(argv[4]);
    const std::string payload(500, 'x');
    RTC::LogStream log(owner);
    log.setLevels(RTC::RTL_SILENT, RTC::RTL_TRACE, RTC::RTL_TRACE);
    for (int i = 0; i < count; ++i) {
      RTC_LOG_INFO(log, "%s %d %s", owner.c_str(), i, payload.c_str());
    }
    return 0;
  }
  if (mode == "hold" && argc == 2) {
    RTC::LogStream::lock();
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (mode == "flood" && argc == 2) {
    // Into a pipe nobody reads this blocks for good once the pipe is full.
    RTC::LogStream log("flood");
    const std::string payload(500, 'x');
    for (long i = 0;; ++i) RTC_LOG_INFO(log, "flood %ld %s", i, payload.c_str());
  }
  if (mode == "status" && argc == 2) {
    const wendrik::platform::NamedMutex& lock = RTC::LogStream::logLock();
    std::printf("shared=%d path=%s\n", lock.isShared() ? 1 : 0, lock.path().c_str());
    return 0;
  }
  return usage();
}
