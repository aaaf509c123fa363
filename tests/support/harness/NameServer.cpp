/*
 * Starts omniNames as a child process on a loopback port chosen by binding port 0, then polls
 * until its log reports the root context and the port accepts a connection. The constructor
 * repeats choose-and-launch up to kAttempts times, because another process can take the port
 * between choosing it and omniNames binding it; a launch whose process ends is counted as such a
 * loss. Each launch gets a new numbered data folder and log in the test's TempDir, which is how
 * restartEmpty reuses the port without old data. Failures become runtime_error messages carrying
 * the last lines of the last log.
 */
#include "harness/NameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "harness/Text.h"

namespace wendrik::harness {

namespace {

constexpr int kAttempts = 5;
// omniNames prints this once its ORB listens and the root context exists.
constexpr const char* kReady = "Root context is";

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

// The kernel picks the port at bind and getsockname reads it back; the socket is closed before
// returning, so the port is only known free at that moment.
int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // errno is kept before close can change it; it is only used when port stayed 0.
  const std::string reason = std::strerror(errno);
  if (fd >= 0) close(fd);
  if (port == 0) throw std::runtime_error("no free loopback port: " + reason);
  return port;
}

// Success of a plain connect means something listens; the connection is closed at once.
bool acceptsOnLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = loopback(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string NameServer::program() {
  // An empty $OMNINAMES counts as unset.
  if (const char* env = std::getenv("OMNINAMES"); env && *env) return env;
#ifdef WENDRIK_HARNESS_OMNINAMES
  // The configured path is used only when it is executable here; otherwise omniNames is looked up
  // on PATH.
  if (access(WENDRIK_HARNESS_OMNINAMES, X_OK) == 0) return WENDRIK_HARNESS_OMNINAMES;
#endif
  return "omniNames";
}

NameServer::NameServer(const TempDir& dir) : m_dir(dir) {
  std::string lastLog;
  // launch returning false means omniNames ended, taken as a lost port race, so a new port is
  // tried; its other failures throw and end the loop.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    m_port = freeLoopbackPort();
    if (launch(lastLog)) return;
  }
  // Reached after every attempt ended; m_process is the last, already ended, child, so waitExit
  // gives its status.
  throw std::runtime_error("the name server (" + program() + ") did not start: it ended " +
                           std::to_string(kAttempts) + " times (exit status " +
                           std::to_string(m_process->waitExit()) +
                           "); the last lines of its last log:\n" + lastLines(lastLog));
}

void NameServer::restartEmpty() {
  // The old process goes first so the port is free again; m_port is unchanged and launch makes a
  // new, empty data folder.
  m_process->kill();
  std::string lastLog;
  if (!launch(lastLog)) {
    throw std::runtime_error("the name server (" + program() + ") did not start again on " +
                             address() + "; the last lines of its log:\n" + lastLines(lastLog));
  }
}

bool NameServer::launch(std::string& lastLog) {
  const std::string omniNames = program();
  // Numbers both the data folder and the log, e.g. the second launch uses names-2 and
  // omniNames-2.log.
  const std::string label = std::to_string(++m_launches);
  const std::string data = m_dir / ("names-" + label);
  std::error_code error;
  std::filesystem::create_directory(data, error);
  if (error) {
    throw std::runtime_error("cannot make the name server's folder " + data + ": " +
                             error.message());
  }
  try {
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{omniNames, "-start", std::to_string(m_port), "-datadir", data,
                                 "-ORBendPoint", "giop:tcp:" + address()},
        m_dir / ("omniNames-" + label + ".log"));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the name server cannot be started: ") + e.what() +
                             "; install omniorb-nameserver (scripts/install-deps.sh) or set "
                             "OMNINAMES to the omniNames program");
  }
  // The wait also ends as soon as the child ends, so a lost port is seen without waiting the full
  // kWait; alive is checked again after the connect because it may end in between.
  const bool up = waitFor([&] {
    return !m_process->alive() ||
           (m_process->logHas(kReady) && acceptsOnLoopback(m_port) && m_process->alive());
  });
  // waitFor can return true because the child ended, so alive separates success from that.
  if (up && m_process->alive()) return true;
  lastLog = m_process->log();
  // Still running but not ready is not a port race, so it throws instead of retrying.
  if (m_process->alive()) {
    throw std::runtime_error("the name server (" + omniNames + ") on " + address() +
                             " did not report ready within " + std::to_string(kWait.count()) +
                             " ms; the last lines of its log:\n" + lastLines(lastLog));
  }
  return false;
}

}  // namespace wendrik::harness
