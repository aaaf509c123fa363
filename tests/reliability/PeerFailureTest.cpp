// Dead and stalled peers across real processes.  Every check of the periodic
// loop is a ratio of counted periods to the periods the rate asks for, over a
// window measured from the components' own log times; nothing asserts how long
// one call takes.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>

#include "CameraImage.hh"
#include "harness/ChildProcess.h"
#include "harness/Components.h"
#include "harness/NameServer.h"
#include "harness/Pipeline.h"
#include "harness/TempDir.h"
#include "harness/Text.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/CorbaUtil.h"
#include "rtc/InPortBase.h"

namespace {

using namespace wendrik::harness;
using namespace std::chrono_literals;

// (seconds of the day, count) of every "probe executing count=N" line after `from`:
// the probe logs one per 50 periods, with the time of the line.
std::vector<std::pair<double, long>> executionMarks(const std::string& log, size_t from) {
  static const std::regex line(
      R"((\d\d):(\d\d):(\d\d\.\d+) INFO +\[[^\]]*\] probe executing count=(\d+))");
  std::vector<std::pair<double, long>> marks;
  const std::string tail = log.substr(std::min(from, log.size()));
  for (std::sregex_iterator it(tail.begin(), tail.end(), line), end; it != end; ++it) {
    const double t = std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]);
    marks.emplace_back(t, std::stol((*it)[4]));
  }
  return marks;
}

// Periods run per period asked for (rate in Hz) between the first and last mark.
double periodRatio(const std::vector<std::pair<double, long>>& marks, double rate) {
  if (marks.size() < 2) return 0.0;
  const double seconds = marks.back().first - marks.front().first;
  if (seconds <= 0.0) return 0.0;
  return static_cast<double>(marks.back().second - marks.front().second) / (seconds * rate);
}

// The share of periods that must run while a peer is dead or stopped.  A loop the
// peer holds runs at most one period per delivery time-out: at 100 Hz and time-outs
// of 300 to 1000 ms, 1 to 3 % of them.  Half of them is far above that and far
// below what a loaded machine running other tests at the same time still gives
// (a lost period there says nothing about the component; 80 % was missed once).
constexpr double kMinimumRatio = 0.50;

// A name server and probe-app components: Probe0 sends at 100 Hz, Probe1 receives.
struct ProbeSystem {
  explicit ProbeSystem(const TempDir& d) : dir(d), names(d) {}

  std::unique_ptr<ChildProcess> start(const std::string& name,
                                      std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {PROBE_APP, "-o", names.option()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = std::make_unique<ChildProcess>(
        argv, dir / (name + "-" + std::to_string(++started) + ".log"));
    EXPECT_TRUE(p->waitLog(name + " registered in the name server")) << p->log();
    return p;
  }
  RTC::RTObject_ptr component(const std::string& name) { return findComponent(names, name); }
  void activate(const std::string& name) {
    RTC::RTObject_var c = component(name);
    wendrik::harness::activate(c.in(), name);
  }
  // Connects Probe0:out to Probe1:in through Probe0's port, as the control tool does.
  void connect(const Properties& properties = {}) {
    connectPipeline(names.address(), "Probe0:out", "Probe1:in", Through::Output, properties);
  }
  CORBA::ULong connections(const std::string& name, const std::string& port) {
    RTC::RTObject_var c = component(name);
    RTC::PortService_var p = findPort(c.in(), port);
    RTC::ConnectorProfileList_var list = p->get_connector_profiles();
    return list->length();
  }

  const TempDir& dir;
  NameServer names;
  int started = 0;
};

TEST(DeadPeers, AKilledReceiverIsDroppedTheSenderKeepsItsPeriodsAndReconnects) {
  TempDir dir;
  ProbeSystem system(dir);
  auto sender = system.start("Probe0");
  auto receiver = system.start("Probe1", {"-o", "logger.level=DEBUG"});
  system.connect();
  system.activate("Probe1");
  system.activate("Probe0");
  ASSERT_TRUE(receiver->waitLog("probe received width=7")) << receiver->log();

  const size_t mark = sender->log().size();
  receiver->kill();
  EXPECT_TRUE(sender->waitLog("connection_lost id: ", mark)) << sender->log().substr(mark);
  EXPECT_TRUE(waitFor([&] { return system.connections("Probe0", "out") == 0; }));
  // Over the next seconds the sender keeps its periods.
  EXPECT_TRUE(waitFor([&] { return executionMarks(sender->log(), mark).size() >= 6; }));
  const auto marks = executionMarks(sender->log(), mark);
  EXPECT_GE(periodRatio(marks, 100.0), kMinimumRatio) << sender->log().substr(mark);
  EXPECT_TRUE(sender->alive());

  // A restarted receiver takes the name again and can be connected to.
  auto restarted = system.start("Probe1", {"-o", "logger.level=DEBUG"});
  system.connect();
  system.activate("Probe1");
  EXPECT_TRUE(restarted->waitLog("probe received width=7")) << restarted->log();
}

// A display fed by a source that is killed: its end of the connection goes by
// itself, so that a new source, once connected, is the one the display reads.
// The transports a connection between two processes of one host can take.
class EachTransport : public ::testing::TestWithParam<const char*> {
 protected:
  Properties transport() const { return {{"dataport.transport", GetParam()}}; }
};

TEST_P(EachTransport, AKilledSenderIsDroppedAndANewSourceIsShownAtOnce) {
  TempDir dir;
  NameServer names(dir);
  const std::vector<std::string> tobriskArgs = {TOBRISK_APP, "-o", names.option(), "-o",
                                                "capture.device.0=pattern:64x48@50"};
  auto tobrisk = std::make_unique<ChildProcess>(tobriskArgs, dir / "tobrisk.log");
  ChildProcess keslow({KESLOW_APP, "-o", names.option(), "-o", "exec_cxt.periodic.rate=50", "-o",
                       "conf.default.image_width=64", "-o", "conf.default.image_height=48", "-o",
                       "logger.level=DEBUG"},
                      dir / "keslow.log", {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(tobrisk->waitLog("Tobrisk0 registered")) << tobrisk->log();
  ASSERT_TRUE(keslow.waitLog("Keslow0 registered")) << keslow.log();
  const Pipeline pipeline = connectPipeline(names.address(), "Tobrisk0:out", "Keslow0:in",
                                            Through::Input, transport());
  pipeline.activate();
  ASSERT_TRUE(keslow.waitLog("data read succeeded")) << keslow.log();

  const size_t killed = keslow.log().size();
  tobrisk->kill();
  ASSERT_TRUE(keslow.waitLog("its sender is gone", killed)) << keslow.log().substr(killed);
  EXPECT_TRUE(waitFor([&] {
    RTC::ConnectorProfileList_var connections = pipeline.in->get_connector_profiles();
    return connections->length() == 0;
  }));
  EXPECT_TRUE(keslow.alive());
  EXPECT_EQ(stateOf(pipeline.sink.in()), RTC::ACTIVE_STATE);

  // A new source under the same name, connected: its frames are read.
  tobrisk = std::make_unique<ChildProcess>(tobriskArgs, dir / "tobrisk-2.log");
  ASSERT_TRUE(tobrisk->waitLog("Tobrisk0 registered")) << tobrisk->log();
  const size_t restarted = keslow.log().size();
  const Pipeline again = connectPipeline(names.address(), "Tobrisk0:out", "Keslow0:in",
                                         Through::Input, transport());
  RTC::RTObject_var source = again.source;
  wendrik::harness::activate(source.in(), "Tobrisk0");
  EXPECT_TRUE(keslow.waitLog("data read succeeded", restarted)) << keslow.log().substr(restarted);
  const std::string after = keslow.log().substr(killed);
  EXPECT_EQ(after.find("ERROR"), std::string::npos) << after;
}

// A stopped sender is not a gone one: the receiver keeps the connection through
// several rounds of its sender watch, and the stream resumes after SIGCONT.
TEST_P(EachTransport, AStoppedSenderKeepsItsConnectionAndTheStreamResumes) {
  TempDir dir;
  ProbeSystem system(dir);
  auto sender = system.start("Probe0");
  auto receiver = system.start("Probe1", {"-o", "logger.level=DEBUG"});
  system.connect(transport());
  system.activate("Probe1");
  system.activate("Probe0");
  ASSERT_TRUE(receiver->waitLog("probe received width=7")) << receiver->log();

  sender->signal(SIGSTOP);
  const size_t stopped = receiver->log().size();
  std::this_thread::sleep_for(5 * RTC::InPortBase::kSenderCheckInterval);
  sender->signal(SIGCONT);
  EXPECT_TRUE(receiver->waitLog("probe received width=7", receiver->log().size()))
      << receiver->log().substr(stopped);
  EXPECT_EQ(countOf(receiver->log().substr(stopped), "its sender is gone"), 0u);
  EXPECT_EQ(system.connections("Probe1", "in"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Transports, EachTransport, ::testing::Values("shm", "corba"),
                         [](const auto& p) { return std::string(p.param); });

// A second connection to a display is taken, said once to be unread, and shown
// as such in the profiles; when the first ends, the second is the one read.
TEST(DeadPeers, ASecondConnectionIsMarkedUnreadUntilTheFirstEnds) {
  TempDir dir;
  ProbeSystem system(dir);
  auto first = system.start("Probe0");
  auto receiver = system.start("Probe1", {"-o", "logger.level=DEBUG"});
  auto second = system.start("Probe2");
  system.connect();
  connectPipeline(system.names.address(), "Probe2:out", "Probe1:in", Through::Output);
  EXPECT_EQ(countOf(receiver->log(), "reads only its first connection"), 1u) << receiver->log();

  RTC::RTObject_var sink = system.component("Probe1");
  RTC::PortService_var in = findPort(sink.in(), "in");
  RTC::ConnectorProfileList_var list = in->get_connector_profiles();
  ASSERT_EQ(list->length(), 2u);
  EXPECT_EQ(RTC::findProperty(list[0].properties, "inport.read"), "yes");
  EXPECT_EQ(RTC::findProperty(list[1].properties, "inport.read").rfind("no:", 0), 0u);

  first->kill();
  ASSERT_TRUE(receiver->waitLog("its sender is gone")) << receiver->log();
  list = in->get_connector_profiles();
  ASSERT_EQ(list->length(), 1u);
  EXPECT_EQ(RTC::findProperty(list[0].properties, "inport.read"), "yes");
}

struct StallCase {
  const char* transport;
  const char* delivery;
  const char* callTimeoutMs;
  std::chrono::milliseconds stopped;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.transport << " " << c.delivery; }

class StalledPeers : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledPeers, AStoppedReceiverDoesNotHoldTheSenderAndTheStreamResumes) {
  const StallCase c = GetParam();
  // Over shared memory no delivery waits for the receiver, in either mode.
  const bool neverWaits = std::string(c.delivery) == "async" || std::string(c.transport) == "shm";
  TempDir dir;
  ProbeSystem system(dir);
  auto sender = system.start("Probe0");
  auto receiver = system.start("Probe1", {"-o", "logger.level=DEBUG"});
  system.connect(
      {{"dataport.delivery", c.delivery},
       {"dataport.call_timeout_ms", c.callTimeoutMs},
       {"dataport.transport", c.transport}});
  system.activate("Probe1");
  system.activate("Probe0");
  ASSERT_TRUE(receiver->waitLog("probe received width=7")) << receiver->log();

  const size_t mark = sender->log().size();
  receiver->signal(SIGSTOP);
  std::this_thread::sleep_for(c.stopped);
  const std::string during = sender->log().substr(mark);
  const size_t receivedMark = receiver->log().size();
  receiver->signal(SIGCONT);

  EXPECT_TRUE(sender->alive());
  if (neverWaits) {
    // The periodic loop does not wait for the receiver at all.
    EXPECT_GE(periodRatio(executionMarks(during, 0), 100.0), kMinimumRatio) << during;
  } else {
    // Each write comes back when its delivery times out, and the loop goes on.
    EXPECT_GE(countOf(during, "delivery timed out after " + std::string(c.callTimeoutMs) + " ms"),
              2u)
        << during;
  }
  // A stopped receiver is not a lost one: after SIGCONT the stream resumes by itself.
  EXPECT_EQ(countOf(during, "connection_lost"), 0u) << during;
  EXPECT_TRUE(receiver->waitLog("probe received width=7", receivedMark)) << receiver->log();
  EXPECT_EQ(system.connections("Probe0", "out"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Delivery, StalledPeers,
                         ::testing::Values(StallCase{"corba", "sync", "300", 1000ms},
                                           StallCase{"corba", "async", "1000", 2500ms},
                                           StallCase{"shm", "sync", "300", 2500ms},
                                           StallCase{"shm", "async", "300", 2500ms}),
                         [](const auto& p) {
                           return std::string(p.param.transport) + "_" + p.param.delivery;
                         });

TEST(StalledPeers, AComponentCallingAStoppedPeerGivesUpWithinItsTimeOut) {
  TempDir dir;
  ProbeSystem system(dir);
  auto sender = system.start("Probe0", {"-o", "corba.call_timeout_ms=500"});
  auto receiver = system.start("Probe1");
  RTC::RTObject_var a = system.component("Probe0");
  RTC::RTObject_var b = system.component("Probe1");
  RTC::PortService_var out = findPort(a.in(), "out");
  RTC::PortService_var in = findPort(b.in(), "in");
  receiver->signal(SIGSTOP);
  // This process waits far longer than Probe0 may: Probe0's own time-out decides.
  RTC::setCallTimeout(out.in(), 60000);
  RTC::ConnectorProfile profile = profileFor(out.in(), in.in());
  EXPECT_EQ(out->connect(profile), RTC::BAD_PARAMETER);
  const std::string reason = RTC::findProperty(profile.properties, "dataport.error");
  EXPECT_NE(reason.find("the peer port cannot be reached"), std::string::npos) << reason;
  EXPECT_TRUE(reason.find("TIMEOUT") != std::string::npos ||
              reason.find("CallTimedout") != std::string::npos)
      << reason;
  receiver->signal(SIGCONT);
  EXPECT_EQ(system.connections("Probe0", "out"), 0u);
}

}  // namespace
