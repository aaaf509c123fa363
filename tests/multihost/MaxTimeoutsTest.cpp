// dataport.max_timeouts: a receiver that stops answering (a host or link gone
// quiet) is taken for lost after that many delivery time-outs in a row.  The
// receiver is a real port_peer process, silenced with SIGSTOP (pause).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "CameraImage.hh"
#include "harness/Components.h"
#include "harness/LogCapture.h"
#include "harness/ManagerEnvironment.h"
#include "harness/PortPeer.h"
#include "harness/Wait.h"
#include "hosting/OutPort.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/Manager.h"

namespace {

using namespace std::chrono_literals;
using wendrik::harness::LogCapture;
using wendrik::harness::PortPeer;

// Bound of a wait for one record at port_peer, the receiver.
constexpr auto kRecordWait = 5s;

class OrbEnvironment : public wendrik::harness::ManagerEnvironment {
 public:
  OrbEnvironment()
      : ManagerEnvironment("max_timeouts_tests",
                           {"logger.level=WARN",
                            // Bounds telling a stopped receiver that its connection is gone.
                            "corba.call_timeout_ms=500",
                            // A call that opens a connection is bounded by the connect
                            // time-out instead of the call time-out; kept equal to the
                            // connections' 200 ms.
                            "corba.connect_timeout_ms=200"}) {}
};

struct Sender {
  Sender() { port.attach(RTC::Manager::instance().orbContext()); }
  RTC::CameraImage image{};
  RTC::OutPort<RTC::CameraImage> port{"out", image};

  RTC::ReturnCode_t connect(const PortPeer& receiver, const char* delivery,
                            const char* maxTimeouts) {
    RTC::PortService_var self = port.getPortRef();
    RTC::ConnectorProfile profile = wendrik::harness::profileFor(
        self.in(), receiver.ref(RTC::Manager::instance().orbContext().orb).in(),
        // Over shared memory nothing is delivered by a call, so nothing times out.
        {{"dataport.delivery", delivery},
         {"dataport.call_timeout_ms", "200"},
         {"dataport.transport", "corba"}},
        "quiet-peer");
    if (maxTimeouts) RTC::setProperty(profile.properties, "dataport.max_timeouts", maxTimeouts);
    return port.connect(profile);
  }
  // Record `seq`: 30 pixels whose bytes port_peer can check.
  bool write(CORBA::ULong seq) {
    image.stamp.sec = seq;
    image.width = 30;
    image.pixels.length(90);
    for (CORBA::ULong i = 0; i < 90; ++i) image.pixels[i] = static_cast<CORBA::Octet>(seq + i);
    return port.write();
  }
  size_t connections() { return port.connectors()->size(); }
};

TEST(MaxTimeouts, ParsedWithItsDefaultAndRange) {
  struct Case {
    const char* value;  // nullptr: property absent
    bool ok;
    unsigned expected;
  };
  const Case cases[] = {{nullptr, true, 5}, {"0", true, 0},      {"1", true, 1},
                        {"1000", true, 1000}, {"1001", false, 0}, {"-1", false, 0},
                        {"", false, 0},       {"3x", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    RTC::NVList props;
    if (c.value) RTC::setProperty(props, "dataport.max_timeouts", c.value);
    RTC::ConnectorSettings settings;
    std::string error;
    ASSERT_EQ(RTC::ConnectorSettings::parse(props, settings, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(settings.maxTimeouts, c.expected);
    } else {
      EXPECT_NE(error.find("'dataport.max_timeouts'"), std::string::npos) << error;
      EXPECT_NE(error.find("from 0 (never lost) to 1000"), std::string::npos) << error;
    }
  }
}

TEST(MaxTimeouts, SyncConnectionIsDroppedAtTheNthTimeoutInARow) {
  PortPeer receiver(PORT_PEER);
  Sender sender;
  ASSERT_EQ(sender.connect(receiver, "sync", "3"), RTC::RTC_OK);
  ASSERT_TRUE(sender.write(1));
  ASSERT_TRUE(receiver.got(1, kRecordWait));
  receiver.process().pause();
  LogCapture log;
  EXPECT_FALSE(sender.write(2));
  EXPECT_FALSE(sender.write(3));
  EXPECT_EQ(sender.connections(), 1u) << "two time-outs are not yet a loss";
  EXPECT_FALSE(sender.write(4));
  EXPECT_EQ(sender.connections(), 0u) << log.text();
  EXPECT_NE(log.text().find("peer lost: 3 deliveries in a row timed out after 200 ms"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("connection_lost id: "), std::string::npos) << log.text();
}

// The write that finds a peer lost by time-outs drops the connection at once; the
// peer is told on another thread.  Telling it is bounded by the control time-out
// only, here two minutes: a write that told the stopped peer itself would stall
// the source's periods until the peer runs again.
TEST(MaxTimeouts, TheWriteThatFindsThePeerLostDoesNotWaitToTellIt) {
  PortPeer receiver(PORT_PEER);
  Sender sender;
  RTC::OrbContext patient = RTC::Manager::instance().orbContext();
  patient.controlTimeoutMs = 120000;
  sender.port.attach(patient);
  ASSERT_EQ(sender.connect(receiver, "sync", "1"), RTC::RTC_OK);
  ASSERT_TRUE(sender.write(1));
  ASSERT_TRUE(receiver.got(1, kRecordWait));
  receiver.process().pause();
  auto loss = std::async(std::launch::async, [&] { return sender.write(2); });
  const bool returned = loss.wait_for(20s) == std::future_status::ready;
  receiver.process().resume();
  ASSERT_TRUE(returned) << "write() waited to tell the stopped peer";
  EXPECT_FALSE(loss.get());
  EXPECT_EQ(sender.connections(), 0u);
  // Once it runs again the peer is told, and its end of the connection goes too.
  RTC::PortService_var peer = receiver.ref(RTC::Manager::instance().orbContext().orb);
  EXPECT_TRUE(wendrik::harness::waitFor(
      [&] {
        RTC::ConnectorProfileList_var left = peer->get_connector_profiles();
        return left->length() == 0;
      },
      5s));
}

TEST(MaxTimeouts, AnAnswerStartsTheCountAgain) {
  PortPeer receiver(PORT_PEER);
  Sender sender;
  ASSERT_EQ(sender.connect(receiver, "sync", "2"), RTC::RTC_OK);
  CORBA::ULong seq = 1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    receiver.process().pause();
    EXPECT_FALSE(sender.write(++seq));  // one time-out, below the limit of two
    receiver.process().resume();
    // The stopped receiver may first answer the late record: write until a new one arrives.
    bool delivered = false;
    for (int i = 0; i < 50 && !delivered; ++i)
      delivered = sender.write(++seq) && receiver.got(seq, kRecordWait);
    EXPECT_TRUE(delivered);
  }
  EXPECT_EQ(sender.connections(), 1u);
}

TEST(MaxTimeouts, ZeroKeepsAQuietPeerForever) {
  PortPeer receiver(PORT_PEER);
  Sender sender;
  ASSERT_EQ(sender.connect(receiver, "sync", "0"), RTC::RTC_OK);
  receiver.process().pause();
  for (CORBA::ULong seq = 1; seq <= 6; ++seq) EXPECT_FALSE(sender.write(seq));
  EXPECT_EQ(sender.connections(), 1u);
  receiver.process().resume();
  bool delivered = false;
  for (CORBA::ULong seq = 10; seq < 60 && !delivered; ++seq) {
    delivered = sender.write(seq) && receiver.got(seq, kRecordWait);
  }
  EXPECT_TRUE(delivered);
}

TEST(MaxTimeouts, AsyncConnectionIsDroppedByItsSenderThread) {
  PortPeer receiver(PORT_PEER);
  Sender sender;
  ASSERT_EQ(sender.connect(receiver, "async", "2"), RTC::RTC_OK);
  receiver.process().pause();
  // async writes return at once; the sender thread meets the time-outs and, at
  // the second, marks the connection lost, which the next write reports.
  for (CORBA::ULong seq = 1; seq < 100 && sender.connections() != 0; ++seq) {
    sender.write(seq);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(sender.connections(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new OrbEnvironment);
  return RUN_ALL_TESTS();
}
