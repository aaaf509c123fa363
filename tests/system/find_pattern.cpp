// find_pattern: looks for a test-pattern picture of a given size in a screenshot,
// reads its frame counter and compares every pixel with that frame of the pattern.
//
//   find_pattern [--lossy] SHOT.png WIDTH HEIGHT
//
// Prints one line per place where the picture's fixed corners are seen:
//   "found 320x240 at 565,28 frame 77: exact"                       (status 0)
//   "found 320x240 at 565,28 frame 77: 12 of 76800 pixels differ, first at 3,4: ..."
// or "no 320x240 test pattern in SHOT.png" (status 1).  Status 0 needs at least one
// exact match; 2 is a bad command line or an unreadable file.
//
// --lossy is for pictures that went through a lossy codec (a JPEG stream shown in a
// browser): the corners may differ by a little, the counter must still decode, and
// any such place is a match ("found 640x480 at 16,42 frame 77: lossy").
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "testpattern/TestPattern.h"

namespace {

using wendrik::testpattern::decodeCounter;
using wendrik::testpattern::render;

struct Corner {
  int x;
  int y;
};

// Pixels that are the same in every frame: the code block's black border at the
// top-left, the black bar at the right and the white bar at the bottom-left (the
// moving marker never reaches the last row).
std::vector<Corner> fixedCorners(int w, int h) { return {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}; }

std::string describe(const cv::Vec3b& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// Close enough for a corner seen through JPEG compression.
bool near(const cv::Vec3b& a, const cv::Vec3b& b) {
  constexpr int kTolerance = 48;
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int{a[c]} - int{b[c]}) > kTolerance) return false;
  }
  return true;
}

// Compares the w x h area of shot at (x0, y0) with frame `index`; returns the report.
bool compare(const cv::Mat& shot, int x0, int y0, const cv::Mat& expected, std::string& report) {
  long differing = 0;
  std::string first;
  for (int y = 0; y < expected.rows; ++y) {
    for (int x = 0; x < expected.cols; ++x) {
      const cv::Vec3b& got = shot.at<cv::Vec3b>(y0 + y, x0 + x);
      const cv::Vec3b& want = expected.at<cv::Vec3b>(y, x);
      if (got != want) {
        if (differing++ == 0) {
          first = std::to_string(x) + "," + std::to_string(y) + ": shown " + describe(got) +
                  " (BGR), expected " + describe(want);
        }
      }
    }
  }
  if (differing == 0) {
    report = "exact";
    return true;
  }
  report = std::to_string(differing) + " of " + std::to_string(expected.total()) +
           " pixels differ, first at " + first;
  return false;
}

int parseSize(const char* text, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 96 || value > 8192) {
    std::cerr << "find_pattern: bad " << what << " '" << text << "' (expected 96 to 8192)\n";
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  const bool lossy = argc == 5 && std::string(argv[1]) == "--lossy";
  if (argc != 4 && !lossy) {
    std::cerr << "usage: find_pattern [--lossy] SHOT.png WIDTH HEIGHT\n";
    return 2;
  }
  char** args = argv + (lossy ? 1 : 0);
  const std::string path = args[1];
  const int w = parseSize(args[2], "width");
  const int h = parseSize(args[3], "height");
  const cv::Mat shot = cv::imread(path, cv::IMREAD_COLOR);
  if (shot.empty()) {
    std::cerr << "find_pattern: cannot read image '" << path << "'\n";
    return 2;
  }

  cv::Mat reference;
  render(reference, w, h, 0);
  const std::vector<Corner> corners = fixedCorners(w, h);
  bool exact = false;
  int found = 0;
  cv::Mat expected;
  for (int y0 = 0; y0 + h <= shot.rows; ++y0) {
    for (int x0 = 0; x0 + w <= shot.cols; ++x0) {
      bool candidate = true;
      for (const Corner& c : corners) {
        const cv::Vec3b& seen = shot.at<cv::Vec3b>(y0 + c.y, x0 + c.x);
        const cv::Vec3b& fixed = reference.at<cv::Vec3b>(c.y, c.x);
        candidate = candidate && (lossy ? near(seen, fixed) : seen == fixed);
      }
      if (!candidate) continue;
      uint32_t index = 0;
      if (!decodeCounter(shot.ptr<uint8_t>(y0) + static_cast<size_t>(x0) * 3, w, h, shot.step,
                         index)) {
        continue;
      }
      std::string report = "lossy";
      if (lossy) {
        exact = true;
      } else {
        render(expected, w, h, index);
        exact = compare(shot, x0, y0, expected, report) || exact;
      }
      std::cout << "found " << w << "x" << h << " at " << x0 << "," << y0 << " frame " << index
                << ": " << report << "\n";
      ++found;
      // Seen through a lossy codec, the neighbouring places match as well: one is enough.
      if (lossy) break;
    }
    if (lossy && found > 0) break;
  }
  if (found == 0) std::cout << "no " << w << "x" << h << " test pattern in " << path << "\n";
  return exact ? 0 : 1;
}
