// Tobrisk as a user runs it: a name server on a free loopback port, tobrisk-app (or the
// module in wendrik-host) in its own process, driven with the control tool.  What arrives is
// checked pixel for pixel against the test pattern.
//
// Every wait is bounded and only checks that something happened, never how fast.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness/ChildProcess.h"
#include "harness/NameServer.h"
#include "harness/TempDir.h"
#include "harness/Tool.h"
#include "harness/Wait.h"
#include "testpattern/TestPattern.h"

namespace {

namespace fs = std::filesystem;
using namespace wendrik::harness;

// Which program hosts the component.
enum class Host { App, ModuleHost };

void PrintTo(Host host, std::ostream* os) {
  *os << (host == Host::App ? "tobrisk-app" : "tobrisk-module in wendrik-host");
}

class TobriskProcessTest : public ::testing::Test {
 protected:
  // Starts the component with the given settings and waits until it is in the name server.
  void startTobrisk(Host host, const std::vector<std::string>& settings) {
    std::vector<std::string> argv;
    if (host == Host::App) {
      argv = {TOBRISK_APP};
    } else {
      argv = {MODULE_HOST, "-o", std::string("manager.modules.load=") + TOBRISK_MODULE, "-o",
              "manager.components.create=Tobrisk"};
    }
    argv.insert(argv.end(), {"-o", m_names.option()});
    for (const auto& s : settings) argv.insert(argv.end(), {"-o", s});
    m_component = std::make_unique<ChildProcess>(argv, m_dir / "tobrisk.log");
    ASSERT_TRUE(m_component->waitLog("Tobrisk0 registered in the name server")) << componentLog();
  }

  std::string componentLog() const { return m_component->log(); }

  std::string ok(const std::vector<std::string>& args) { return m_tool.ok(args); }

  std::string state() { return m_tool.state("Tobrisk0"); }

  // One record of Tobrisk0:out as a picture (empty when the snapshot failed).
  cv::Mat snapshot() {
    const fs::path png = m_dir / "snapshot.png";
    fs::remove(png);
    const RunResult r = m_tool.run({"snapshot", "Tobrisk0:out", png.string()});
    if (r.status != 0) {
      ADD_FAILURE() << "snapshot failed:\n" << r.out << r.err;
      return cv::Mat();
    }
    return cv::imread(png.string(), cv::IMREAD_COLOR);
  }

  // The next snapshot of the given size is frame k of the test pattern, for the k that its
  // counter says.  Earlier snapshots of another size are skipped (a switch takes effect at
  // the component's next period).
  void expectPatternSnapshot(int width, int height) {
    cv::Mat picture;
    const bool sized = waitFor([&] {
      picture = snapshot();
      return picture.empty() || (picture.cols == width && picture.rows == height);
    });
    ASSERT_TRUE(sized) << "no snapshot of " << width << "x" << height;
    ASSERT_FALSE(picture.empty());
    uint32_t index = 0;
    ASSERT_TRUE(wendrik::testpattern::decodeCounter(picture.data, picture.cols, picture.rows,
                                                    picture.step[0], index));
    cv::Mat expected;
    wendrik::testpattern::render(expected, width, height, index);
    EXPECT_EQ(cv::norm(picture, expected, cv::NORM_INF), 0) << "frame " << index;
  }

  TempDir m_dir{"tobrisk-process"};
  NameServer m_names{m_dir};
  Tool m_tool{WENDRIK_TOOL, m_names.address(), m_dir};
  std::unique_ptr<ChildProcess> m_component;
};

class TobriskHosts : public TobriskProcessTest, public ::testing::WithParamInterface<Host> {};

// Run on the test pattern and switched to another one through the configuration, in the
// program and in the module host alike.  At 90 frames per second the 101 frames of one
// frame-rate measurement take more than a second, so the component's own rate lines appear.
TEST_P(TobriskHosts, PublishesThePatternAndSwitchesSourcesOnRequest) {
  startTobrisk(GetParam(),
               {"capture.device.0=pattern:320x240@90", "capture.device.1=pattern:160x120@30"});
  EXPECT_EQ(state(), "Inactive");
  ok({"activate", "Tobrisk0"});
  EXPECT_EQ(state(), "Active");
  expectPatternSnapshot(320, 240);

  const std::string hz = ok({"hz", "Tobrisk0:out", "--duration", "1"});
  std::smatch mean;
  ASSERT_TRUE(std::regex_search(hz, mean, std::regex(R"(mean ([0-9.]+) \[FPS\])"))) << hz;
  EXPECT_GT(std::stod(mean[1]), 0.0) << hz;

  ASSERT_TRUE(waitFor([&] {
    return std::regex_search(componentLog(), std::regex(R"((^|\n)[0-9.]+ \[FPS\]\n)"));
  })) << componentLog();

  ok({"config", "Tobrisk0", "set", "device_num", "1"});
  expectPatternSnapshot(160, 120);
  EXPECT_EQ(state(), "Active");
  EXPECT_EQ(componentLog().find("No Camera Device"), std::string::npos) << componentLog();
}

INSTANTIATE_TEST_SUITE_P(Hosts, TobriskHosts, ::testing::Values(Host::App, Host::ModuleHost),
                         [](const auto& p) {
                           return std::string(p.param == Host::App ? "TobriskApp"
                                                                   : "ModuleInWendrikHost");
                         });

// A recording that ends leaves the component in the Error state; reset, another source and
// activate bring the frames back, as the user documentation tells.
TEST_F(TobriskProcessTest, RecoversFromTheErrorStateWithResetAndAnotherSource) {
  const fs::path clip = m_dir / "clip.avi";
  {
    cv::VideoWriter writer(clip.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(160, 120));
    ASSERT_TRUE(writer.isOpened());
    cv::Mat frame;
    for (uint32_t k = 0; k < 5; ++k) {
      wendrik::testpattern::render(frame, 160, 120, k);
      writer.write(frame);
    }
  }
  startTobrisk(Host::App,
               {"capture.device.0=pattern:320x240@30", "capture.device.2=file:" + clip.string()});
  ok({"config", "Tobrisk0", "set", "device_num", "2"});
  ok({"activate", "Tobrisk0"});
  ASSERT_TRUE(waitFor([&] { return state() == "Error"; })) << componentLog();
  const std::string log = componentLog();
  EXPECT_NE(log.find("\nBad frame or no frame!!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("capture.device.2"), std::string::npos) << log;

  ok({"reset", "Tobrisk0"});
  EXPECT_EQ(state(), "Inactive");
  ok({"config", "Tobrisk0", "set", "device_num", "0"});
  ok({"activate", "Tobrisk0"});
  expectPatternSnapshot(320, 240);
  EXPECT_EQ(state(), "Active");
}

}  // namespace
