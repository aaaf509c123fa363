// The benchmark's child processes are the test harness's ChildProcess
// (tests/support/harness): its own modes take line commands on standard input
// and answer on standard output; what they write on standard error stays in a
// private log that is shown when something goes wrong.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "harness/ChildProcess.h"

namespace bench {

using wendrik::harness::ChildProcess;

// Options of a child that takes line commands, with NAME=VALUE environment additions.
inline ChildProcess::Options commands(std::vector<std::string> environment = {}) {
  ChildProcess::Options options;
  options.commandPipes = true;
  options.environment = std::move(environment);
  return options;
}

// A bound in seconds, as the harness's waits take it.
inline std::chrono::milliseconds within(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// "; its error output:\n..." (its last lines), or "" when it wrote none.
std::string errorOutput(const ChildProcess& child);

// Directory of the running program (where the other programs of the build sit).
std::string programDirectory();

}  // namespace bench
