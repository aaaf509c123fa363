// What a virtual camera sees: the test pattern or recorded footage, as BGR frames of the
// camera's size, and the step that turns such a frame into the camera's delivered format.
#pragma once

#include "BusConfig.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace FlyCapture2::detail {

class FrameSource {
 public:
  // Opens the camera's content; on failure returns null and a one-line reason in `error`.
  static std::unique_ptr<FrameSource> open(const CameraConfig& camera, std::string& error);

  // Frame number `index` of this capture into `bgr` (CV_8UC3, camera size).  Footage
  // ignores the index and plays on, starting over at its end.
  bool next(uint32_t index, cv::Mat& bgr, std::string& error);

 private:
  FrameSource(const CameraConfig& camera) : m_camera(camera) {}
  bool readFootage(cv::Mat& frame);

  CameraConfig m_camera;
  cv::VideoCapture m_footage;
  cv::Mat m_read;
};

// Writes a BGR frame into `image` in the camera's format with packed rows: rgb8 swaps the
// channels, mono8 takes the grey level, raw8 keeps for every pixel the one colour its
// tile position filters.
void deliver(const cv::Mat& bgr, PixelFormat format, BayerTileFormat tile, Image& image);

}  // namespace FlyCapture2::detail
