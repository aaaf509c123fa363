// What the tool says and leaves when connections and execution contexts end in order:
// disconnect removes every connection asked for and says so, also while records flow;
// an orderly end of a connection leaves no "peer lost" warning at the source; a context
// stopped through the standard interface can be started again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness/ChildProcess.h"
#include "harness/Components.h"
#include "harness/NameServer.h"
#include "harness/TempDir.h"
#include "harness/Text.h"
#include "harness/Tool.h"
#include "harness/Wait.h"

namespace {

using namespace wendrik::harness;

// Probe0 sends to Probe1, both Active, at `rate` Hz: records follow each other closely, so
// that one sent into a connection being ended is likely.
struct Flowing {
  explicit Flowing(const TempDir& d, const std::string& rate = "1000")
      : dir(d), names(d), tool(TOOL, names.address(), d) {
    // One after the other: the first to register takes the name Probe0.
    sender = start("Probe0", rate);
    receiver = start("Probe1", rate);
    tool.ok({"activate", "Probe1"});
    tool.ok({"activate", "Probe0"});
  }

  std::unique_ptr<ChildProcess> start(const std::string& name, const std::string& rate) {
    auto p = std::make_unique<ChildProcess>(
        std::vector<std::string>{PROBE_APP, "-o", names.option(), "-o",
                                 "exec_cxt.periodic.rate=" + rate},
        dir / (name + ".log"));
    if (!p->waitLog(name + " registered")) throw std::runtime_error(name + " did not start:\n" + p->log());
    return p;
  }

  const TempDir& dir;
  NameServer names;
  Tool tool;
  std::unique_ptr<ChildProcess> sender;
  std::unique_ptr<ChildProcess> receiver;
};

TEST(OrderlyEnds, DisconnectRemovesEveryConnectionWhileRecordsFlowAndNoPeerIsLost) {
  TempDir dir;
  Flowing system(dir);
  constexpr int kRounds = 8;
  constexpr int kConnections = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < kConnections; ++i) system.tool.ok({"connect", "Probe0:out", "Probe1:in"});
    const RunResult r = system.tool.run({"disconnect", "Probe0:out", "Probe1:in"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(countOf(r.out, "disconnected "), static_cast<size_t>(kConnections)) << r.out;
    EXPECT_EQ(system.tool.ok({"describe", "Probe0"}).find("Probe0.out -> Probe1.in"),
              std::string::npos);
  }
  // A record that reached a receiving end already gone would have looked like a lost peer.
  EXPECT_EQ(countOf(system.sender->log(), "peer lost"), 0u) << system.sender->log();
  EXPECT_EQ(countOf(system.sender->log(), "connection_lost"), 0u) << system.sender->log();
}

TEST(OrderlyEnds, TheToolsOwnConnectionsEndWithoutAWarningAtTheSource) {
  TempDir dir;
  Flowing system(dir, "20000");
  for (int round = 0; round < 3; ++round) {
    system.tool.ok({"hz", "Probe0:out", "--count", "20"});
    // The probe's 4-byte records make no picture; the connection comes and goes all the same.
    system.tool.run({"snapshot", "Probe0:out", dir / "shot.png", "--size", "2x2"});
  }
  EXPECT_EQ(countOf(system.sender->log(), "peer lost"), 0u) << system.sender->log();
  EXPECT_EQ(countOf(system.sender->log(), "connection_lost"), 0u) << system.sender->log();
}

TEST(OrderlyEnds, AStoppedExecutionContextStartsAgain) {
  TempDir dir;
  Flowing system(dir);
  RTC::RTObject_var probe = findComponent(system.names, "Probe0");
  RTC::ExecutionContext_var context = contextOf(probe.in());

  // activate starts the stopped context.
  ASSERT_EQ(context->stop(), RTC::RTC_OK);
  EXPECT_EQ(system.tool.state("Probe0"), "Inactive");
  EXPECT_EQ(system.tool.ok({"activate", "Probe0"}), "Probe0 activated (now Active)\n");
  size_t mark = system.sender->log().size();
  EXPECT_TRUE(system.sender->waitLog("probe executing", mark)) << system.sender->log();

  // start starts it and leaves the component Inactive.
  ASSERT_EQ(context->stop(), RTC::RTC_OK);
  EXPECT_EQ(system.tool.ok({"start", "Probe0"}),
            "execution context of Probe0 started (Probe0 is Inactive)\n");
  const RunResult again = system.tool.run({"start", "Probe0"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("it is running already"), std::string::npos) << again.err;
  system.tool.ok({"activate", "Probe0"});
  mark = system.sender->log().size();
  EXPECT_TRUE(system.sender->waitLog("probe executing", mark)) << system.sender->log();
}

}  // namespace
