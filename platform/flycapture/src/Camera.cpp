#include "Bus.h"
#include "FrameSource.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

namespace FlyCapture2 {

using detail::Bus;
using detail::CameraConfig;
using Clock = std::chrono::steady_clock;
using Counters = Emulation::Counters;

struct Camera::Impl {
  std::mutex mutex;
  std::condition_variable stopped;     // wakes a RetrieveBuffer that waits for its frame time
  std::optional<CameraConfig> camera;  // the connected camera as configured at Connect
  bool capturing = false;
  Clock::time_point captureStart;
  uint32_t framesDelivered = 0;  // since StartCapture; also the next pattern frame's number
  uint64_t session = 0;          // counts capture starts, so a waiting retrieval notices a restart
  std::unique_ptr<detail::FrameSource> source;
  cv::Mat bgr;  // reused frame buffer

  std::string name() const { return "camera " + std::to_string(camera->serial); }

  Error notConnected(const char* operation) const {
    if (!camera)
      return Error(
          PGRERROR_NOT_CONNECTED,
          (std::string("Camera::") + operation + ": not connected (call Connect first)").c_str());
    return Error(PGRERROR_NOT_CONNECTED,
                 ("Camera::" + std::string(operation) + ": " + name() +
                  " has gone from the bus (disconnect and look for it on the bus again)")
                     .c_str());
  }

  // An injected fault: the result names the setting that caused it.
  Error fault(ErrorType type, const char* operation, const char* key,
              const std::string& what) const {
    return Error(type, ("Camera::" + std::string(operation) + ": emulated fault: " + name() + " " +
                        what + " (" + camera->key(key) + ")")
                           .c_str());
  }

  bool reachable() const { return camera && !Bus::instance().isVanished(camera->serial); }

  void stopCapture() {
    capturing = false;
    source.reset();
    stopped.notify_all();
  }

  void release(const void* owner) {
    if (capturing) stopCapture();
    Bus::instance().release(camera->serial, owner);
    camera.reset();
  }
};

Camera::Camera() : m_impl(std::make_unique<Impl>()) {
  Bus::instance().count(&Counters::cameraObjectsAlive);
  Bus::instance().count(&Counters::cameraObjectsCreated);
}

Camera::~Camera() {
  {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    // Faults are not applied here: destroying the object always frees the camera, as
    // closing the driver handle does.
    if (m_impl->camera) {
      m_impl->release(this);
      Bus::instance().count(&Counters::releasedByDestructor);
    }
  }
  Bus::instance().count(&Counters::cameraObjectsAlive, -1);
  Bus::instance().count(&Counters::cameraObjectsDestroyed);
}

Error Camera::Connect(PGRGuid* pGuid) {
  std::lock_guard<std::mutex> guard(m_impl->mutex);
  Bus& bus = Bus::instance();
  bus.count(&Counters::connectCalls);
  if (m_impl->camera) m_impl->release(this);

  std::optional<CameraConfig> camera;
  if (pGuid == nullptr) {
    auto present = bus.present();
    if (present.empty())
      return Error(PGRERROR_NOT_FOUND,
                   "Camera::Connect: no camera on the bus (see flycapture.cameras)");
    camera = present.front();
  } else {
    camera = bus.find(*pGuid);
    if (!camera) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Camera::Connect: no camera with guid %08X-%08X-%08X-%08X on the bus",
                    pGuid->value[0], pGuid->value[1], pGuid->value[2], pGuid->value[3]);
      return Error(PGRERROR_NOT_FOUND, text);
    }
  }
  const std::string name = "camera " + std::to_string(camera->serial);
  if (camera->failConnect)
    return Error(PGRERROR_FAILED, ("Camera::Connect: emulated fault: " + name +
                                   " refuses the connection (" + camera->key("fail_connect") + ")")
                                      .c_str());
  if (!bus.claim(camera->serial, this))
    return Error(PGRERROR_FAILED,
                 ("Camera::Connect: " + name +
                  " is connected by another Camera object (disconnect or destroy that one first)")
                     .c_str());
  m_impl->camera = camera;
  bus.count(&Counters::connects);
  return Error();
}

Error Camera::Disconnect() {
  std::lock_guard<std::mutex> guard(m_impl->mutex);
  Bus::instance().count(&Counters::disconnectCalls);
  if (!m_impl->camera) return Error();
  if (m_impl->camera->failDisconnect && m_impl->reachable())
    return m_impl->fault(PGRERROR_FAILED, "Disconnect", "fail_disconnect", "refuses to disconnect");
  m_impl->release(this);
  Bus::instance().count(&Counters::disconnects);
  return Error();
}

bool Camera::IsConnected() {
  std::lock_guard<std::mutex> guard(m_impl->mutex);
  return m_impl->reachable();
}

Error Camera::GetCameraInfo(CameraInfo* pCameraInfo) {
  std::lock_guard<std::mutex> guard(m_impl->mutex);
  if (pCameraInfo == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, "Camera::GetCameraInfo: null info pointer");
  if (!m_impl->reachable()) return m_impl->notConnected("GetCameraInfo");
  const CameraConfig& camera = *m_impl->camera;
  CameraInfo info;
  info.serialNumber = camera.serial;
  info.isColorCamera = camera.format != PIXEL_FORMAT_MONO8;
  info.maximumWidth = static_cast<unsigned int>(camera.width);
  info.maximumHeight = static_cast<unsigned int>(camera.height);
  auto put = [](char(&field)[512], const std::string& text) {
    std::snprintf(field, sizeof field, "%s", text.c_str());
  };
  put(info.modelName, camera.model);
  put(info.vendorName, "Emulated Bus");
  put(info.sensorInfo,
      detail::formatName(camera.format, camera.tile) + ", " +
          (camera.footagePath.empty() ? "test pattern" : "footage " + camera.footagePath));
  put(info.sensorResolution, std::to_string(camera.width) + "x" + std::to_string(camera.height));
  put(info.firmwareVersion, "emulated 1.0");
  *pCameraInfo = info;
  return Error();
}

Error Camera::StartCapture(ImageEventCallback callback, const void* /*pCallbackData*/) {
  std::lock_guard<std::mutex> guard(m_impl->mutex);
  Bus& bus = Bus::instance();
  bus.count(&Counters::startCalls);
  if (callback != nullptr)
    return Error(PGRERROR_NOT_IMPLEMENTED,
                 "Camera::StartCapture: image event callbacks are not emulated (start without a "
                 "callback and fetch frames with RetrieveBuffer)");
  if (!m_impl->reachable()) return m_impl->notConnected("StartCapture");
  if (m_impl->capturing)
    return Error(PGRERROR_ISOCH_ALREADY_STARTED,
                 ("Camera::StartCapture: " + m_impl->name() + " is already capturing").c_str());
  const CameraConfig& camera = *m_impl->camera;
  if (camera.failStart)
    return m_impl->fault(PGRERROR_FAILED, "StartCapture", "fail_start", "refuses to start capture");
  std::string error;
  m_impl->source = detail::FrameSource::open(camera, error);
  if (!m_impl->source) {
    // The component does not print SDK errors, so the person who set the path sees it here.
    bus.warn(error);
    return Error(PGRERROR_FAILED, error.c_str());
  }
  m_impl->capturing = true;
  m_impl->captureStart = Clock::now();
  m_impl->framesDelivered = 0;
  ++m_impl->session;
  if (camera.vanishAfter && *camera.vanishAfter == 0) bus.vanish(camera.serial);
  bus.count(&Counters::starts);
  return Error();
}

Error Camera::StopCapture() {
  std::lock_guard<std::mutex> guard(m_impl->mutex);
  Bus::instance().count(&Counters::stopCalls);
  if (!m_impl->capturing)
    return Error(PGRERROR_ISOCH_NOT_STARTED, "Camera::StopCapture: capture is not running");
  if (m_impl->camera->failStop && m_impl->reachable())
    return m_impl->fault(PGRERROR_FAILED, "StopCapture", "fail_stop", "refuses to stop capture");
  m_impl->stopCapture();
  Bus::instance().count(&Counters::stops);
  return Error();
}

Error Camera::RetrieveBuffer(Image* pImage) {
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  Bus& bus = Bus::instance();
  bus.count(&Counters::retrieveCalls);
  if (pImage == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, "Camera::RetrieveBuffer: null image pointer");
  if (!m_impl->reachable()) return m_impl->notConnected("RetrieveBuffer");
  if (!m_impl->capturing)
    return Error(PGRERROR_ISOCH_NOT_STARTED,
                 "Camera::RetrieveBuffer: capture is not running (call StartCapture first)");
  // A copy: the wait below lets other threads stop, disconnect or restart this object.
  const CameraConfig camera = *m_impl->camera;
  const uint32_t frame = m_impl->framesDelivered;
  const uint64_t session = m_impl->session;
  if (camera.failRetrieveAfter && frame >= *camera.failRetrieveAfter)
    return m_impl->fault(
        PGRERROR_TIMEOUT, "RetrieveBuffer", "fail_retrieve_after",
        "delivers no frame after " + std::to_string(*camera.failRetrieveAfter) + " frames");

  if (camera.rate > 0) {
    // Frame k is due k periods after the start: absolute deadlines keep the average rate
    // exact however long the caller takes between calls.
    const auto due = m_impl->captureStart + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(frame / camera.rate));
    m_impl->stopped.wait_until(lock, due, [&] { return !m_impl->capturing; });
    if (!m_impl->capturing || m_impl->session != session)
      return Error(PGRERROR_ISOCH_NOT_STARTED,
                   "Camera::RetrieveBuffer: capture was stopped while waiting for a frame");
  }

  std::string error;
  if (!m_impl->source->next(frame, m_impl->bgr, error)) {
    bus.warn(error);
    return Error(PGRERROR_FAILED, error.c_str());
  }
  detail::deliver(m_impl->bgr, camera.format, camera.tile, *pImage);
  ++m_impl->framesDelivered;
  bus.count(&Counters::framesDelivered);
  if (camera.vanishAfter && m_impl->framesDelivered >= *camera.vanishAfter)
    bus.vanish(camera.serial);
  return Error();
}

}  // namespace FlyCapture2
