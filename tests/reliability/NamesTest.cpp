// A name server restarted without its data loses every name; the running components
// notice and register again, so that the tool finds them.
#include <gtest/gtest.h>

#include "harness/ChildProcess.h"
#include "harness/NameServer.h"
#include "harness/TempDir.h"
#include "harness/Tool.h"

namespace {

using namespace wendrik::harness;

TEST(Names, ComponentsRegisterAgainInANameServerRestartedWithoutItsData) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess probe({PROBE_APP, "-o", names.option(), "-o", "naming.check_interval_ms=200"},
                     dir / "probe.log");
  ASSERT_TRUE(probe.waitLog("Probe0 registered in the name server")) << probe.log();
  Tool wendrik(TOOL, names.address(), dir);
  EXPECT_EQ(wendrik.state("Probe0"), "Inactive");

  names.restartEmpty();
  EXPECT_TRUE(probe.waitLog("Probe0 was no longer in the name server")) << probe.log();
  EXPECT_EQ(wendrik.state("Probe0"), "Inactive");
  wendrik.ok({"activate", "Probe0"});
  EXPECT_EQ(probe.terminate(), 0) << probe.log();
}

}  // namespace
