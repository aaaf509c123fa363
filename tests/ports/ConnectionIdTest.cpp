// A connection id names one connection on each port.  A request that reuses an id
// a port already holds is refused with BAD_PARAMETER and a reason, whichever port
// it reaches and however it reaches it; otherwise both ends would hold two
// connections of one id, every record would arrive twice, and a disconnect would
// leave one of them behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CameraImage.hh"
#include "OrbFixture.h"
#include "hosting/InPort.h"
#include "hosting/OutPort.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/CountedServant.h"
#include "transport/InPortConnector.h"

namespace {

// An input port as a client written from the IDL alone might serve it: it sets up
// its own end, then passes notify_connect on to the other port of the connection.
class ForwardingInPort : public virtual POA_RTC::PortService, public virtual RTC::CountedServant {
 public:
  explicit ForwardingInPort(RTC::InPort<RTC::CameraImage>& inner) : m_inner(inner) {}
  RTC::PortProfile* get_port_profile() override { return m_inner.get_port_profile(); }
  RTC::ConnectorProfileList* get_connector_profiles() override {
    return m_inner.get_connector_profiles();
  }
  RTC::ConnectorProfile* get_connector_profile(const char* id) override {
    return m_inner.get_connector_profile(id);
  }
  RTC::ReturnCode_t connect(RTC::ConnectorProfile&) override { return RTC::RTC_ERROR; }
  RTC::ReturnCode_t disconnect(const char* id) override { return m_inner.disconnect(id); }
  RTC::ReturnCode_t disconnect_all() override { return m_inner.disconnect_all(); }
  RTC::ReturnCode_t notify_connect(RTC::ConnectorProfile& profile) override {
    const RTC::ReturnCode_t result = m_inner.notify_connect(profile);
    if (result != RTC::RTC_OK) return result;
    RTC::PortService_var self = _this();
    for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
      if (!profile.ports[i]->_is_equivalent(self.in())) profile.ports[i]->notify_connect(profile);
    }
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t notify_disconnect(const char* id) override {
    return m_inner.notify_disconnect(id);
  }

 private:
  RTC::InPort<RTC::CameraImage>& m_inner;
};

enum class Via { OutputPort, InputPort, ForwardingInputPort };

struct Case {
  const char* name;
  Via via;
};

class ConnectionId : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    out.attach(testOrb());
    in.attach(testOrb());
  }
  void TearDown() override {
    out.disconnect_all();
    in.disconnect_all();
    if (forwarder) {
      PortableServer::ObjectId_var id = testOrb().poa->servant_to_id(forwarder.get());
      testOrb().deactivate(forwarder.get(), id.in());
    }
  }
  RTC::ConnectorProfile request(RTC::PortService_ptr inputEnd) {
    RTC::ConnectorProfile profile;
    profile.name = "twice";
    profile.connector_id = "twice";
    profile.ports.length(2);
    profile.ports[0] = out.getPortRef();
    profile.ports[1] = RTC::PortService::_duplicate(inputEnd);
    return profile;
  }
  static size_t held(RTC::PortBase& port, const char* id) {
    RTC::ConnectorProfileList_var list = port.get_connector_profiles();
    size_t n = 0;
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      n += std::string(list[i].connector_id.in()) == id ? 1 : 0;
    }
    return n;
  }

  RTC::CameraImage sent{}, received{};
  RTC::OutPort<RTC::CameraImage> out{"out", sent};
  RTC::InPort<RTC::CameraImage> in{"in", received};
  std::unique_ptr<ForwardingInPort> forwarder;
};

TEST_P(ConnectionId, ARepeatedIdIsRefusedAndLeavesOneConnection) {
  RTC::ReturnCode_t second = RTC::RTC_OK;
  std::string reason;
  if (GetParam().via == Via::ForwardingInputPort) {
    // One request: the forwarder notifies the output port, then connect() does.
    forwarder = std::make_unique<ForwardingInPort>(in);
    RTC::PortService_var ref = forwarder->_this();
    RTC::ConnectorProfile profile = request(ref.in());
    second = out.connect(profile);
    reason = RTC::findProperty(profile.properties, "dataport.error");
  } else {
    RTC::PortService_var inRef = in.getPortRef();
    RTC::ConnectorProfile first = request(inRef.in());
    ASSERT_EQ(out.connect(first), RTC::RTC_OK);
    RTC::ConnectorProfile again = request(inRef.in());
    second = GetParam().via == Via::OutputPort ? out.connect(again) : in.connect(again);
    reason = RTC::findProperty(again.properties, "dataport.error");
  }
  EXPECT_EQ(second, RTC::BAD_PARAMETER);
  EXPECT_NE(reason.find("'twice'"), std::string::npos) << reason;
  EXPECT_LE(held(out, "twice"), 1u);
  EXPECT_LE(held(in, "twice"), 1u);
  EXPECT_LE(out.connectors()->size(), 1u);

  // A record written now arrives once at most, and after the disconnect nothing is left.
  sent.pixels.length(3);
  out.write();
  const auto receiving = in.connectors();
  EXPECT_LE(receiving->empty() ? 0 : receiving->front()->readable(), 1);
  out.disconnect("twice");
  EXPECT_EQ(held(out, "twice"), 0u);
  EXPECT_TRUE(out.connectors()->empty());
  EXPECT_FALSE(out.write());
}

INSTANTIATE_TEST_SUITE_P(Requests, ConnectionId,
                         ::testing::Values(Case{"OutputPort", Via::OutputPort},
                                           Case{"InputPort", Via::InputPort},
                                           Case{"ForwardingInputPort", Via::ForwardingInputPort}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
