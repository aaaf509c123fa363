// dataport.max_timeouts: a receiver that stops answering (a host or link gone
// quiet) is taken for lost after that many delivery time-outs in a row.  The
// receiver is a real port_peer process, silenced with SIGSTOP.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "CameraImage.hh"
#include "hosting/OutPort.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/LogStream.h"
#include "rtc/Manager.h"

namespace {

using namespace std::chrono_literals;

class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static char name[] = "max_timeouts_tests";
    static char opt[] = "-o";
    static char level[] = "logger.level=WARN";
    // Bounds telling a stopped receiver that its connection is gone.
    static char control[] = "corba.call_timeout_ms=500";
    // A call that opens a connection is bounded by the connect time-out instead of
    // the call time-out; kept equal to the connections' 200 ms.
    static char connect[] = "corba.connect_timeout_ms=200";
    static char* argv[] = {name, opt, level, opt, control, opt, connect, nullptr};
    RTC::Manager::init(7, argv);
  }
};

class LogCapture {
 public:
  LogCapture() { RTC::LogStream::setDestinationStreamForTest(&m_out); }
  ~LogCapture() { RTC::LogStream::setDestinationStreamForTest(nullptr); }
  std::string text() const { return m_out.str(); }

 private:
  std::ostringstream m_out;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A port_peer process; its output (one line per record it read) goes to a file.
class Receiver {
 public:
  Receiver() {
    char dir[] = "/tmp/max-timeouts-XXXXXX";
    m_dir = mkdtemp(dir);
    m_ior = m_dir + "/ior";
    m_out = m_dir + "/out";
    m_pid = fork();
    if (m_pid == 0) {
      if (!freopen(m_out.c_str(), "w", stdout)) _exit(126);
      execl(PORT_PEER, PORT_PEER, m_ior.c_str(), "-o", "logger.level=ERROR", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 1000 && readFile(m_ior).empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Receiver() {
    kill(m_pid, SIGCONT);
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    std::system(("rm -rf " + m_dir).c_str());
  }
  RTC::PortService_var ref() const {
    std::string ior = readFile(m_ior);
    while (!ior.empty() && ior.back() == '\n') ior.pop_back();
    CORBA::ORB_var orb = RTC::Manager::instance().getORB();
    CORBA::Object_var obj = orb->string_to_object(ior.c_str());
    return RTC::PortService::_narrow(obj.in());
  }
  // SIGSTOP takes effect on each thread a little later: wait until all are stopped.
  void stop() {
    kill(m_pid, SIGSTOP);
    for (int i = 0; i < 500 && !allThreadsStopped(); ++i) std::this_thread::sleep_for(2ms);
  }
  void resume() { kill(m_pid, SIGCONT); }
  // True once the receiver has printed record `seq` (bounded wait).
  bool got(CORBA::ULong seq) const {
    const std::string line = "record " + std::to_string(seq) + " OK";
    for (int i = 0; i < 500; ++i) {
      if (readFile(m_out).find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  bool allThreadsStopped() const {
    const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return false;
    bool stopped = true;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      // The state follows the parenthesised command name in /proc/PID/task/TID/stat.
      const std::string stat = readFile(tasks + "/" + entry->d_name + "/stat");
      const auto paren = stat.rfind(')');
      if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'T') {
        stopped = false;
      }
    }
    closedir(dir);
    return stopped;
  }

  std::string m_dir, m_ior, m_out;
  pid_t m_pid = -1;
};

struct Sender {
  Sender() { port.attach(RTC::Manager::instance().orbContext()); }
  RTC::CameraImage image{};
  RTC::OutPort<RTC::CameraImage> port{"out", image};

  RTC::ReturnCode_t connect(const Receiver& receiver, const char* delivery,
                            const char* maxTimeouts) {
    RTC::ConnectorProfile profile;
    profile.name = "quiet-peer";
    profile.ports.length(2);
    profile.ports[0] = port.getPortRef();
    profile.ports[1] = receiver.ref();
    RTC::setProperty(profile.properties, "dataport.delivery", delivery);
    RTC::setProperty(profile.properties, "dataport.call_timeout_ms", "200");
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
  Receiver receiver;
  Sender sender;
  ASSERT_EQ(sender.connect(receiver, "sync", "3"), RTC::RTC_OK);
  ASSERT_TRUE(sender.write(1));
  ASSERT_TRUE(receiver.got(1));
  receiver.stop();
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
  Receiver receiver;
  Sender sender;
  RTC::OrbContext patient = RTC::Manager::instance().orbContext();
  patient.controlTimeoutMs = 120000;
  sender.port.attach(patient);
  ASSERT_EQ(sender.connect(receiver, "sync", "1"), RTC::RTC_OK);
  ASSERT_TRUE(sender.write(1));
  ASSERT_TRUE(receiver.got(1));
  receiver.stop();
  auto loss = std::async(std::launch::async, [&] { return sender.write(2); });
  const bool returned = loss.wait_for(20s) == std::future_status::ready;
  receiver.resume();
  ASSERT_TRUE(returned) << "write() waited to tell the stopped peer";
  EXPECT_FALSE(loss.get());
  EXPECT_EQ(sender.connections(), 0u);
  // Once it runs again the peer is told, and its end of the connection goes too.
  RTC::PortService_var peer = receiver.ref();
  bool told = false;
  for (int i = 0; i < 500 && !told; ++i) {
    RTC::ConnectorProfileList_var left = peer->get_connector_profiles();
    told = left->length() == 0;
    if (!told) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(told);
}

TEST(MaxTimeouts, AnAnswerStartsTheCountAgain) {
  Receiver receiver;
  Sender sender;
  ASSERT_EQ(sender.connect(receiver, "sync", "2"), RTC::RTC_OK);
  CORBA::ULong seq = 1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    receiver.stop();
    EXPECT_FALSE(sender.write(++seq));  // one time-out, below the limit of two
    receiver.resume();
    // The stopped receiver may first answer the late record: write until a new one arrives.
    bool delivered = false;
    for (int i = 0; i < 50 && !delivered; ++i) delivered = sender.write(++seq) && receiver.got(seq);
    EXPECT_TRUE(delivered);
  }
  EXPECT_EQ(sender.connections(), 1u);
}

TEST(MaxTimeouts, ZeroKeepsAQuietPeerForever) {
  Receiver receiver;
  Sender sender;
  ASSERT_EQ(sender.connect(receiver, "sync", "0"), RTC::RTC_OK);
  receiver.stop();
  for (CORBA::ULong seq = 1; seq <= 6; ++seq) EXPECT_FALSE(sender.write(seq));
  EXPECT_EQ(sender.connections(), 1u);
  receiver.resume();
  bool delivered = false;
  for (CORBA::ULong seq = 10; seq < 60 && !delivered; ++seq) {
    delivered = sender.write(seq) && receiver.got(seq);
  }
  EXPECT_TRUE(delivered);
}

TEST(MaxTimeouts, AsyncConnectionIsDroppedByItsSenderThread) {
  Receiver receiver;
  Sender sender;
  ASSERT_EQ(sender.connect(receiver, "async", "2"), RTC::RTC_OK);
  receiver.stop();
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
