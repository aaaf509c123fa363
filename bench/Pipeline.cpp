#include "Pipeline.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <omniORB4/Naming.hh>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BenchUtil.h"
#include "ChildProcess.h"
#include "RTC.hh"
#include "rtc/ConnectorSettings.h"
#include "rtc/Manager.h"

namespace bench {
namespace {

int freeLoopbackPort() {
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

// CPU seconds (user + system) of another process, from /proc/PID/stat.
double cpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string omniNamesProgram() {
  if (const char* env = std::getenv("OMNINAMES")) return env;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/sbin"}) {
    const std::string path = std::string(dir) + "/omniNames";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  throw std::runtime_error(
      "omniNames not found: install the Debian package omniorb-nameserver "
      "(scripts/install-deps.sh) or set OMNINAMES");
}

RTC::RTObject_ptr resolve(CosNaming::NamingContext_ptr naming, const char* name, double seconds) {
  CosNaming::Name n;
  n.length(1);
  n[0].id = name;
  n[0].kind = "rtc";
  const double deadline = monotonicSeconds() + seconds;
  for (;;) {
    try {
      CORBA::Object_var obj = naming->resolve(n);
      return RTC::RTObject::_narrow(obj.in());
    } catch (const CORBA::Exception&) {
      if (monotonicSeconds() > deadline) {
        throw std::runtime_error(std::string(name) + " did not appear in the name server within " +
                                 fixed(seconds, 0) + " s");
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
    if (full == name ||
        (full.size() > name.size() &&
         full.compare(full.size() - name.size() - 1, std::string::npos, "." + name) == 0)) {
      return RTC::PortService::_duplicate(ports[i]);
    }
  }
  throw std::runtime_error("port " + name + " not found");
}

void activate(RTC::RTObject_ptr component, const char* name) {
  RTC::ExecutionContextList_var contexts = component->get_owned_contexts();
  if (contexts->length() == 0 || contexts[0]->activate_component(component) != RTC::RTC_OK) {
    throw std::runtime_error(std::string(name) + " did not activate");
  }
}

}  // namespace

PipelineFigures runPipeline(const std::string& programDir, const std::string& size, double rate,
                            double seconds) {
  // A name server of our own on a free loopback port, its data in a fresh directory.
  char dirTemplate[] = "/tmp/wendrik-bench-names-XXXXXX";
  if (!mkdtemp(dirTemplate)) throw std::runtime_error("cannot make a temporary directory");
  const std::string dataDir = dirTemplate;
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::system(("rm -rf '" + dir + "'").c_str()); }
  } cleanup{dataDir};
  const int port = freeLoopbackPort();
  const std::string naming = "127.0.0.1:" + std::to_string(port);
  ChildProcess names({omniNamesProgram(), "-start", std::to_string(port), "-datadir", dataDir,
                      "-ORBendPoint", "giop:tcp:" + naming});

  const std::vector<std::string> common = {"-o", "naming.server=" + naming,
                                           "-o", "exec_cxt.periodic.rate=" + fixed(rate, 0),
                                           "-o", "logger.level=WARN"};
  std::vector<std::string> source = {programDir + "/tobrisk-app", "-o",
                                     "capture.device.0=pattern:" + size + "@0"};
  source.insert(source.end(), common.begin(), common.end());
  std::vector<std::string> display = {programDir + "/wendrik-bench", "display", "--live", "--size",
                                      size};
  display.insert(display.end(), common.begin(), common.end());
  const std::vector<std::pair<std::string, std::string>> offscreen = {
      {"QT_QPA_PLATFORM", "offscreen"}};
  ChildProcess tobrisk(source, offscreen);
  ChildProcess keslow(display, offscreen);
  keslow.expect("ready", 30);

  CORBA::ORB_var orb = RTC::Manager::instance().getORB();
  CORBA::Object_var obj = orb->string_to_object(("corbaloc::" + naming + "/NameService").c_str());
  CosNaming::NamingContext_var context;
  for (double deadline = monotonicSeconds() + 20; CORBA::is_nil(context);) {
    try {
      context = CosNaming::NamingContext::_narrow(obj.in());
    } catch (const CORBA::Exception&) {
      if (monotonicSeconds() > deadline) {
        throw std::runtime_error("the name server did not answer" + names.errorOutput());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  RTC::RTObject_var src = resolve(context.in(), "Tobrisk0", 20);
  RTC::RTObject_var dst = resolve(context.in(), "Keslow0", 20);
  RTC::PortService_var out = portNamed(src.in(), "out");
  RTC::PortService_var in = portNamed(dst.in(), "in");
  RTC::ConnectorProfile profile;
  profile.name = "bench";
  profile.ports.length(2);
  profile.ports[0] = RTC::PortService::_duplicate(out.in());
  profile.ports[1] = RTC::PortService::_duplicate(in.in());
  RTC::setProperty(profile.properties, "dataport.delivery", "sync");
  if (out->connect(profile) != RTC::RTC_OK) throw std::runtime_error("the ports did not connect");
  activate(dst.in(), "Keslow0");
  activate(src.in(), "Tobrisk0");

  // A second of warm-up, and frames on the screen, then the measured window.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (const double deadline = monotonicSeconds() + 30;;) {
    keslow.send("report");  // before the first mark: frames shown since the start
    const std::string line = keslow.expect("report", 20);
    if (line.find(" frames=0 ") == std::string::npos) break;
    if (monotonicSeconds() > deadline) {
      throw std::runtime_error("the display showed no frame within 30 s" + keslow.errorOutput() +
                               tobrisk.errorOutput());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  keslow.send("mark");
  keslow.expect("marked", 20);
  const double cpuSource = cpuSecondsOf(tobrisk.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  keslow.send("report");
  const std::string line = keslow.expect("report", 20);
  const double sourceCpu = cpuSecondsOf(tobrisk.pid()) - cpuSource;
  PipelineFigures figures;
  std::istringstream words(line);
  std::string word;
  double frames = 0;
  while (words >> word) {
    if (word.rfind("fps=", 0) == 0) figures.shownFps = std::atof(word.c_str() + 4);
    if (word.rfind("frames=", 0) == 0) frames = std::atof(word.c_str() + 7);
    if (word.rfind("cpu_us=", 0) == 0) figures.displayCpuUs = std::atof(word.c_str() + 7);
  }
  if (frames < 1) throw std::runtime_error("the display showed no frame" + keslow.errorOutput());
  figures.sourceCpuUs = sourceCpu * 1e6 / frames;
  return figures;
}

}  // namespace bench
