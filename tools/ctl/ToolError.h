// The one way a command reports failure: a single line for standard error and
// the exit status that goes with it.
#pragma once

#include <stdexcept>
#include <string>

namespace wendrik::ctl {

enum ExitStatus {
  kExitOk = 0,
  kExitFailed = 1,  // a component refused or failed the operation, or could not be reached
  kExitUsage = 2,   // bad command line, unknown name, port, parameter or set, no name server
};

class ToolError : public std::runtime_error {
 public:
  ToolError(int status, const std::string& line) : std::runtime_error(line), m_status(status) {}
  int status() const { return m_status; }

 private:
  int m_status;
};

inline ToolError usageError(const std::string& line) { return ToolError(kExitUsage, line); }
inline ToolError failure(const std::string& line) { return ToolError(kExitFailed, line); }

}  // namespace wendrik::ctl
