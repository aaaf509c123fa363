/*
 * Builds the frames a simulated camera sends in one pixel format and size, converted to BGR the
 * way plain OpenCV would, so a test can tell whether a frame the bus delivered matches one of
 * them. The constructor drives an in-process Aravis fake camera through its registers, fills
 * kPeriod buffers in turn and converts each with toBgr. contains() compares a delivered BGR buffer
 * against every stored frame, in no particular order.
 */
#include "SimulatorFrames.h"

#include <arv.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace genicam_test {
namespace {

// How many consecutive frames are generated and kept.
constexpr int kPeriod = 255;

// The plain OpenCV conversion of one raw frame to BGR.  OpenCV names a Bayer mosaic by
// its second row's second and third pixels, so GenICam's BayerRG8 is OpenCV's BayerBG.
cv::Mat toBgr(const std::string& format, int width, int height, const unsigned char* raw) {
  cv::Mat bgr;
  // Wraps raw without copying; raw must hold width * height pixels of the given type.
  const auto view = [&](int type) {
    return cv::Mat(height, width, type, const_cast<unsigned char*>(raw));
  };
  if (format == "Mono8") {
    cv::cvtColor(view(CV_8UC1), bgr, cv::COLOR_GRAY2BGR);
  } else if (format == "Mono16") {
    // The high byte of each (little-endian) level: its 8 most significant bits.
    const cv::Mat wide = view(CV_16UC1);
    cv::Mat grey(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        grey.at<uint8_t>(y, x) = static_cast<uint8_t>(wide.at<uint16_t>(y, x) >> 8);
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  } else if (format == "RGB8") {
    cv::cvtColor(view(CV_8UC3), bgr, cv::COLOR_RGB2BGR);
  } else if (format == "BayerRG8") {
    cv::cvtColor(view(CV_8UC1), bgr, cv::COLOR_BayerBG2BGR);
  } else if (format == "BayerGR8") {
    cv::cvtColor(view(CV_8UC1), bgr, cv::COLOR_BayerGB2BGR);
  } else if (format == "BayerGB8") {
    cv::cvtColor(view(CV_8UC1), bgr, cv::COLOR_BayerGR2BGR);
  } else if (format == "BayerBG8") {
    cv::cvtColor(view(CV_8UC1), bgr, cv::COLOR_BayerRG2BGR);
  } else {
    throw std::invalid_argument("no reference conversion for " + format);
  }
  return bgr;
}

}  // namespace

SimulatorFrames::SimulatorFrames(const std::string& pixelFormat, int width, int height)
    : m_width(width), m_height(height) {
  // The deleter releases the fake camera on every exit, including the throw below.
  std::unique_ptr<ArvFakeCamera, void (*)(gpointer)> camera(arv_fake_camera_new("REFERENCE"),
                                                            g_object_unref);
  // The pixel format register takes the GenICam code of the name.
  guint32 code = 0;
  for (const auto& [name, value] :
       {std::pair{"Mono8", ARV_PIXEL_FORMAT_MONO_8}, std::pair{"Mono16", ARV_PIXEL_FORMAT_MONO_16},
        std::pair{"RGB8", ARV_PIXEL_FORMAT_RGB_8_PACKED},
        std::pair{"BayerRG8", ARV_PIXEL_FORMAT_BAYER_RG_8},
        std::pair{"BayerGR8", ARV_PIXEL_FORMAT_BAYER_GR_8},
        std::pair{"BayerGB8", ARV_PIXEL_FORMAT_BAYER_GB_8},
        std::pair{"BayerBG8", ARV_PIXEL_FORMAT_BAYER_BG_8}})
    if (pixelFormat == name) code = value;
  // code stays 0 only when no name matched.
  if (code == 0) throw std::invalid_argument("no reference frames for " + pixelFormat);
  arv_fake_camera_write_register(camera.get(), ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT, code);
  arv_fake_camera_write_register(camera.get(), ARV_FAKE_CAMERA_REGISTER_WIDTH, guint32(width));
  arv_fake_camera_write_register(camera.get(), ARV_FAKE_CAMERA_REGISTER_HEIGHT, guint32(height));
  // The frame size in bytes, as set by the format, width and height registers just written, so
  // each buffer fits one frame.
  const size_t payload = arv_fake_camera_get_payload(camera.get());
  // Each fill produces the camera's next frame, so the stored frames run in sequence.
  for (int k = 0; k < kPeriod; ++k) {
    std::unique_ptr<ArvBuffer, void (*)(gpointer)> buffer(arv_buffer_new_allocate(payload),
                                                          g_object_unref);
    guint32 packetSize = 0;
    arv_fake_camera_fill_buffer(camera.get(), buffer.get(), &packetSize);
    size_t size = 0;
    const auto* raw = static_cast<const unsigned char*>(arv_buffer_get_data(buffer.get(), &size));
    const cv::Mat bgr = toBgr(pixelFormat, m_width, m_height, raw);
    // Copies the BGR bytes; cvtColor's output is freshly allocated and so continuous, which lets
    // one pointer range cover it.
    m_frames.emplace_back(bgr.data, bgr.data + bgr.total() * bgr.elemSize());
  }
}

bool SimulatorFrames::contains(const unsigned char* bgr, size_t size) const {
  for (const auto& frame : m_frames)
    if (frame.size() == size && std::memcmp(frame.data(), bgr, size) == 0) return true;
  return false;
}

}  // namespace genicam_test
