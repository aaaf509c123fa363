// Where `wendrik record` writes: a video file in a lossless codec (FFV1, in .avi
// or .mkv) or a numbered sequence of PNG images, so that a recording can be
// checked frame by frame and played back exactly (capture.device.N=file:FILE).
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace wendrik::ctl {

struct RecordingTarget {
  enum class Kind { Video, Images };
  Kind kind = Kind::Video;
  std::string path;  // as given
  // Images: the name is prefix + the frame number with `digits` digits (at least) + suffix.
  std::string prefix;
  std::string suffix;
  int digits = 0;

  // Images: the file of frame `index` (numbered from 0).  Video: the path.
  std::string fileOf(uint64_t index) const;
  // "FFV1 video" or "PNG images"
  const char* format() const;
};

// FILE.avi or FILE.mkv (either case), or a name with one number field (%d or
// %0Nd, N from 1 to 9) ending in .png.  The name is never used as a format
// string: the number is put in by us.  Usage error naming the value otherwise.
RecordingTarget parseRecordingTarget(const std::string& path);

// Writes frames to a target.  A video needs its frame rate before its first
// frame: when none is given, the first frames are held until the rate is
// measured (at least 2 frames over 1 s, at most 30 frames or 256 MiB).
class RecordingWriter {
 public:
  using Clock = std::chrono::steady_clock;

  // rate 0: measured from the frames' arrival.
  RecordingWriter(RecordingTarget target, double rate);

  // Takes a frame that arrived at `arrival` (copied when it must be held).  A
  // frame of another size than the first is left out of a video and counted.
  // ToolError when the file cannot be written.
  void add(const cv::Mat& frame, Clock::time_point arrival);
  // Writes what is held and closes the file.
  void finish();

  uint64_t written() const { return m_written; }
  uint64_t taken() const { return m_written + m_held.size(); }
  uint64_t leftOut() const { return m_leftOut; }
  double rate() const { return m_rate; }
  cv::Size size() const { return m_size; }

 private:
  bool rateKnown(Clock::time_point now) const;
  void open();
  void write(const cv::Mat& frame);

  RecordingTarget m_target;
  double m_rate;
  cv::Size m_size;
  cv::VideoWriter m_video;
  bool m_open = false;
  std::vector<cv::Mat> m_held;
  std::vector<Clock::time_point> m_arrivals;
  size_t m_heldBytes = 0;
  uint64_t m_written = 0;
  uint64_t m_leftOut = 0;
};

}  // namespace wendrik::ctl
