// Recorded footage as a camera's content: real files read through OpenCV, looping at
// their end, scaled to the camera's size, and a clear failure when they cannot be read.
#include "BusFixture.h"

#include "testpattern/TestPattern.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace FlyCapture2;
using flycapture_test::BusFixture;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory, named from the random seed and the test name. SetUp
// creates it and TearDown removes it.
class Footage : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    m_dir =
        fs::temp_directory_path() /
        ("flycapture-footage-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    // remove_all with an error_code does not throw, so a failed cleanup still lets
    // BusFixture::TearDown run.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
    BusFixture::TearDown();
  }

  // Writes pattern frames 100, 101, ... as a PNG sequence and returns its OpenCV name.
  std::string writeSequence(int frames, int width, int height) {
    for (int i = 0; i < frames; ++i) {
      cv::Mat bgr;
      wendrik::testpattern::render(bgr, width, height, static_cast<uint32_t>(100 + i));
      char name[32];
      // The two-digit names match the %02d pattern returned below, which OpenCV opens as an image
      // sequence.
      std::snprintf(name, sizeof name, "frame_%02d.png", i);
      EXPECT_TRUE(cv::imwrite((m_dir / name).string(), bgr));
    }
    return (m_dir / "frame_%02d.png").string();
  }

  fs::path m_dir;
};

// Three frames carry counters 100 to 102. Five retrievals give 100, 101, 102, 100, 101, which
// shows that playback wraps to the first frame.
TEST_F(Footage, PlaysInOrderAndStartsOverAtTheEnd) {
  const std::string sequence = writeSequence(3, 320, 240);
  configure(1, {{"flycapture.camera.0.size", "320x240"},
                {"flycapture.camera.0.content", "file:" + sequence}});
  Camera camera;
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  std::vector<uint32_t> counters;
  Image raw, bgr;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(camera.RetrieveBuffer(&raw), PGRERROR_OK) << "frame " << i;
    ASSERT_EQ(raw.Convert(PIXEL_FORMAT_BGR, &bgr), PGRERROR_OK);
    uint32_t counter = 0;
    ASSERT_TRUE(
        wendrik::testpattern::decodeCounter(bgr.GetData(), 320, 240, bgr.GetStride(), counter));
    counters.push_back(counter);
  }
  EXPECT_EQ(counters, (std::vector<uint32_t>{100, 101, 102, 100, 101}));

  CameraInfo info;
  ASSERT_EQ(camera.GetCameraInfo(&info), PGRERROR_OK);
  // For file content, the camera's sensorInfo mentions footage.
  EXPECT_NE(std::strstr(info.sensorInfo, "footage"), nullptr) << info.sensorInfo;
}

TEST_F(Footage, IsScaledToTheCamerasSizeAndDeliveredInItsFormat) {
  const std::string sequence = writeSequence(1, 640, 480);
  configure(1, {{"flycapture.camera.0.size", "320x240"},
                {"flycapture.camera.0.format", "raw8:gbrg"},
                {"flycapture.camera.0.content", "file:" + sequence}});
  Camera camera;
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  Image raw, rgb;
  ASSERT_EQ(camera.RetrieveBuffer(&raw), PGRERROR_OK);
  EXPECT_EQ(raw.GetPixelFormat(), PIXEL_FORMAT_RAW8);
  EXPECT_EQ(raw.GetCols(), 320u);
  EXPECT_EQ(raw.GetRows(), 240u);
  ASSERT_EQ(raw.Convert(PIXEL_FORMAT_RGB8, &rgb), PGRERROR_OK);
  // The red bar (sixth of eight) stays red through scaling, mosaic and demosaicing.
  const unsigned char* red = rgb.GetData() + 200 * rgb.GetStride() + (320 * 11 / 16) * 3;
  EXPECT_GT(red[0], 150);
  EXPECT_LT(red[1], 40);
  EXPECT_LT(red[2], 40);
}

TEST_F(Footage, AMissingFileFailsCaptureStartWithOneLineNamingIt) {
  const std::string missing = (m_dir / "absent.avi").string();
  configure(1, {{"flycapture.camera.0.content", "file:" + missing}});
  Camera camera;
  // Connect succeeds although the file is missing; the file is opened only at StartCapture.
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  ::testing::internal::CaptureStderr();
  Error error = camera.StartCapture();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, PGRERROR_FAILED);
  EXPECT_NE(std::string(error.GetDescription()).find(missing), std::string::npos)
      << error.GetDescription();
  // The stderr line quotes the setting as key='value', while the Error names the path.
  EXPECT_NE(err.find("flycapture.camera.0.content='file:" + missing + "'"), std::string::npos)
      << err;
  Image image;
  // The failed start leaves no capture running, and Disconnect still succeeds.
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_ISOCH_NOT_STARTED);
  EXPECT_EQ(camera.Disconnect(), PGRERROR_OK);
}

}  // namespace
