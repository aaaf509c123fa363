/*
 * Starts a program with its standard input and output on pipes and its standard error on a
 * temporary file, then talks with it line by line. send writes whole lines; readLine buffers pipe
 * reads in m_pending and hands them out one line at a time, and expect builds on readLine to skip
 * lines until one has a given prefix. Every failure message appends errorOutput, the tail of the
 * error file. stop ends the child by closing its input, then SIGTERM, then SIGKILL, and the
 * destructor calls stop before closing the pipes and removing the file.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BenchUtil.h"

namespace bench {

std::string programDirectory() {
  char path[4096];
  // readlink does not add a terminator, so n is used as the length; without a readable link or a
  // slash the result is ".".
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<size_t>(n));
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  // Basename of argv[0], plus argv[1] when that is not an option: "/x/app mode -v" gives "app
  // mode".
  m_name = argv[0].substr(argv[0].rfind('/') + 1);
  if (argv.size() > 1 && argv[1].rfind("-", 0) != 0) m_name += " " + argv[1];
  // Checked before forking, so a missing program is reported with its reason here instead of as a
  // child that exits with 127.
  if (access(argv[0].c_str(), X_OK) != 0) {
    throw std::runtime_error("cannot run '" + argv[0] + "': " + std::strerror(errno) +
                             "; build it first (scripts/bench.sh builds everything)");
  }
  char errTemplate[] = "/tmp/wendrik-bench-err-XXXXXX";
  // mkstemp fills in the XXXXXX and opens the file; its name is kept for errorOutput and for
  // unlink in the destructor.
  const int errFd = mkstemp(errTemplate);
  if (errFd < 0)
    throw std::runtime_error(std::string("cannot make a temporary file: ") + std::strerror(errno));
  m_errFile = errTemplate;
  int toChild[2], fromChild[2];
  // O_CLOEXEC keeps these pipe ends out of other programs started later; the copies dup2 places on
  // 0 and 1 do not carry the flag, so the child keeps them across execv.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    close(errFd);
    throw std::runtime_error(std::string("cannot make pipes: ") + std::strerror(errno));
  }
  std::vector<char*> args;
  // The pointers stay valid because argv outlives execv in the child.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  m_pid = fork();
  if (m_pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    dup2(errFd, 2);
    // The benchmark blocks SIGINT/SIGTERM for its manager's signal thread;
    // children start with the default mask.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // setenv runs in the child only, so the additions reach the new program through execv without
    // touching this process.
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    execv(args[0], args.data());
    // Reached only when execv fails; the message lands in the error file and exit code 127 marks
    // the failure.
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  // The parent must drop the child's pipe ends: otherwise reads would never see end of file after
  // the child exits, and the child would never see end of input when m_in closes.
  close(toChild[0]);
  close(fromChild[1]);
  close(errFd);
  if (m_pid < 0) {
    close(toChild[1]);
    close(fromChild[0]);
    throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
  }
  // m_in writes to the child's standard input, m_out reads its standard output.
  m_in = toChild[1];
  m_out = fromChild[0];
}

ChildProcess::~ChildProcess() {
  stop();
  if (m_in >= 0) close(m_in);
  if (m_out >= 0) close(m_out);
  if (!m_errFile.empty()) unlink(m_errFile.c_str());
}

// Loops over partial writes and retries on EINTR; a write of 0 or any other error means the child
// no longer reads.
void ChildProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(m_in, text.data() + done, text.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      throw std::runtime_error(m_name + " does not take commands any more (it has ended?)" +
                               errorOutput());
    }
    done += static_cast<size_t>(n);
  }
}

std::string ChildProcess::readLine(double timeoutSeconds) {
  // One deadline covers the whole call; a line already in m_pending is returned even when the time
  // is up.
  const double deadline = monotonicSeconds() + timeoutSeconds;
  for (;;) {
    const auto nl = m_pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_pending.substr(0, nl);
      m_pending.erase(0, nl + 1);
      return line;
    }
    const double left = deadline - monotonicSeconds();
    if (left <= 0) {
      throw std::runtime_error(m_name + " gave no answer within " + fixed(timeoutSeconds, 1) +
                               " s" + errorOutput());
    }
    pollfd p{m_out, POLLIN, 0};
    // The extra millisecond keeps the timeout above 0, so 0.0004 s left waits 1 ms instead of
    // spinning; a timeout loops back to the deadline check.
    const int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(m_out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of file: the child closed its output or ended.
    if (n <= 0) throw std::runtime_error(m_name + " ended unexpectedly" + errorOutput());
    m_pending.append(buffer, static_cast<size_t>(n));
  }
}

std::string ChildProcess::expect(const std::string& prefix, double timeoutSeconds) {
  const double deadline = monotonicSeconds() + timeoutSeconds;
  for (;;) {
    // Each readLine gets only the time left, with 1 ms as the floor so buffered lines can still be
    // returned; skipped lines are discarded.
    std::string line = readLine(std::max(0.001, deadline - monotonicSeconds()));
    if (line.rfind(prefix, 0) == 0) return line;
  }
}

std::string ChildProcess::errorOutput() const {
  std::ifstream in(m_errFile);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (text.empty()) return "";
  // Keeps only the last 2000 characters, marked with a leading "...".
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return "; its error output:\n" + text;
}

namespace {
// True once pid has ended (and is reaped) within seconds.
bool endsWithin(pid_t pid, double seconds) {
  const double deadline = monotonicSeconds() + seconds;
  for (;;) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    // ECHILD means there is no such child left to wait for, which counts as ended.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (monotonicSeconds() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
}  // namespace

void ChildProcess::stop(double graceSeconds) {
  // m_pid is set to -1 at the end, so a second call, such as the destructor's after an explicit
  // stop, does nothing.
  if (m_pid <= 0) return;
  // The benchmark's own modes end at the end of their input; other programs on SIGTERM.
  if (m_in >= 0) {
    close(m_in);
    m_in = -1;
  }
  // Closing the input first gives a program that ends on end of input 0.2 s to do so before any
  // signal is sent.
  if (!endsWithin(m_pid, 0.2)) {
    kill(m_pid, SIGTERM);
    if (!endsWithin(m_pid, graceSeconds)) {
      kill(m_pid, SIGKILL);
      // After SIGKILL a blocking wait reaps the child, so no zombie remains.
      waitpid(m_pid, nullptr, 0);
    }
  }
  m_pid = -1;
}

}  // namespace bench
