// The message size limit across real processes.  Both this process and the
// receiving port_peer run with corba.max_message_size=1048576; a 2 MB record
// must fail at the sender with a clear status and log line, leave both
// processes and the connection up, and let the next record through.
#include <gtest/gtest.h>

#include "CameraImage.hh"
#include "harness/ChildProcess.h"
#include "harness/Components.h"
#include "harness/LogCapture.h"
#include "harness/Manager.h"
#include "harness/NameServer.h"
#include "harness/PortPeer.h"
#include "harness/TempDir.h"
#include "harness/Tool.h"
#include "harness/Wait.h"
#include "hosting/OutPort.h"
#include "rtc/Manager.h"
#include "transport/OutPortConnector.h"

namespace {

using namespace wendrik::harness;

constexpr const char* kLimit = "corba.max_message_size=1048576";

struct Sender {
  Sender() { port.attach(RTC::Manager::instance().orbContext()); }
  RTC::CameraImage image{};
  RTC::OutPort<RTC::CameraImage> port{"out", image};

  void fill(CORBA::ULong seq, CORBA::ULong bytes) {
    image.stamp.sec = seq;
    image.width = static_cast<CORBA::UShort>(bytes / 3);
    image.pixels.length(bytes);
    for (CORBA::ULong i = 0; i < bytes; ++i) image.pixels[i] = static_cast<CORBA::Octet>(seq + i);
  }
};

struct LimitCase {
  const char* delivery;
  const char* transport;
};

class FrameSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FrameSizeLimit, ARecordOverTheLimitFailsAtTheSenderAndTheNextOneGoesThrough) {
  const std::string delivery = GetParam().delivery;
  const std::string transport = GetParam().transport;
  // port_peer prints "record SEQ OK" for each record whose pixels are width * 3
  // bytes of (SEQ + i).
  PortPeer peer(PORT_PEER, {kLimit});
  ASSERT_TRUE(peer.process().alive()) << peer.process().log();
  Sender sender;
  RTC::PortService_var self = sender.port.getPortRef();
  RTC::PortService_var remote = peer.ref(RTC::Manager::instance().orbContext().orb);
  RTC::ConnectorProfile profile =
      profileFor(self.in(), remote.in(),
                 {{"dataport.delivery", delivery}, {"dataport.transport", transport}});
  ASSERT_EQ(sender.port.connect(profile), RTC::RTC_OK);

  sender.fill(1, 300);
  EXPECT_TRUE(sender.port.write());
  EXPECT_TRUE(peer.got(1)) << peer.process().log();

  LogCapture log;
  sender.fill(2, 2 * 1024 * 1024);
  if (delivery == "sync" || transport == "shm") {
    // The connector refuses the record before it reaches the ORB or the ring
    // (shared memory puts records at once in both delivery modes).
    auto connector = sender.port.connectors()->front();
    ASSERT_TRUE(connector);
    cdrMemoryStream& cdr = connector->startRecord();
    RTC::CdrCodec<RTC::CameraImage>::encode(sender.image, cdr);
    EXPECT_EQ(connector->write(cdr), RTC::DataPortStatus::PORT_ERROR);
    EXPECT_FALSE(sender.port.write());
  } else {
    EXPECT_TRUE(sender.port.write());  // taken for the sender thread, which refuses it
  }
  EXPECT_TRUE(waitFor([&] { return log.contains("exceeds the message size limit"); }));
  EXPECT_TRUE(log.contains("record of 2097") && log.contains("limit of 1048576 bytes") &&
              log.contains("corba.max_message_size"))
      << log.text();

  // Both ends are still there and so is the connection; the next record arrives.
  EXPECT_EQ(sender.port.connectors()->size(), 1u);
  sender.fill(3, 300);
  EXPECT_TRUE(sender.port.write());
  EXPECT_TRUE(peer.got(3)) << peer.process().log();
  EXPECT_FALSE(peer.process().logHas("record 2"));
  EXPECT_TRUE(peer.process().alive());
}

INSTANTIATE_TEST_SUITE_P(Delivery, FrameSizeLimit,
                         ::testing::Values(LimitCase{"sync", "corba"}, LimitCase{"async", "corba"},
                                           LimitCase{"sync", "shm"}, LimitCase{"async", "shm"}),
                         [](const auto& p) {
                           return std::string(p.param.transport) + "_" + p.param.delivery;
                         });

// The default limit is large enough for the largest frame supported: a 4K BGR
// frame (3840 x 2160 x 3 bytes) travels between two programs with default settings.
TEST(FrameSizeLimit, TheDefaultLimitCarriesA4KFrame) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess source(
      {TOBRISK_APP, "-o", names.option(), "-o", "capture.device.0=pattern:3840x2160@5"},
      dir / "tobrisk.log");
  ASSERT_TRUE(source.waitLog("Tobrisk0 registered in the name server")) << source.log();
  const Tool wendrik(TOOL, names.address(), dir);
  ASSERT_EQ(wendrik.run({"activate", "Tobrisk0"}).status, 0);
  const RunResult hz = wendrik.run({"hz", "Tobrisk0:out", "--count", "2"});
  EXPECT_EQ(hz.status, 0) << hz.out << hz.err;
  EXPECT_NE(hz.out.find("2 frames in"), std::string::npos) << hz.out << hz.err;
  EXPECT_EQ(source.log().find("exceeds the message size limit"), std::string::npos) << source.log();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wendrik::harness::startManager("reliability_frame_limit", {"logger.level=ERROR", kLimit});
  return RUN_ALL_TESTS();
}
