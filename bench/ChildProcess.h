// A child process of the benchmark: its standard input and output are pipes
// that carry line commands and answers; its standard error goes to a file that
// is shown when something goes wrong.  The destructor ends it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

class ChildProcess {
 public:
  // Starts argv[0] with the given extra environment variables; throws
  // std::runtime_error with a reason when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  const std::string& name() const { return m_name; }
  void send(const std::string& line);
  // The next line of output, without its newline; throws std::runtime_error
  // (with the child's error output) at end of output or after timeoutSeconds.
  std::string readLine(double timeoutSeconds);
  // Lines read until one starts with prefix; returns that line.
  std::string expect(const std::string& prefix, double timeoutSeconds);
  // Everything the child wrote on standard error so far (its last lines).
  std::string errorOutput() const;
  // SIGTERM, then SIGKILL when it has not ended after graceSeconds.
  void stop(double graceSeconds = 2.0);

 private:
  std::string m_name;
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_errFile;
  std::string m_pending;
};

// Directory of the running program (where the other programs of the build sit).
std::string programDirectory();

}  // namespace bench
