#include "testpattern/TestPattern.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace wendrik::testpattern {
namespace {

constexpr int kCodeColumns = 10;
constexpr int kCodeRows = 4;
constexpr int kCounterBits = 32;
constexpr int kCheckBits = 8;
static_assert(kCodeColumns * kCodeRows == kCounterBits + kCheckBits, "code grid holds every bit");

// The check is not zero for counter 0, so an all-black area never reads as a valid code.
constexpr uint8_t kCheckSalt = 0x5A;

// 75% bars in BGR order.
constexpr uint8_t kLevel = 191;
const std::array<cv::Vec3b, 8> kBars = {{
    {kLevel, kLevel, kLevel},  // white
    {0, kLevel, kLevel},       // yellow
    {kLevel, kLevel, 0},       // cyan
    {0, kLevel, 0},            // green
    {kLevel, 0, kLevel},       // magenta
    {0, 0, kLevel},            // red
    {kLevel, 0, 0},            // blue
    {0, 0, 0},                 // black
}};

// CRC-8, polynomial x^8 + x^2 + x + 1, over the counter's four bytes, most significant first.
uint8_t checkOf(uint32_t counter) {
  uint8_t crc = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    crc ^= static_cast<uint8_t>(counter >> shift);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return static_cast<uint8_t>(crc ^ kCheckSalt);
}

// Bit b of the code: the counter's 32 bits, most significant first, then the check.
bool codeBit(uint32_t counter, uint8_t check, int b) {
  if (b < kCounterBits) return (counter >> (kCounterBits - 1 - b)) & 1u;
  return (check >> (kCheckBits - 1 - (b - kCounterBits))) & 1u;
}

bool codeFits(int width, int height, int cell) {
  return (kCodeColumns + 2) * cell <= width && (kCodeRows + 2) * cell <= height;
}

void drawBars(cv::Mat& bgr, int width, int height) {
  for (int i = 0; i < 8; ++i) {
    const int x0 = i * width / 8;
    const int x1 = (i + 1) * width / 8;
    const cv::Vec3b c = kBars[static_cast<size_t>(i)];
    bgr(cv::Rect(x0, 0, x1 - x0, height)).setTo(cv::Scalar(c[0], c[1], c[2]));
  }
}

void drawMarker(cv::Mat& bgr, int width, int height, uint32_t index) {
  const int side = std::max(4, height / 10);
  const int travel = std::max(1, width - side + 1);
  const int step = std::max(1, width / 64);
  const int x = static_cast<int>((static_cast<uint64_t>(index) * static_cast<uint64_t>(step)) %
                                 static_cast<uint64_t>(travel));
  const int y = std::max(0, height - side - height / 20);
  const cv::Rect box(x, y, side, side);
  cv::rectangle(bgr, box, cv::Scalar(0, 0, 0), cv::FILLED);
  const int inset = std::max(1, side / 8);
  cv::rectangle(bgr, cv::Rect(x + inset, y + inset, side - 2 * inset, side - 2 * inset),
                cv::Scalar(0, 140, 255), cv::FILLED);
}

void drawCodeAndText(cv::Mat& bgr, int width, int height, uint32_t index) {
  const int cell = codeCellSize(width, height);
  // A picture too small for the code shows only the text: a clipped code would hide the
  // whole picture and could not be read anyway.
  const bool fits = codeFits(width, height, cell);
  if (fits) {
    cv::rectangle(bgr, cv::Rect(0, 0, (kCodeColumns + 2) * cell, (kCodeRows + 2) * cell),
                  cv::Scalar(0, 0, 0), cv::FILLED);
    const uint8_t check = checkOf(index);
    for (int b = 0; b < kCodeColumns * kCodeRows; ++b) {
      if (!codeBit(index, check, b)) continue;
      const int col = b % kCodeColumns;
      const int row = b / kCodeColumns;
      cv::rectangle(bgr, cv::Rect((col + 1) * cell, (row + 1) * cell, cell, cell),
                    cv::Scalar(255, 255, 255), cv::FILLED);
    }
  }

  // The counter for people, below the code, white on a black outline so it reads on any bar.
  // Without anti-aliasing: smoothed strokes cost several copies of the whole picture.
  const std::string text = "#" + std::to_string(index);
  const double scale = fits ? cell * 0.08 : 0.3;
  const int thickness = std::max(1, cell / 6);
  const int top = fits ? (kCodeRows + 2) * cell : 0;
  const cv::Point origin(cell / 2 + 2, top + cell * 2);
  cv::putText(bgr, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0),
              thickness + 2 * std::max(1, cell / 8), cv::LINE_8);
  cv::putText(bgr, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255, 255, 255),
              thickness, cv::LINE_8);
}

}  // namespace

int codeCellSize(int width, int height) { return std::max(8, std::min(width / 64, height / 48)); }

void render(cv::Mat& bgr, int width, int height, uint32_t index) {
  bgr.create(height, width, CV_8UC3);
  if (width <= 0 || height <= 0) return;
  // The bars are the same in every frame of a size: drawn once per thread and
  // size, then copied (one pass over the picture); only what moves is drawn.
  thread_local cv::Mat bars;
  if (bars.cols != width || bars.rows != height) {
    bars.create(height, width, CV_8UC3);
    drawBars(bars, width, height);
  }
  bars.copyTo(bgr);
  drawMarker(bgr, width, height, index);
  drawCodeAndText(bgr, width, height, index);
}

bool decodeCounter(const uint8_t* bgr, int width, int height, size_t stride, uint32_t& index) {
  if (bgr == nullptr || width <= 0 || height <= 0) return false;
  if (stride < static_cast<size_t>(width) * 3) return false;
  const int cell = codeCellSize(width, height);
  if (!codeFits(width, height, cell)) return false;

  // Sample the middle half of each cell: block edges are where lossy codecs smear.
  const int inset = cell / 4;
  const int span = cell - 2 * inset;
  uint32_t counter = 0;
  uint8_t check = 0;
  for (int b = 0; b < kCodeColumns * kCodeRows; ++b) {
    const int x0 = (b % kCodeColumns + 1) * cell + inset;
    const int y0 = (b / kCodeColumns + 1) * cell + inset;
    unsigned sum = 0;
    for (int y = y0; y < y0 + span; ++y) {
      const uint8_t* row = bgr + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 3;
      for (int i = 0; i < span * 3; ++i) sum += row[i];
    }
    const unsigned mean = sum / static_cast<unsigned>(span * span * 3);
    bool bit;
    if (mean >= 160) {
      bit = true;
    } else if (mean <= 96) {
      bit = false;
    } else {
      return false;  // neither black nor white: not our code, or too damaged to trust
    }
    if (b < kCounterBits) {
      counter = (counter << 1) | (bit ? 1u : 0u);
    } else {
      check = static_cast<uint8_t>((check << 1) | (bit ? 1u : 0u));
    }
  }
  if (check != checkOf(counter)) return false;
  index = counter;
  return true;
}

}  // namespace wendrik::testpattern
