#include "cvcompat/FrameSources.h"

#include "testpattern/TestPattern.h"

#include <opencv2/videoio.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

namespace wendrik::cvcompat {

Pacer::Pacer(double fps) : fps_(fps), anchor_(Clock::now()) {}

void Pacer::waitForNextFrame() {
  if (fps_ <= 0) return;
  const auto dueAfter = [this](uint64_t frames) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / fps_));
  };
  // Deadlines are computed from the anchor, not from the previous frame, so rounding and
  // wake-up latency do not add up over a long run.
  const auto due = anchor_ + dueAfter(framesSinceAnchor_);
  const auto now = Clock::now();
  if (now < due) {
    std::this_thread::sleep_until(due);
    ++framesSinceAnchor_;
  } else if (now - due > dueAfter(1)) {
    anchor_ = now;
    framesSinceAnchor_ = 1;
  } else {
    ++framesSinceAnchor_;
  }
}

namespace {

class PatternSource final : public FrameSource {
 public:
  explicit PatternSource(const SourceConfig& config)
      : width_(config.width), height_(config.height), pacer_(config.fps) {}

  bool next(cv::Mat& frame, std::string& /*error*/) override {
    testpattern::render(frame, width_, height_, index_++);
    pacer_.waitForNextFrame();
    return true;
  }

 private:
  int width_;
  int height_;
  uint32_t index_ = 0;
  Pacer pacer_;
};

bool tryOpen(cv::VideoCapture& capture, const std::string& path, int api) {
  try {
    return capture.open(path, api) && capture.isOpened();
  } catch (const cv::Exception&) {
    return false;
  }
}

bool tryOpen(cv::VideoCapture& capture, int index, int api) {
  try {
    return capture.open(index, api) && capture.isOpened();
  } catch (const cv::Exception&) {
    return false;
  }
}

// Cameras, devices and recordings: all read through cv::VideoCapture.
class VideoSource final : public FrameSource {
 public:
  VideoSource(cv::VideoCapture capture, int api, const SourceConfig& config)
      : capture_(std::move(capture)),
        api_(api),
        path_(config.path),
        owner_(config.owner),
        describe_(config.describe),
        recording_(config.kind == SourceKind::File),
        loop_(config.loop),
        pacer_(recording_ ? config.rate : 0) {}

  bool next(cv::Mat& frame, std::string& error) override {
    if (!read(frame)) {
      if (!recording_) {
        error = owner_ + ": " + describe_ + " delivered no frame (unplugged, or stopped)";
        return false;
      }
      if (!loop_) {
        error = owner_ + ": " + describe_ + " has no more frames (set " + owner_ +
                ".loop=true to replay it from the start)";
        return false;
      }
      // Seeking back is cheap but not every reader supports it (a single image does not);
      // opening the recording again always starts it over.
      if (!(rewind() && read(frame)) && !(reopen() && read(frame))) {
        error = owner_ + ": " + describe_ + " gives no frame after replaying from the start";
        return false;
      }
    }
    pacer_.waitForNextFrame();
    return true;
  }

 private:
  bool read(cv::Mat& frame) {
    try {
      return capture_.read(frame) && !frame.empty();
    } catch (const cv::Exception&) {
      return false;  // a damaged frame ends the recording like its end would
    }
  }

  bool rewind() {
    try {
      return capture_.set(cv::CAP_PROP_POS_FRAMES, 0);
    } catch (const cv::Exception&) {
      return false;
    }
  }

  bool reopen() { return tryOpen(capture_, path_, api_); }

  cv::VideoCapture capture_;
  int api_;
  std::string path_;
  std::string owner_;
  std::string describe_;
  bool recording_;
  bool loop_;
  Pacer pacer_;
};

// Why a device node cannot be used, as the system's errno; 0 when it opens.
int deviceProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// Why a recording cannot be read, checked before OpenCV tries so the reason is exact;
// empty when nothing is wrong with the path itself.
std::string fileProblem(const SourceConfig& config) {
  const std::string& path = config.path;
  const std::string checkPath = " (check the path set in " + config.owner + ")";
  if (path.find('%') != std::string::npos) {
    // An image sequence: at least its folder must exist.
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
      return "folder '" + folder + "': " + std::strerror(errno) + checkPath;
    }
    if (!S_ISDIR(info.st_mode)) return "'" + folder + "' is not a folder" + checkPath;
    return {};
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::strerror(errno) + checkPath;
  if (S_ISDIR(info.st_mode)) {
    return "it is a folder (for an image sequence give a name pattern such as img_%04d.png)";
  }
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno) + checkPath;
  return {};
}

std::unique_ptr<FrameSource> openRecording(const SourceConfig& config, std::string& error) {
  const std::string problem = fileProblem(config);
  const std::string prefix = config.owner + ": cannot open " + config.describe + ": ";
  if (!problem.empty()) {
    error = prefix + problem;
    return nullptr;
  }
  cv::VideoCapture capture;
  // FFmpeg reads videos, single images and numbered image sequences; OpenCV's own image
  // reader is the fallback for sequences of formats FFmpeg lacks.  Other back-ends are not
  // tried: they add nothing for files and fill standard error with their complaints.
  const bool sequence = config.path.find('%') != std::string::npos;
  int api = cv::CAP_FFMPEG;
  if (!tryOpen(capture, config.path, api)) {
    api = cv::CAP_IMAGES;
    if (!sequence || !tryOpen(capture, config.path, api)) {
      error = prefix + (sequence ? "no readable image matches the pattern (numbering must start "
                                   "from 0 to 4 and count up by one)"
                                 : "not a video or image that OpenCV can decode (give a "
                                   "video, an image, or a numbered image sequence as PATH)");
      return nullptr;
    }
  }
  return std::make_unique<VideoSource>(std::move(capture), api, config);
}

std::unique_ptr<FrameSource> openDevice(const SourceConfig& config, std::string& error) {
  const bool byIndex = config.kind == SourceKind::Camera;
  const std::string node =
      byIndex ? "/dev/video" + std::to_string(config.camera) : config.path;
  const std::string prefix = config.owner + ": cannot open " + config.describe +
                             (byIndex ? " (" + node + ")" : std::string()) + ": ";
  const bool anyCamera = byIndex && config.camera < 0;  // OpenCV picks the first one it finds
  if (!anyCamera) {
    const int problem = deviceProblem(node);
    if (problem != 0) {
      error = prefix + std::strerror(problem);
      if (problem == ENOENT) {
        error += " (no camera attached? set " + config.owner +
                 "=pattern for the test pattern, or file:PATH for a recording)";
      }
      return nullptr;
    }
  }
  cv::VideoCapture capture;
  const bool opened = byIndex ? tryOpen(capture, config.camera, cv::CAP_V4L2)
                              : tryOpen(capture, config.path, cv::CAP_V4L2);
  if (!opened) {
    error = prefix + (anyCamera ? "no camera found"
                                : "the V4L2 capture refused it (not a video capture device?)");
    return nullptr;
  }
  return std::make_unique<VideoSource>(std::move(capture), cv::CAP_V4L2, config);
}

}  // namespace

std::unique_ptr<FrameSource> openFrameSource(const SourceConfig& config, std::string& error) {
  switch (config.kind) {
    case SourceKind::Pattern:
      return std::make_unique<PatternSource>(config);
    case SourceKind::File:
      return openRecording(config, error);
    case SourceKind::Camera:
    case SourceKind::Device:
      return openDevice(config, error);
  }
  return nullptr;
}

}  // namespace wendrik::cvcompat
