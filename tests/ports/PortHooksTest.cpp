// What a port offers the class that derives from it: the hooks are called at
// their points of the connection's life, and the connection limit is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraImage.hh"
#include "OrbFixture.h"
#include "hosting/InPort.h"
#include "hosting/OutPort.h"
#include "transport/OutPortConnector.h"
#include "harness/Text.h"
#include "rtc/ConnectorSettings.h"
#include "settings/ProcessSettings.h"

namespace {

using wendrik::harness::countOf;

// Records every hook the base calls, in order.
class RecordingOutPort : public RTC::OutPort<RTC::CameraImage> {
 public:
  using OutPort::OutPort;
  // These two only record. They do not call OutPort's versions.
  void activateInterfaces() override { calls.push_back("activateInterfaces"); }
  void deactivateInterfaces() override { calls.push_back("deactivateInterfaces"); }
  RTC::ReturnCode_t _publishInterfaces() override {
    calls.push_back("_publishInterfaces");
    return OutPort::_publishInterfaces();
  }
  RTC::ReturnCode_t subscribeInterfaces(RTC::ConnectorProfile& p) override {
    calls.push_back("subscribeInterfaces");
    return OutPort::subscribeInterfaces(p);
  }
  // With refuseInConnectNext set, the base connectNext is skipped and RTC_ERROR is returned. This
  // lets a test see how connect undoes the steps that came before it.
  RTC::ReturnCode_t connectNext(RTC::ConnectorProfile& p) override {
    calls.push_back("connectNext");
    return refuseInConnectNext ? RTC::RTC_ERROR : OutPort::connectNext(p);
  }
  void unsubscribeInterfaces(const RTC::ConnectorProfile& p) override {
    calls.push_back("unsubscribeInterfaces");
    OutPort::unsubscribeInterfaces(p);
  }
  RTC::ReturnCode_t disconnectNext(RTC::ConnectorProfile& p) override {
    calls.push_back("disconnectNext");
    return OutPort::disconnectNext(p);
  }
  std::vector<std::string> calls;
  bool refuseInConnectNext = false;
};

// Three ports attached to the test ORB. The records are declared before the ports, so they are
// destroyed after them. The destructor disconnects and deactivates out, so no connection outlives
// a test, even one that failed an assertion.
struct Ports {
  Ports() {
    out.attach(testOrb());
    in.attach(testOrb());
    second.attach(testOrb());
  }
  ~Ports() {
    out.disconnect_all();
    out.deactivatePort();
  }
  // The profile is both input and output. After connect it carries the connector id, which is kept
  // in lastId for a later disconnect. On refusal it carries dataport.error, which is copied to
  // reason when one is asked for.
  RTC::ReturnCode_t connect(RTC::InPortBase& to, std::string* reason = nullptr) {
    RTC::ConnectorProfile profile;
    profile.name = "hooks";
    profile.ports.length(2);
    profile.ports[0] = out.getPortRef();
    profile.ports[1] = to.getPortRef();
    const RTC::ReturnCode_t result = out.connect(profile);
    if (reason) *reason = RTC::findProperty(profile.properties, "dataport.error");
    lastId = profile.connector_id.in();
    return result;
  }
  RTC::CameraImage sent{}, received{}, received2{};
  RecordingOutPort out{"out", sent};
  RTC::InPort<RTC::CameraImage> in{"in", received};
  RTC::InPort<RTC::CameraImage> second{"second", received2};
  std::string lastId;
};

// One connect, one disconnect and one deactivation must produce exactly these seven calls, in this
// order. The destructor's second deactivation happens after the comparison, so it does not affect
// the result.
TEST(PortHooks, AreCalledAtTheirPointsOfAConnectionsLife) {
  Ports ports;
  ASSERT_EQ(ports.connect(ports.in), RTC::RTC_OK);
  ASSERT_EQ(ports.out.disconnect(ports.lastId.c_str()), RTC::RTC_OK);
  ports.out.deactivatePort();
  const std::vector<std::string> expected = {
      "activateInterfaces",    "_publishInterfaces", "subscribeInterfaces", "connectNext",
      "unsubscribeInterfaces", "disconnectNext",     "deactivateInterfaces"};
  EXPECT_EQ(ports.out.calls, expected);
}

// When connectNext refuses, connect fails and neither port keeps a connector, even though the
// input end had been set up earlier in the chain.
TEST(PortHooks, ConnectNextRefusingUndoesTheEndAndTheRequest) {
  Ports ports;
  ports.out.refuseInConnectNext = true;
  EXPECT_NE(ports.connect(ports.in), RTC::RTC_OK);
  EXPECT_TRUE(ports.out.connectors()->empty());
  EXPECT_TRUE(ports.in.connectors()->empty());  // the input end was taken down again
}

// The same scenario runs once with the limit on each side. On the output side, a second connection
// to another input is refused with PRECONDITION_NOT_MET and a reason that names the port.
// Disconnecting the first connection then lets a second one succeed.
TEST(ConnectionLimit, IsKeptOnEitherSideAndFreedByADisconnect) {
  for (const bool limitOutput : {true, false}) {
    SCOPED_TRACE(limitOutput ? "limit on the output port" : "limit on the input port");
    Ports ports;
    if (limitOutput) {
      ports.out.setConnectionLimit(1);
    } else {
      ports.in.setConnectionLimit(1);
    }
    RTC::InPortBase& secondTarget = limitOutput ? ports.second : ports.in;
    ASSERT_EQ(ports.connect(ports.in), RTC::RTC_OK);
    const std::string first = ports.lastId;
    if (!limitOutput) {
      // The input port's one place is taken: a second source is refused.
      RTC::CameraImage other{};
      RTC::OutPort<RTC::CameraImage> source("source", other);
      source.attach(testOrb());
      RTC::ConnectorProfile profile;
      profile.ports.length(2);
      profile.ports[0] = source.getPortRef();
      profile.ports[1] = ports.in.getPortRef();
      EXPECT_EQ(source.connect(profile), RTC::PRECONDITION_NOT_MET);
      EXPECT_NE(RTC::findProperty(profile.properties, "dataport.error")
                    .find("in takes at most 1 connection(s)"),
                std::string::npos);
      EXPECT_TRUE(source.connectors()->empty());
      EXPECT_EQ(ports.in.connectors()->size(), 1u);
      continue;
    }
    std::string reason;
    EXPECT_EQ(ports.connect(secondTarget, &reason), RTC::PRECONDITION_NOT_MET);
    EXPECT_NE(reason.find("out takes at most 1 connection(s)"), std::string::npos) << reason;
    EXPECT_EQ(ports.out.connectors()->size(), 1u);
    EXPECT_TRUE(ports.second.connectors()->empty());
    // A disconnect frees the place.
    ASSERT_EQ(ports.out.disconnect(first.c_str()), RTC::RTC_OK);
    EXPECT_EQ(ports.connect(secondTarget), RTC::RTC_OK);
  }
}

// The sender's end removed without the receiver being told (its notice lost):
// the receiver finds out by itself and drops its end, with a log line.
TEST(SenderWatch, AConnectionItsSenderNoLongerHoldsIsDropped) {
  // notify_disconnect removes only the output's end. The input port must notice by itself, through
  // its periodic sender check, and drop its connector. Polling every 50 ms lets the test pass as
  // soon as that happens; it fails only if the connector lingers past 10 s. The profile list must
  // be empty too, and the log line names the connector id.
  Ports ports;
  ports.in.log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_INFO);
  ASSERT_EQ(ports.connect(ports.in), RTC::RTC_OK);
  const std::string id = ports.lastId;
  LogCapture log;
  // notify_disconnect ends this end only and tells no peer.
  ASSERT_EQ(ports.out.notify_disconnect(id.c_str()), RTC::RTC_OK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ports.in.connectors()->empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ports.in.connectors()->empty());
  RTC::ConnectorProfileList_var left = ports.in.get_connector_profiles();
  EXPECT_EQ(left->length(), 0u);
  EXPECT_TRUE(log.contains("connection " + id + " dropped: its sender is gone "
                           "(its port no longer holds the connection)"))
      << log.text();
}

// A sender that is there and holds its connection keeps it, records or not.
TEST(SenderWatch, AQuietSenderThatHoldsItsConnectionIsKept) {
  // Four check intervals give the sender check several chances to run. The connection must survive
  // because its sender still holds it, even though no record is sent.
  Ports ports;
  ASSERT_EQ(ports.connect(ports.in), RTC::RTC_OK);
  std::this_thread::sleep_for(4 * RTC::InPortBase::kSenderCheckInterval);
  EXPECT_EQ(ports.in.connectors()->size(), 1u);
}

// A record over the connection's byte budget is refused, the sender hears it,
// and the receiver says once which bound refused it.
TEST(InputBounds, ARefusalNamesTheByteBoundAndIsSaidOnce) {
  // The bound is set to 2000 before connecting and to 0 afterwards. The refusal still names 2000,
  // so the connection keeps the value in force when it was made.
  wendrik::platform::setSetting("port.input_buffer_bytes", "2000");
  Ports ports;
  ports.in.log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_INFO);
  ASSERT_EQ(ports.connect(ports.in), RTC::RTC_OK);
  // Through shared memory the sending end knows the bound and refuses the record itself.
  ports.out.connectors()->front()->log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_INFO);
  wendrik::platform::setSetting("port.input_buffer_bytes", "0");
  LogCapture log;
  // 3000 pixels exceed the 2000-byte bound. Both writes fail, but the message is logged only once.
  // After that, 300 pixels fit and arrive.
  ports.sent.pixels.length(3000);
  EXPECT_FALSE(ports.out.write());
  EXPECT_FALSE(ports.out.write());
  EXPECT_EQ(countOf(log.text(), "the connection holds at most 2000 bytes "
                                "(setting port.input_buffer_bytes)"),
            1u)
      << log.text();
  EXPECT_TRUE(ports.in.isEmpty());
  ports.sent.pixels.length(300);
  EXPECT_TRUE(ports.out.write());
  EXPECT_TRUE(ports.in.isNew());
}

// Up to 33 sources connect to one input, and the loop stops at the first refusal. records is sized
// before any port binds to it and is never resized, so each source's record keeps its address.
// With the default of 32, the 33rd connection is refused and its reason names the setting.
// Afterwards every port is disconnected and deactivated.
TEST(ConnectionLimit, EveryPortStartsWithTheProcessLimitAndNamesItsSetting) {
  RTC::CameraImage received{};
  RTC::InPort<RTC::CameraImage> in("in", received);
  in.attach(testOrb());
  std::vector<std::unique_ptr<RTC::OutPort<RTC::CameraImage>>> sources;
  std::vector<RTC::CameraImage> records(33);
  RTC::ReturnCode_t result = RTC::RTC_OK;
  std::string reason;
  for (size_t i = 0; i < records.size() && result == RTC::RTC_OK; ++i) {
    sources.push_back(std::make_unique<RTC::OutPort<RTC::CameraImage>>("out", records[i]));
    sources.back()->attach(testOrb());
    RTC::ConnectorProfile profile;
    profile.ports.length(2);
    profile.ports[0] = sources.back()->getPortRef();
    profile.ports[1] = in.getPortRef();
    result = sources.back()->connect(profile);
    reason = RTC::findProperty(profile.properties, "dataport.error");
  }
  // 32 by default (port.max_connections); the 33rd is refused and told why.
  EXPECT_EQ(result, RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(in.connectors()->size(), 32u);
  EXPECT_NE(reason.find("takes at most 32 connection(s) (setting port.max_connections)"),
            std::string::npos)
      << reason;
  for (auto& source : sources) {
    source->disconnect_all();
    source->deactivatePort();
  }
  in.deactivatePort();
}

}  // namespace
