// check_simulator_frame FORMAT WxH FILE.png [--within]
//
// Exit status 0 when the picture is exactly one of the frames the GigE Vision camera
// simulator sends in that pixel format and size, as a bare Aravis client shows it
// (tests/flycapture/SimulatorFrames.h); with --within, when such a frame appears
// anywhere in the picture (a screenshot of the display window).  1 otherwise, 2 for
// bad arguments.
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "SimulatorFrames.h"

namespace {

// The top-left corner of a frame found in the picture, or false.
bool findWithin(const cv::Mat& picture, const genicam_test::SimulatorFrames& frames, int& atX,
                int& atY) {
  const int w = frames.width(), h = frames.height();
  const size_t row = static_cast<size_t>(w) * 3;
  for (const auto& frame : frames.frames()) {
    for (int y = 0; y + h <= picture.rows; ++y) {
      for (int x = 0; x + w <= picture.cols; ++x) {
        if (std::memcmp(picture.ptr<unsigned char>(y) + 3 * x, frame.data(), row) != 0) continue;
        bool whole = true;
        for (int r = 1; r < h && whole; ++r)
          whole = std::memcmp(picture.ptr<unsigned char>(y + r) + 3 * x, frame.data() + r * row,
                              row) == 0;
        if (whole) {
          atX = x;
          atY = y;
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  const bool within = argc == 5 && std::string(argv[4]) == "--within";
  if ((argc != 4 && !within) || std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: check_simulator_frame FORMAT WxH FILE.png [--within]\n");
    return 2;
  }
  const cv::Mat picture = cv::imread(argv[3], cv::IMREAD_COLOR);
  if (picture.empty()) {
    std::fprintf(stderr, "check_simulator_frame: cannot read the picture %s\n", argv[3]);
    return 1;
  }
  const genicam_test::SimulatorFrames frames(argv[1], width, height);
  int x = 0, y = 0;
  if (within ? findWithin(picture, frames, x, y)
             : picture.isContinuous() &&
                   frames.contains(picture.data, picture.total() * picture.elemSize())) {
    std::printf("%s: a %s frame of the simulator at %d,%d\n", argv[3], argv[1], x, y);
    return 0;
  }
  std::fprintf(stderr, "%s (%dx%d) %s no %s %dx%d frame of the simulator\n", argv[3], picture.cols,
               picture.rows, within ? "holds" : "is", argv[1], width, height);
  return 1;
}
