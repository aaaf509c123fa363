// Runs a program to its end, with a bound, its output and error apart.
//
//   const RunResult r = run({TOOL, "-n", names.address(), "list"}, dir);
//   EXPECT_EQ(r.status, 0) << r.err;
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "harness/TempDir.h"

namespace wendrik::harness {

struct RunResult {
  int status = -1;  // exit status, 128 + N after signal N, -1 when it had to be killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv with the clean environment plus `environment` (see ChildProcess); its
// output is kept in files of `dir`.  A program still running after `bound` is killed.
RunResult run(const std::vector<std::string>& argv, const TempDir& dir,
              const std::vector<std::string>& environment = {},
              std::chrono::milliseconds bound = std::chrono::milliseconds(120000));

}  // namespace wendrik::harness
