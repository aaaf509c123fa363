/*
 * Runs a program with its output and error in new files of dir, waits up to bound, kills it if
 * still running, then reads both files.
 */
#include "harness/Run.h"

#include <atomic>

#include "harness/ChildProcess.h"
#include "harness/Text.h"

namespace wendrik::harness {

RunResult run(const std::vector<std::string>& argv, const TempDir& dir,
              const std::vector<std::string>& environment, std::chrono::milliseconds bound) {
  // Shared by all calls so each run gets its own files: run-1.out with run-1.out.err, then
  // run-2.out.
  static std::atomic<int> serial{0};
  const std::string out = dir / ("run-" + std::to_string(++serial) + ".out");
  const std::string err = out + ".err";
  RunResult result;
  {
    // Scoped so the child object is gone before its files are read.
    ChildProcess program(argv, ChildProcess::Options{out, err, false, environment});
    result.status = program.waitExit(bound);
    // A negative status means it did not end within bound.
    if (result.status < 0) program.kill();
  }
  result.out = readFile(out);
  result.err = readFile(err);
  if (result.status < 0) {
    result.err += "[killed: still running after " + std::to_string(bound.count()) + " ms]\n";
  }
  return result;
}

}  // namespace wendrik::harness
