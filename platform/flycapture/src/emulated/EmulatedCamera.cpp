/*
 * Binds one CameraDriver object to one configured camera of the emulated bus, paces frame
 * retrieval to that camera's rate, and turns its fail_* and vanish settings into errors. Every
 * public method holds m_mutex for its whole run, except that retrieveBuffer gives it up while it
 * waits. connect claims the camera's serial on the Bus so that only one object holds it, and
 * release gives the claim back; release runs from disconnect, from a second connect and from the
 * destructor. startCapture opens a FrameSource and resets the clock, frame count and session.
 * retrieveBuffer then waits for the frame's due time, takes the frame from the source and converts
 * it with deliver.
 */
#include "EmulatedCamera.h"

#include "Bus.h"
#include "ImageOrigin.h"

#include <cstdio>

namespace FlyCapture2::detail {

using Counters = Emulation::Counters;

// The destructor skips fail_disconnect, so an object that refused Disconnect still gives up its
// claim when it is destroyed.
EmulatedCamera::~EmulatedCamera() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Faults are not applied here: destroying the object always frees the camera, as
  // closing the driver handle does.
  if (m_camera) {
    release();
    Bus::instance().count(&Counters::releasedByDestructor);
  }
}

// Requires m_camera to be set; callers only reach it while connected.
std::string EmulatedCamera::name() const {
  return "camera " + std::to_string(m_camera->serial) + " (index " + std::to_string(m_index) + ")";
}

// Two cases give two messages: the object was never connected, or its camera vanished while the
// object still holds it.
Error EmulatedCamera::notConnected(const char* operation) const {
  if (!m_camera)
    return Error(
        PGRERROR_NOT_CONNECTED,
        (std::string("Camera::") + operation + ": not connected (call Connect first)").c_str());
  return Error(PGRERROR_NOT_CONNECTED,
               ("Camera::" + std::string(operation) + ": " + name() +
                " has gone from the bus (disconnect and look for it on the bus again)")
                   .c_str());
}

// An injected fault: the result names the setting that caused it.
Error EmulatedCamera::fault(ErrorType type, const char* operation, const char* key,
                            const std::string& what) const {
  return Error(type, ("Camera::" + std::string(operation) + ": emulated fault: " + name() + " " +
                      what + " (" + m_camera->key(key) + ")")
                         .c_str());
}

// A vanished camera stays claimed by this object until Disconnect, but every operation that checks
// this reports it as gone.
bool EmulatedCamera::reachable() const {
  return m_camera && !Bus::instance().isVanished(m_camera->serial);
}

// The notify wakes a retrieveBuffer that is waiting for its due time, so it returns at once
// instead of sleeping out the period.
void EmulatedCamera::endCapture() {
  m_capturing = false;
  m_source.reset();
  m_stopped.notify_all();
}

// Capture ends before the claim is returned, so no other object can claim the serial while this
// one still has a frame source open.
void EmulatedCamera::release() {
  if (m_capturing) endCapture();
  Bus::instance().release(m_camera->serial, this);
  m_camera.reset();
}

Error EmulatedCamera::connect(PGRGuid* pGuid) {
  std::lock_guard<std::mutex> guard(m_mutex);
  Bus& bus = Bus::instance();
  bus.count(&Counters::connectCalls);
  // A second Connect drops the current camera first, so if the new connect then fails, the object
  // is left unconnected.
  if (m_camera) release();

  std::optional<CameraConfig> camera;
  unsigned int index = 0;
  const auto present = bus.present();
  // Without a guid the first present camera is used and index stays 0.
  if (pGuid == nullptr) {
    if (present.empty())
      return Error(PGRERROR_NOT_FOUND,
                   "Camera::Connect: no camera on the bus (see flycapture.cameras)");
    camera = present.front();
  } else {
    // index counts positions in the present list, not busIndex: if the camera configured second
    // vanished, the third one is found at index 1.
    for (; index < present.size(); ++index)
      if (guidOf(present[index].serial) == *pGuid) break;
    if (index < present.size()) camera = present[index];
    if (!camera) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Camera::Connect: no camera with guid %08X-%08X-%08X-%08X on the bus",
                    pGuid->value[0], pGuid->value[1], pGuid->value[2], pGuid->value[3]);
      return Error(PGRERROR_NOT_FOUND, text);
    }
  }
  // Built locally because name() reads m_camera, which is not yet set.
  const std::string name =
      "camera " + std::to_string(camera->serial) + " (index " + std::to_string(index) + ")";
  // Checked before the claim, so a refused connection leaves the serial free.
  if (camera->failConnect)
    return Error(PGRERROR_FAILED, ("Camera::Connect: emulated fault: " + name +
                                   " refuses the connection (" + camera->key("fail_connect") + ")")
                                      .c_str());
  if (!bus.claim(camera->serial, this))
    return Error(PGRERROR_FAILED,
                 ("Camera::Connect: " + name +
                  " is connected by another Camera object (disconnect or destroy that one first)")
                     .c_str());
  // A copy of the configuration: a later reload of the bus does not change a connected camera's
  // settings.
  m_camera = camera;
  m_index = index;
  bus.count(&Counters::connects);
  return Error();
}

Error EmulatedCamera::disconnect() {
  std::lock_guard<std::mutex> guard(m_mutex);
  Bus::instance().count(&Counters::disconnectCalls);
  if (!m_camera) return Error();
  // The refusal holds only while the camera is on the bus; once it vanishes, Disconnect always
  // succeeds.
  if (m_camera->failDisconnect && reachable())
    return fault(PGRERROR_FAILED, "Disconnect", "fail_disconnect", "refuses to disconnect");
  release();
  Bus::instance().count(&Counters::disconnects);
  return Error();
}

bool EmulatedCamera::isConnected() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return reachable();
}

Error EmulatedCamera::getCameraInfo(CameraInfo* pCameraInfo) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (pCameraInfo == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, "Camera::GetCameraInfo: null info pointer");
  if (!reachable()) return notConnected("GetCameraInfo");
  const CameraConfig& camera = *m_camera;
  CameraInfo info;
  info.serialNumber = camera.serial;
  // Every format other than mono8 counts as colour, raw8 included.
  info.isColorCamera = camera.format != PIXEL_FORMAT_MONO8;
  info.maximumWidth = static_cast<unsigned int>(camera.width);
  info.maximumHeight = static_cast<unsigned int>(camera.height);
  // Text longer than 511 characters is cut off; the field always ends with a terminator.
  auto put = [](char(&field)[512], const std::string& text) {
    std::snprintf(field, sizeof field, "%s", text.c_str());
  };
  put(info.modelName, camera.model);
  put(info.vendorName, "Emulated Bus");
  put(info.sensorInfo,
      formatName(camera.format, camera.tile) + ", " +
          (camera.footagePath.empty() ? "test pattern" : "footage " + camera.footagePath));
  put(info.sensorResolution, std::to_string(camera.width) + "x" + std::to_string(camera.height));
  put(info.firmwareVersion, "emulated 1.0");
  *pCameraInfo = info;
  return Error();
}

Error EmulatedCamera::startCapture(ImageEventCallback callback, const void* /*data*/) {
  std::lock_guard<std::mutex> guard(m_mutex);
  Bus& bus = Bus::instance();
  bus.count(&Counters::startCalls);
  // Callbacks are refused before the connection check, so this error comes even from an
  // unconnected object.
  if (callback != nullptr)
    return Error(PGRERROR_NOT_IMPLEMENTED,
                 "Camera::StartCapture: image event callbacks are not emulated (start without a "
                 "callback and fetch frames with RetrieveBuffer)");
  if (!reachable()) return notConnected("StartCapture");
  if (m_capturing)
    return Error(PGRERROR_ISOCH_ALREADY_STARTED,
                 ("Camera::StartCapture: " + name() + " is already capturing").c_str());
  const CameraConfig& camera = *m_camera;
  if (camera.failStart)
    return fault(PGRERROR_FAILED, "StartCapture", "fail_start", "refuses to start capture");
  std::string error;
  m_source = FrameSource::open(camera, error);
  if (!m_source) {
    // Standard error as well: the person who set the path sees it even where the caller
    // does not report SDK errors.
    bus.warn(error);
    return Error(PGRERROR_FAILED, error.c_str());
  }
  m_capturing = true;
  // The clock restarts and the frame count returns to 0, so the pacing and fail_retrieve_after
  // count from this start.
  m_captureStart = Clock::now();
  m_framesDelivered = 0;
  // A retrieval still waiting from an earlier start compares this counter and fails instead of
  // handing out a frame of the new capture.
  ++m_session;
  // With vanish_after 0 the camera leaves the bus as capture starts; m_capturing stays true, but
  // the next call reports the camera as gone.
  if (camera.vanishAfter && *camera.vanishAfter == 0) bus.vanish(camera.serial);
  bus.count(&Counters::starts);
  return Error();
}

Error EmulatedCamera::stopCapture() {
  std::lock_guard<std::mutex> guard(m_mutex);
  Bus::instance().count(&Counters::stopCalls);
  if (!m_capturing)
    return Error(PGRERROR_ISOCH_NOT_STARTED,
                 m_camera ? ("Camera::StopCapture: " + name() + " is not capturing").c_str()
                          : "Camera::StopCapture: capture is not running");
  // As with Disconnect, the refusal only holds while the camera is still on the bus.
  if (m_camera->failStop && reachable())
    return fault(PGRERROR_FAILED, "StopCapture", "fail_stop", "refuses to stop capture");
  endCapture();
  Bus::instance().count(&Counters::stops);
  return Error();
}

Error EmulatedCamera::retrieveBuffer(Image* pImage) {
  std::unique_lock<std::mutex> lock(m_mutex);
  Bus& bus = Bus::instance();
  bus.count(&Counters::retrieveCalls);
  if (pImage == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, "Camera::RetrieveBuffer: null image pointer");
  if (!reachable()) return notConnected("RetrieveBuffer");
  if (!m_capturing)
    return Error(PGRERROR_ISOCH_NOT_STARTED, ("Camera::RetrieveBuffer: " + name() +
                                              " is not capturing (call StartCapture first)")
                                                 .c_str());
  // A copy: the wait below lets other threads stop, disconnect or restart this object.
  const CameraConfig camera = *m_camera;
  // The frame number is fixed before the wait, so the frame that is due and the frame that is
  // rendered are the same one.
  const uint32_t frame = m_framesDelivered;
  const uint64_t session = m_session;
  // With fail_retrieve_after 3, frames 0, 1 and 2 are delivered and every later call of this
  // capture times out.
  if (camera.failRetrieveAfter && frame >= *camera.failRetrieveAfter)
    return fault(
        PGRERROR_TIMEOUT, "RetrieveBuffer", "fail_retrieve_after",
        "delivers no frame after " + std::to_string(*camera.failRetrieveAfter) + " frames");

  // A rate of 0 skips the wait, so frames come as fast as they are asked for.
  if (camera.rate > 0) {
    // Frame k is due k periods after the start: absolute deadlines keep the average rate
    // exact however long the caller takes between calls.
    const auto due = m_captureStart + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(frame / camera.rate));
    // Example: at 30 fps frame 45 is due 1.5 s after the start; a caller already past that time
    // gets it at once. The wait gives up the lock and wakes early on a stop.
    m_stopped.wait_until(lock, due, [&] { return !m_capturing; });
    // The session test catches a stop followed by a restart during the wait, when m_capturing is
    // true again.
    if (!m_capturing || m_session != session)
      return Error(
          PGRERROR_ISOCH_NOT_STARTED,
          ("Camera::RetrieveBuffer: capture of camera " + std::to_string(camera.serial) +
           " (index " + std::to_string(m_index) + ") was stopped while waiting for a frame")
              .c_str());
  }

  std::string error;
  if (!m_source->next(frame, m_bgr, error)) {
    bus.warn(error);
    return Error(PGRERROR_FAILED, error.c_str());
  }
  deliver(m_bgr, camera.format, camera.tile, *pImage);
  ImageOrigin::set(*pImage, name());
  // With vanish_after 5 the camera leaves the bus right after its fifth frame, and the next call
  // finds it gone.
  ++m_framesDelivered;
  bus.count(&Counters::framesDelivered);
  if (camera.vanishAfter && m_framesDelivered >= *camera.vanishAfter) bus.vanish(camera.serial);
  return Error();
}

}  // namespace FlyCapture2::detail
