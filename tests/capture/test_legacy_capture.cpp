/*
 * Exercises the legacy C-style capture interface over sources picked by "capture.device.K"
 * settings: synthetic test patterns, recorded videos and image sequences, device nodes and
 * cameras. A setup run once for the whole suite records five pattern frames in a temporary folder,
 * as an MJPG clip, as colour PNGs and as grey PNGs, and adds one text file. Every test then opens
 * a source and pulls frames through cvCreateCameraCapture and cvQueryFrame. Lossless sources are
 * compared byte for byte with the renderer's output, and lossy ones by the counter drawn into each
 * frame. Settings are cleared before and after each test, and TearDown releases the fixture's
 * capture, so no test sees another test's source.
 */
#include "cvcompat/LegacyCapture.h"
#include "settings/ProcessSettings.h"
#include "testpattern/TestPattern.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cc = wendrik::cvcompat;
namespace fs = std::filesystem;
using wendrik::platform::clearSettings;
using wendrik::platform::setSetting;

namespace {

// An odd width makes rows of 966 bytes, padded to 968 in the frames handed out.
constexpr int kWidth = 322;
constexpr int kHeight = 240;
// Frames written to each recording; the replay tests expect exactly this many before a sequence
// ends or a looped clip wraps.
constexpr int kRecordedFrames = 5;

// Renders into a new Mat on each call, so every truth image has its own buffer, with no padding in
// its rows.
cv::Mat pattern(int width, int height, uint32_t index) {
  cv::Mat m;
  wendrik::testpattern::render(m, width, height, index);
  return m;
}

// The frame as a Mat over its own bytes, top row first whatever its origin.
cv::Mat topFirst(const IplImage* frame) {
  // cvarrToMat wraps the IplImage's bytes and uses its widthStep as the row stride; clone gives
  // the caller its own copy instead of a view into the frame.
  cv::Mat view = cv::cvarrToMat(frame);
  if (frame->origin == IPL_ORIGIN_TL) return view.clone();
  cv::Mat flipped;
  // Flip code 0 reverses the row order, which turns bottom-origin storage into the top-first
  // layout that decodeCounter reads.
  cv::flip(view, flipped, 0);
  return flipped;
}

// The counter drawn in the frame; -1 when it cannot be read, -2 when there is no frame.
int64_t counterOf(const IplImage* frame) {
  // Two different negatives, so a failed EXPECT_EQ against an index shows whether the frame was
  // missing or its code could not be read; int64_t keeps both apart from every uint32_t counter.
  if (frame == nullptr) return -2;
  const cv::Mat m = topFirst(frame);
  uint32_t index = 0;
  // step[0] passes the real row stride, so frames with padded rows (968 bytes per row for width
  // 322) decode correctly.
  if (!wendrik::testpattern::decodeCounter(m.data, m.cols, m.rows, m.step[0], index)) return -1;
  return index;
}

// The header is what a consumer of the old interface relies on: 8-bit BGR and OpenCV's
// 4-byte row alignment.
void expectImageHeader(const IplImage* frame, int width, int height) {
  // The message carries the capture's last error, so a null frame explains why it is null.
  ASSERT_NE(frame, nullptr) << cc::lastCaptureError();
  EXPECT_EQ(frame->nSize, static_cast<int>(sizeof(IplImage)));
  EXPECT_EQ(frame->width, width);
  EXPECT_EQ(frame->height, height);
  EXPECT_EQ(frame->nChannels, 3);
  EXPECT_EQ(frame->depth, IPL_DEPTH_8U);
  // Rows are rounded up to a multiple of 4 bytes: width 322 gives 966, and (966 + 3) / 4 * 4 =
  // 968; width 640 gives 1920, which stays 1920.
  EXPECT_EQ(frame->widthStep, (width * 3 + 3) / 4 * 4);
  // imageSize counts the padding as well: 968 * 240 = 232320 bytes at the test size.
  EXPECT_EQ(frame->imageSize, frame->widthStep * height);
  EXPECT_EQ(frame->roi, nullptr);
  EXPECT_NE(frame->imageData, nullptr);
}

class LegacyCapture : public ::testing::Test {
 protected:
  // One set of recordings for the whole suite: writing the video is the slow part.
  static void SetUpTestSuite() {
    // mkdtemp replaces the trailing XXXXXX in place, so after the call templ holds the new
    // folder's unique name.
    char templ[] = "/tmp/wendrik-capture-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    // MJPG is lossy, so tests that replay the clip check the decoded counter and PSNR instead of
    // exact bytes.
    cv::VideoWriter writer((dir_ / "clip.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           30, cv::Size(kWidth, kHeight));
    ASSERT_TRUE(writer.isOpened());
    fs::create_directory(dir_ / "seq");
    fs::create_directory(dir_ / "grey");
    // Frame k goes into the clip, into seq/img_000k.png and into grey/img_000k.png; these names
    // match the printf-style "img_%04d.png" that the tests give as file sources.
    for (uint32_t k = 0; k < kRecordedFrames; ++k) {
      const cv::Mat m = pattern(kWidth, kHeight, k);
      writer.write(m);
      ASSERT_TRUE(cv::imwrite(cv::format("%s/seq/img_%04u.png", dir_.c_str(), k), m));
      cv::Mat grey;
      // The grey copies give a one-channel source, used to check that such frames are still handed
      // out as 3-channel BGR.
      cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY);
      ASSERT_TRUE(cv::imwrite(cv::format("%s/grey/img_%04u.png", dir_.c_str(), k), grey));
    }
    // release finalises the AVI file before any test opens it.
    writer.release();
    // A file that is neither a video nor an image, used for the "cannot decode" error case.
    std::ofstream(dir_ / "notes.txt") << "not a video\n";
  }
  // Deletes the folder and every recording in it once, after the last test of the suite.
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Settings are global state; clearing them here and in TearDown stops one test's sources from
  // leaking into the next.
  void SetUp() override { clearSettings(); }
  void TearDown() override {
    cc::cvReleaseCapture(&capture_);
    clearSettings();
  }

  // Releasing first lets a test reopen the same device with new settings without leaving the
  // earlier capture open; the null-release test shows this is harmless when there is nothing to
  // release.
  cc::CvCapture* open(int device) {
    cc::cvReleaseCapture(&capture_);
    capture_ = cc::cvCreateCameraCapture(device);
    return capture_;
  }

  static std::string path(const std::string& name) { return (dir_ / name).string(); }

  // Static, so the folder named in SetUpTestSuite is shared by every test in the suite.
  static fs::path dir_;
  cc::CvCapture* capture_ = nullptr;
};

fs::path LegacyCapture::dir_;

TEST_F(LegacyCapture, PatternFramesCountFromZeroInPaddedRows) {
  // The source text follows pattern[:WxH[@FPS]], as the malformed-source error spells out; 322x240
  // gives the padded rows tested here.
  setSetting("capture.device.2", "pattern:322x240@0");
  ASSERT_NE(open(2), nullptr) << cc::lastCaptureError();
  for (uint32_t k = 0; k < 3; ++k) {
    const IplImage* frame = cc::cvQueryFrame(capture_);
    expectImageHeader(frame, kWidth, kHeight);
    EXPECT_EQ(frame->origin, IPL_ORIGIN_TL);
    // A NORM_INF of 0 means every byte matches the renderer's frame k; cvarrToMat honours
    // widthStep, so the padding bytes are not part of the comparison.
    EXPECT_EQ(cv::norm(cv::cvarrToMat(frame), pattern(kWidth, kHeight, k), cv::NORM_INF), 0)
        << "frame " << k;
  }
}

TEST_F(LegacyCapture, PatternDefaultsAndPacing) {
  // A bare "pattern" takes the default size, which the header check below requires to be 640x480.
  setSetting("capture.device.0", "pattern");
  ASSERT_NE(open(0), nullptr) << cc::lastCaptureError();
  const IplImage* frame = cc::cvQueryFrame(capture_);
  expectImageHeader(frame, 640, 480);
  EXPECT_EQ(counterOf(frame), 0);

  // A paced source still delivers every frame in order.
  setSetting("capture.device.0", "pattern:160x120@1000");
  // Reopening replaces the fixture's capture, so the count starts again at 0.
  ASSERT_NE(open(0), nullptr) << cc::lastCaptureError();
  for (int64_t k = 0; k < 3; ++k) {
    frame = cc::cvQueryFrame(capture_);
    expectImageHeader(frame, 160, 120);
    EXPECT_EQ(counterOf(frame), k);
  }
}

TEST_F(LegacyCapture, SettingsAreReadAtEachOpen) {
  setSetting("capture.device.1", "pattern:320x240@0");
  // Opened directly rather than through open(), so the open(1) below does not release it; it is
  // released by hand at the end.
  cc::CvCapture* first = cc::cvCreateCameraCapture(1);
  ASSERT_NE(first, nullptr) << cc::lastCaptureError();
  setSetting("capture.device.1", "pattern:160x120@0");
  ASSERT_NE(open(1), nullptr) << cc::lastCaptureError();

  expectImageHeader(cc::cvQueryFrame(capture_), 160, 120);
  // The capture opened earlier keeps its own source and its own count.
  const IplImage* frame = cc::cvQueryFrame(first);
  expectImageHeader(frame, 320, 240);
  // Counter 0 shows that each capture keeps its own frame count, independent of the other capture
  // that has already delivered a frame.
  EXPECT_EQ(counterOf(frame), 0);
  cc::cvReleaseCapture(&first);
}

TEST_F(LegacyCapture, ImageSequenceReplaysExactlyThenEnds) {
  // The PNG sequence is lossless, so each replayed frame must equal the rendered one exactly.
  setSetting("capture.device.4", "file:" + path("seq/img_%04d.png"));
  ASSERT_NE(open(4), nullptr) << cc::lastCaptureError();
  for (uint32_t k = 0; k < kRecordedFrames; ++k) {
    const IplImage* frame = cc::cvQueryFrame(capture_);
    expectImageHeader(frame, kWidth, kHeight);
    EXPECT_EQ(cv::norm(cv::cvarrToMat(frame), pattern(kWidth, kHeight, k), cv::NORM_INF), 0)
        << "frame " << k;
  }
  // Like a camera that stops delivering: null from now on, with the reason.
  EXPECT_EQ(cc::cvQueryFrame(capture_), nullptr);
  // The error names the setting key and the path that ran out.
  EXPECT_NE(cc::lastCaptureError().find("capture.device.4: file '" + path("seq/img_%04d.png") +
                                        "' has no more frames"),
            std::string::npos)
      << cc::lastCaptureError();
  // The error also names the setting that would make the source loop.
  EXPECT_NE(cc::lastCaptureError().find("capture.device.4.loop=true"), std::string::npos);
  // Once ended, the source stays ended: later queries also return null.
  EXPECT_EQ(cc::cvQueryFrame(capture_), nullptr);
}

TEST_F(LegacyCapture, VideoReplaysInOrderAndWrapsWhenLooped) {
  setSetting("capture.device.5", "file:" + path("clip.avi"));
  // loop=true makes the clip wrap after its last frame.
  setSetting("capture.device.5.loop", "true");
  setSetting("capture.device.5.rate", "1000");
  ASSERT_NE(open(5), nullptr) << cc::lastCaptureError();
  // 2 * 5 + 1 = 11 queries cover two full passes and the start of a third; query k expects frame k
  // % 5, so query 10 gets frame 0.
  for (int k = 0; k < 2 * kRecordedFrames + 1; ++k) {
    const IplImage* frame = cc::cvQueryFrame(capture_);
    expectImageHeader(frame, kWidth, kHeight);
    const uint32_t expected = static_cast<uint32_t>(k % kRecordedFrames);
    EXPECT_EQ(counterOf(frame), expected) << "query " << k;
    // MJPG is lossy: the picture is close, not equal.
    EXPECT_GT(cv::PSNR(cv::cvarrToMat(frame), pattern(kWidth, kHeight, expected)), 25.0);
  }

  // With loop switched off and the capture reopened, the same clip delivers its five frames and
  // then ends.
  setSetting("capture.device.5.loop", "false");
  ASSERT_NE(open(5), nullptr) << cc::lastCaptureError();
  for (int k = 0; k < kRecordedFrames; ++k) {
    // ASSERT stops at the first wrong frame, because every later check would fail after it.
    ASSERT_EQ(counterOf(cc::cvQueryFrame(capture_)), k);
  }
  EXPECT_EQ(cc::cvQueryFrame(capture_), nullptr);
  EXPECT_NE(cc::lastCaptureError().find("has no more frames"), std::string::npos);
}

TEST_F(LegacyCapture, LoopedSingleImageRepeatsAsAStill) {
  // A path without %d names one image; with loop set to "on", each query returns the same picture,
  // always counter 2.
  setSetting("capture.device.5", "file:" + path("seq/img_0002.png"));
  setSetting("capture.device.5.loop", "on");
  ASSERT_NE(open(5), nullptr) << cc::lastCaptureError();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(counterOf(cc::cvQueryFrame(capture_)), 2) << cc::lastCaptureError();
  }
}

TEST_F(LegacyCapture, GreyRecordingsAreHandedOutAsBgr) {
  setSetting("capture.device.6", "file:" + path("grey/img_%04d.png"));
  ASSERT_NE(open(6), nullptr) << cc::lastCaptureError();
  const IplImage* frame = cc::cvQueryFrame(capture_);
  expectImageHeader(frame, kWidth, kHeight);
  std::vector<cv::Mat> planes;
  cv::split(cv::cvarrToMat(frame), planes);
  // Zero difference between the planes shows each grey value was copied into B, G and R alike.
  EXPECT_EQ(cv::norm(planes[0], planes[1], cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(planes[0], planes[2], cv::NORM_INF), 0);
  // The code cells are black or white, so the counter still reads after conversion to grey.
  EXPECT_EQ(counterOf(frame), 0);
}

TEST_F(LegacyCapture, BottomOriginStoresRowsReversed) {
  // A generated source and a file source must both honour the origin setting.
  for (const std::string& source :
       std::vector<std::string>{"pattern:322x240@0", "file:" + path("seq/img_%04d.png")}) {
    SCOPED_TRACE(source);
    setSetting("capture.device.3", source);
    setSetting("capture.device.3.origin", "bottom");
    ASSERT_NE(open(3), nullptr) << cc::lastCaptureError();
    for (uint32_t k = 0; k < 2; ++k) {
      const IplImage* frame = cc::cvQueryFrame(capture_);
      expectImageHeader(frame, kWidth, kHeight);
      EXPECT_EQ(frame->origin, IPL_ORIGIN_BL);
      const cv::Mat stored = cv::cvarrToMat(frame);
      const cv::Mat truth = pattern(kWidth, kHeight, k);
      // Spot rows at the top, the middle and the bottom: stored row y must hold truth row 239 - y,
      // so stored row 0 holds truth row 239.
      for (int y : {0, 1, kHeight / 2, kHeight - 1}) {
        EXPECT_EQ(cv::norm(stored.row(y), truth.row(kHeight - 1 - y), cv::NORM_INF), 0)
            << "stored row " << y;
      }
    }
  }
}

// What the camera-device source does with each frame: a new top-first image by cvFlip or
// cvCopy, then the first width*height*3 bytes.  OpenCV's own C functions must accept the
// headers handed out, padded rows and bottom origin included.
TEST_F(LegacyCapture, FramesWorkWithOpenCvImageFunctions) {
  // Both origins, so both the cvFlip branch and the cvCopy branch below run.
  for (const char* origin : {"top", "bottom"}) {
    SCOPED_TRACE(origin);
    setSetting("capture.device.8", "pattern:322x240@0");
    setSetting("capture.device.8.origin", origin);
    ASSERT_NE(open(8), nullptr) << cc::lastCaptureError();
    for (uint32_t k = 0; k < 2; ++k) {
      IplImage* frame = cc::cvQueryFrame(capture_);
      ASSERT_NE(frame, nullptr) << cc::lastCaptureError();
      // A separate image of the frame's size, with its own 4-byte-aligned rows.
      IplImage* image = cvCreateImage(cvGetSize(frame), IPL_DEPTH_8U, 3);
      // A non-zero origin means bottom-left: flipping around the x axis yields top-first rows; a
      // top-origin frame is copied unchanged.
      if (frame->origin != 0) {
        cvFlip(frame, image, 0);
      } else {
        cvCopy(frame, image, nullptr);
      }
      uint32_t read = 0;
      // Decodes using the new image's own widthStep as the row stride.
      EXPECT_TRUE(wendrik::testpattern::decodeCounter(
          reinterpret_cast<const uint8_t*>(image->imageData), image->width, image->height,
          static_cast<size_t>(image->widthStep), read));
      EXPECT_EQ(read, k);
      // Exact equality shows that cvFlip and cvCopy read the padded, possibly bottom-origin frame
      // correctly.
      EXPECT_EQ(cv::norm(cv::cvarrToMat(image), pattern(kWidth, kHeight, k), cv::NORM_INF), 0);
      cvReleaseImage(&image);
    }
  }
}

// Each case sets its settings from scratch and expects open(3) to fail with a one-line error that
// contains every listed piece.
TEST_F(LegacyCapture, BadSourcesFailWithOneClearLine) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> expected;  // parts of the error line
  };
  // A source that works, so the cases that use it fail only because of the extra setting beside
  // it.
  const std::string seq = path("seq/img_%04d.png");
  const std::vector<Case> cases = {
      {{{"capture.device.3", "patern:640x480"}},
       {"capture.device.3: malformed source 'patern:640x480' (expected pattern[:WxH[@FPS]], "
        "file:PATH, device:PATH or camera:K)"}},
      {{{"capture.device.3", "pattern:"}}, {"malformed source 'pattern:'"}},
      {{{"capture.device.3", "pattern:0x0"}}, {"capture.device.3: malformed pattern size '0x0'"}},
      {{{"capture.device.3", "pattern:99999x1"}}, {"malformed pattern size '99999x1'"}},
      {{{"capture.device.3", "pattern:640x480x3"}}, {"malformed pattern size '640x480x3'"}},
      {{{"capture.device.3", "pattern:640x480@fast"}}, {"malformed frame rate 'fast'"}},
      {{{"capture.device.3", "pattern:640x480@-5"}}, {"malformed frame rate '-5'"}},
      {{{"capture.device.3", "pattern:640x480@1e9"}}, {"malformed frame rate '1e9'"}},
      {{{"capture.device.3", "camera:abc"}}, {"malformed source 'camera:abc'"}},
      {{{"capture.device.3", "file:"}}, {"malformed source 'file:'"}},
      {{{"capture.device.3", "file:" + seq}, {"capture.device.3.loop", "maybe"}},
       {"capture.device.3.loop: malformed value 'maybe' (expected true or false)"}},
      {{{"capture.device.3", "file:" + seq}, {"capture.device.3.rate", "-1"}},
       {"capture.device.3.rate: malformed value '-1'"}},
      {{{"capture.device.3", "pattern"}, {"capture.device.3.origin", "sideways"}},
       {"capture.device.3.origin: malformed value 'sideways' (expected top or bottom)"}},
      {{{"capture.device.3", "pattern"}, {"capture.device.3.loop", "true"}},
       {"capture.device.3.loop: applies only to file sources"}},
      {{{"capture.device.3.rate", "10"}},
       {"capture.device.3.rate: applies only to file sources, not to camera 3"}},
      {{{"capture.device.3", "pattern"}, {"capture.device.3.lop", "true"}},
       {"capture.device.3.lop: unknown setting"}},
      {{{"capture.device.3", "file:/nonexistent/clip.avi"}},
       {"capture.device.3: cannot open file '/nonexistent/clip.avi': No such file or directory"}},
      {{{"capture.device.3", "file:/nonexistent/img_%04d.png"}}, {"folder '/nonexistent'"}},
      {{{"capture.device.3", "file:" + dir_.string()}}, {"it is a folder"}},
      {{{"capture.device.3", "file:" + path("notes.txt")}},
       {"notes.txt': not a video or image that OpenCV can decode"}},
      {{{"capture.device.3", "file:" + path("seq/none_%04d.png")}},
       {"no readable image matches the pattern"}},
      {{{"capture.device.3", "device:/nonexistent/video9"}},
       {"capture.device.3: cannot open device '/nonexistent/video9': No such file or directory"}},
      {{{"capture.device.3", "device:/dev/null"}},
       {"cannot open device '/dev/null'", "not a video capture device"}},
      {{{"capture.device.3", "camera:9"}}, {"cannot open camera 9 (/dev/video9)"}},
  };
  for (const Case& c : cases) {
    // Clearing first stops keys from an earlier case, such as a loop setting, from reaching this
    // one.
    clearSettings();
    std::string shown;
    for (const auto& [key, value] : c.settings) {
      setSetting(key, value);
      // Builds the key=value list shown by SCOPED_TRACE, so a failure names its case.
      shown += key + "=" + value + " ";
    }
    SCOPED_TRACE(shown);
    // Every case must fail to open; open() also releases whatever the fixture held before.
    EXPECT_EQ(open(3), nullptr);
    const std::string& error = cc::lastCaptureError();
    for (const std::string& part : c.expected) {
      EXPECT_NE(error.find(part), std::string::npos) << error;
    }
    // The whole reason must fit on one line: no newline anywhere.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST_F(LegacyCapture, MissingCameraNamesTheDevice) {
  struct stat info {};
  // On a machine with this device node, opening could succeed, so the test is skipped there.
  if (stat("/dev/video7", &info) == 0) GTEST_SKIP() << "this machine has a /dev/video7";
  EXPECT_EQ(open(7), nullptr);
  const std::string& error = cc::lastCaptureError();
  EXPECT_NE(error.find("capture.device.7: cannot open camera 7 (/dev/video7)"), std::string::npos)
      << error;
  // The error suggests a pattern source to use in place of the missing camera.
  EXPECT_NE(error.find("capture.device.7=pattern"), std::string::npos) << error;
}

TEST_F(LegacyCapture, ReleaseAndNullCapturesAreHarmless) {
  setSetting("capture.device.0", "pattern:160x120@0");
  cc::CvCapture* capture = cc::cvCreateCameraCapture(0);
  ASSERT_NE(capture, nullptr) << cc::lastCaptureError();
  ASSERT_NE(cc::cvQueryFrame(capture), nullptr);
  cc::cvReleaseCapture(&capture);
  // Release sets the caller's pointer to null, so the second release below receives a null
  // capture.
  EXPECT_EQ(capture, nullptr);
  cc::cvReleaseCapture(&capture);  // already released
  // Also accepted: a null in place of the pointer to the capture pointer.
  cc::cvReleaseCapture(nullptr);

  // Querying without a capture returns null and records "no capture" as the last error.
  EXPECT_EQ(cc::cvQueryFrame(nullptr), nullptr);
  EXPECT_NE(cc::lastCaptureError().find("no capture"), std::string::npos);
}

}  // namespace
