// The receiving end of a connection checks each record as it arrives: one that
// does not decode as the port's data type is dropped there, counted and logged
// once, and the sender hears PORT_ERROR; the component never sees it.
#include <gtest/gtest.h>

#include <cstring>

#include "CameraImage.hh"
#include "OrbFixture.h"
#include "hosting/InPort.h"
#include "hosting/OutPort.h"
#include "rtc/ConnectorSettings.h"
#include "transport/InPortConnector.h"

namespace {

std::vector<CORBA::Octet> encoded(CORBA::ULong pixels, CORBA::Octet fill) {
  RTC::CameraImage r{};
  r.width = 7;
  r.pixels.length(pixels);
  if (pixels) std::memset(r.pixels.get_buffer(), fill, pixels);
  cdrMemoryStream cdr(CORBA::ULong(0), true);
  cdr.setByteSwapFlag(true);
  r >>= cdr;
  const auto* p = static_cast<const CORBA::Octet*>(cdr.bufPtr());
  return {p, p + cdr.bufSize()};
}

Wendrik::CdrData asData(const std::vector<CORBA::Octet>& bytes) {
  Wendrik::CdrData data;
  data.length(static_cast<CORBA::ULong>(bytes.size()));
  if (!bytes.empty()) std::memcpy(data.get_buffer(), bytes.data(), bytes.size());
  return data;
}

// An output and an input port of this process, connected little-endian through
// the ORB (over CORBA, whose transport object any process may call); the test
// talks to the input's transport object as any sender could.
struct Connected : ::testing::Test {
  void SetUp() override {
    out.attach(testOrb());
    in.attach(testOrb());
    in.log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_WARN);
    RTC::ConnectorProfile profile = joining(out, in, "checked");
    RTC::setProperty(profile.properties, "dataport.endian", "little");
    RTC::setProperty(profile.properties, "dataport.transport", "corba");
    ASSERT_EQ(out.connect(profile), RTC::RTC_OK);
    CORBA::Object_var obj = testOrb().orb->string_to_object(
        RTC::findProperty(profile.properties, "dataport.corba_cdr.inport_ior").c_str());
    transport = Wendrik::InPortCdr::_narrow(obj.in());
    ASSERT_FALSE(CORBA::is_nil(transport));
  }
  void TearDown() override { out.disconnect_all(); }
  unsigned long rejected() const {
    auto receiving = std::dynamic_pointer_cast<RTC::CorbaInPortConnector>(in.connectors()->front());
    return receiving ? receiving->rejected() : 0;
  }

  RTC::CameraImage sent{}, received{};
  RTC::OutPort<RTC::CameraImage> out{"out", sent};
  RTC::InPort<RTC::CameraImage> in{"in", received};
  Wendrik::InPortCdr_var transport;
};

TEST_F(Connected, RecordsThatDoNotDecodeAreDroppedOnArrival) {
  struct Case {
    const char* name;
    std::vector<CORBA::Octet> bytes;
  };
  auto huge = encoded(4, 1);
  huge[32] = huge[33] = huge[34] = huge[35] = 0xff;  // 4 GiB of pixels announced
  auto noZero = encoded(4, 1);
  noZero[20] = 'A';  // the empty text without its terminating zero
  const auto good = encoded(4, 1);
  const Case cases[] = {{"empty", {}},
                        {"cut in the header", {good.begin(), good.begin() + 10}},
                        {"cut in the pixels", {good.begin(), good.end() - 1}},
                        {"pixel count past the end", huge},
                        {"text without its zero", noZero}};
  unsigned long count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(transport->put(asData(c.bytes)), Wendrik::PORT_ERROR);
    EXPECT_EQ(rejected(), ++count);
    EXPECT_FALSE(in.isNew());
    EXPECT_EQ(log.text().find("record dropped on "), log.text().rfind("record dropped on "))
        << "one line per record: " << log.text();
    EXPECT_NE(log.text().find("do not decode as CameraImage (" + std::to_string(count) +
                              " dropped so far)"),
              std::string::npos)
        << log.text();
  }
  // The connection stays, and a good record after them all is taken and read.
  EXPECT_EQ(out.connectors()->size(), 1u);
  EXPECT_EQ(in.connectors()->size(), 1u);
  EXPECT_EQ(transport->put(asData(encoded(6, 9))), Wendrik::PORT_OK);
  ASSERT_TRUE(in.isNew());
  ASSERT_TRUE(in.read());
  EXPECT_EQ(received.width, 7);
  ASSERT_EQ(received.pixels.length(), 6u);
  EXPECT_EQ(received.pixels[5], 9);
}

}  // namespace
