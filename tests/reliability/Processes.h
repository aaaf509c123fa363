// What the reliability tests share: programs started in their own processes
// (output in a log file, ended with the test), a name server of their own on a
// free loopback port, and the few remote calls the tests make on components.
// Every wait is bounded and only checks that something happened.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RTC.hh"
#include "rtc/ConnectorSettings.h"
#include "rtc/CorbaUtil.h"
#include "rtc/Manager.h"

namespace reliability {

using namespace std::chrono_literals;

// Bound of every wait: generous for a loaded machine.
constexpr auto kWait = 30s;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/wendrik-reliability-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// A program in its own process; standard output and error go to one log file.
// It dies with the test process, and is killed when the object goes.
class Process {
 public:
  Process(std::vector<std::string> argv, std::string logPath,
          std::vector<std::string> environment = {})
      : m_argv(std::move(argv)), m_log(std::move(logPath)) {
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      // The test process blocks SIGINT and SIGTERM for its manager's signal thread.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const int fd = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      const int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      for (const auto& e : environment) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (auto& a : m_argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Process() { kill(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return m_pid; }
  std::string log() const { return readFile(m_log); }
  bool logHas(const std::string& text, size_t after = 0) const {
    const std::string l = log();
    return l.size() > after && l.find(text, after) != std::string::npos;
  }
  bool waitLog(const std::string& text, size_t after = 0) const {
    return waitFor([&] { return logHas(text, after) || !alive(); }) && logHas(text, after);
  }
  bool alive() const {
    if (m_pid <= 0 || m_status >= 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_status = status;
      return false;
    }
    return true;
  }
  void signal(int sig) const {
    if (alive()) ::kill(m_pid, sig);
  }
  // The raw wait status once the process has ended, -1 when it did not end in time.
  int waitExit(std::chrono::milliseconds bound = kWait) const {
    waitFor([&] { return !alive(); }, bound);
    return m_status;
  }
  void kill() {
    if (alive()) {
      ::kill(m_pid, SIGCONT);
      ::kill(m_pid, SIGKILL);
    }
    if (m_pid > 0 && m_status < 0) {
      int status = 0;
      waitpid(m_pid, &status, 0);
      m_status = status;
    }
  }

 private:
  std::vector<std::string> m_argv;
  std::string m_log;
  pid_t m_pid = -1;
  mutable int m_status = -1;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program to its end with a bound, standard output and error apart.
inline RunResult run(const std::vector<std::string>& argv, const TempDir& dir,
                     std::vector<std::string> environment = {}) {
  static int serial = 0;
  const std::string out = dir / ("run-" + std::to_string(++serial) + ".out");
  const std::string err = out + ".err";
  RunResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    dup2(open("/dev/null", O_RDONLY), 0);
    for (const auto& e : environment) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline int freeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

// omniNames on a free loopback port, started as the tests and the demo start it.
class NameServer {
 public:
  explicit NameServer(const TempDir& dir) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_port = freeLoopbackPort();
      const std::string data = dir / ("names-" + std::to_string(attempt));
      std::system(("mkdir -p '" + data + "'").c_str());
      m_process.reset(new Process({OMNINAMES, "-start", std::to_string(m_port), "-datadir", data,
                                   "-ORBendPoint", "giop:tcp:127.0.0.1:" + std::to_string(m_port)},
                                  dir / ("omniNames-" + std::to_string(attempt) + ".log")));
      // The port was free when chosen but may be taken before omniNames binds it:
      // then it exits and another port is tried.
      waitFor([&] { return !m_process->alive() || accepts(m_port); });
      if (m_process->alive()) return;
    }
  }
  static bool accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::string option() const { return "naming.server=" + address(); }
  const Process& process() const { return *m_process; }

 private:
  int m_port = 0;
  std::unique_ptr<Process> m_process;
};

// Resolves NAME.rtc in the name server; nil when it is not (yet) there.
inline RTC::RTObject_ptr findComponent(const NameServer& names, const std::string& name) {
  CORBA::ORB_var orb = RTC::Manager::instance().getORB();
  try {
    CORBA::Object_var obj =
        orb->string_to_object(("corbaname::" + names.address() + "#" + name + ".rtc").c_str());
    RTC::setCallTimeout(obj.in(), 5000);
    return RTC::RTObject::_narrow(obj.in());
  } catch (const CORBA::Exception&) {
    return RTC::RTObject::_nil();
  }
}

inline RTC::PortService_ptr findPort(RTC::RTObject_ptr component, const std::string& port) {
  RTC::PortServiceList_var list = component->get_ports();
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    RTC::PortProfile_var profile = list[i]->get_port_profile();
    const std::string full = profile->name.in();
    if (full.size() > port.size() &&
        full.compare(full.size() - port.size(), port.size(), port) == 0 &&
        full[full.size() - port.size() - 1] == '.') {
      return RTC::PortService::_duplicate(list[i]);
    }
  }
  return RTC::PortService::_nil();
}

inline RTC::ExecutionContext_ptr contextOf(RTC::RTObject_ptr component) {
  RTC::ExecutionContextList_var list = component->get_owned_contexts();
  if (list->length() == 0) return RTC::ExecutionContext::_nil();
  RTC::setCallTimeout(list[0], 5000);
  return RTC::ExecutionContext::_duplicate(list[0]);
}

inline RTC::LifeCycleState stateOf(RTC::RTObject_ptr component) {
  RTC::ExecutionContext_var ec = contextOf(component);
  return ec->get_component_state(component);
}

// A connection profile joining two ports, with dataport.* properties.
inline RTC::ConnectorProfile profileFor(
    RTC::PortService_ptr a, RTC::PortService_ptr b,
    const std::vector<std::pair<std::string, std::string>>& properties = {}) {
  RTC::ConnectorProfile profile;
  profile.name = "reliability";
  profile.ports.length(2);
  profile.ports[0] = RTC::PortService::_duplicate(a);
  profile.ports[1] = RTC::PortService::_duplicate(b);
  for (const auto& p : properties) RTC::setProperty(profile.properties, p.first.c_str(), p.second);
  return profile;
}

// Starts the test process's own manager and ORB once, with the given settings.
inline void startManager(std::vector<std::string> options) {
  static std::vector<std::string> args;
  static std::vector<char*> argv;
  args = {"reliability_tests", "-o", "logger.level=ERROR"};
  for (auto& o : options) {
    args.push_back("-o");
    args.push_back(o);
  }
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  RTC::Manager::init(static_cast<int>(args.size()), argv.data());
}

}  // namespace reliability

namespace reliability {

// Collects the log lines of this process while it lives.
class LogCapture {
 public:
  LogCapture() { RTC::LogStream::setDestinationStreamForTest(&m_out); }
  ~LogCapture() { RTC::LogStream::setDestinationStreamForTest(nullptr); }
  std::string text() const { return m_out.str(); }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

 private:
  std::ostringstream m_out;
};

}  // namespace reliability
