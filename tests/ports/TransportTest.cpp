// Records across real processes: both byte orders and delivery modes, a killed
// receiver, a stopped receiver.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "CameraImage.hh"
#include "OrbFixture.h"
#include "hosting/OutPort.h"
#include "rtc/ConnectorSettings.h"

namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A port_peer process with its output in a file.
class Peer {
 public:
  Peer() {
    char dir[] = "/tmp/transport-XXXXXX";
    m_dir = mkdtemp(dir);
    m_ior = m_dir + "/ior";
    m_out = m_dir + "/out";
    m_pid = fork();
    if (m_pid == 0) {
      freopen(m_out.c_str(), "w", stdout);
      execl(PORT_PEER, PORT_PEER, m_ior.c_str(), "-o", "logger.level=ERROR", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 1000 && readFile(m_ior).empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Peer() {
    signal(SIGCONT);
    signal(SIGKILL);
    std::system(("rm -rf " + m_dir).c_str());
  }
  RTC::PortService_var ref() {
    std::string ior = readFile(m_ior);
    while (!ior.empty() && (ior.back() == '\n')) ior.pop_back();
    CORBA::Object_var obj = testOrb().orb->string_to_object(ior.c_str());
    return RTC::PortService::_narrow(obj.in());
  }
  void signal(int sig) {
    if (m_pid > 0) kill(m_pid, sig);
    if (sig == SIGKILL && m_pid > 0) {
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }
  // Waits until the output holds `count` lines starting with "record " or the bound runs out.
  std::string waitForRecords(size_t count) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
      text = readFile(m_out);
      size_t lines = 0;
      for (size_t p = text.find("record "); p != std::string::npos; p = text.find("record ", p + 1))
        ++lines;
      if (lines >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return text;
  }

 private:
  std::string m_dir, m_ior, m_out;
  pid_t m_pid = -1;
};

struct Sender {
  Sender() { port.attach(testOrb()); }
  RTC::CameraImage image{};
  RTC::OutPort<RTC::CameraImage> port{"out", image};

  RTC::ReturnCode_t connect(RTC::PortService_ptr peer, const std::string& endian,
                            const std::string& delivery, const std::string& timeoutMs = "500") {
    RTC::ConnectorProfile profile;
    profile.name = "test";
    profile.ports.length(2);
    profile.ports[0] = port.getPortRef();
    profile.ports[1] = RTC::PortService::_duplicate(peer);
    RTC::setProperty(profile.properties, "dataport.endian", endian);
    RTC::setProperty(profile.properties, "dataport.delivery", delivery);
    RTC::setProperty(profile.properties, "dataport.buffer.length", "64");
    RTC::setProperty(profile.properties, "dataport.call_timeout_ms", timeoutMs);
    return port.connect(profile);
  }
  void fill(CORBA::ULong seq, CORBA::ULong width = 100) {
    image.stamp.sec = seq;
    image.width = static_cast<CORBA::UShort>(width);
    image.pixels.length(width * 3);
    for (CORBA::ULong i = 0; i < width * 3; ++i) image.pixels[i] = static_cast<CORBA::Octet>(seq + i);
  }
};

struct Mode {
  const char* endian;
  const char* delivery;
};

class TransportTest : public ::testing::TestWithParam<Mode> {};

TEST_P(TransportTest, RecordsArriveIntact) {
  Peer peer;
  Sender sender;
  ASSERT_EQ(sender.connect(peer.ref().in(), GetParam().endian, GetParam().delivery), RTC::RTC_OK);
  for (CORBA::ULong seq = 1; seq <= 5; ++seq) {
    sender.fill(seq, 200 + seq);
    EXPECT_TRUE(sender.port.write());
    // Async delivery keeps only the newest record: give the sender thread time.
    std::this_thread::sleep_for(50ms);
  }
  const std::string out = peer.waitForRecords(5);
  for (int seq = 1; seq <= 5; ++seq) {
    EXPECT_NE(out.find("record " + std::to_string(seq) + " OK"), std::string::npos) << out;
  }
  EXPECT_EQ(out.find("BAD"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Modes, TransportTest,
                         ::testing::Values(Mode{"little", "sync"}, Mode{"big", "sync"},
                                           Mode{"little", "async"}, Mode{"big", "async"}),
                         [](const auto& p) {
                           return std::string(p.param.endian) + "_" + p.param.delivery;
                         });

TEST(Transport, KilledReceiverIsDroppedAsLost) {
  for (const char* delivery : {"sync", "async"}) {
    SCOPED_TRACE(delivery);
    Peer peer;
    Sender sender;
    ASSERT_EQ(sender.connect(peer.ref().in(), "little", delivery), RTC::RTC_OK);
    sender.fill(1);
    EXPECT_TRUE(sender.port.write());
    peer.waitForRecords(1);
    peer.signal(SIGKILL);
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
  }
}

TEST(Transport, StoppedReceiverDoesNotHoldTheWriterAndDeliveryResumes) {
  for (const char* delivery : {"sync", "async"}) {
    SCOPED_TRACE(delivery);
    Peer peer;
    Sender sender;
    ASSERT_EQ(sender.connect(peer.ref().in(), "little", delivery, "300"), RTC::RTC_OK);
    sender.fill(1);
    EXPECT_TRUE(sender.port.write());
    peer.waitForRecords(1);
    peer.signal(SIGSTOP);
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
    peer.signal(SIGCONT);
    bool resumed = false;
    for (CORBA::ULong seq = 10; seq < 400 && !resumed; ++seq) {
      sender.fill(seq);
      sender.port.write();
      std::this_thread::sleep_for(20ms);
      resumed = peer.waitForRecords(0).find("record " + std::to_string(seq - 1) + " OK") !=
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
  Peer peer;
  Sender sender;
  EXPECT_EQ(sender.connect(peer.ref().in(), "middle", "sync"), RTC::BAD_PARAMETER);
  EXPECT_TRUE(sender.port.connectors()->empty());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new OrbEnvironment);
  return RUN_ALL_TESTS();
}
