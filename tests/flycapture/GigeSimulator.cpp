#include "GigeSimulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace genicam_test {
namespace {

bool g_private = false;

// A new network namespace's loopback starts down; this reads its flags and adds IFF_UP to them so
// no other flag is lost.
bool loopbackUp(std::string& why) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (!ok) why = std::string("cannot bring loopback up: ") + std::strerror(errno);
  if (fd >= 0) close(fd);
  return ok;
}

// "0100007F:0F74": how /proc/net/udp shows address:3956, the GigE Vision control port.
std::string procNetKey(const std::string& address) {
  in_addr a{};
  inet_pton(AF_INET, address.c_str(), &a);
  char key[32];
  std::snprintf(key, sizeof key, "%08X:0F74", a.s_addr);
  return key;
}

bool listensOn(const std::string& address) {
  std::ifstream udp("/proc/net/udp");
  const std::string key = procNetKey(address);
  // Any line that holds the key counts, whatever column it appears in.
  for (std::string line; std::getline(udp, line);)
    if (line.find(key) != std::string::npos) return true;
  return false;
}

}  // namespace

bool enterPrivateNetwork(std::string& why) {
  if (unshare(CLONE_NEWNET) != 0) {
    why = std::string("no network namespace of its own (unshare: ") + std::strerror(errno) +
          "; it needs root or CAP_SYS_ADMIN)";
    return false;
  }
  if (!loopbackUp(why)) return false;
  // The second loopback address for a second camera; `ip` is Debian's iproute2.
  if (std::system("ip addr add 127.0.0.2/8 dev lo 2>/dev/null") != 0) {
    why = "cannot add 127.0.0.2 to loopback (ip addr add)";
    return false;
  }
  g_private = true;
  return true;
}

bool inPrivateNetwork() { return g_private; }

std::string simulatorMissing() {
  if (access(ARV_FAKE_GV_CAMERA, X_OK) != 0)
    return std::string("the GigE Vision camera simulator ") + ARV_FAKE_GV_CAMERA +
           " is missing: install aravis-tools (scripts/install-deps.sh)";
  return "";
}

GigeSimulator::GigeSimulator(std::string serial, std::string address, int lossPerThousand)
    : m_serial(std::move(serial)), m_address(std::move(address)), m_loss(lossPerThousand) {
  char name[] = "/tmp/gige-simulator-XXXXXX";
  const int fd = mkstemp(name);
  // mkstemp creates the file; the child opens it without O_CREAT, so the file must exist before
  // start.
  if (fd >= 0) close(fd);
  m_log = name;
  start();
}

GigeSimulator::~GigeSimulator() {
  kill();
  std::remove(m_log.c_str());
}

bool GigeSimulator::start() {
  std::vector<std::string> args = {ARV_FAKE_GV_CAMERA, "-i", m_address, "-s", m_serial};
  if (m_loss > 0) {
    args.push_back("-r");
    args.push_back(std::to_string(m_loss));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  m_pid = fork();
  if (m_pid == 0) {
    // The simulator dies along with the test process, so a test that crashes leaves none running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out = open(m_log.c_str(), O_WRONLY | O_APPEND);
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the atexit handlers and stream buffers copied
    // from the parent.
    _exit(127);
  }
  // It listens on the control port once it is ready for a discovery.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  m_listening = false;
  while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
    if (listensOn(m_address)) return m_listening = true;
    // A child that has exited is reaped here, and the wait stops at once instead of running to the
    // deadline; a failed fork leaves m_pid at -1 and skips the loop.
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void GigeSimulator::kill() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  // Reaps the child so it leaves no zombie, and resets the state so a second kill does nothing.
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
  m_listening = false;
}

bool GigeSimulator::restart() {
  kill();
  return start();
}

std::string GigeSimulator::output() const {
  std::ifstream in(m_log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace genicam_test
