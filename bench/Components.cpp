/*
 * Runs a private omniNames name server for the benchmark and makes the remote calls that find and
 * drive components registered there. NameServer picks a free loopback port and starts the server
 * as a ChildProcess with a fresh data folder; resolve polls that server through the Manager's ORB
 * until the named component appears. portNamed, activate and deactivate then work on the returned
 * object reference, and cpuSecondsOf reads another process's CPU time from /proc. The destructor
 * stops the server before deleting its folder.
 */
#include "Components.h"

#include <netinet/in.h>
#include <omniORB4/Naming.hh>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BenchUtil.h"
#include "rtc/Manager.h"

namespace bench {
namespace {

int freeLoopbackPort() {
  // Binding to port 0 on loopback lets the kernel choose a port, which getsockname reads back; on
  // any failure the result is 0.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

std::string omniNamesProgram() {
  // The OMNINAMES variable wins without any check; otherwise the first executable omniNames in the
  // three folders is used, and none found throws.
  if (const char* env = std::getenv("OMNINAMES")) return env;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/sbin"}) {
    const std::string path = std::string(dir) + "/omniNames";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  throw std::runtime_error(
      "omniNames not found: install the Debian package omniorb-nameserver "
      "(scripts/install-deps.sh) or set OMNINAMES");
}

}  // namespace

NameServer::NameServer() {
  char dirTemplate[] = "/tmp/wendrik-bench-names-XXXXXX";
  if (!mkdtemp(dirTemplate)) throw std::runtime_error("cannot make a temporary directory");
  m_dataDir = dirTemplate;
  const int port = freeLoopbackPort();
  m_address = "127.0.0.1:" + std::to_string(port);
  // The endpoint uses the same address that resolve later puts into its corbaloc reference.
  m_process = std::make_unique<ChildProcess>(
      std::vector<std::string>{omniNamesProgram(), "-start", std::to_string(port), "-datadir",
                               m_dataDir, "-ORBendPoint", "giop:tcp:" + m_address});
}

NameServer::~NameServer() {
  // The server is stopped first, so it no longer writes into the folder being removed; the exit
  // status of rm is not checked.
  m_process.reset();
  std::system(("rm -rf '" + m_dataDir + "'").c_str());
}

RTC::RTObject_ptr NameServer::resolve(const char* name, double seconds) {
  CORBA::ORB_var orb = RTC::Manager::instance().getORB();
  // The corbaloc reference is made once; narrowing and resolving are retried below, since the
  // server may not be up yet or the component not yet bound.
  CORBA::Object_var obj =
      orb->string_to_object(("corbaloc::" + m_address + "/NameService").c_str());
  CosNaming::Name n;
  n.length(1);
  n[0].id = name;
  n[0].kind = "rtc";
  const double deadline = monotonicSeconds() + seconds;
  for (;;) {
    try {
      CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(obj.in());
      CORBA::Object_var found = context->resolve(n);
      // _narrow returns a new reference, which the caller owns.
      return RTC::RTObject::_narrow(found.in());
    } catch (const CORBA::Exception&) {
      if (monotonicSeconds() > deadline) {
        throw std::runtime_error(std::string(name) + " did not appear in the name server within " +
                                 fixed(seconds, 0) + " s" + m_process->errorOutput());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

RTC::PortService_ptr portNamed(RTC::RTObject_ptr component, const std::string& name) {
  RTC::PortServiceList_var ports = component->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortProfile_var profile = ports[i]->get_port_profile();
    const std::string full = profile->name.in();
    // Exact name or a dotted suffix: the comparison starts one character before the suffix so that
    // the dot is included, so "cam.outputImage" matches "outputImage" but "camoutputImage" does
    // not.
    if (full == name ||
        (full.size() > name.size() &&
         full.compare(full.size() - name.size() - 1, std::string::npos, "." + name) == 0)) {
      // Duplicated because the port list is released when ports goes out of scope; the caller owns
      // the returned reference.
      return RTC::PortService::_duplicate(ports[i]);
    }
  }
  throw std::runtime_error("port " + name + " not found");
}

void activate(RTC::RTObject_ptr component, const char* name) {
  RTC::ExecutionContextList_var contexts = component->get_owned_contexts();
  // Only the first owned context is used; no context or a result other than RTC_OK throws with the
  // component's name.
  if (contexts->length() == 0 || contexts[0]->activate_component(component) != RTC::RTC_OK) {
    throw std::runtime_error(std::string(name) + " did not activate");
  }
}

void deactivate(RTC::RTObject_ptr component) {
  RTC::ExecutionContextList_var contexts = component->get_owned_contexts();
  // Without a context this does nothing, and the result of deactivation is ignored.
  if (contexts->length() > 0) contexts[0]->deactivate_component(component);
}

double cpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last ')' is searched because the command name in parentheses may itself contain spaces or
  // ')'; the text after ") " starts at field 3.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atof(f.c_str());
    if (i == 15) stime = std::atof(f.c_str());
  }
  // utime and stime count clock ticks: 250 ticks at 100 per second give 2.5 s. A missing process
  // yields empty text and 0.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
