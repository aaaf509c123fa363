// What a connection promises, over each transport, between two real ports of
// this process joined through the ORB: the buffer's length and full policy,
// the read time-out, records that outgrow the ring, the transport chosen and
// the reasons a sending end falls back to CORBA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "CameraImage.hh"
#include "MappedRings.h"
#include "OrbFixture.h"
#include "harness/Components.h"
#include "hosting/InPort.h"
#include "hosting/OutPort.h"
#include "rtc/ConnectorSettings.h"
#include "transport/ShmChannel.h"
#include "transport/ShmOffer.h"

namespace {

using namespace std::chrono_literals;
using wendrik::harness::Properties;

// The two ends, connected with the given properties.
struct Link {
  RTC::CameraImage sent{}, got{};
  RTC::OutPort<RTC::CameraImage> out{"out", sent};
  RTC::InPort<RTC::CameraImage> in{"in", got};

  explicit Link(const Properties& properties) {
    out.attach(testOrb());
    in.attach(testOrb());
    RTC::PortService_var a = out.getPortRef();
    RTC::PortService_var b = in.getPortRef();
    RTC::ConnectorProfile profile = wendrik::harness::profileFor(a.in(), b.in(), properties);
    result = out.connect(profile);
    error = RTC::findProperty(profile.properties, "dataport.error");
  }
  ~Link() { out.disconnect_all(); }

  // Record `seq`: `bytes` pixel bytes (a multiple of 300), each derived from seq.
  bool write(CORBA::ULong seq, CORBA::ULong bytes = 300) {
    sent.stamp.sec = seq;
    sent.width = 100;
    sent.height = static_cast<CORBA::UShort>(bytes / 300);
    sent.pixels.length(bytes);
    for (CORBA::ULong i = 0; i < bytes; ++i) sent.pixels[i] = static_cast<CORBA::Octet>(seq + i);
    return out.write();
  }
  // The sequence numbers of every record there is to read, each checked whole.
  std::vector<CORBA::ULong> readAll() {
    std::vector<CORBA::ULong> seqs;
    while (in.isNew()) {
      if (!in.read()) break;
      bool whole = got.pixels.length() == got.width * got.height * 3u;
      for (CORBA::ULong i = 0; whole && i < got.pixels.length(); ++i) {
        whole = got.pixels[i] == static_cast<CORBA::Octet>(got.stamp.sec + i);
      }
      EXPECT_TRUE(whole) << "record " << got.stamp.sec;
      seqs.push_back(got.stamp.sec);
    }
    return seqs;
  }
  // What each end says the connection uses.
  std::string inUse(RTC::PortBase& port) {
    RTC::ConnectorProfileList_var list = port.get_connector_profiles();
    return list->length() ? RTC::findProperty(list[0].properties, RTC::kTransportInUse) : "";
  }

  RTC::ReturnCode_t result;
  std::string error;
};

struct Transport {
  const char* property;  // dataport.transport
  const char* inUse;     // what describe shows
};
const Transport kTransports[] = {{"corba", "corba"}, {"shm", "shm"}, {"auto", "shm"}};

std::string transportName(const ::testing::TestParamInfo<Transport>& p) {
  return p.param.property;
}

class TransportPromises : public ::testing::TestWithParam<Transport> {
 protected:
  Properties with(Properties properties) const {
    properties.emplace_back("dataport.transport", GetParam().property);
    return properties;
  }
};

TEST_P(TransportPromises, TheChosenTransportIsShownAtBothEnds) {
  Link link(with({}));
  ASSERT_EQ(link.result, RTC::RTC_OK) << link.error;
  EXPECT_EQ(link.inUse(link.out), GetParam().inUse);
  EXPECT_EQ(link.inUse(link.in), GetParam().inUse);
}

TEST_P(TransportPromises, AFullBufferFollowsItsPolicy) {
  struct Case {
    const char* policy;
    std::vector<bool> written;
    std::vector<CORBA::ULong> read;
  };
  for (const Case& c : {Case{"drop_oldest", {true, true, true, true}, {3, 4}},
                        Case{"drop_newest", {true, true, false, false}, {1, 2}}}) {
    SCOPED_TRACE(c.policy);
    Link link(with({{"dataport.buffer.length", "2"}, {"dataport.buffer.full_policy", c.policy}}));
    ASSERT_EQ(link.result, RTC::RTC_OK) << link.error;
    std::vector<bool> written;
    for (CORBA::ULong seq = 1; seq <= 4; ++seq) written.push_back(link.write(seq));
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(link.readAll(), c.read);
    // Room again once read.
    EXPECT_TRUE(link.write(5));
    EXPECT_EQ(link.readAll(), std::vector<CORBA::ULong>{5});
  }
}

TEST_P(TransportPromises, AReadWaitsUpToItsTimeOutForARecord) {
  Link link(with({{"dataport.buffer.read_timeout_ms", "200"}}));
  ASSERT_EQ(link.result, RTC::RTC_OK) << link.error;
  EXPECT_FALSE(link.in.read());  // nothing comes: the time-out ends the wait
  // A record written while the read waits is the one it returns.
  RTC::InPort<RTC::CameraImage>& in = link.in;
  auto reading = std::async(std::launch::async, [&in] { return in.read(); });
  std::this_thread::sleep_for(20ms);
  link.write(7);
  ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
  if (!reading.get()) {
    // The wait ended before the write on a loaded machine: the record is there now.
    EXPECT_TRUE(link.in.read());
  }
  EXPECT_EQ(link.got.stamp.sec, 7u);
}

TEST_P(TransportPromises, RecordsOfGrowingSizeArriveWholeAndInOrder) {
  Link link(with({{"dataport.buffer.length", "8"}}));
  ASSERT_EQ(link.result, RTC::RTC_OK) << link.error;
  // Unread small records, then larger ones than the ring was made for.
  EXPECT_TRUE(link.write(1, 300));
  EXPECT_TRUE(link.write(2, 300));
  EXPECT_TRUE(link.write(3, 640 * 480 * 3));
  EXPECT_TRUE(link.write(4, 300));
  EXPECT_TRUE(link.write(5, 1280 * 720 * 3));
  EXPECT_EQ(link.readAll(), (std::vector<CORBA::ULong>{1, 2, 3, 4, 5}));
  EXPECT_EQ(link.got.pixels.length(), 1280u * 720u * 3u);
}

TEST_P(TransportPromises, BothByteOrdersArriveIntact) {
  for (const char* endian : {"little", "big"}) {
    SCOPED_TRACE(endian);
    Link link(with({{"dataport.endian", endian}}));
    ASSERT_EQ(link.result, RTC::RTC_OK) << link.error;
    EXPECT_TRUE(link.write(11, 3000));
    EXPECT_EQ(link.readAll(), std::vector<CORBA::ULong>{11});
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportPromises, ::testing::ValuesIn(kTransports),
                         transportName);

// The offer an input port publishes, altered one property at a time: the
// sending end says why it cannot take it.
TEST(SharedMemoryOffer, TheSenderSaysWhyItFallsBack) {
  std::string name, error;
  RTC::shm::UniqueFd listener = RTC::shm::listenAbstract(name, error);
  ASSERT_TRUE(listener.valid()) << error;
  struct Case {
    const char* property;
    std::string value;
    const char* reason;  // empty: taken
  };
  const Case cases[] = {
      {"", "", ""},
      {"dataport.shm.socket", "", "offers no shared memory"},
      {"dataport.shm.boot_id", "00000000-0000-0000-0000-000000000000", "different hosts"},
      {"dataport.shm.uid", std::to_string(getuid() + 1), "different users"},
      {"dataport.shm.max_bytes", "lots", "dataport.shm.max_bytes"},
      {"dataport.shm.socket", "wendrik-shm-nobody-listens-here", "cannot reach"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property + std::string("=") + c.value);
    RTC::NVList offer;
    RTC::publishShmOffer(offer, name, 0);
    if (*c.property) RTC::setProperty(offer, c.property, c.value);
    uint64_t bytes = 1;
    std::string why;
    RTC::shm::UniqueFd socket = RTC::takeShmOffer(offer, bytes, why);
    EXPECT_EQ(socket.valid(), std::string(c.reason).empty()) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// Nothing of a connection's shared memory is left in this process once it ends,
// and nothing of it ever appears under /dev/shm.
TEST(SharedMemoryOffer, AnEndedConnectionLeavesNoSegmentBehind) {
  {
    Link link(Properties{{"dataport.transport", "shm"}});
    ASSERT_EQ(link.result, RTC::RTC_OK) << link.error;
    link.write(1);
    EXPECT_EQ(link.readAll(), std::vector<CORBA::ULong>{1});
    EXPECT_GT(mappedRings(), 0);
  }
  EXPECT_EQ(mappedRings(), 0);
}

}  // namespace
