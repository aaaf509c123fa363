// A connection to one virtual camera of the emulated bus: its picture comes from a
// FrameSource at the camera's rate, and its faults from the camera's settings.
#pragma once

#include "BusConfig.h"
#include "Driver.h"
#include "FrameSource.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace FlyCapture2::detail {

class EmulatedCamera : public CameraDriver {
 public:
  EmulatedCamera() = default;
  ~EmulatedCamera() override;

  Error connect(PGRGuid* guid) override;
  Error disconnect() override;
  bool isConnected() override;
  Error getCameraInfo(CameraInfo* info) override;
  Error startCapture(ImageEventCallback callback, const void* data) override;
  Error stopCapture() override;
  Error retrieveBuffer(Image* image) override;

 private:
  using Clock = std::chrono::steady_clock;

  // "camera 10000000 (index 0)": how every message names the connected camera.
  std::string name() const;
  Error notConnected(const char* operation) const;
  Error fault(ErrorType type, const char* operation, const char* key,
              const std::string& what) const;
  bool reachable() const;
  void endCapture();
  void release();

  std::mutex m_mutex;
  std::condition_variable m_stopped;     // wakes a retrieval that waits for its frame time
  std::optional<CameraConfig> m_camera;  // the connected camera as configured at connect
  unsigned int m_index = 0;              // its position on the bus at connect
  bool m_capturing = false;
  Clock::time_point m_captureStart;
  uint32_t m_framesDelivered = 0;  // since StartCapture; also the next pattern frame's number
  uint64_t m_session = 0;          // counts capture starts, so a waiting retrieval sees a restart
  std::unique_ptr<FrameSource> m_source;
  cv::Mat m_bgr;  // reused frame buffer
};

}  // namespace FlyCapture2::detail
