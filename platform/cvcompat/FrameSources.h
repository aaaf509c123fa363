// Where a capture's frames come from: a camera or device through V4L2, a recording through
// OpenCV's file readers, or the test pattern.  Internal to the capture layer.
#pragma once

#include "cvcompat/SourceConfig.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace wendrik::cvcompat {

// Hands out frames at a fixed rate like a camera: frame k is due at start + k / fps.  A
// consumer that falls more than one frame behind gets its frame at once and the schedule
// restarts from there, so a stall is not followed by a burst of catch-up frames.
class Pacer {
 public:
  explicit Pacer(double fps);  // 0: never waits
  void waitForNextFrame();

 private:
  using Clock = std::chrono::steady_clock;
  double fps_;
  Clock::time_point anchor_;
  uint64_t framesSinceAnchor_ = 0;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills frame with the next picture, of any size and of 1, 3 or 4 channels; an existing
  // frame of the right size and type is written in place.  False with a one-line reason at
  // the end of a recording or when the source fails.
  virtual bool next(cv::Mat& frame, std::string& error) = 0;
};

// Opens the source that config describes; null with a one-line reason when it cannot.
std::unique_ptr<FrameSource> openFrameSource(const SourceConfig& config, std::string& error);

}  // namespace wendrik::cvcompat
