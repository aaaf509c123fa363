// The end of a program whose component is stuck in a callback: the manager waits a bounded
// time for the execution thread, leaves the component behind with a line, and ends.
#include <gtest/gtest.h>

#include "harness/ChildProcess.h"
#include "harness/Components.h"
#include "harness/NameServer.h"
#include "harness/TempDir.h"

namespace {

using namespace wendrik::harness;

TEST(Shutdown, AComponentStuckInACallbackIsLeftBehindAndTheProgramEnds) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess probe({PROBE_APP, "-o", names.option(), "-o", "conf.default.behaviour=3", "-o",
                      "manager.stop_timeout_ms=300"},
                     dir / "probe.log");
  ASSERT_TRUE(probe.waitLog("Probe0 registered in the name server")) << probe.log();
  RTC::RTObject_var component = findComponent(names, "Probe0");
  activate(component.in(), "Probe0");
  ASSERT_TRUE(probe.waitLog("probe hangs on purpose")) << probe.log();

  EXPECT_EQ(probe.terminate(), 0) << probe.log();
  EXPECT_TRUE(probe.waitLog("component Probe0: its execution thread did not stop within 300 ms"))
      << probe.log();
}

}  // namespace
