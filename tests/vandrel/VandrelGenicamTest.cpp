// Vandrel on the genicam bus (flycapture.bus=genicam), stepped by hand, against GigE
// Vision camera simulators that speak the real protocol on loopback.  Every published
// frame must be, byte for byte, what a bare Aravis client shows of one of the frames the
// simulator sends (SimulatorFrames.h).
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SimulatorTest.h"
#include "SimulatorFrames.h"
#include "VandrelFixture.h"

namespace {

using genicam_test::GigeSimulator;
using genicam_test::SimulatorFrames;

class VandrelGenicam : public vandrel_test::VandrelFixture {
 protected:
  void SetUp() override {
    const std::string missing = genicam_test::simulatorMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    VandrelFixture::SetUp();
    set("flycapture.bus", "genicam");
  }

  // Runs one period and checks what it published: one of the simulator's frames.
  void expectFrameOf(const SimulatorFrames& frames) {
    ec().tick();
    ASSERT_EQ(ec().state(), RTC::ACTIVE_STATE);
    ASSERT_TRUE(receive()) << "nothing published";
    ASSERT_EQ(m_received.pixels.length(),
              static_cast<CORBA::ULong>(frames.width() * frames.height() * 3));
    EXPECT_TRUE(frames.contains(m_received.pixels.get_buffer(), m_received.pixels.length()))
        << "the published frame is none of the simulator's frames";
  }
};

class EachPixelFormat : public VandrelGenicam, public ::testing::WithParamInterface<const char*> {};

TEST_P(EachPixelFormat, PublishesWhatABareClientShows) {
  auto sim = genicam_test::startSimulator("GV01");
  set("flycapture.genicam.GV01.pixel_format", GetParam());
  const SimulatorFrames frames(GetParam());
  start();
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    expectFrameOf(frames);
  }
}

INSTANTIATE_TEST_SUITE_P(Simulator, EachPixelFormat,
                         ::testing::Values("Mono8", "RGB8", "BayerRG8", "BayerGR8", "BayerGB8",
                                           "BayerBG8", "Mono16"),
                         [](const auto& testInfo) { return std::string(testInfo.param); });

TEST_F(VandrelGenicam, AFormatChangeTakesEffectAtTheNextActivation) {
  auto sim = genicam_test::startSimulator("GV01");
  set("flycapture.genicam.GV01.pixel_format", "Mono8");
  const SimulatorFrames mono("Mono8"), colour("BayerRG8");
  start();
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  expectFrameOf(mono);
  set("flycapture.genicam.GV01.pixel_format", "BayerRG8");
  expectFrameOf(mono);
  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  expectFrameOf(colour);
}

// 5 % of the stream's packets lost: most frames arrive incomplete.  The component stays
// Active, publishes only whole frames, and the bus says how many it skipped.
TEST_F(VandrelGenicam, PacketLossLeavesItActivePublishingOnlyCompleteFrames) {
  auto sim = genicam_test::startSimulator("GV01", "127.0.0.1", 50);
  set("flycapture.genicam.GV01.frame_rate", "100");
  const SimulatorFrames frames("Mono8");
  start();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE("period " + std::to_string(i));
    expectFrameOf(frames);
  }
  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      err.find("flycapture: camera GV01 (index 0): capture stopped after 30 complete frames; "),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("incomplete frames (lost packets) skipped"), std::string::npos) << err;
}

// The simulator killed mid-stream: the next retrieval fails within its time-out, the
// component goes to the Error state with one log line that names the camera; once the
// simulator is back, reset and activate resume.
TEST_F(VandrelGenicam, ACameraThatGoesAwayIsReportedAndResumesAfterResetOnceBack) {
  auto sim = genicam_test::startSimulator("GV01");
  set("flycapture.genicam.GV01.timeout_ms", "1500");
  const SimulatorFrames frames("Mono8");
  start();
  std::ostringstream log;
  RTC::LogStream::setDestinationStreamForTest(&log);
  m_comp->log().setLevel(RTC::RTL_WARN);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  expectFrameOf(frames);

  sim->kill();
  // Frames already on their way may still come; then the retrieval times out.
  for (int i = 0; i < 100 && ec().state() == RTC::ACTIVE_STATE; ++i) ec().tick();
  RTC::LogStream::setDestinationStreamForTest(nullptr);
  EXPECT_EQ(ec().state(), RTC::ERROR_STATE);
  std::vector<std::string> errors;
  std::istringstream lines(log.str());
  for (std::string line; std::getline(lines, line);)
    if (line.find(" ERROR ") != std::string::npos) errors.push_back(line);
  ASSERT_EQ(errors.size(), 1u) << log.str();
  EXPECT_NE(errors[0].find("RetrieveBuffer failed: Camera::RetrieveBuffer: camera GV01 (index 0)"),
            std::string::npos)
      << errors[0];

  ASSERT_TRUE(sim->restart()) << sim->output();
  ASSERT_EQ(ec().reset(), RTC::RTC_OK);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  while (receive()) {
  }
  expectFrameOf(frames);
}

// Two cameras: index counts them in serial-number order, whatever their addresses.
TEST_F(VandrelGenicam, IndexChoosesAmongTwoCamerasBySerialNumber) {
  if (!genicam_test::inPrivateNetwork())
    GTEST_SKIP() << "two simulators need the second loopback address of a private network";
  auto b = genicam_test::startSimulator("CAM-B", "127.0.0.1");
  auto a = genicam_test::startSimulator("CAM-A", "127.0.0.2");
  set("flycapture.genicam.CAM-A.pixel_format", "RGB8");
  set("flycapture.genicam.CAM-B.pixel_format", "Mono8");
  const SimulatorFrames colour("RGB8"), mono("Mono8");
  start("0");
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  expectFrameOf(colour);
  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);
  setIndex("1");
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  while (receive()) {
  }
  expectFrameOf(mono);
}

}  // namespace

int main(int argc, char** argv) {
  genicam_test::isolateNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vandrel_test::ManagerEnvironment);
  return RUN_ALL_TESTS();
}
