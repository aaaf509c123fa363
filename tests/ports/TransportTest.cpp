// Records across real processes, over each transport: both byte orders and
// delivery modes, a killed receiver, a stopped receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "CameraImage.hh"
#include "MappedRings.h"
#include "OrbFixture.h"
#include "harness/Components.h"
#include "harness/LogCapture.h"
#include "harness/PortPeer.h"
#include "hosting/OutPort.h"
#include "rtc/ConnectorSettings.h"
#include "transport/OutPortConnector.h"

namespace {

using namespace std::chrono_literals;
using wendrik::harness::LogCapture;
using wendrik::harness::PortPeer;

// Bound of a wait for records at port_peer.
constexpr auto kRecordWait = 10s;

struct Sender {
  Sender() { port.attach(testOrb()); }
  RTC::CameraImage image{};
  RTC::OutPort<RTC::CameraImage> port{"out", image};

  RTC::ReturnCode_t connect(RTC::PortService_ptr peer, const std::string& endian,
                            const std::string& delivery, const std::string& timeoutMs = "500",
                            const std::string& transport = "auto") {
    RTC::PortService_var self = port.getPortRef();
    RTC::ConnectorProfile profile =
        wendrik::harness::profileFor(self.in(), peer,
                                     {{"dataport.endian", endian},
                                      {"dataport.delivery", delivery},
                                      {"dataport.buffer.length", "64"},
                                      {"dataport.call_timeout_ms", timeoutMs},
                                      {"dataport.transport", transport}});
    const RTC::ReturnCode_t result = port.connect(profile);
    inUse = RTC::findProperty(profile.properties, "dataport.transport.in_use");
    return result;
  }
  std::string inUse;
  void fill(CORBA::ULong seq, CORBA::ULong width = 100) {
    image.stamp.sec = seq;
    image.width = static_cast<CORBA::UShort>(width);
    image.pixels.length(width * 3);
    for (CORBA::ULong i = 0; i < width * 3; ++i) image.pixels[i] = static_cast<CORBA::Octet>(seq + i);
  }
};

// The transports a connection between two processes of one host can take.
const char* const kTransports[] = {"shm", "corba"};

struct Mode {
  const char* endian;
  const char* delivery;
  const char* transport;
};

class TransportTest : public ::testing::TestWithParam<Mode> {};

TEST_P(TransportTest, RecordsArriveIntact) {
  PortPeer peer(PORT_PEER);
  Sender sender;
  ASSERT_EQ(sender.connect(peer.ref(testOrb().orb).in(), GetParam().endian, GetParam().delivery,
                           "500", GetParam().transport),
            RTC::RTC_OK);
  EXPECT_EQ(sender.inUse, GetParam().transport);
  for (CORBA::ULong seq = 1; seq <= 5; ++seq) {
    sender.fill(seq, 200 + seq);
    EXPECT_TRUE(sender.port.write());
    // Async delivery keeps only the newest record: the next one is written once this
    // one has arrived (a fixed pause lost records on a loaded machine).
    EXPECT_TRUE(peer.got(seq, kRecordWait)) << peer.process().log();
  }
  const std::string out = peer.records(5, kRecordWait);
  for (int seq = 1; seq <= 5; ++seq) {
    EXPECT_NE(out.find("record " + std::to_string(seq) + " OK"), std::string::npos) << out;
  }
  EXPECT_EQ(out.find("BAD"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TransportTest,
    ::testing::Values(Mode{"little", "sync", "shm"}, Mode{"big", "sync", "shm"},
                      Mode{"little", "async", "shm"}, Mode{"big", "async", "shm"},
                      Mode{"little", "sync", "corba"}, Mode{"big", "sync", "corba"},
                      Mode{"little", "async", "corba"}, Mode{"big", "async", "corba"}),
    [](const auto& p) {
      return std::string(p.param.transport) + "_" + p.param.endian + "_" + p.param.delivery;
    });

// Two processes of one host, same user: shared memory without any setting.
TEST(Transport, SharedMemoryIsChosenByItselfOnOneHost) {
  PortPeer peer(PORT_PEER);
  Sender sender;
  ASSERT_EQ(sender.connect(peer.ref(testOrb().orb).in(), "little", "sync"), RTC::RTC_OK);
  EXPECT_EQ(sender.inUse, "shm");
  sender.fill(1);
  EXPECT_TRUE(sender.port.write());
  EXPECT_TRUE(peer.got(1, kRecordWait)) << peer.process().log();
}

TEST(Transport, KilledReceiverIsDroppedAsLost) {
  for (const char* transport : kTransports)
  for (const char* delivery : {"sync", "async"}) {
    SCOPED_TRACE(std::string(transport) + " " + delivery);
    PortPeer peer(PORT_PEER);
    Sender sender;
    ASSERT_EQ(sender.connect(peer.ref(testOrb().orb).in(), "little", delivery, "500", transport),
              RTC::RTC_OK);
    // Held past its removal from the port, to read what it counted.
    auto connector = sender.port.connectors()->front();
    sender.fill(1);
    EXPECT_TRUE(sender.port.write());
    peer.records(1, kRecordWait);
    peer.process().kill();
    LogCapture log;
    sender.port.log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_WARN);
    // The loss shows within a few writes (async: the sender thread finds it first).
    for (int i = 0; i < 200 && !sender.port.connectors()->empty(); ++i) {
      sender.port.write();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(sender.port.connectors()->empty());
    EXPECT_TRUE(log.contains("connection_lost id: ")) << log.text();
    EXPECT_FALSE(sender.port.write());
    // The records written after the kill are counted as lost, and every record once.
    const RTC::ConnectionStats stats = connector->stats();
    EXPECT_GE(stats.lost, 1u);
    EXPECT_GE(stats.delivered, 1u);
    EXPECT_EQ(stats.written,
              stats.delivered + stats.dropped + stats.timedOut + stats.refused + stats.lost);
    // The segment goes with the connection (and went with the killed process).
    connector.reset();
    EXPECT_EQ(mappedRings(), 0);
  }
}

TEST(Transport, StoppedReceiverDoesNotHoldTheWriterAndDeliveryResumes) {
  for (const char* transport : kTransports)
  for (const char* delivery : {"sync", "async"}) {
    SCOPED_TRACE(std::string(transport) + " " + delivery);
    PortPeer peer(PORT_PEER);
    Sender sender;
    ASSERT_EQ(sender.connect(peer.ref(testOrb().orb).in(), "little", delivery, "300", transport),
              RTC::RTC_OK);
    sender.fill(1);
    EXPECT_TRUE(sender.port.write());
    peer.records(1, kRecordWait);
    peer.process().pause();
    // Every write comes back (bounded by the call time-out in sync mode); the
    // watchdog only turns a hang into a failure.
    auto writes = std::async(std::launch::async, [&] {
      for (CORBA::ULong seq = 2; seq <= 4; ++seq) {
        sender.fill(seq);
        sender.port.write();
      }
    });
    EXPECT_EQ(writes.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(sender.port.connectors()->size(), 1u);  // a stopped peer is not a lost one
    peer.process().resume();
    bool resumed = false;
    for (CORBA::ULong seq = 10; seq < 400 && !resumed; ++seq) {
      sender.fill(seq);
      sender.port.write();
      std::this_thread::sleep_for(20ms);
      resumed = peer.records(0, kRecordWait).find("record " + std::to_string(seq - 1) + " OK") !=
                std::string::npos;
    }
    EXPECT_TRUE(resumed);
  }
}

TEST(Transport, ConnectingTwoOutputPortsIsRefusedWithAReason) {
  Sender a, b;
  RTC::ConnectorProfile profile;
  profile.ports.length(2);
  profile.ports[0] = a.port.getPortRef();
  profile.ports[1] = b.port.getPortRef();
  EXPECT_EQ(a.port.connect(profile), RTC::BAD_PARAMETER);
  EXPECT_NE(RTC::findProperty(profile.properties, "dataport.error").find("one output and one input"),
            std::string::npos);
}

TEST(Transport, MalformedConnectionPropertyIsRefused) {
  PortPeer peer(PORT_PEER);
  Sender sender;
  EXPECT_EQ(sender.connect(peer.ref(testOrb().orb).in(), "middle", "sync"), RTC::BAD_PARAMETER);
  EXPECT_TRUE(sender.port.connectors()->empty());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new OrbEnvironment);
  return RUN_ALL_TESTS();
}
