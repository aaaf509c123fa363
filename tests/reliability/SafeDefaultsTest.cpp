// Safe defaults, audited: with default settings every program of the system
// listens on loopback only and publishes object references that name only
// loopback.  Opening to a network takes one setting, corba.endpoint.
// (The log lock's ownership checks are tested with the log stream.)
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

#include "harness/ChildProcess.h"
#include "harness/Components.h"
#include "harness/NameServer.h"
#include "harness/Run.h"
#include "harness/TempDir.h"
#include "harness/Text.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/Manager.h"

namespace {

using namespace wendrik::harness;

struct Listener {
  std::string kind;     // tcp, tcp6, udp, udp6, unix
  std::string address;  // numeric address, or the socket's path
  bool loopback = false;
};

std::set<std::string> socketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fdDir.c_str());
  if (!d) return inodes;
  while (dirent* e = readdir(d)) {
    char target[256];
    const ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    std::string t = target;
    if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
  }
  closedir(d);
  return inodes;
}

// "0100007F" (IPv4) or 32 hex digits (IPv6), each 32-bit word in the host's order.
std::string decodeAddress(const std::string& hex, bool& loopback) {
  unsigned char bytes[16] = {};
  const size_t n = hex.size() / 2;
  for (size_t w = 0; w < n / 4; ++w) {
    const uint32_t word = static_cast<uint32_t>(std::stoul(hex.substr(w * 8, 8), nullptr, 16));
    std::memcpy(bytes + w * 4, &word, 4);
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (n == 4) {
    inet_ntop(AF_INET, bytes, text, sizeof text);
    loopback = bytes[0] == 127;
  } else {
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    static const unsigned char v6loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool mapped4 = std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; }) &&
                         bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
    loopback = std::memcmp(bytes, v6loop, 16) == 0 || mapped4;
  }
  return text;
}

// Every socket of the process that others could reach: listening TCP, bound UDP
// and listening unix sockets.
std::vector<Listener> listeners(pid_t pid) {
  const auto inodes = socketInodes(pid);
  std::vector<Listener> out;
  for (const std::string kind : {"tcp", "tcp6", "udp", "udp6"}) {
    std::istringstream table(readFile("/proc/" + std::to_string(pid) + "/net/" + kind));
    std::string line;
    std::getline(table, line);  // heading
    while (std::getline(table, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >>
          inode;
      if (!inodes.count(inode)) continue;
      const bool tcp = kind[0] == 't';
      if (tcp && state != "0A") continue;  // only listening TCP sockets
      Listener l;
      l.kind = kind;
      const auto colon = local.find(':');
      l.address = decodeAddress(local.substr(0, colon), l.loopback) + ":" +
                  std::to_string(std::stoul(local.substr(colon + 1), nullptr, 16));
      out.push_back(l);
    }
  }
  std::istringstream unixTable(readFile("/proc/" + std::to_string(pid) + "/net/unix"));
  std::string line;
  std::getline(unixTable, line);
  while (std::getline(unixTable, line)) {
    std::istringstream f(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    f >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    if (!inodes.count(inode) || !(std::stoul(flags, nullptr, 16) & 0x10000)) continue;
    Listener l;
    l.kind = "unix";
    l.address = path.empty() ? "(unnamed)" : path;
    // Private: only its owner may connect (the socket file) or reach it (its folder).
    struct stat socketStat {
    }, folderStat{};
    const std::string folder = path.substr(0, path.rfind('/'));
    l.loopback = !path.empty() && path[0] == '/' &&
                 ((stat(path.c_str(), &socketStat) == 0 && (socketStat.st_mode & 077) == 0) ||
                  (stat(folder.c_str(), &folderStat) == 0 && (folderStat.st_mode & 077) == 0));
    out.push_back(l);
  }
  return out;
}

// The hosts named in an object reference's profiles, as catior decodes them.
std::vector<std::string> hostsIn(const std::string& ior, const TempDir& dir) {
  const RunResult r = run({CATIOR, ior}, dir);
  std::vector<std::string> hosts;
  static const std::regex profile(R"(IIOP\s+\d+\.\d+\s+(\S+)\s+\d+)");
  static const std::regex alternate(R"(TAG_ALTERNATE_IIOP_ADDRESS\s+(\S+)\s+\d+)");
  for (const auto* re : {&profile, &alternate}) {
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), *re), end; it != end; ++it) {
      hosts.push_back((*it)[1]);
    }
  }
  if (hosts.empty())
    ADD_FAILURE() << "catior found no IIOP profile in " << ior << ":\n" << r.out << r.err;
  return hosts;
}

bool isLoopbackHost(const std::string& host) {
  return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost" || host == "[::1]";
}

// Every reference a component publishes: itself, its ports, its execution context.
std::vector<std::string> referencesOf(RTC::RTObject_ptr component) {
  CORBA::ORB_var orb = RTC::Manager::instance().getORB();
  std::vector<std::string> iors;
  auto add = [&](CORBA::Object_ptr obj) {
    CORBA::String_var text = orb->object_to_string(obj);
    iors.emplace_back(text.in());
  };
  add(component);
  RTC::PortServiceList_var ports = component->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) add(ports[i]);
  RTC::ExecutionContextList_var contexts = component->get_owned_contexts();
  for (CORBA::ULong i = 0; i < contexts->length(); ++i) add(contexts[i]);
  return iors;
}

void expectOnlyLoopback(const std::string& label, pid_t pid) {
  const auto found = listeners(pid);
  EXPECT_FALSE(found.empty()) << label << " listens nowhere: it cannot be reached at all";
  for (const auto& l : found) {
    EXPECT_TRUE(l.loopback) << label << " listens on " << l.kind << " " << l.address
                            << ", which is not loopback";
  }
}

TEST(SafeDefaults, EveryProgramListensOnLoopbackAndPublishesOnlyLoopback) {
  TempDir dir;
  NameServer names(dir);
  const std::vector<std::string> offscreen = {"QT_QPA_PLATFORM=offscreen"};
  // Each program with its default settings; only the name server is named.
  ChildProcess tobrisk({TOBRISK_APP, "-o", names.option()}, dir / "tobrisk.log");
  ChildProcess keslow({KESLOW_APP, "-o", names.option()}, dir / "keslow.log", offscreen);
  ChildProcess vandrel({VANDREL_APP, "-o", names.option()}, dir / "vandrel.log");
  ChildProcess host(
      {MODULE_HOST, "-o", names.option(), "-o", std::string("manager.modules.load=") + PROBE_MODULE,
       "-o", "manager.components.create=Probe"},
      dir / "host.log");
  const std::vector<std::pair<std::string, const ChildProcess*>> components = {
      {"Tobrisk0", &tobrisk}, {"Keslow0", &keslow}, {"Vandrel0", &vandrel}, {"Probe0", &host}};
  for (const auto& c : components) {
    ASSERT_TRUE(c.second->waitLog(c.first + " registered in the name server")) << c.second->log();
  }
  // The control tool listens too while it measures (its port receives records).
  RTC::RTObject_var probe = findComponent(names, "Probe0");
  RTC::ExecutionContext_var ec = contextOf(probe.in());
  ASSERT_EQ(ec->activate_component(probe.in()), RTC::RTC_OK);
  ChildProcess hz({TOOL, "-n", names.address(), "hz", "Probe0:out", "--duration", "60"},
                  dir / "hz.log");
  ASSERT_TRUE(hz.waitLog("[FPS]")) << hz.log();

  expectOnlyLoopback("omniNames", names.process().pid());
  for (const auto& c : components) expectOnlyLoopback(c.first, c.second->pid());
  expectOnlyLoopback("wendrik hz", hz.pid());

  for (const auto& c : components) {
    SCOPED_TRACE(c.first);
    RTC::RTObject_var component = findComponent(names, c.first);
    ASSERT_FALSE(CORBA::is_nil(component));
    for (const auto& ior : referencesOf(component.in())) {
      for (const auto& h : hostsIn(ior, dir)) EXPECT_TRUE(isLoopbackHost(h)) << h;
    }
  }
  // The transport object an input port hands out for a connection.
  RTC::PortService_var in = findPort(probe.in(), "in");
  RTC::PortService_var out = findPort(probe.in(), "out");
  RTC::ConnectorProfile profile = profileFor(out.in(), in.in());
  ASSERT_EQ(in->connect(profile), RTC::RTC_OK);
  for (const auto& h :
       hostsIn(RTC::findProperty(profile.properties, "dataport.corba_cdr.inport_ior"), dir)) {
    EXPECT_TRUE(isLoopbackHost(h)) << h;
  }
}

// One setting opens a program to another address (here another loopback address,
// so that the test sends nothing to a network).
TEST(SafeDefaults, CorbaEndpointIsTheOneSettingThatMovesWhereAProgramListens) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess probe({PROBE_APP, "-o", names.option(), "-o", "corba.endpoint=giop:tcp:127.0.0.2:"},
                     dir / "probe.log");
  ASSERT_TRUE(probe.waitLog("Probe0 registered in the name server")) << probe.log();
  const auto found = listeners(probe.pid());
  ASSERT_FALSE(found.empty());
  for (const auto& l : found) EXPECT_EQ(l.address.rfind("127.0.0.2:", 0), 0u) << l.address;
  RTC::RTObject_var component = findComponent(names, "Probe0");
  for (const auto& ior : referencesOf(component.in())) {
    for (const auto& h : hostsIn(ior, dir)) EXPECT_EQ(h, "127.0.0.2");
  }
}

// A unix socket beside the loopback endpoint, for senders on the same host: only
// this user may connect to it.
TEST(SafeDefaults, AUnixSocketEndpointIsOpenToItsUserOnly) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess probe(
      {PROBE_APP, "-o", names.option(), "-o", "corba.endpoint=giop:unix:,giop:tcp:127.0.0.1:"},
      dir / "probe.log");
  ASSERT_TRUE(probe.waitLog("Probe0 registered in the name server")) << probe.log();
  const auto found = listeners(probe.pid());
  EXPECT_TRUE(
      std::any_of(found.begin(), found.end(), [](const Listener& l) { return l.kind == "unix"; }));
  for (const auto& l : found) {
    EXPECT_TRUE(l.loopback) << l.kind << " " << l.address << " can be reached by other users";
  }
}

}  // namespace
