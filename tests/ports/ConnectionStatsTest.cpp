// The counters of each end of a connection: the rate window on its own, what a
// delivery's status counts as, the profile properties the tool reads, and real
// connections through the ORB with a slow reader, a full buffer and a record
// that does not decode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "CameraImage.hh"
#include "OrbFixture.h"
#include "hosting/InPort.h"
#include "hosting/OutPort.h"
#include "rtc/ConnectionStats.h"
#include "rtc/ConnectorSettings.h"
#include "transport/ConnectorCounters.h"
#include "transport/InPortConnector.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using End = RTC::ConnectionStats::End;
using Status = RTC::DataPortStatus;

TEST(RateWindow, CountsTheLastSecondAndForgetsOlderRecords) {
  struct Case {
    const char* name;
    int everyMs;    // one record every this many ms ...
    int fromMs;     // ... from here ...
    int untilMs;    // ... up to (not including) here
    int readAtMs;
    double rate;
  };
  const Case cases[] = {
      {"steady 10/s, read after 3 s", 100, 50, 3000, 3000, 10.0},
      {"steady 40/s, read between two slots", 25, 0, 4130, 4130, 40.0},
      {"a window younger than a second", 100, 50, 500, 500, 10.0},
      {"stopped two seconds ago", 100, 0, 1000, 3000, 0.0},
      {"too young to say", 1, 0, 10, 10, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{};
    RTC::RateWindow window(start);
    for (int t = c.fromMs; t < c.untilMs; t += c.everyMs) window.count(start + milliseconds(t));
    EXPECT_NEAR(window.rate(start + milliseconds(c.readAtMs)), c.rate, c.rate * 0.15 + 1e-9);
  }
}

TEST(ConnectorCounters, EachDeliveryStatusCountsOnce) {
  struct Case {
    Status::Enum status;
    uint64_t RTC::ConnectionStats::*counted;
  };
  const Case cases[] = {
      {Status::PORT_OK, &RTC::ConnectionStats::delivered},
      {Status::SEND_FULL, &RTC::ConnectionStats::dropped},
      {Status::BUFFER_FULL, &RTC::ConnectionStats::dropped},
      {Status::SEND_TIMEOUT, &RTC::ConnectionStats::timedOut},
      {Status::INVALID_ARGS, &RTC::ConnectionStats::refused},
      {Status::CONNECTION_LOST, &RTC::ConnectionStats::lost},
      {Status::PORT_ERROR, &RTC::ConnectionStats::lost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Status::toString(c.status));
    RTC::ConnectorCounters counters(End::Sending);
    counters.countWritten(Clock::now());
    counters.countOutcome(c.status, milliseconds(3));
    const RTC::ConnectionStats s = counters.read();
    EXPECT_EQ(s.written, 1u);
    EXPECT_EQ(s.delivered + s.dropped + s.timedOut + s.refused + s.lost, 1u);
    EXPECT_EQ(s.*c.counted, 1u);
    // Only a delivered record has a latency.
    EXPECT_EQ(s.latencyNs, c.status == Status::PORT_OK ? 3000000 : -1);
  }
}

TEST(ConnectionStats, PropertiesCarryEachEndsFigures) {
  RTC::ConnectionStats out;
  out.end = End::Sending;
  out.written = 12;
  out.delivered = 9;
  out.dropped = 1;
  out.timedOut = 1;
  out.refused = 0;
  out.lost = 1;
  out.rate = 29.96;
  out.latencyNs = 420000;
  RTC::ConnectionStats in;
  in.end = End::Receiving;
  in.delivered = 7;
  in.dropped = 2;
  in.queued = 3;
  for (const auto& stats : {out, in}) {
    RTC::NVList properties;
    RTC::setProperty(properties, "dataport.endian", "little");
    RTC::setStatsProperties(properties, stats);
    RTC::ConnectionStats read;
    ASSERT_TRUE(RTC::readStatsProperties(properties, read));
    EXPECT_EQ(read.end, stats.end);
    EXPECT_EQ(RTC::describeStats(read), RTC::describeStats(stats));
    EXPECT_EQ(RTC::findProperty(properties, "stats.lost").empty(), stats.end == End::Receiving);
    EXPECT_EQ(RTC::findProperty(properties, "stats.queued").empty(), stats.end == End::Sending);
  }
  EXPECT_EQ(RTC::describeStats(out),
            "written 12, delivered 9, dropped 1, timed out 1, refused 0, lost 1, 30.0 records/s, "
            "latency 0.42 ms");
  EXPECT_EQ(RTC::describeStats(in),
            "delivered 7, dropped 2, timed out 0, refused 0, queued 3, 0.0 records/s, latency -");

  RTC::NVList malformed;
  RTC::setStatsProperties(malformed, out);
  RTC::setProperty(malformed, "stats.dropped", "-1");
  RTC::ConnectionStats ignored;
  EXPECT_FALSE(RTC::readStatsProperties(malformed, ignored));
  EXPECT_FALSE(RTC::readStatsProperties(RTC::NVList(), ignored));
}

// The stats of a port's only connection, read as the tool reads them: from the
// profiles the port lists.
RTC::ConnectionStats statsOf(RTC::PortBase& port) {
  RTC::ConnectorProfileList_var profiles = port.get_connector_profiles();
  EXPECT_EQ(profiles->length(), 1u);
  RTC::ConnectionStats stats;
  if (profiles->length() == 1) {
    EXPECT_TRUE(RTC::readStatsProperties(profiles[0].properties, stats));
  }
  return stats;
}

// An output and an input port of this process, connected through the ORB with
// a buffer of four records.
struct CountedConnection : ::testing::Test {
  void SetUp() override {
    out.attach(testOrb());
    in.attach(testOrb());
  }
  void connect(const char* fullPolicy) {
    RTC::ConnectorProfile profile = joining(out, in, "counted");
    RTC::setProperty(profile.properties, "dataport.buffer.length", "4");
    RTC::setProperty(profile.properties, "dataport.buffer.full_policy", fullPolicy);
    // Over CORBA, where the receiving buffer drops; a shared-memory ring drops
    // at the writing side, where its drops are not counted yet.
    RTC::setProperty(profile.properties, "dataport.transport", "corba");
    ASSERT_EQ(out.connect(profile), RTC::RTC_OK);
  }
  void TearDown() override { out.disconnect_all(); }

  RTC::CameraImage sent{}, received{};
  RTC::OutPort<RTC::CameraImage> out{"out", sent};
  RTC::InPort<RTC::CameraImage> in{"in", received};
};

TEST_F(CountedConnection, ASlowReaderBehindAFullBufferCountsEveryRecordOnce) {
  struct Case {
    const char* policy;
    bool senderSeesDrops;  // drop_newest refuses the new record and says so
  };
  for (const Case c : {Case{"drop_oldest", false}, Case{"drop_newest", true}}) {
    SCOPED_TRACE(c.policy);
    out.disconnect_all();
    connect(c.policy);
    constexpr unsigned kWritten = 23;
    unsigned readInPassing = 0;
    for (unsigned seq = 0; seq < kWritten; ++seq) {
      sent.width = static_cast<CORBA::UShort>(seq);
      out.write();
      // The reader takes one record for every five written.
      if (seq % 5 == 4 && in.read()) ++readInPassing;
    }
    const RTC::ConnectionStats queued = statsOf(in);
    EXPECT_EQ(queued.queued, 4);
    unsigned drained = 0;
    while (in.read()) ++drained;
    EXPECT_EQ(drained, 4u);

    const RTC::ConnectionStats sender = statsOf(out);
    const RTC::ConnectionStats receiver = statsOf(in);
    EXPECT_EQ(sender.written, kWritten);
    EXPECT_EQ(sender.lost + sender.timedOut + sender.refused, 0u);
    EXPECT_EQ(receiver.delivered, readInPassing + drained);
    EXPECT_EQ(receiver.queued, 0);
    // Every record written was read or dropped, and each drop counted once.
    EXPECT_EQ(sender.written, receiver.delivered + receiver.dropped + sender.lost);
    EXPECT_EQ(receiver.dropped, kWritten - 4 - readInPassing);
    auto connector = std::dynamic_pointer_cast<RTC::CorbaInPortConnector>(in.connectors()->front());
    ASSERT_TRUE(connector);
    EXPECT_EQ(receiver.dropped, connector->dropped());
    // The sender hears of a drop only when the new record itself is refused.
    EXPECT_EQ(sender.dropped, c.senderSeesDrops ? receiver.dropped : 0u);
    EXPECT_EQ(sender.delivered, kWritten - sender.dropped);
    EXPECT_GE(sender.latencyNs, 0);
    EXPECT_GE(receiver.latencyNs, 0);
  }
}

// Sends its bytes as they are, whatever the port's data type says: a sender
// whose records the receiving end cannot decode.
class RawOutPort : public RTC::OutPortBase {
 public:
  RawOutPort() : OutPortBase("raw", "CameraImage") {}
  bool writeBytes(const std::vector<CORBA::Octet>& bytes) {
    return writeRecord(&bytes, [](const void* record, cdrStream& out) {
      const auto& b = *static_cast<const std::vector<CORBA::Octet>*>(record);
      out.put_octet_array(b.data(), static_cast<int>(b.size()));
    });
  }
};

TEST(ConnectionStats, AMalformedRecordIsCountedAsRefusedAtBothEnds) {
  RTC::CameraImage received{};
  RTC::InPort<RTC::CameraImage> in{"in", received};
  RawOutPort out;
  out.attach(testOrb());
  in.attach(testOrb());
  RTC::ConnectorProfile profile = joining(out, in, "raw");
  // Over CORBA, which checks a record as it arrives; shared memory checks it when read.
  RTC::setProperty(profile.properties, "dataport.transport", "corba");
  ASSERT_EQ(out.connect(profile), RTC::RTC_OK);

  EXPECT_FALSE(out.writeBytes({1, 2, 3}));
  const RTC::ConnectionStats sender = statsOf(out);
  const RTC::ConnectionStats receiver = statsOf(in);
  EXPECT_EQ(sender.written, 1u);
  EXPECT_EQ(sender.refused, 1u);
  EXPECT_EQ(sender.delivered + sender.lost + sender.dropped, 0u);
  EXPECT_EQ(receiver.refused, 1u);
  EXPECT_EQ(receiver.delivered + receiver.dropped, 0u);
  EXPECT_EQ(receiver.queued, 0);
  // The connection stays: a refused record is not a lost peer.
  EXPECT_EQ(out.connectors()->size(), 1u);
  out.disconnect_all();
}

}  // namespace
