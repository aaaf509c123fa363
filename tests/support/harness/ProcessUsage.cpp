#include "harness/ProcessUsage.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "harness/Text.h"

namespace wendrik::harness {

ProcessUsage usageOf(pid_t pid) {
  ProcessUsage usage;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream status(readFile(proc + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) usage.rssKiB = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) usage.threads = std::atol(line.c_str() + 8);
  }
  // In /proc/PID/stat the fields after the command's ')' start with the state
  // (field 3); utime and stime are fields 14 and 15, in clock ticks.
  const std::string stat = readFile(proc + "/stat");
  const auto close = stat.rfind(')');
  if (close != std::string::npos && close + 2 < stat.size()) {
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    }
    usage.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return usage;
}

}  // namespace wendrik::harness
