#include "cvcompat/LegacyCapture.h"

#include "cvcompat/FrameSources.h"
#include "cvcompat/SourceConfig.h"

#include <opencv2/imgproc.hpp>

#include <memory>

namespace wendrik::cvcompat {

struct CvCapture {
  std::string owner;
  std::unique_ptr<FrameSource> source;
  bool bottomUp = false;
  // What the source delivered, when it could not be written into `frame` directly.
  cv::Mat delivered;
  // The frame handed out: 8-bit BGR with rows padded to 4 bytes, as cvCreateImage lays out.
  cv::Mat frame;
  IplImage header{};
};

namespace {

thread_local std::string lastError;

// An 8-bit BGR image with OpenCV's image row alignment, so that the header handed out has
// the widthStep every IplImage consumer expects.
cv::Mat alignedFrame(int width, int height) {
  const int step = (width * 3 + 3) & ~3;
  cv::Mat storage(height, step, CV_8UC1);
  return storage.colRange(0, width * 3).reshape(3);
}

bool isAlignedFrame(const cv::Mat& m) {
  return m.type() == CV_8UC3 && m.step[0] == static_cast<size_t>((m.cols * 3 + 3) & ~3);
}

// Brings whatever the source delivered into capture.frame as 8-bit BGR, reversing the rows
// when the capture hands frames out bottom row first.
bool toFrame(CvCapture& capture, const cv::Mat& in, std::string& error) {
  cv::Mat eightBit = in;
  if (in.depth() == CV_16U) {
    in.convertTo(eightBit, CV_8U, 1.0 / 256);
  } else if (in.depth() != CV_8U) {
    in.convertTo(eightBit, CV_8U);
  }
  cv::Mat bgr;
  switch (eightBit.channels()) {
    case 3:
      bgr = eightBit;
      break;
    case 1:
      cv::cvtColor(eightBit, bgr, cv::COLOR_GRAY2BGR);
      break;
    case 4:
      cv::cvtColor(eightBit, bgr, cv::COLOR_BGRA2BGR);
      break;
    default:
      error = capture.owner + ": frames of " + std::to_string(eightBit.channels()) +
              " channels cannot be turned into BGR";
      return false;
  }
  if (capture.frame.size() != bgr.size()) capture.frame = alignedFrame(bgr.cols, bgr.rows);
  if (capture.bottomUp) {
    cv::flip(bgr, capture.frame, 0);
  } else {
    bgr.copyTo(capture.frame);
  }
  return true;
}

}  // namespace

const std::string& lastCaptureError() { return lastError; }

CvCapture* cvCreateCameraCapture(int index) {
  try {
    std::string error;
    const std::optional<SourceConfig> config = readSourceConfig(index, error);
    if (!config) {
      lastError = error;
      return nullptr;
    }
    auto source = openFrameSource(*config, error);
    if (!source) {
      lastError = error;
      return nullptr;
    }
    auto capture = std::make_unique<CvCapture>();
    capture->owner = config->owner;
    capture->source = std::move(source);
    capture->bottomUp = config->bottomUp;
    return capture.release();
  } catch (const std::exception& e) {
    // The C interface has no exceptions: anything unexpected becomes a failed open.
    lastError = "capture.device." + std::to_string(index) + ": cannot open: " + e.what();
    return nullptr;
  }
}

IplImage* cvQueryFrame(CvCapture* capture) {
  if (capture == nullptr) {
    lastError = "cvQueryFrame: no capture (it was not opened, or already released)";
    return nullptr;
  }
  try {
    std::string error;
    // Top-first frames go straight into the frame handed out when the source can write in
    // place (same size and type: the usual case from the second frame on), which saves a
    // copy; anything else is converted into it.
    if (!capture->bottomUp) capture->delivered = capture->frame;
    if (!capture->source->next(capture->delivered, error)) {
      lastError = error;
      return nullptr;
    }
    const cv::Mat& delivered = capture->delivered;
    const bool inPlace = !capture->bottomUp && !capture->frame.empty() &&
                         delivered.data == capture->frame.data &&
                         delivered.size() == capture->frame.size() && isAlignedFrame(delivered);
    if (!inPlace && !toFrame(*capture, capture->delivered, error)) {
      lastError = error;
      return nullptr;
    }
    const cv::Mat& frame = capture->frame;
    cvInitImageHeader(&capture->header, cvSize(frame.cols, frame.rows), IPL_DEPTH_8U, 3,
                      capture->bottomUp ? IPL_ORIGIN_BL : IPL_ORIGIN_TL, 4);
    cvSetData(&capture->header, frame.data, static_cast<int>(frame.step[0]));
    return &capture->header;
  } catch (const std::exception& e) {
    lastError = capture->owner + ": frame could not be read: " + e.what();
    return nullptr;
  }
}

void cvReleaseCapture(CvCapture** capture) {
  if (capture == nullptr || *capture == nullptr) return;
  delete *capture;
  *capture = nullptr;
}

}  // namespace wendrik::cvcompat
