// The input port's isNew / isEmpty / read on its first connection, with scripted connectors.
#include <gtest/gtest.h>

#include <cstring>

#include "CameraImage.hh"
#include "hosting/InPort.h"
#include "OrbFixture.h"
#include "ScriptedConnectors.h"

namespace {

using Status = RTC::DataPortStatus;

// Produces the CDR bytes a connector would hand the port: a record 2 wide with six pixels all
// equal to fill. The bytes are little-endian by default and big-endian when little is false. The
// memory stream starts empty and grows as the record is written, and its bytes are copied into the
// returned vector.
std::vector<unsigned char> encoded(unsigned char fill, bool little = true) {
  RTC::CameraImage r{};
  r.width = 2;
  r.pixels.length(6);
  std::memset(r.pixels.get_buffer(), fill, 6);
  cdrMemoryStream cdr(CORBA::ULong(0), true);
  cdr.setByteSwapFlag(little);
  r >>= cdr;
  const auto* p = static_cast<const unsigned char*>(cdr.bufPtr());
  return {p, p + cdr.bufSize()};
}

// One state of the first connector. connected false means the port has no connectors at all.
// readable is what the scripted connector reports as waiting, and status is what its read returns.
// The three bools are the expected answers of isNew, isEmpty and read, in that order.
struct Case {
  const char* name;
  bool connected;
  CORBA::Long readable;
  Status::Enum status;
  bool isNew, isEmpty, read;
  const char* line;  // expected log text of the calls
};

class InPortTable : public ::testing::TestWithParam<Case> {};

// Only the first of two connectors may be consulted, so second must end with zero reads. The bound
// record starts at 0xAA, so a successful read shows as every pixel becoming 0x55 and a failed one
// as all six left at 0xAA. Tracing "unknown": readable 1 makes isNew true and isEmpty false, but
// PORT_ERROR from the read makes read() false and keeps the old frame.
TEST_P(InPortTable, FirstConnectorDecides) {
  const Case& c = GetParam();
  RTC::CameraImage image{};
  image.pixels.length(6);
  std::memset(image.pixels.get_buffer(), 0xAA, 6);  // the previously read frame
  RTC::InPort<RTC::CameraImage> port("in", image);
  port.log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_TRACE);
  std::shared_ptr<ScriptedInConnector> first, second;
  if (c.connected) {
    first = addScripted(port, std::make_shared<ScriptedInConnector>("first", c.readable, c.status,
                                                               encoded(0x55)));
    second = addScripted(port, std::make_shared<ScriptedInConnector>("second", 5, Status::PORT_OK,
                                                                encoded(0x77)));
  }
  // Capture starts after setup, so only the log text of the three calls below is searched for the
  // row's line.
  LogCapture log;
  EXPECT_EQ(port.isNew(), c.isNew);
  EXPECT_EQ(port.isEmpty(), c.isEmpty);
  EXPECT_EQ(port.read(), c.read);
  EXPECT_TRUE(log.contains(c.line)) << log.text();
  if (second) {
    EXPECT_EQ(second->reads, 0);
  }
  const unsigned char expected = c.read ? 0x55 : 0xAA;
  ASSERT_EQ(image.pixels.length(), 6u);
  for (CORBA::ULong i = 0; i < 6; ++i) EXPECT_EQ(image.pixels[i], expected);
}

INSTANTIATE_TEST_SUITE_P(
    States, InPortTable,
    ::testing::Values(
        Case{"none", false, 0, Status::PORT_OK, false, true, false, "no connectors"},
        Case{"three", true, 3, Status::PORT_OK, true, false, true, "isNew() = true, readable data: 3"},
        Case{"readOk", true, 1, Status::PORT_OK, true, false, true, "data read succeeded"},
        Case{"empty", true, 0, Status::BUFFER_EMPTY, false, true, false, "buffer empty"},
        Case{"timeout", true, 0, Status::BUFFER_TIMEOUT, false, true, false, "buffer read timeout"},
        Case{"unknown", true, 1, Status::PORT_ERROR, true, false, false,
             "unknown retern value from buffer.read()"}),
    [](const auto& p) { return std::string(p.param.name); });

// The bytes are big-endian, and the scripted connector gets false as its last argument. Width must
// still come out as 2, so the port decodes in the sender's order and not in the host's.
TEST(InPort, DecodesInTheSendersByteOrder) {
  RTC::CameraImage image{};
  RTC::InPort<RTC::CameraImage> port("in", image);
  addScripted(port, std::make_shared<ScriptedInConnector>("big", 1, Status::PORT_OK, encoded(9, false),
                                                     false));
  ASSERT_TRUE(port.read());
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.pixels[5], 9);
}

// A snapshot is taken before reading. After the MARSHAL exception, width, format and all six
// pixels must equal it, so a decode that fails part way must leave the bound record untouched.
TEST(InPort, MalformedRecordRaisesAndLeavesNoPartialState) {
  RTC::CameraImage image{};  // the previously read frame
  image.width = 7;
  image.format = "x";
  image.pixels.length(6);
  std::memset(image.pixels.get_buffer(), 0xAA, 6);
  const RTC::CameraImage before = image;
  RTC::InPort<RTC::CameraImage> port("in", image);
  auto bytes = encoded(1);  // width 2, six pixels of 1: each field differs from the record's
  bytes[32] = bytes[33] = bytes[34] = bytes[35] = 0xff;  // 4 GiB of pixels announced
  addScripted(port, std::make_shared<ScriptedInConnector>("bad", 1, Status::PORT_OK, bytes));
  EXPECT_THROW(port.read(), CORBA::MARSHAL);
  EXPECT_EQ(image.width, before.width);
  EXPECT_STREQ(image.format.in(), before.format.in());
  ASSERT_EQ(image.pixels.length(), before.pixels.length());
  EXPECT_EQ(std::memcmp(image.pixels.get_buffer(), before.pixels.get_buffer(), 6), 0);
}

// refresh returns nothing. On an unconnected port it changes nothing; with one connector it reads
// exactly once and updates the bound record.
TEST(InPort, RefreshReadsTheNextRecordAndForgetsTheResult) {
  RTC::CameraImage image{};
  RTC::InPort<RTC::CameraImage> port("in", image);
  port.refresh();  // no connection: nothing happens
  EXPECT_EQ(image.pixels.length(), 0u);
  auto connector = addScripted(
      port, std::make_shared<ScriptedInConnector>("one", 1, Status::PORT_OK, encoded(3)));
  port.refresh();
  EXPECT_EQ(connector->reads, 1);
  ASSERT_EQ(image.pixels.length(), 6u);
  EXPECT_EQ(image.pixels[0], 3);
}

// With the third level at FATAL, the same calls that log under TRACE in the table test write no
// text at all. The answers for an unconnected port (false, true, false) are unchanged.
TEST(InPort, NameAndDisabledLevels) {
  RTC::CameraImage image{};
  RTC::InPort<RTC::CameraImage> port("in", image);
  port.log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_FATAL);
  EXPECT_STREQ(port.portName(), "in");
  LogCapture log;
  EXPECT_FALSE(port.isNew());
  EXPECT_TRUE(port.isEmpty());
  EXPECT_FALSE(port.read());
  EXPECT_EQ(log.text(), "");
}

}  // namespace
