// check_frame: tells whether a PNG holds one test-pattern frame exactly as the
// pattern source drew it.  It reads the frame counter from the picture, renders
// that frame afresh and compares every byte.
//   check_frame FILE.png WIDTH HEIGHT
// Prints "frame N intact (WxH)" and exits 0, or one line saying what differs and
// exits 1; a bad command line exits 2.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

#include "testpattern/TestPattern.h"

namespace {

bool parseSide(const char* text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 16384) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0;
  int height = 0;
  if (argc != 4 || !parseSide(argv[2], width) || !parseSide(argv[3], height)) {
    std::cerr << "usage: check_frame FILE.png WIDTH HEIGHT (sides from 1 to 16384)\n";
    return 2;
  }
  const cv::Mat got = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
  if (got.empty()) {
    std::cout << "cannot read '" << argv[1] << "' as an image\n";
    return 1;
  }
  if (got.cols != width || got.rows != height || got.type() != CV_8UC3) {
    std::cout << "'" << argv[1] << "' is " << got.cols << "x" << got.rows << " with "
              << got.channels() << " channels, expected " << width << "x" << height
              << " with 3\n";
    return 1;
  }
  uint32_t index = 0;
  if (!wendrik::testpattern::decodeCounter(got.data, got.cols, got.rows, got.step, index)) {
    std::cout << "no readable frame counter in '" << argv[1] << "'\n";
    return 1;
  }
  cv::Mat expected;
  wendrik::testpattern::render(expected, width, height, index);
  cv::Mat diff;
  cv::absdiff(got, expected, diff);
  const int differing = cv::countNonZero(diff.reshape(1));
  if (differing != 0) {
    std::cout << "frame " << index << ": " << differing << " of " << diff.total() * 3
              << " bytes differ from the pattern\n";
    return 1;
  }
  std::cout << "frame " << index << " intact (" << width << "x" << height << ")\n";
  return 0;
}
