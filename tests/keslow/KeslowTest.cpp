// Keslow in one process: the real component from its factory, stepped by hand
// (one tick = one period), fed by a real output port over the ORB, with OpenCV's
// window drawn off-screen.  What was shown is read from the display image, shown
// frames are counted with the frame-rate report.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DisplayCheck.h"
#include "harness/LogCapture.h"
#include "harness/ManagerEnvironment.h"
#include "harness/TempDir.h"
#include "hosting/FrameRateReport.h"
#include "Keslow.h"
#include "hosting/OutPort.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/LogStream.h"
#include "rtc/Manager.h"
#include "runtime/PeriodicExecutionContext.h"
#include "rtc/PortBase.h"
#include "testpattern/TestPattern.h"

namespace {

Keslow* component = nullptr;

class KeslowEnvironment : public wendrik::harness::ManagerEnvironment {
 public:
  KeslowEnvironment() : ManagerEnvironment("keslow_tests", {"logger.level=ERROR"}) {}
  void SetUp() override {
    // Windows are drawn off-screen unless the caller chose otherwise.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window system wants a runtime folder; without one it leaves its own in /tmp.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
      m_runtimeDir = std::make_unique<wendrik::harness::TempDir>("keslow-tests");
      setenv("XDG_RUNTIME_DIR", m_runtimeDir->path().c_str(), 1);
    }
    ManagerEnvironment::SetUp();
    KeslowRegister(manager());
    component = dynamic_cast<Keslow*>(
        manager()->createComponent("Keslow", RTC::ExecutionMode::Stepped));
    ASSERT_NE(component, nullptr);
  }
  void TearDown() override { m_runtimeDir.reset(); }

 private:
  std::unique_ptr<wendrik::harness::TempDir> m_runtimeDir;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KeslowEnvironment);

using wendrik::harness::LogCapture;

// Packed rows of test-pattern frame `index`: what the sources send.
std::vector<uint8_t> patternFrame(int width, int height, uint32_t index) {
  cv::Mat bgr;
  wendrik::testpattern::render(bgr, width, height, index);
  return std::vector<uint8_t>(bgr.data, bgr.data + bgr.total() * bgr.elemSize());
}

// The display buffer as it is (padded rows included).
std::vector<uint8_t> displayBytes() {
  const IplImage* image = keslowDisplayImageForTest();
  if (!image) return {};
  const auto* data = reinterpret_cast<const uint8_t*>(image->imageData);
  return std::vector<uint8_t>(data, data + image->imageSize);
}

// An output port of the test's own, connected to Keslow's "in".
class Sender {
 public:
  Sender() {
    m_port.attach(RTC::Manager::instance().orbContext());
    RTC::PortService_var in;
    for (RTC::PortBase* p : component->ports()) {
      if (p->getName() == "in") in = p->getPortRef();
    }
    RTC::ConnectorProfile profile;
    profile.name = "keslow-test";
    profile.ports.length(2);
    profile.ports[0] = m_port.getPortRef();
    profile.ports[1] = RTC::PortService::_duplicate(in.in());
    RTC::setProperty(profile.properties, "dataport.delivery", "sync");
    RTC::setProperty(profile.properties, "dataport.buffer.length", "8");
    m_connected = m_port.connect(profile) == RTC::RTC_OK;
  }
  ~Sender() { m_port.disconnect_all(); }
  bool connected() const { return m_connected; }

  bool send(const std::vector<uint8_t>& bytes) {
    m_image.pixels.length(static_cast<CORBA::ULong>(bytes.size()));
    if (!bytes.empty()) std::memcpy(m_image.pixels.get_buffer(), bytes.data(), bytes.size());
    return m_port.write();
  }

 private:
  RTC::CameraImage m_image{};
  RTC::OutPort<RTC::CameraImage> m_port{"out", m_image};
  bool m_connected = false;
};

class KeslowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(component, nullptr);
    // Every test starts Inactive with the profile's default set.
    configure("640", "480");
    ec().tick();
    // Small counts never reach the report's measuring step.
    keslowFrameRateForTest().frameCount = 1;
  }
  void TearDown() override {
    if (ec().state() == RTC::ACTIVE_STATE) ec().deactivate();
    if (ec().state() == RTC::ERROR_STATE) ec().reset();
    EXPECT_EQ(keslowDisplayImageForTest(), nullptr);
  }

  static RTC::PeriodicExecutionContext& ec() { return component->executionContext(); }
  static int shown() { return keslowFrameRateForTest().frameCount - 1; }

  static void configure(const std::string& width, const std::string& height) {
    tesk::Properties values;
    values.setProperty("image_width", width);
    values.setProperty("image_height", height);
    component->configAdmin().setSetValues("default", values);
  }

  static void expectDisplaySize(int width, int height) {
    const IplImage* image = keslowDisplayImageForTest();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, width);
    EXPECT_EQ(image->height, height);
    EXPECT_EQ(image->nChannels, 3);
    EXPECT_EQ(image->depth, IPL_DEPTH_8U);
  }
};

TEST_F(KeslowTest, EachPeriodShowsOneWaitingFrameInOrder) {
  Sender sender;
  ASSERT_TRUE(sender.connected());
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  expectDisplaySize(640, 480);  // the profile's default set is in force

  const auto first = patternFrame(640, 480, 1);
  const auto second = patternFrame(640, 480, 2);
  ASSERT_TRUE(sender.send(first));
  ASSERT_TRUE(sender.send(second));

  ec().tick();
  EXPECT_EQ(shown(), 1);
  EXPECT_TRUE(displayBytes() == first) << "the first period shows the first frame, whole";
  ec().tick();
  EXPECT_EQ(shown(), 2);
  EXPECT_TRUE(displayBytes() == second);
  for (int i = 0; i < 5; ++i) ec().tick();
  EXPECT_EQ(shown(), 2) << "nothing waits: nothing more is shown";
  EXPECT_TRUE(displayBytes() == second);
}

TEST_F(KeslowTest, WithoutAConnectionNothingIsCountedAndNoRateLineIsPrinted) {
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  // The next counted frame would print a line: 101 frames counted, the last
  // measurement 2 s ago.
  FrameRateReport& report = keslowFrameRateForTest();
  const tesk::TimeValue now = wallClockNow();
  report.frameCount = 101;
  report.lastReport = tesk::TimeValue(now.sec() - 2, now.usec());

  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 300; ++i) ec().tick();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(report.frameCount, 101);

  // The same state with one frame arriving does print: the silence above was the
  // missing connection.
  Sender sender;
  ASSERT_TRUE(sender.connected());
  ASSERT_TRUE(sender.send(patternFrame(640, 480, 7)));
  ::testing::internal::CaptureStdout();
  ec().tick();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" [FPS]\n"), std::string::npos) << out;
  EXPECT_EQ(report.frameCount, 1);
  report.frameCount = 1;
}

TEST_F(KeslowTest, AFrameOfZeroBytesShowsAndCountsNothing) {
  Sender sender;
  ASSERT_TRUE(sender.connected());
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);

  // Before any frame: an empty record is not shown.
  ASSERT_TRUE(sender.send({}));
  ec().tick();
  EXPECT_EQ(shown(), 0);

  const auto frame = patternFrame(640, 480, 3);
  ASSERT_TRUE(sender.send(frame));
  ec().tick();
  ASSERT_EQ(shown(), 1);
  ASSERT_TRUE(sender.send({}));
  ec().tick();
  ec().tick();
  EXPECT_EQ(shown(), 1);
  EXPECT_TRUE(displayBytes() == frame) << "the last frame stays on display";
  EXPECT_EQ(ec().state(), RTC::ACTIVE_STATE);
}

// Received lengths against the display buffer: a longer frame fills the buffer
// and stops at its end; a shorter one replaces only its leading bytes.  Padded
// widths (width * 3 not a multiple of 4) take packed rows row by row.  The
// AddressSanitizer build of this test catches any write past the buffer.
struct LengthCase {
  const char* name;
  int width, height;           // image_width, image_height
  int frameWidth, frameHeight; // the pattern frame sent
  long extraBytes;             // added to (or, negative, cut from) the frame
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class FrameLengthTest : public KeslowTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FrameLengthTest, FillsWhatFitsRowByRowAndKeepsTheRest) {
  const LengthCase& c = GetParam();
  configure(std::to_string(c.width), std::to_string(c.height));
  Sender sender;
  ASSERT_TRUE(sender.connected());
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  expectDisplaySize(c.width, c.height);
  const IplImage* image = keslowDisplayImageForTest();
  const size_t rowBytes = static_cast<size_t>(c.width) * 3;
  const size_t stride = static_cast<size_t>(image->widthStep);
  ASSERT_EQ(stride % 4, 0u);

  // A first full frame of the display's own size, then the case's frame.
  const auto before = patternFrame(c.width, c.height, 10);
  ASSERT_TRUE(sender.send(before));
  ec().tick();
  const auto afterFirst = displayBytes();
  std::vector<uint8_t> frame = patternFrame(c.frameWidth, c.frameHeight, 11);
  if (c.extraBytes >= 0) {
    for (long i = 0; i < c.extraBytes; ++i) frame.push_back(static_cast<uint8_t>(i * 7));
  } else {
    frame.resize(frame.size() - static_cast<size_t>(-c.extraBytes));
  }
  ASSERT_TRUE(sender.send(frame));
  ec().tick();
  EXPECT_EQ(shown(), 2);

  // Packed byte i of the received frame belongs at row i / rowBytes, column i % rowBytes.
  const auto shownBytes = displayBytes();
  size_t wrong = 0;
  for (size_t y = 0; y < static_cast<size_t>(c.height); ++y) {
    for (size_t x = 0; x < rowBytes; ++x) {
      const size_t i = y * rowBytes + x;
      const uint8_t expected = i < frame.size() ? frame[i] : before[i];
      if (shownBytes[y * stride + x] != expected && wrong++ == 0) {
        ADD_FAILURE() << "first wrong byte at row " << y << ", byte " << x;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  // The bytes that pad each row are never written: a copy that strays past a row
  // (or past the last one) shows here even where no sanitizer watches.
  for (size_t y = 0; y < static_cast<size_t>(c.height); ++y) {
    for (size_t x = rowBytes; x < stride; ++x) {
      ASSERT_EQ(shownBytes[y * stride + x], afterFirst[y * stride + x]) << "row " << y;
    }
  }

  if (c.frameWidth == c.width && c.frameHeight == c.height && c.extraBytes >= 0) {
    uint32_t counter = 0;
    ASSERT_TRUE(wendrik::testpattern::decodeCounter(reinterpret_cast<const uint8_t*>(image->imageData),
                                                    c.width, c.height, stride, counter));
    EXPECT_EQ(counter, 11u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FrameLengthTest,
    ::testing::Values(LengthCase{"Exact640x480", 640, 480, 640, 480, 0},
                      LengthCase{"Frame640x480Into320x240", 320, 240, 640, 480, 0},
                      LengthCase{"OneByteTooMany", 320, 240, 320, 240, 1},
                      LengthCase{"HalfAFrame", 320, 240, 320, 120, 0},
                      LengthCase{"PartialRow", 320, 240, 320, 240, -1000},
                      LengthCase{"Padded322", 322, 240, 322, 240, 0},
                      LengthCase{"Padded321", 321, 241, 321, 241, 0},
                      LengthCase{"Padded323TooLong", 323, 240, 323, 240, 5000},
                      LengthCase{"Padded322PartialRow", 322, 240, 322, 240, -500},
                      LengthCase{"Frame640x480Into322x240", 322, 240, 640, 480, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(KeslowTest, ANewSizeWaitsForTheNextActivation) {
  Sender sender;
  ASSERT_TRUE(sender.connected());
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  expectDisplaySize(640, 480);

  configure("320", "240");
  ec().tick();  // the new values reach the component's variables here
  expectDisplaySize(640, 480);
  const auto frame = patternFrame(640, 480, 4);
  ASSERT_TRUE(sender.send(frame));
  ec().tick();
  expectDisplaySize(640, 480);
  EXPECT_TRUE(displayBytes() == frame);

  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);
  EXPECT_EQ(keslowDisplayImageForTest(), nullptr);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  expectDisplaySize(320, 240);
}

// Activations that cannot work end in the Error state with one error line that
// names the problem, and the component recovers with a reset.
struct ActivationCase {
  const char* name;
  const char* width;
  const char* height;
  bool noDisplay;  // DISPLAY and QT_QPA_PLATFORM unset
  std::vector<std::string> fragments;
};

void PrintTo(const ActivationCase& c, std::ostream* out) { *out << c.name; }

class ActivationFailureTest : public KeslowTest,
                              public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(ActivationFailureTest, EndsInErrorWithOneClearLine) {
  const ActivationCase& c = GetParam();
  configure(c.width, c.height);
  ec().tick();
  std::string platform, display;
  if (c.noDisplay) {
    if (const char* v = std::getenv("QT_QPA_PLATFORM")) platform = v;
    if (const char* v = std::getenv("DISPLAY")) display = v;
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
  }
  std::vector<std::string> lines;
  RTC::ReturnCode_t result;
  {
    LogCapture log;
    result = ec().activate();
    lines = log.lines();
  }
  if (c.noDisplay) {
    if (!platform.empty()) setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  }
  EXPECT_EQ(result, RTC::RTC_ERROR);
  EXPECT_EQ(ec().state(), RTC::ERROR_STATE);
  EXPECT_EQ(keslowDisplayImageForTest(), nullptr);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("ERROR [Keslow0]"), std::string::npos) << lines[0];
  for (const auto& fragment : c.fragments) {
    EXPECT_NE(lines[0].find(fragment), std::string::npos) << lines[0];
  }
  for (int i = 0; i < 3; ++i) ec().tick();  // periods in the Error state do nothing

  ASSERT_EQ(ec().reset(), RTC::RTC_OK);
  configure("640", "480");
  ec().tick();
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  expectDisplaySize(640, 480);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivationFailureTest,
    ::testing::Values(
        ActivationCase{"WidthZero", "0", "480", false, {"0 x 480", "image_width", "activate again"}},
        ActivationCase{"WidthNegative", "-5", "480", false, {"-5 x 480", "image_width"}},
        ActivationCase{"HeightZero", "640", "0", false, {"640 x 0", "image_height"}},
        ActivationCase{"HeightNegative", "640", "-5", false, {"640 x -5"}},
        ActivationCase{"Huge", "100000", "480", false, {"100000 x 480", "16384"}},
        ActivationCase{"NoDisplay", "640", "480", true,
                       {"DISPLAY is not set", "set DISPLAY", "QT_QPA_PLATFORM=offscreen"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The display check alone, for the environments a user may have.
struct DisplayCase {
  const char* name;
  const char* platform;  // QT_QPA_PLATFORM, null: unset
  const char* display;   // DISPLAY, null: unset
  bool available;
  const char* fragment;  // in the problem line when not available
};

void PrintTo(const DisplayCase& c, std::ostream* out) { *out << c.name; }

class DisplayCheckTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheckTest, SaysWhetherAWindowCanOpen) {
  const DisplayCase& c = GetParam();
  std::string platform, display;
  const char* oldPlatform = std::getenv("QT_QPA_PLATFORM");
  const char* oldDisplay = std::getenv("DISPLAY");
  if (oldPlatform) platform = oldPlatform;
  if (oldDisplay) display = oldDisplay;
  auto set = [](const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  set("QT_QPA_PLATFORM", c.platform);
  set("DISPLAY", c.display);
  std::string problem;
  const bool available = keslow::displayAvailable(problem);
  set("QT_QPA_PLATFORM", oldPlatform ? platform.c_str() : nullptr);
  set("DISPLAY", oldDisplay ? display.c_str() : nullptr);

  EXPECT_EQ(available, c.available) << problem;
  if (!c.available) {
    EXPECT_NE(problem.find(c.fragment), std::string::npos) << problem;
    EXPECT_NE(problem.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayCheckTest,
    ::testing::Values(
        DisplayCase{"Offscreen", "offscreen", nullptr, true, ""},
        DisplayCase{"Minimal", "minimal", nullptr, true, ""},
        DisplayCase{"Unset", nullptr, nullptr, false, "DISPLAY is not set"},
        DisplayCase{"EmptyDisplay", nullptr, "", false, "DISPLAY is not set"},
        DisplayCase{"X11PlatformWithoutDisplay", "xcb", nullptr, false, "DISPLAY is not set"},
        // A display number far above any that is running: nothing answers there.
        DisplayCase{"NothingListening", nullptr, ":987", false, "':987' cannot be opened"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
