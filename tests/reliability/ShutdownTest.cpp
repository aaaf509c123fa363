// The end of a program whose component is still busy (stuck in a callback, or serving a
// call from outside that waits on a stopped peer): the manager waits a bounded time, leaves
// the component behind undeleted with a line, and ends.
#include <gtest/gtest.h>

#include <omniORB4/CORBA.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/ChildProcess.h"
#include "harness/Components.h"
#include "harness/NameServer.h"
#include "harness/TempDir.h"

namespace {

using namespace wendrik::harness;

// probe-app with these settings, registered as `name`.
std::unique_ptr<ChildProcess> startProbe(const TempDir& dir, const NameServer& names,
                                         const std::string& name,
                                         const std::vector<std::string>& settings) {
  std::vector<std::string> argv = {PROBE_APP, "-o", names.option()};
  for (const auto& s : settings) argv.insert(argv.end(), {"-o", s});
  auto probe = std::make_unique<ChildProcess>(argv, dir / (name + ".log"));
  if (!probe->waitLog(name + " registered in the name server")) {
    throw std::runtime_error(name + " did not start:\n" + probe->log());
  }
  return probe;
}

TEST(Shutdown, AComponentStuckInACallbackIsLeftBehindAndTheProgramEnds) {
  TempDir dir;
  NameServer names(dir);
  auto probePtr =
      startProbe(dir, names, "Probe0", {"conf.default.behaviour=3", "manager.stop_timeout_ms=300"});
  ChildProcess& probe = *probePtr;
  RTC::RTObject_var component = findComponent(names, "Probe0");
  activate(component.in(), "Probe0");
  ASSERT_TRUE(probe.waitLog("probe hangs on purpose")) << probe.log();

  EXPECT_EQ(probe.terminate(), 0) << probe.log();
  EXPECT_TRUE(probe.waitLog(
      "component Probe0: its execution thread or a call into it did not end within 300 ms"))
      << probe.log();
}

// A connect() into the component waits on a stopped peer without a bound
// (corba.call_timeout_ms 0) when the program is asked to end: the component must not be
// deleted under the running call, and the program must still end.
TEST(Shutdown, AComponentWithACallStillRunningIsLeftBehindNotDeleted) {
  TempDir dir;
  NameServer names(dir);
  auto senderPtr =
      startProbe(dir, names, "Probe0", {"corba.call_timeout_ms=0", "manager.stop_timeout_ms=500"});
  auto receiverPtr = startProbe(dir, names, "Probe1", {});
  ChildProcess& sender = *senderPtr;
  ChildProcess& receiver = *receiverPtr;
  RTC::RTObject_var source = findComponent(names, "Probe0");
  RTC::RTObject_var sink = findComponent(names, "Probe1");
  RTC::PortService_var out = findPort(source.in(), "out");
  RTC::PortService_var in = findPort(sink.in(), "in");

  receiver.pause();
  // This side gives up after a while; the connect() in the sender goes on waiting.
  omniORB::setClientCallTimeout(out.in(), 2000);
  std::thread caller([&] {
    RTC::ConnectorProfile profile = profileFor(out.in(), in.in());
    try {
      out->connect(profile);
    } catch (const CORBA::Exception&) {
    }
  });
  caller.join();

  EXPECT_EQ(sender.terminate(), 0) << sender.log();
  EXPECT_TRUE(sender.logHas("component Probe0: its execution thread or a call into it did not end"))
      << sender.log();
  receiver.kill();
}

}  // namespace
