// Malformed records sent straight to the transport object of a running
// display's input port, across processes.  The display's receiving end drops
// each one with one clear log line and tells the sender; the display stays
// Active, never exits, and shows the next good record.
#include <gtest/gtest.h>

#include "CameraImage.hh"
#include "harness/ChildProcess.h"
#include "harness/Components.h"
#include "harness/NameServer.h"
#include "harness/TempDir.h"
#include "harness/Text.h"
#include "hosting/OutPort.h"
#include "Records.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/CorbaUtil.h"
#include "rtc/Manager.h"

namespace {

using namespace reliability;
using namespace wendrik::harness;

// keslow-app without a window system, at a rate that keeps its debug log small.
struct Display {
  explicit Display(const TempDir& dir)
      : names(dir),
        process({KESLOW_APP, "-o", names.option(), "-o", "exec_cxt.periodic.rate=50", "-o",
                 "logger.level=DEBUG"},
                dir / "keslow.log", {"QT_QPA_PLATFORM=offscreen"}) {}
  NameServer names;
  ChildProcess process;
};

// Lines of the execution context that report an exception out of onExecute.
size_t exceptionLines(const std::string& log) { return countOf(log, "onExecute threw"); }

TEST(HostileRecords, MalformedRecordsAreDroppedOnArrivalAndTheDisplayStaysActive) {
  TempDir dir;
  Display display(dir);
  ASSERT_TRUE(display.process.waitLog("Keslow0 registered in the name server"))
      << display.process.log();
  RTC::RTObject_var keslow = findComponent(display.names, "Keslow0");
  ASSERT_FALSE(CORBA::is_nil(keslow));
  RTC::ExecutionContext_var ec = contextOf(keslow.in());
  RTC::PortService_var in = findPort(keslow.in(), "in");
  ASSERT_FALSE(CORBA::is_nil(in));

  // Connect a port of this process to the display, then talk to the display's
  // transport object directly, as a hostile or broken sender would.
  RTC::CameraImage image{};
  RTC::OutPort<RTC::CameraImage> out("out", image);
  out.attach(RTC::Manager::instance().orbContext());
  RTC::PortService_var self = out.getPortRef();
  // Over CORBA: the display then reads what arrives at its transport object.
  RTC::ConnectorProfile profile = profileFor(self.in(), in.in(),
                                             {{"dataport.endian", "little"},
                                              {"dataport.buffer.length", "8"},
                                              {"dataport.transport", "corba"}});
  ASSERT_EQ(in->connect(profile), RTC::RTC_OK)
      << RTC::findProperty(profile.properties, "dataport.error");
  const std::string ior = RTC::findProperty(profile.properties, "dataport.corba_cdr.inport_ior");
  ASSERT_FALSE(ior.empty());
  CORBA::ORB_var orb = RTC::Manager::instance().getORB();
  CORBA::Object_var obj = orb->string_to_object(ior.c_str());
  Wendrik::InPortCdr_var transport = Wendrik::InPortCdr::_narrow(obj.in());
  ASSERT_FALSE(CORBA::is_nil(transport));
  RTC::setCallTimeout(transport.in(), 5000);

  ASSERT_EQ(ec->activate_component(keslow.in()), RTC::RTC_OK);
  // A good record is read and shown.
  size_t mark = display.process.log().size();
  EXPECT_EQ(transport->put(toCdrData(goodRecord(true, 640 * 480 * 3))), Wendrik::PORT_OK);
  EXPECT_TRUE(display.process.waitLog("data read succeeded", mark)) << display.process.log();

  size_t dropped = 0;
  for (const auto& c : malformedRecords()) {
    SCOPED_TRACE(c.name);
    mark = display.process.log().size();
    // Refused on arrival: the sender is told, the display never reads it.
    EXPECT_EQ(transport->put(toCdrData(c.bytes)), Wendrik::PORT_ERROR);
    // One line that says what happened, with the count so far.
    EXPECT_TRUE(display.process.waitLog(
        "do not decode as CameraImage (" + std::to_string(++dropped) + " dropped so far)", mark))
        << display.process.log().substr(mark);
    ASSERT_TRUE(display.process.alive()) << display.process.log();

    // Still Active, no reset needed: the next good record is read and shown.
    mark = display.process.log().size();
    EXPECT_EQ(transport->put(toCdrData(goodRecord(true, 640 * 480 * 3, 9))), Wendrik::PORT_OK);
    EXPECT_TRUE(display.process.waitLog("data read succeeded", mark));
    // A few more periods pass without an error.
    EXPECT_TRUE(display.process.waitLog("isNew() = false", display.process.log().size()));
    EXPECT_EQ(stateOf(keslow.in()), RTC::ACTIVE_STATE);
    const std::string after = display.process.log().substr(mark);
    EXPECT_EQ(countOf(after, "record dropped on "), 0u) << after;
  }
  EXPECT_EQ(exceptionLines(display.process.log()), 0u) << display.process.log();
  EXPECT_TRUE(display.process.alive());
}

}  // namespace
