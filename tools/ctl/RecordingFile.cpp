/*
 * Decides from the given name whether a recording goes to one FFV1 video or to numbered PNG files,
 * then writes frames there. Images are written as each frame arrives. A video needs its rate
 * before its first frame, so when no rate was given, add clones frames and keeps their arrival
 * times until rateKnown is satisfied. open then fixes the rate, opens the file and writes the held
 * frames in order. finish must come last, to flush frames still held and to close the video.
 */
#include "RecordingFile.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ToolError.h"

namespace wendrik::ctl {
namespace {

constexpr size_t kMostHeldFrames = 30;
// 256 MiB of held pixel bytes.
constexpr size_t kMostHeldBytes = size_t{256} << 20;
constexpr auto kRateWindow = std::chrono::seconds(1);
// The rate written when too few frames came to measure one.
constexpr double kFallbackRate = 30.0;

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The text must be longer than the ending, so a bare ".avi" is refused. The ending is compared in
// lower case, so ".MKV" matches.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && lowered(text.substr(text.size() - end.size())) == end;
}

ToolError badTarget(const std::string& path, const std::string& why) {
  return usageError("cannot record to '" + path + "': " + why +
                    "; record writes FILE.avi or FILE.mkv (FFV1, lossless) or a numbered PNG "
                    "sequence such as frames/img_%04d.png");
}

}  // namespace

// Pads to at least `digits`: index 7 with 4 digits gives prefix + "0007" + suffix, while 12345
// keeps all five digits.
std::string RecordingTarget::fileOf(uint64_t index) const {
  if (kind == Kind::Video) return path;
  std::string number = std::to_string(index);
  if (number.size() < static_cast<size_t>(digits)) {
    number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
  }
  return prefix + number + suffix;
}

const char* RecordingTarget::format() const {
  return kind == Kind::Video ? "FFV1 video" : "PNG images";
}

RecordingTarget parseRecordingTarget(const std::string& path) {
  RecordingTarget target;
  target.path = path;
  const auto percent = path.find('%');
  if (percent == std::string::npos) {
    if (!endsWith(path, ".avi") && !endsWith(path, ".mkv")) {
      throw badTarget(path, "the name ends neither in .avi nor in .mkv, and has no %d for a "
                            "numbered sequence");
    }
    return target;
  }
  // %d or %0Nd, and no other %.
  size_t end = percent + 1;
  int digits = 1;
  if (end < path.size() && path[end] == '0') {
    ++end;
    // %0d and %00d are refused: after the 0, a digit from 1 to 9 must follow.
    if (end >= path.size() || path[end] < '1' || path[end] > '9') {
      throw badTarget(path, "the number field must be %d or %0Nd with N from 1 to 9");
    }
    digits = path[end] - '0';
    ++end;
  }
  if (end >= path.size() || path[end] != 'd') {
    throw badTarget(path, "the number field must be %d or %0Nd with N from 1 to 9");
  }
  // Searching from the d onward finds any second %.
  if (path.find('%', end) != std::string::npos) {
    throw badTarget(path, "the name has more than one %");
  }
  if (!endsWith(path, ".png")) throw badTarget(path, "a numbered sequence is written as .png");
  target.kind = RecordingTarget::Kind::Images;
  target.prefix = path.substr(0, percent);
  target.suffix = path.substr(end + 1);
  target.digits = digits;
  return target;
}

RecordingWriter::RecordingWriter(RecordingTarget target, double rate)
    : m_target(std::move(target)), m_rate(rate) {}

// True when a rate was given, when a hold limit is reached, or when at least 2 frames are held and
// the first came 1 s or more ago.
bool RecordingWriter::rateKnown(Clock::time_point now) const {
  if (m_rate > 0.0) return true;
  if (m_held.size() >= kMostHeldFrames || m_heldBytes >= kMostHeldBytes) return true;
  return m_held.size() >= 2 && now - m_arrivals.front() >= kRateWindow;
}

void RecordingWriter::open() {
  if (m_rate <= 0.0) {
    const double seconds =
        m_arrivals.size() >= 2
            ? std::chrono::duration<double>(m_arrivals.back() - m_arrivals.front()).count()
            : 0.0;
    // Counts intervals, not frames: 16 frames over 0.5 s give 15 / 0.5 = 30 fps. A single held
    // frame, or arrivals with no time between them, fall back to 30. The result is rounded to
    // hundredths and clamped to the range 0.1 to 1000.
    m_rate = seconds > 0.0 ? (m_arrivals.size() - 1) / seconds : kFallbackRate;
    m_rate = std::clamp(std::round(m_rate * 100.0) / 100.0, 0.1, 1000.0);
  }
  const int fourcc = cv::VideoWriter::fourcc('F', 'F', 'V', '1');
  bool opened = false;
  try {
    // Opened with the first frame's size and in colour; an exception from the backend counts as
    // not opened.
    opened = m_video.open(m_target.path, cv::CAP_FFMPEG, fourcc, m_rate, m_size, true);
  } catch (const cv::Exception&) {
  }
  if (!opened) {
    throw failure("cannot write the video '" + m_target.path +
                  "': check that its folder exists and is writable");
  }
  m_open = true;
}

void RecordingWriter::write(const cv::Mat& frame) {
  if (m_target.kind == RecordingTarget::Kind::Video) {
    m_video.write(frame);
  } else {
    // Files are numbered by the count written so far, so a sequence runs from 0 without gaps.
    const std::string file = m_target.fileOf(m_written);
    bool done = false;
    try {
      done = cv::imwrite(file, frame);
    } catch (const cv::Exception&) {
    }
    if (!done) throw failure("cannot write '" + file + "': check that its folder exists and is writable");
  }
  ++m_written;
}

void RecordingWriter::add(const cv::Mat& frame, Clock::time_point arrival) {
  const bool video = m_target.kind == RecordingTarget::Kind::Video;
  // The first frame fixes m_size; for a video, an odd width or height is refused.
  if (m_size.empty()) {
    if (video && (frame.cols % 2 != 0 || frame.rows % 2 != 0)) {
      throw failure("the frames are " + std::to_string(frame.cols) + "x" +
                    std::to_string(frame.rows) +
                    ": FFV1 video needs an even width and height; record a numbered PNG "
                    "sequence instead (e.g. frames/img_%04d.png)");
    }
    m_size = frame.size();
  }
  // Images skip the size check, and each one is written at its own size.
  if (!video) {
    write(frame);
    return;
  }
  if (frame.size() != m_size) {
    ++m_leftOut;
    return;
  }
  if (m_open) {
    write(frame);
    return;
  }
  // Cloned, because a held frame must outlive the caller's picture.
  m_held.push_back(frame.clone());
  m_arrivals.push_back(arrival);
  m_heldBytes += frame.total() * frame.elemSize();
  if (!rateKnown(arrival)) return;
  open();
  for (const auto& held : m_held) write(held);
  m_held.clear();
  m_heldBytes = 0;
}

void RecordingWriter::finish() {
  // A recording stopped before its rate was known still opens the video here, using the rate that
  // open measures or its fallback.
  if (!m_open && !m_held.empty()) {
    open();
    for (const auto& held : m_held) write(held);
    m_held.clear();
  }
  if (m_open) m_video.release();
  // Cleared so that a second finish releases nothing again.
  m_open = false;
}

}  // namespace wendrik::ctl
