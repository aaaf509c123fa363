// Vandrel as a user runs it: vandrel-app (and vandrel-module in wendrik-host) on the
// emulated camera bus (flycapture.bus=emulated), registered in a name server of the test's own on a free loopback
// port, driven by the control tool.  Snapshots taken by the tool must show the chosen
// camera's test pattern in the right colours.
//
// Every wait is bounded and only checks that something happened; nothing here asserts
// how fast it happened.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "harness/ChildProcess.h"
#include "harness/NameServer.h"
#include "harness/TempDir.h"
#include "harness/Tool.h"
#include "testpattern/TestPattern.h"

namespace {

using namespace wendrik::harness;

// A name server on a free loopback port and a scratch folder, for one test.
class VandrelProcesses : public ::testing::Test {
 protected:
  // Runs the tool against the test's name server; fails the test unless it succeeds.
  std::string ok(std::initializer_list<std::string> args) { return m_tool.ok(args); }

  // Starts a program that creates Vandrel0 and waits until it is registered.
  ChildProcess& startComponent(std::vector<std::string> argv) {
    argv.push_back("-o");
    argv.push_back(m_names.option());
    const std::string log = m_dir / ("component-" + std::to_string(m_components.size()) + ".log");
    m_components.emplace_back(new ChildProcess(argv, log));
    ChildProcess& p = *m_components.back();
    EXPECT_TRUE(p.waitLog("Vandrel0 registered in the name server")) << p.log();
    return p;
  }

  // What the tool's snapshot of Vandrel0's output shows, read back as BGR.
  cv::Mat snapshot(int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string file = m_dir / ("snapshot-" + std::to_string(++m_snapshots) + ".png");
    const std::string out = ok({"snapshot", "Vandrel0:outputImage", file, "--size", size});
    EXPECT_EQ(out, file + " " + size + "\n");
    return cv::imread(file, cv::IMREAD_COLOR);
  }

  TempDir m_dir{"vandrel-processes"};
  NameServer m_names{m_dir};
  Tool m_tool{WENDRIK_TOOL, m_names.address(), m_dir};
  std::vector<std::unique_ptr<ChildProcess>> m_components;
  int m_snapshots = 0;
};

// Checks that a snapshot is a frame of the test pattern as a camera of this format shows
// it after conversion: RGB exactly, mono as the pattern's grey level in all three
// channels, a colour mosaic close to the pattern once demosaiced.
void expectPattern(const cv::Mat& shot, int width, int height, const std::string& format) {
  ASSERT_FALSE(shot.empty()) << "no readable snapshot";
  ASSERT_EQ(shot.cols, width);
  ASSERT_EQ(shot.rows, height);
  uint32_t index = 0;
  ASSERT_TRUE(wendrik::testpattern::decodeCounter(shot.data, width, height, shot.step, index))
      << "no frame counter in the " << format << " snapshot";
  cv::Mat expected;
  wendrik::testpattern::render(expected, width, height, index);

  // The sixth bar is red, the seventh blue: blue, green and red in their places.
  const cv::Vec3b red = shot.at<cv::Vec3b>(height / 2, width * 11 / 16);
  const cv::Vec3b blue = shot.at<cv::Vec3b>(height / 2, width * 13 / 16);
  if (format == "mono8") {
    EXPECT_TRUE(red[0] == red[1] && red[1] == red[2]) << red;
    cv::Mat grey;
    cv::cvtColor(expected, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
  } else {
    EXPECT_TRUE(red[2] > 150 && red[1] < 40 && red[0] < 40) << "red bar shows " << red;
    EXPECT_TRUE(blue[0] > 150 && blue[1] < 40 && blue[2] < 40) << "blue bar shows " << blue;
  }

  cv::Mat difference;
  cv::absdiff(shot, expected, difference);
  if (format.rfind("raw8", 0) == 0) {
    // Demosaicing blurs the edges of the bars and of the code; the flat areas are exact.
    const cv::Scalar mean = cv::mean(difference);
    for (int c = 0; c < 3; ++c) EXPECT_LT(mean[c], 8.0) << "channel " << c;
  } else {
    double largest = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    EXPECT_EQ(largest, 0.0) << "the " << format << " snapshot differs from frame " << index;
  }
}

TEST_F(VandrelProcesses, AppPublishesTheChosenCameraAndSwitchesOnReactivation) {
  ChildProcess& app = startComponent(
      {VANDREL_APP, "-o", "flycapture.bus=emulated", "-o", "flycapture.cameras=3", "-o", "flycapture.camera.0.format=rgb8", "-o",
       "flycapture.camera.0.rate=30", "-o", "flycapture.camera.1.format=raw8:rggb", "-o",
       "flycapture.camera.1.size=320x240", "-o", "flycapture.camera.1.rate=30", "-o",
       "flycapture.camera.2.format=mono8", "-o", "flycapture.camera.2.size=322x240", "-o",
       "flycapture.camera.2.rate=30"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(640, 480), 640, 480, "rgb8");

  // A new index waits for the next activation.
  ok({"config", "Vandrel0", "set", "index", "1"});
  expectPattern(snapshot(640, 480), 640, 480, "rgb8");
  ok({"deactivate", "Vandrel0"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(320, 240), 320, 240, "raw8:rggb");

  ok({"config", "Vandrel0", "set", "index", "2"});
  ok({"deactivate", "Vandrel0"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(322, 240), 322, 240, "mono8");

  // No camera at that position: the activation is refused and the component is in Error;
  // a reset and a valid index bring it back.
  ok({"config", "Vandrel0", "set", "index", "3"});
  ok({"deactivate", "Vandrel0"});
  const RunResult refused = m_tool.run({"activate", "Vandrel0"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_EQ(ok({"state", "Vandrel0"}), "Error\n");
  ok({"reset", "Vandrel0"});
  ok({"config", "Vandrel0", "set", "index", "0"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(640, 480), 640, 480, "rgb8");

  EXPECT_EQ(app.terminate(), 0) << app.log();
}

TEST_F(VandrelProcesses, ModuleInTheHostBehavesTheSame) {
  ChildProcess& host =
      startComponent({MODULE_HOST, "-o", "manager.modules.load=" VANDREL_MODULE, "-o",
                      "manager.components.create=Vandrel", "-o", "flycapture.bus=emulated", "-o",
                      "flycapture.cameras=2", "-o",
                      "flycapture.camera.0.format=raw8:bggr", "-o",
                      "flycapture.camera.1.format=rgb8", "-o", "flycapture.camera.1.size=322x240"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(640, 480), 640, 480, "raw8:bggr");
  ok({"config", "Vandrel0", "set", "index", "1"});
  ok({"deactivate", "Vandrel0"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(322, 240), 322, 240, "rgb8");
  EXPECT_EQ(host.terminate(), 0) << host.log();
}

}  // namespace
