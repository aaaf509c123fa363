#include "testpattern/TestPattern.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <thread>
#include <vector>

namespace tp = wendrik::testpattern;

namespace {

cv::Mat frame(int width, int height, uint32_t index) {
  cv::Mat m;
  tp::render(m, width, height, index);
  return m;
}

bool decode(const cv::Mat& m, uint32_t& index) {
  return tp::decodeCounter(m.data, m.cols, m.rows, m.step[0], index);
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

TEST(TestPattern, IsAPureFunctionOfSizeAndIndex) {
  const cv::Mat a = frame(640, 480, 7);
  ASSERT_EQ(a.type(), CV_8UC3);
  ASSERT_EQ(a.size(), cv::Size(640, 480));
  EXPECT_TRUE(sameBytes(a, frame(640, 480, 7)));
  EXPECT_FALSE(sameBytes(a, frame(640, 480, 8)));

  // The marker moves: the lower part of the picture, away from the counter, changes too.
  const cv::Rect bottom(0, 400, 640, 80);
  EXPECT_FALSE(sameBytes(a(bottom), frame(640, 480, 8)(bottom)));

  // Drawing into an existing image of the right size keeps its buffer and row stride (the
  // capture layer renders straight into its padded frames) and gives the same pixels.
  cv::Mat storage(480, 640 * 3 + 12, CV_8UC1, cv::Scalar(77));
  cv::Mat padded = storage.colRange(0, 640 * 3).reshape(3);
  const uchar* buffer = padded.data;
  tp::render(padded, 640, 480, 7);
  EXPECT_EQ(padded.data, buffer);
  EXPECT_EQ(padded.step[0], static_cast<size_t>(640 * 3 + 12));
  EXPECT_TRUE(sameBytes(padded, a));
}

// The picture's background is kept between frames: switching sizes, or drawing
// over what another frame left, must not show through.
TEST(TestPattern, AKeptBackgroundGivesTheSameBytesAsAFreshOne) {
  cv::Mat fresh640, fresh320;
  std::thread([&] {
    fresh640 = frame(640, 480, 3);
    fresh320 = frame(320, 240, 3);
  }).join();
  cv::Mat reused;
  tp::render(reused, 640, 480, 123456789);
  tp::render(reused, 320, 240, 99);
  tp::render(reused, 640, 480, 1);
  tp::render(reused, 640, 480, 3);
  EXPECT_TRUE(sameBytes(reused, fresh640));
  tp::render(reused, 320, 240, 3);
  EXPECT_TRUE(sameBytes(reused, fresh320));
}

TEST(TestPattern, CounterRoundTripsAtEverySize) {
  const std::vector<cv::Size> sizes = {{640, 480}, {320, 240},  {1920, 1080}, {322, 240},
                                       {97, 49},   {3840, 2160}, {480, 640}};
  const std::vector<uint32_t> indices = {0, 1, 2, 255, 123456, 0x80000000u, 0xFFFFFFFFu};
  for (const cv::Size& size : sizes) {
    for (uint32_t index : indices) {
      SCOPED_TRACE(::testing::Message() << size << " frame " << index);
      const cv::Mat m = frame(size.width, size.height, index);
      uint32_t read = 0;
      ASSERT_TRUE(decode(m, read));
      EXPECT_EQ(read, index);

      // The same picture in a buffer whose rows carry extra bytes.
      const size_t stride = m.step[0] + 13;
      std::vector<uint8_t> padded(stride * static_cast<size_t>(m.rows), 0);
      for (int y = 0; y < m.rows; ++y) {
        std::copy(m.ptr(y), m.ptr(y) + m.step[0], padded.data() + stride * y);
      }
      read = 0;
      ASSERT_TRUE(tp::decodeCounter(padded.data(), m.cols, m.rows, stride, read));
      EXPECT_EQ(read, index);
    }
  }
}

TEST(TestPattern, CounterSurvivesJpegCompression) {
  for (uint32_t index : {0u, 41u, 99999u}) {
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", frame(320, 240, index), jpeg, {cv::IMWRITE_JPEG_QUALITY, 40}));
    const cv::Mat back = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    uint32_t read = 0;
    ASSERT_TRUE(decode(back, read)) << "frame " << index;
    EXPECT_EQ(read, index);
  }
}

TEST(TestPattern, UnreadableCodesAreRejected) {
  uint32_t read = 0;
  // Too small for the code, but still rendered at the requested size.
  const cv::Mat tiny = frame(64, 48, 5);
  EXPECT_EQ(tiny.size(), cv::Size(64, 48));
  EXPECT_FALSE(decode(tiny, read));

  // Pictures that are not the pattern, including all-dark and all-bright ones.
  EXPECT_FALSE(decode(cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)), read));
  EXPECT_FALSE(decode(cv::Mat(480, 640, CV_8UC3, cv::Scalar(255, 255, 255)), read));
  EXPECT_FALSE(decode(cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128)), read));

  // One flipped cell is caught by the check.
  cv::Mat damaged = frame(640, 480, 1000);
  const int cell = tp::codeCellSize(640, 480);
  cv::Mat firstCell = damaged(cv::Rect(cell, cell, cell, cell));
  cv::bitwise_not(firstCell, firstCell);
  EXPECT_FALSE(decode(damaged, read));

  // Bad buffer descriptions.
  const cv::Mat good = frame(640, 480, 3);
  EXPECT_FALSE(tp::decodeCounter(nullptr, 640, 480, good.step[0], read));
  EXPECT_FALSE(tp::decodeCounter(good.data, 640, 480, 640 * 3 - 1, read));
  EXPECT_FALSE(tp::decodeCounter(good.data, 0, 480, good.step[0], read));
}

TEST(TestPattern, BarsHaveTheirColoursAtTheirColumns) {
  // 75% bars, left to right, in BGR.
  const cv::Vec3b expected[8] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                 {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {0, 0, 0}};
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(322, 240), cv::Size(1920, 1080)}) {
    const cv::Mat m = frame(size.width, size.height, 12345);
    const int y = size.height / 2;
    for (int bar = 0; bar < 8; ++bar) {
      const int first = bar * size.width / 8;
      const int last = (bar + 1) * size.width / 8 - 1;
      for (int x : {first, (first + last) / 2, last}) {
        EXPECT_EQ(m.at<cv::Vec3b>(y, x), expected[bar])
            << size << " bar " << bar << " column " << x;
      }
    }
  }
}
