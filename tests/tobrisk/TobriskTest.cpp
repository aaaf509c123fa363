// Tobrisk in this process: the component is created through its registration, its execution
// context is stepped by hand, and what it publishes on "out" arrives on an input port of the
// test.  Sources are the test pattern and a recording written here; console lines are caught
// by swapping std::cout's buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CameraImage.hh"
#include "harness/ManagerEnvironment.h"
#include "harness/TempDir.h"
#include "hosting/InPort.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/Manager.h"
#include "runtime/PeriodicExecutionContext.h"
#include "rtc/PortBase.h"
#include "rtc/RTObject_impl.h"
#include "settings/ProcessSettings.h"
#include "testpattern/TestPattern.h"

extern "C" void TobriskRegister(RTC::Manager* manager);

namespace {

namespace fs = std::filesystem;
using wendrik::platform::setSetting;

// Device numbers and what the suite maps them to.
constexpr int kPattern = 0;       // pattern:320x240, unpaced
constexpr int kSmallPattern = 1;  // pattern:160x120, unpaced
constexpr int kLayout = 2;        // set by each frame-layout case
constexpr int kClipOnce = 3;      // the recording, played once
constexpr int kClipLoop = 4;      // the same recording, looped
constexpr int kMissing = 5;       // a device path that does not exist
constexpr int kPaced = 6;         // pattern:160x120 at 90 frames per second
constexpr int kNoAttempt = 1000;  // doubles as the component's "no open attempt" mark

constexpr int kClipWidth = 320;
constexpr int kClipHeight = 240;
constexpr uint32_t kClipFrames = 5;

std::unique_ptr<wendrik::harness::TempDir> g_dir;
RTC::RTObject_impl* g_component = nullptr;
RTC::CameraImage g_received;
std::unique_ptr<RTC::InPort<RTC::CameraImage>> g_sink;

std::string clipPath() { return *g_dir / "clip.avi"; }

cv::Mat pattern(int width, int height, uint32_t index) {
  cv::Mat m;
  wendrik::testpattern::render(m, width, height, index);
  return m;
}

class TobriskEnvironment : public wendrik::harness::ManagerEnvironment {
 public:
  TobriskEnvironment() : ManagerEnvironment("tobrisk_tests", {"logger.level=SILENT"}) {}
  void SetUp() override {
    ManagerEnvironment::SetUp();
    RTC::Manager* manager = this->manager();

    g_dir = std::make_unique<wendrik::harness::TempDir>("tobrisk-tests");
    cv::VideoWriter writer(clipPath(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(kClipWidth, kClipHeight));
    ASSERT_TRUE(writer.isOpened());
    for (uint32_t k = 0; k < kClipFrames; ++k) writer.write(pattern(kClipWidth, kClipHeight, k));
    writer.release();

    setSetting("capture.device.0", "pattern:320x240@0");
    setSetting("capture.device.1", "pattern:160x120@0");
    setSetting("capture.device.3", "file:" + clipPath());
    setSetting("capture.device.4", "file:" + clipPath());
    setSetting("capture.device.4.loop", "true");
    setSetting("capture.device.5", "device:" + (*g_dir / "no-such-camera"));
    setSetting("capture.device.6", "pattern:160x120@90");
    setSetting("capture.device.1000", "file:" + clipPath());
    setSetting("capture.device.1000.loop", "true");

    TobriskRegister(manager);
    g_component = manager->createComponent("Tobrisk", RTC::ExecutionMode::Stepped);
    ASSERT_NE(g_component, nullptr);
    g_component->log().setLevel(RTC::RTL_WARN);

    g_sink = std::make_unique<RTC::InPort<RTC::CameraImage>>("in", g_received);
    g_sink->attach(manager->orbContext());
    RTC::PortBase* out = nullptr;
    for (RTC::PortBase* port : g_component->ports()) {
      if (port->getName() == "out") out = port;
    }
    ASSERT_NE(out, nullptr);
    RTC::ConnectorProfile profile;
    profile.name = "tobrisk-test";
    profile.ports.length(2);
    profile.ports[0] = out->getPortRef();
    profile.ports[1] = g_sink->getPortRef();
    // Room for every record of a test, so that a test sees each one that was published.
    RTC::setProperty(profile.properties, "dataport.buffer.length", "1024");
    RTC::setProperty(profile.properties, "dataport.delivery", "sync");
    ASSERT_EQ(g_sink->connect(profile), RTC::RTC_OK);
  }

  void TearDown() override { g_dir.reset(); }
};

// What the program writes on standard output while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture() : m_previous(std::cout.rdbuf(m_out.rdbuf())) {}
  ~ConsoleCapture() { std::cout.rdbuf(m_previous); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string text() const { return m_out.str(); }
  int count(const std::string& line) const {
    int n = 0;
    std::istringstream in(m_out.str());
    for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
    return n;
  }

 private:
  std::ostringstream m_out;
  std::streambuf* m_previous;
};

// The log lines written while it lives.
class LogCapture {
 public:
  LogCapture() { RTC::LogStream::setDestinationStreamForTest(&m_out); }
  ~LogCapture() { RTC::LogStream::setDestinationStreamForTest(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const { return m_out.str(); }
  int countLinesWith(const std::string& text) const {
    int n = 0;
    std::istringstream in(m_out.str());
    for (std::string l; std::getline(in, l);) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::ostringstream m_out;
};

// Descriptors of this process that refer to path: a capture of a recording holds one open.
int descriptorsOpenOn(const std::string& path) {
  const fs::path target = fs::canonical(path);
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const fs::path link = fs::read_symlink(entry.path(), linkError);
    if (!linkError && link == target) ++n;
  }
  return n;
}

// The counter of a received record; -1 when it cannot be read.
int64_t counterOf(const RTC::CameraImage& record) {
  uint32_t index = 0;
  if (!wendrik::testpattern::decodeCounter(record.pixels.get_buffer(), record.width, record.height,
                                           record.width * 3u, index)) {
    return -1;
  }
  return index;
}

// A received record as a picture of packed rows (it shares the record's bytes).
cv::Mat pictureOf(RTC::CameraImage& record) {
  return cv::Mat(record.height, record.width, CV_8UC3, record.pixels.get_buffer());
}

class TobriskTest : public ::testing::Test {
 protected:
  void SetUp() override { received(); }

  // Leaves the component Inactive with its capture released, whatever the test did.
  void TearDown() override {
    if (ec().state() == RTC::ERROR_STATE) ec().reset();
    if (ec().state() == RTC::ACTIVE_STATE) ec().deactivate();
    received();
  }

  static RTC::PeriodicExecutionContext& ec() { return g_component->executionContext(); }

  // Through the configuration administrator, as the control tool does: applied at the next
  // period (or activation).
  static void setDeviceNum(int device) {
    tesk::Properties values;
    values.setProperty("device_num", std::to_string(device));
    g_component->configAdmin().setSetValues("default", values);
  }

  static void tick(int periods = 1) {
    for (int i = 0; i < periods; ++i) ec().tick();
  }

  // Every record published since the last call, oldest first.
  static std::vector<RTC::CameraImage> received() {
    std::vector<RTC::CameraImage> records;
    while (g_sink->isNew()) {
      if (!g_sink->read()) break;
      records.push_back(g_received);
    }
    return records;
  }

  // Runs one period and returns the one record it published.
  static RTC::CameraImage publishedByOnePeriod() {
    tick();
    std::vector<RTC::CameraImage> records = received();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? RTC::CameraImage() : records.front();
  }
};

TEST_F(TobriskTest, FirstPeriodAfterActivationOpensAndPublishesInOrder) {
  ConsoleCapture console;
  setDeviceNum(kPattern);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  EXPECT_TRUE(received().empty()) << "activation itself publishes nothing";

  for (uint32_t k = 0; k < 3; ++k) {
    RTC::CameraImage record = publishedByOnePeriod();
    ASSERT_EQ(record.width, 320);
    ASSERT_EQ(record.height, 240);
    ASSERT_EQ(record.pixels.length(), 320u * 240u * 3u);
    EXPECT_EQ(counterOf(record), k);
    EXPECT_EQ(cv::norm(pictureOf(record), pattern(320, 240, k), cv::NORM_INF), 0) << "frame " << k;
    // Fields the component does not fill keep what the record's construction gave them.
    EXPECT_STREQ(record.format.in(), "");
  }
  EXPECT_EQ(ec().state(), RTC::ACTIVE_STATE);
  EXPECT_EQ(console.text(), "");
}

TEST_F(TobriskTest, SwitchingDeviceReleasesTheOldSourceAndOpensTheNewAtTheNextPeriod) {
  setDeviceNum(kClipLoop);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  RTC::CameraImage record = publishedByOnePeriod();
  EXPECT_EQ(record.width, kClipWidth);
  EXPECT_EQ(counterOf(record), 0);
  EXPECT_EQ(counterOf(publishedByOnePeriod()), 1);
  EXPECT_EQ(descriptorsOpenOn(clipPath()), 1);

  setDeviceNum(kSmallPattern);
  record = publishedByOnePeriod();
  EXPECT_EQ(record.width, 160);
  EXPECT_EQ(record.height, 120);
  EXPECT_EQ(counterOf(record), 0);
  EXPECT_EQ(descriptorsOpenOn(clipPath()), 0) << "the recording's capture was not released";

  // Back again: a fresh open, so the recording starts over.
  setDeviceNum(kClipLoop);
  record = publishedByOnePeriod();
  EXPECT_EQ(record.width, kClipWidth);
  EXPECT_EQ(counterOf(record), 0);
  EXPECT_EQ(descriptorsOpenOn(clipPath()), 1);
}

TEST_F(TobriskTest, EveryActivationOpensTheSourceAfresh) {
  setDeviceNum(kClipLoop);
  // Deactivated before any period: nothing was open, nothing to release.
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);
  EXPECT_EQ(descriptorsOpenOn(clipPath()), 0);

  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  EXPECT_EQ(counterOf(publishedByOnePeriod()), 0);
  EXPECT_EQ(counterOf(publishedByOnePeriod()), 1);
  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);
  EXPECT_EQ(descriptorsOpenOn(clipPath()), 0) << "deactivation did not release the capture";
  tick();
  EXPECT_TRUE(received().empty());

  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  EXPECT_EQ(counterOf(publishedByOnePeriod()), 0);
}

TEST_F(TobriskTest, MissingDeviceSaysSoOnceAndWaitsForAChangeOrADeactivation) {
  ConsoleCapture console;
  LogCapture log;
  setDeviceNum(kMissing);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  tick(4);
  EXPECT_EQ(console.count("No Camera Device"), 1) << console.text();
  EXPECT_EQ(console.text(), "No Camera Device\n");
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(ec().state(), RTC::ACTIVE_STATE);
  // One log line says which source failed and why.
  EXPECT_EQ(log.countLinesWith("capture.device.5"), 1) << log.text();
  EXPECT_EQ(log.countLinesWith("no-such-camera"), 1) << log.text();

  // Another device number: opened at the next period.
  setDeviceNum(kPattern);
  EXPECT_EQ(counterOf(publishedByOnePeriod()), 0);

  // Back to the missing one: one more attempt, one more line.
  setDeviceNum(kMissing);
  tick(3);
  EXPECT_EQ(console.count("No Camera Device"), 2);

  // A deactivation forgets the attempt: the next activation tries again.
  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  tick(3);
  EXPECT_EQ(console.count("No Camera Device"), 3);
  EXPECT_TRUE(received().empty());
}

TEST_F(TobriskTest, SourceThatStopsDeliveringPutsTheComponentInError) {
  ConsoleCapture console;
  LogCapture log;
  setDeviceNum(kClipOnce);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  tick(kClipFrames);
  const std::vector<RTC::CameraImage> frames = received();
  ASSERT_EQ(frames.size(), kClipFrames);
  for (uint32_t k = 0; k < kClipFrames; ++k) EXPECT_EQ(counterOf(frames[k]), k);
  EXPECT_EQ(console.text(), "");

  tick();
  EXPECT_EQ(console.text(), "Bad frame or no frame!!\n");
  EXPECT_EQ(ec().state(), RTC::ERROR_STATE);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(log.countLinesWith("capture.device.3"), 1) << log.text();
  // In the Error state no period calls onExecute: nothing more is written.
  tick(3);
  EXPECT_EQ(console.count("Bad frame or no frame!!"), 1);

  // Reset and activate: the same capture is asked again, and it is still at its end.
  ASSERT_EQ(ec().reset(), RTC::RTC_OK);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  tick();
  EXPECT_EQ(ec().state(), RTC::ERROR_STATE);
  EXPECT_EQ(console.count("Bad frame or no frame!!"), 2);

  // Reset, point device_num at another source, activate: frames flow again.
  ASSERT_EQ(ec().reset(), RTC::RTC_OK);
  setDeviceNum(kClipLoop);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  EXPECT_EQ(counterOf(publishedByOnePeriod()), 0);
  EXPECT_EQ(ec().state(), RTC::ACTIVE_STATE);
  EXPECT_EQ(descriptorsOpenOn(clipPath()), 1) << "the ended capture was not released";
}

TEST_F(TobriskTest, DeviceNum1000NeverQueriesANullCaptureAndIsReleasedWhenLeft) {
  ConsoleCapture console;
  setDeviceNum(kPattern);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  publishedByOnePeriod();
  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);

  // After a deactivation 1000 means "no attempt": nothing is opened, queried or published,
  // although the last open succeeded.
  setDeviceNum(kNoAttempt);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  tick(3);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(ec().state(), RTC::ACTIVE_STATE);
  EXPECT_EQ(console.text(), "");
  EXPECT_EQ(descriptorsOpenOn(clipPath()), 0);

  setDeviceNum(kPattern);
  EXPECT_EQ(counterOf(publishedByOnePeriod()), 0);

  // Switched to while active, 1000 is an ordinary device number (here a recording) ...
  setDeviceNum(kNoAttempt);
  RTC::CameraImage record = publishedByOnePeriod();
  EXPECT_EQ(record.width, kClipWidth);
  EXPECT_EQ(counterOf(record), 0);
  EXPECT_EQ(descriptorsOpenOn(clipPath()), 1);
  // ... and leaving it releases its capture like any other.
  setDeviceNum(kPattern);
  EXPECT_EQ(publishedByOnePeriod().width, 320);
  EXPECT_EQ(descriptorsOpenOn(clipPath()), 0);
}

struct Layout {
  const char* name;
  int width;
  int height;
  const char* origin;
};

void PrintTo(const Layout& c, std::ostream* os) {
  *os << c.width << "x" << c.height << " origin=" << c.origin;
}

class TobriskLayout : public TobriskTest, public ::testing::WithParamInterface<Layout> {};

// Whatever the size and the row order the source delivers, the record holds the true
// picture as packed rows, top row first.
TEST_P(TobriskLayout, RecordHoldsThePictureTopRowFirstInPackedRows) {
  const Layout& c = GetParam();
  setSetting("capture.device.2",
             "pattern:" + std::to_string(c.width) + "x" + std::to_string(c.height) + "@0");
  setSetting("capture.device.2.origin", c.origin);
  setDeviceNum(kLayout);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  for (uint32_t k = 0; k < 2; ++k) {
    RTC::CameraImage record = publishedByOnePeriod();
    ASSERT_EQ(record.width, c.width);
    ASSERT_EQ(record.height, c.height);
    ASSERT_EQ(record.pixels.length(), static_cast<CORBA::ULong>(c.width * c.height * 3));
    EXPECT_EQ(cv::norm(pictureOf(record), pattern(c.width, c.height, k), cv::NORM_INF), 0)
        << "frame " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TobriskLayout,
    ::testing::Values(Layout{"vga_top_left", 640, 480, "top"},  // 921 600 bytes
                      Layout{"bottom_left_flipped", 320, 240, "bottom"},
                      Layout{"odd_width_packed", 322, 240, "top"},  // rows padded in OpenCV
                      Layout{"odd_width_bottom_left", 322, 240, "bottom"}),
    [](const auto& p) { return std::string(p.param.name); });

// The frame-rate report itself is tested with the hosting pieces; here only that published
// frames feed it.  At 90 frames per second 101 frames take more than a second, so within
// 203 periods one measurement interval lies wholly inside the run and gives a line.
TEST_F(TobriskTest, PublishedFramesFeedTheFrameRateLine) {
  ConsoleCapture console;
  setDeviceNum(kPaced);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  tick(203);
  EXPECT_EQ(received().size(), 203u);
  const std::string text = console.text();
  std::istringstream lines(text);
  int rateLines = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"([0-9]+(\.[0-9]+)? \[FPS\])"))) << line;
    ++rateLines;
  }
  EXPECT_GE(rateLines, 1) << text;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TobriskEnvironment);
  return RUN_ALL_TESTS();
}
