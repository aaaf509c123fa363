// The output port's write over its connections, with scripted connectors.
#include <gtest/gtest.h>

#include "CameraImage.hh"
#include "OrbFixture.h"
#include "hosting/OutPort.h"
#include "ScriptedConnectors.h"
#include "harness/Text.h"

namespace {

using wendrik::harness::countOf;

using Status = RTC::DataPortStatus;

// The width 0x0102 has two different bytes, so the encoding shows which byte order was used.
// Members are initialised in declaration order, so image exists before port binds to it. The log
// levels are raised so the tests can look for trace fragments.
class OutPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image.width = 0x0102;
    image.pixels.length(3);
    image.pixels[0] = 1;
    port.log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_TRACE);
  }
  RTC::CameraImage image{};
  RTC::OutPort<RTC::CameraImage> port{"out", image};
};

// With no connectors, write() returns false. It logs its entry, but the log never shows the
// connectors' write being called.
TEST_F(OutPortTest, NoConnectionWritesNothing) {
  LogCapture log;
  EXPECT_FALSE(port.write());
  EXPECT_TRUE(log.contains("DataType write()"));
  EXPECT_FALSE(log.contains("m_connectors.write called"));
}

// L is added before B, and the little line must come before the big one, so connectors are visited
// in the order they were added. Each gets exactly one encoding, in its own byte order.
TEST_F(OutPortTest, EachConnectionGetsItsOwnByteOrder) {
  auto little = addScripted(port, std::make_shared<ScriptedOutConnector>("L", true));
  auto big = addScripted(port, std::make_shared<ScriptedOutConnector>("B", false));
  little->log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_TRACE);
  big->log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_TRACE);
  LogCapture log;
  EXPECT_TRUE(port.write());
  ASSERT_EQ(little->received.size(), 1u);
  ASSERT_EQ(big->received.size(), 1u);
  EXPECT_EQ(little->received[0][8], 0x02);  // width, low byte first
  EXPECT_EQ(big->received[0][8], 0x01);     // width, high byte first
  const std::string text = log.text();
  const auto first = text.find("connector endian: little");
  const auto second = text.find("connector endian: big");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
}

// The record is encoded once per byte order and the bytes are handed to every
// connection of that order, except to and from one that keeps its stream.
TEST_F(OutPortTest, ConnectionsOfOneByteOrderShareOneEncoding) {
  std::vector<std::shared_ptr<ScriptedOutConnector>> c;
  const struct {
    const char* id;
    bool little, keeps;
  } table[] = {{"L1", true, true}, {"L2", true, false}, {"B1", false, false},
               {"L3", true, false}, {"B2", false, false}};
  // Rows are added in table order: L1 keeps its stream, and the rest do not.
  for (const auto& row : table) {
    c.push_back(addScripted(port, std::make_shared<ScriptedOutConnector>(row.id, row.little)));
    c.back()->keeps = row.keeps;
    c.back()->log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_TRACE);
  }
  LogCapture log;
  EXPECT_TRUE(port.write());
  for (const auto& connector : c) ASSERT_EQ(connector->received.size(), 1u) << connector->id();
  // Bytes are equal within one order and differ across orders. The stream identities show which
  // connector did the encoding: because L1 keeps its stream, L2 encodes, and L3 and B2 then reuse
  // the streams of L2 and B1. That makes three little and two big log lines for five connectors.
  EXPECT_EQ(c[1]->received[0], c[0]->received[0]);
  EXPECT_EQ(c[3]->received[0], c[0]->received[0]);
  EXPECT_EQ(c[4]->received[0], c[2]->received[0]);
  EXPECT_NE(c[2]->received[0], c[0]->received[0]);
  EXPECT_NE(c[1]->streams[0], c[0]->streams[0]);  // L1 keeps its stream: L2 encodes anew
  EXPECT_EQ(c[3]->streams[0], c[1]->streams[0]);
  EXPECT_EQ(c[4]->streams[0], c[2]->streams[0]);
  EXPECT_EQ(countOf(log.text(), "connector endian: little"), 3u);
  EXPECT_EQ(countOf(log.text(), "connector endian: big"), 2u);
}

// BUFFER_FULL makes each write return false, but the connector stays. Both write() and
// write(image) reach it, so it receives twice.
TEST_F(OutPortTest, FailingConnectionStaysAndIsTriedAgain) {
  auto failing = addScripted(port, std::make_shared<ScriptedOutConnector>(
                                  "F", true, std::vector<Status::Enum>{Status::BUFFER_FULL}));
  EXPECT_FALSE(port.write());
  EXPECT_FALSE(port.write(image));
  EXPECT_EQ(failing->received.size(), 2u);
  EXPECT_EQ(port.connectors()->size(), 1u);
}

// CONNECTION_LOST removes the connector during the write itself. The callback gets its id, the
// connector added after it still receives, and its profile is forgotten. The next write succeeds,
// and the lost connector's count stays at 1, so it is never called again.
TEST_F(OutPortTest, LostConnectionIsDroppedDuringTheWrite) {
  auto lost = addScripted(port, std::make_shared<ScriptedOutConnector>(
                               "gone-peer", true, std::vector<Status::Enum>{Status::CONNECTION_LOST}));
  auto fine = addScripted(port, std::make_shared<ScriptedOutConnector>("fine", true));
  std::string reported;
  port.setOnConnectionLost([&](const RTC::ConnectorProfile& p) { reported = p.connector_id.in(); });
  LogCapture log;
  EXPECT_FALSE(port.write());
  EXPECT_TRUE(log.contains("connection_lost id: gone-peer"));
  EXPECT_EQ(reported, "gone-peer");
  EXPECT_EQ(fine->received.size(), 1u);  // later connections still get the record
  ASSERT_EQ(port.connectors()->size(), 1u);
  EXPECT_EQ(port.connectors()->front()->id(), "fine");
  RTC::ConnectorProfile profile;
  EXPECT_FALSE(port.findConnProfile("gone-peer", profile));
  EXPECT_TRUE(port.write());
  EXPECT_EQ(lost->received.size(), 1u);
}

// write() and write(image) of the bound record must give the connector identical bytes.
TEST_F(OutPortTest, WriteAndWriteOfTheBoundRecordAreAlike) {
  auto c = addScripted(port, std::make_shared<ScriptedOutConnector>("C", true));
  EXPECT_TRUE(port.write());
  EXPECT_TRUE(port.write(image));
  ASSERT_EQ(c->received.size(), 2u);
  EXPECT_EQ(c->received[0], c->received[1]);
}

// With the third level at INFO, a successful write to one connector produces no log text.
TEST_F(OutPortTest, DisabledLevelsWriteNoText) {
  port.log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_INFO);
  addScripted(port, std::make_shared<ScriptedOutConnector>("C", true));
  LogCapture log;
  EXPECT_TRUE(port.write());
  EXPECT_EQ(log.text(), "");
}

}  // namespace
