// A connection to one GigE Vision or USB3 Vision camera through Aravis.
//
// StartCapture applies the user's features (CameraSettings), makes sure the camera's pixel
// format converts, sets a GigE Vision stream up properly (packet size, packet resend, a
// socket buffer for whole frames) and starts continuous acquisition into a pool of
// buffers.  RetrieveBuffer hands out the next complete frame; frames that lost packets on
// the way are skipped and counted, and a line on standard error says how many.
#pragma once

#include "Aravis.h"
#include "Discovery.h"
#include "Driver.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace FlyCapture2::detail::genicam {

class GenicamCamera : public CameraDriver {
 public:
  GenicamCamera() = default;
  ~GenicamCamera() override;

  Error connect(PGRGuid* guid) override;
  Error disconnect() override;
  bool isConnected() override;
  Error getCameraInfo(CameraInfo* info) override;
  Error startCapture(ImageEventCallback callback, const void* data) override;
  Error stopCapture() override;
  Error retrieveBuffer(Image* image) override;

 private:
  using Clock = std::chrono::steady_clock;

  // Frames of one capture that were not handed out, and when that was last reported.
  struct Skipped {
    uint64_t complete = 0;    // handed out
    uint64_t incomplete = 0;  // lost packets, or arrived too late to be completed
    uint64_t unusable = 0;    // complete but no picture this layer can hand out
    uint64_t reportedIncomplete = 0;
    Clock::time_point lastReport;
  };

  // What every call on an unconnected or gone camera answers.
  Error notConnected(const char* operation) const;
  Error failure(ErrorType type, const char* operation, const std::string& what) const;
  bool lost() const { return m_controlLost && m_controlLost->load(); }
  // Whether the stream took anything (a frame, or a packet with no buffer free for it)
  // since the last time this was asked: the camera is still sending.
  bool streamMoved();
  // Ends capture and frees the stream; a camera that stopped answering is let go in the
  // background (Release.h).  The error of the camera's AcquisitionStop, if any.
  std::string endCapture();
  void release();
  void reportSkipped(bool final);
  // Copies a complete buffer into the image; false when it holds no picture to hand out.
  bool handOut(ArvBuffer* buffer, Image& image);

  std::mutex m_mutex;
  std::optional<Device> m_device;
  GPtr<ArvCamera> m_camera;
  GPtr<ArvStream> m_stream;
  // Set by Aravis's heartbeat thread when the camera stops answering it.
  std::shared_ptr<std::atomic<bool>> m_controlLost;
  bool m_capturing = false;
  uint64_t m_session = 0;  // counts capture starts, so a waiting retrieval sees a restart
  std::chrono::milliseconds m_timeout{0};
  // No answer from the camera lately: releasing it must not wait on the protocol.
  bool m_unreachable = false;
  Clock::time_point m_lastArrival;  // of any frame, complete or not
  uint64_t m_streamCount = 0;       // the stream's counters when streamMoved() last looked
  Skipped m_skipped;
};

}  // namespace FlyCapture2::detail::genicam
