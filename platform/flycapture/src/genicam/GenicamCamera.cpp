/*
 * Drives one Aravis camera behind a Camera object. Connect picks a discovered device, claims its
 * id process-wide, waits out any background release of it, and opens it. It refuses a GigE Vision
 * camera it does not control and hooks a flag to control-lost. StartCapture applies the settings,
 * checks the format converts, fills a buffer pool and starts continuous acquisition.
 * RetrieveBuffer pops buffers in short slices with the mutex released. Stop, Disconnect and the
 * destructor go through endCapture and release, all under m_mutex.
 */
#include "GenicamCamera.h"

#include "CameraSettings.h"
#include "Features.h"
#include "ImageOrigin.h"
#include "Network.h"
#include "PixelFormats.h"
#include "Release.h"
#include "Report.h"
#include "SettingKeys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace FlyCapture2::detail::genicam {
namespace {

using namespace std::chrono_literals;

// How long a frame may wait in the pool while the caller is slow, in frames per second
// of the camera: enough buffers for a quarter of a second, 4 to 32 of them, and no more
// than 256 MiB in all.
constexpr double kPoolSeconds = 0.25;
// Example: at 30 frames per second, ceil(7.5) gives 8 buffers. With 40 MiB frames that shrinks to
// 6, since 8 and 7 exceed 256 MiB. The byte cap may go below 4, down to 2.
constexpr unsigned int kMinBuffers = 4, kMaxBuffers = 32;
constexpr size_t kPoolBytes = size_t(256) << 20;
// A retrieval waits in slices, so that a StopCapture from another thread ends it soon.
constexpr auto kWaitSlice = 100ms;
// How often a line reports frames skipped while capture runs.
constexpr auto kReportEvery = 5s;
// How long Connect waits for an old connection of the same camera to be let go.
constexpr auto kReleaseWait = 10s;

// The cameras Camera objects of this process hold, by device id: one holder at a time.
std::mutex g_heldMutex;
// Guarded by g_heldMutex. An id is present from a successful claim until release, or a failed
// Connect, unclaims it.
std::set<std::string> g_held;

// True only for the first holder: insert reports false when the id is already held.
bool claim(const std::string& id) {
  std::lock_guard<std::mutex> guard(g_heldMutex);
  return g_held.insert(id).second;
}

void unclaim(const std::string& id) {
  std::lock_guard<std::mutex> guard(g_heldMutex);
  g_held.erase(id);
}

using LostFlag = std::shared_ptr<std::atomic<bool>>;

// Only stores into the atomic. The heap LostFlag owned by the signal keeps it alive even after
// m_controlLost is reset.
void onControlLost(ArvDevice*, gpointer data) { (*static_cast<LostFlag*>(data))->store(true); }

// Destroy notifier for the signal's data: it deletes the heap LostFlag when GObject drops the
// handler.
void freeLostFlag(gpointer data, GClosure*) { delete static_cast<LostFlag*>(data); }

std::string plural(uint64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

// Releases under the mutex, so a connected camera is stopped and unclaimed before the object goes.
// If unreachable, it is handed to background release.
GenicamCamera::~GenicamCamera() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_device) release();
}

// Two cases: without a device, the plain not-connected message. With a device whose control was
// lost, a message naming it and where it is.
Error GenicamCamera::notConnected(const char* operation) const {
  if (!m_device)
    return Error(
        PGRERROR_NOT_CONNECTED,
        (std::string("Camera::") + operation + ": not connected (call Connect first)").c_str());
  return Error(
      PGRERROR_NOT_CONNECTED,
      ("Camera::" + std::string(operation) + ": " + m_device->name() + " (" + m_device->where() +
       ") stopped answering on its control channel: it has gone (disconnect, and find "
       "it on the bus again once it is back)")
          .c_str());
}

// Dereferences m_device, so a device must be connected.
Error GenicamCamera::failure(ErrorType type, const char* operation, const std::string& what) const {
  return Error(
      type, ("Camera::" + std::string(operation) + ": " + m_device->name() + ": " + what).c_str());
}

// Connecting again first releases the current camera. A null guid takes the first camera of a
// fresh discovery, the lowest serial. Otherwise the guid must come from an earlier discovery in
// this process.
Error GenicamCamera::connect(PGRGuid* guid) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_device) release();

  std::optional<Device> device;
  if (guid == nullptr) {
    const auto devices = discoverDevices();
    if (devices.empty())
      return Error(PGRERROR_NOT_FOUND,
                   "Camera::Connect: no GigE Vision or USB3 Vision camera found on any interface");
    device = devices.front();
  } else {
    device = deviceWithGuid(*guid);
    if (!device) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "Camera::Connect: no camera with guid %08X-%08X-%08X-%08X was found on the bus "
                    "(look it up with a BusManager first)",
                    guid->value[0], guid->value[1], guid->value[2], guid->value[3]);
      return Error(PGRERROR_NOT_FOUND, text);
    }
  }
  const std::string name = device->name();
  // Claiming before waiting and opening keeps a second Camera object of this process from opening
  // the same device meanwhile. Each later failure path unclaims.
  if (!claim(device->id))
    return Error(PGRERROR_FAILED,
                 ("Camera::Connect: " + name +
                  " is connected by another Camera object (disconnect or destroy that one first)")
                     .c_str());
  // Bounded by kReleaseWait (10 s). On failure the claim is dropped again, so a later Connect can
  // retry.
  if (!awaitRelease(device->id, kReleaseWait)) {
    unclaim(device->id);
    return Error(PGRERROR_FAILED, ("Camera::Connect: " + name +
                                   " went away earlier and its old connection is still being "
                                   "released; try again in a few seconds")
                                      .c_str());
  }
  ErrorSlot error;
  GPtr<ArvCamera> camera;
  {
    // Opening holds the same mutex as discovery, so Aravis's device list is not updated while a
    // camera is opened from it.
    std::lock_guard<std::mutex> list(deviceListMutex());
    camera.reset(arv_camera_new(device->id.c_str(), error.out()));
  }
  if (!camera) {
    unclaim(device->id);
    return Error(PGRERROR_NOT_FOUND, ("Camera::Connect: " + name + " (" + device->where() +
                                      ") cannot be opened: " + error.text())
                                         .c_str());
  }
  ArvDevice* arvDevice = arv_camera_get_device(camera.get());
  // Only GigE Vision devices get this check. Returning here drops the opened camera through its
  // GPtr.
  if (ARV_IS_GV_DEVICE(arvDevice) && !arv_gv_device_is_controller(ARV_GV_DEVICE(arvDevice))) {
    unclaim(device->id);
    return Error(PGRERROR_FAILED,
                 ("Camera::Connect: " + name + " (" + device->where() +
                  ") is controlled by another application; close it (a camera whose controller "
                  "died frees itself after a few seconds)")
                     .c_str());
  }
  // A fresh flag per connection. The signal holds its own copy of the shared pointer, so a late
  // signal from an old device cannot mark this connection lost.
  m_controlLost = std::make_shared<std::atomic<bool>>(false);
  g_signal_connect_data(arvDevice, "control-lost", G_CALLBACK(onControlLost),
                        new LostFlag(m_controlLost), freeLostFlag, GConnectFlags(0));
  // Members change only after every step succeeded, so a failed Connect leaves the object
  // disconnected.
  m_camera = std::move(camera);
  m_device = device;
  m_unreachable = false;
  return Error();
}

Error GenicamCamera::disconnect() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_device) release();
  return Error();
}

bool GenicamCamera::isConnected() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_device && !lost();
}

Error GenicamCamera::getCameraInfo(CameraInfo* pCameraInfo) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (pCameraInfo == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, "Camera::GetCameraInfo: null info pointer");
  if (!m_device || lost()) return notConnected("GetCameraInfo");
  ErrorSlot error;
  gint width = 0, height = 0;
  arv_camera_get_sensor_size(m_camera.get(), &width, &height, error.out());
  if (error) {
    // A timeout marks the camera unreachable, so a later release hands it to background release.
    m_unreachable = error.timedOut();
    return failure(PGRERROR_FAILED, "GetCameraInfo",
                   "cannot read its sensor size: " + error.text());
  }
  CameraInfo info;
  // Zero when the serial is not a decimal number below 2^32; the text serial still appears in
  // sensorInfo.
  info.serialNumber = serialNumberOf(m_device->serial);
  info.maximumWidth = static_cast<unsigned int>(width);
  info.maximumHeight = static_cast<unsigned int>(height);
  const auto formats = availablePixelFormats(m_camera.get());
  // Colour when any offered format name counts as colour. A camera that lists no formats is
  // reported as monochrome.
  info.isColorCamera = std::any_of(formats.begin(), formats.end(), isColourFormatName);
  const char* current = arv_camera_get_pixel_format_as_string(m_camera.get(), nullptr);
  ArvDevice* device = arv_camera_get_device(m_camera.get());
  const char* firmware =
      arv_device_get_string_feature_value(device, "DeviceFirmwareVersion", nullptr);
  if (firmware == nullptr)
    firmware = arv_device_get_string_feature_value(device, "DeviceVersion", nullptr);
  auto put = [](char(&field)[512], const std::string& text) {
    std::snprintf(field, sizeof field, "%s", text.c_str());
  };
  put(info.modelName, m_device->model);
  put(info.vendorName, m_device->vendor);
  put(info.sensorInfo, m_device->where() + ", serial " + m_device->serial + ", delivering " +
                           (current ? current : "an unknown pixel format"));
  put(info.sensorResolution, std::to_string(width) + "x" + std::to_string(height));
  put(info.firmwareVersion, firmware ? firmware : "");
  *pCameraInfo = info;
  return Error();
}

Error GenicamCamera::startCapture(ImageEventCallback callback, const void* /*data*/) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (callback != nullptr)
    return Error(PGRERROR_NOT_IMPLEMENTED,
                 "Camera::StartCapture: image event callbacks are not supported (start without a "
                 "callback and fetch frames with RetrieveBuffer)");
  if (!m_device || lost()) return notConnected("StartCapture");
  if (m_capturing)
    return failure(PGRERROR_ISOCH_ALREADY_STARTED, "StartCapture", "it is already capturing");
  ArvCamera* camera = m_camera.get();

  // Settings are read and applied on every StartCapture. The order matters: features, then the
  // format check, packet size, and payload last, since format and region change the frame size.
  CameraSettings settings;
  std::string problem;
  if (!readCameraSettings(m_device->serial, settings, problem))
    return failure(PGRERROR_INVALID_PARAMETER, "StartCapture", problem);
  problem = applyFeatures(camera, settings);
  if (!problem.empty()) return failure(PGRERROR_INVALID_PARAMETER, "StartCapture", problem);

  ErrorSlot error;
  const guint32 format = arv_camera_get_pixel_format(camera, error.out());
  if (error)
    return failure(PGRERROR_FAILED, "StartCapture",
                   "cannot read its pixel format: " + error.text());
  // Runs after applyFeatures, so it tests the format the camera delivers now. The message lists
  // the offered formats that are also convertible, in the camera's order.
  if (convertibleFormat(format) == nullptr) {
    // A code the camera's own description has no name for is shown as the code.
    const char* name = arv_camera_get_pixel_format_as_string(camera, nullptr);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", format);
    const std::string current = name ? name : code;
    std::string usable;
    for (const std::string& offered : availablePixelFormats(camera))
      for (const ConvertibleFormat& f : convertibleFormats())
        if (offered == f.name) usable += (usable.empty() ? "" : ", ") + offered;
    return failure(PGRERROR_IMAGE_CONVERSION_FAILED, "StartCapture",
                   "delivers pixel format " + current +
                       ", which cannot be converted (convertible: " + convertibleNames() +
                       "); set " + settings.key("pixel_format") + " to one it offers: " +
                       (usable.empty() ? "it offers none of them" : usable));
  }

  const bool gige = arv_camera_is_gv_device(camera);
  if (gige) {
    problem = applyPacketSize(camera, settings, m_device->address);
    if (!problem.empty()) return failure(PGRERROR_INVALID_PARAMETER, "StartCapture", problem);
  }
  // Read after every setting, so the buffers match the final frame size. A payload of 0 also
  // counts as a failure.
  const guint payload = arv_camera_get_payload(camera, error.out());
  if (error || payload == 0)
    return failure(PGRERROR_FAILED, "StartCapture", "cannot read its frame size: " + error.text());

  GPtr<ArvStream> stream(arv_camera_create_stream(camera, nullptr, nullptr, error.out()));
  if (!stream)
    return failure(PGRERROR_FAILED, "StartCapture", "cannot open its stream: " + error.text());
  if (gige) {
    // A lost packet is asked for again; the socket holds whole frames while the stream
    // thread is busy.  (Where Aravis reads through a packet socket the buffer is its own.)
    const size_t buffer =
        std::clamp<size_t>(2 * size_t(payload), size_t(1) << 20, size_t(64) << 20);
    // Example: a 3 MB frame asks for a 6 MB socket buffer, and the clamp keeps it between 1 MiB
    // and 64 MiB.
    g_object_set(stream.get(), "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS, "socket-buffer",
                 ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size", static_cast<gint>(buffer),
                 nullptr);
    // Warns only when the limit is known (non-zero), is below one frame, and no packet socket is
    // usable. It goes through reportOnce.
    const size_t limit = socketReceiveLimit();
    if (limit != 0 && limit < payload && !mayUsePacketSocket())
      reportOnce("flycapture: " + m_device->name() + ": the kernel lets a socket buffer at most " +
                 std::to_string(limit) + " bytes (net.core.rmem_max), less than one frame of " +
                 std::to_string(payload) +
                 " bytes, so frames will lose packets; raise it "
                 "(sysctl -w net.core.rmem_max=" +
                 std::to_string(buffer) + ") or give the program CAP_NET_RAW");
  }

  // Without a frame-rate feature the rate is 0, which gives the four-buffer minimum and a 2000 ms
  // timeout. At 30 frames per second, the timeout is 1000 + 3000/30 = 1100 ms. timeout_ms
  // overrides both.
  const double rate = arv_camera_is_frame_rate_available(camera, nullptr)
                          ? arv_camera_get_frame_rate(camera, nullptr)
                          : 0;
  unsigned int buffers = rate > 0 ? static_cast<unsigned int>(std::ceil(rate * kPoolSeconds)) : 0;
  buffers = std::clamp(buffers, kMinBuffers, kMaxBuffers);
  while (buffers > 2 && size_t(buffers) * payload > kPoolBytes) --buffers;
  // Each buffer is allocated at the payload size and queued on the stream.
  for (unsigned int i = 0; i < buffers; ++i)
    arv_stream_push_buffer(stream.get(), arv_buffer_new_allocate(payload));

  // Acquisition starts only once the mode was set. On a timeout the stream goes to background
  // release; otherwise it is freed on return.
  arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, error.out());
  if (!error) arv_camera_start_acquisition(camera, error.out());
  if (error) {
    m_unreachable = error.timedOut();
    if (m_unreachable) releaseInBackground(m_device->id, std::move(stream), nullptr);
    return failure(PGRERROR_FAILED, "StartCapture", "cannot start acquisition: " + error.text());
  }

  // Long enough for a frame at the camera's rate, with room for a busy network and host.
  m_timeout = settings.timeoutMs ? std::chrono::milliseconds(*settings.timeoutMs)
              : rate > 0         ? std::chrono::milliseconds(1000 + static_cast<long>(3000 / rate))
                                 : std::chrono::milliseconds(2000);
  m_stream = std::move(stream);
  // Records the new stream's counters as the baseline, so endCapture's first check sees only
  // activity since the start.
  streamMoved();
  m_capturing = true;
  // A new session number lets a RetrieveBuffer that waited through a stop and restart tell the
  // runs apart.
  ++m_session;
  m_skipped = Skipped();
  // Starting the clock here gives the camera a full timeout before endCapture takes silence for
  // absence.
  m_skipped.lastReport = m_lastArrival = Clock::now();
  m_unreachable = false;
  return Error();
}

// Sums completed, failed and underrun counts. A changed sum means the stream did something since
// the last call, including frames never retrieved.
bool GenicamCamera::streamMoved() {
  guint64 completed = 0, failures = 0, underruns = 0;
  arv_stream_get_statistics(m_stream.get(), &completed, &failures, &underruns);
  const uint64_t count = completed + failures + underruns;
  const bool moved = count != m_streamCount;
  m_streamCount = count;
  return moved;
}

std::string GenicamCamera::endCapture() {
  // A camera that sent nothing for longer than a retrieval waits is taken for gone:
  // AcquisitionStop would wait out the protocol's retries.  Frames the caller did not
  // ask for count as signs of life too.
  if (!streamMoved() && Clock::now() - m_lastArrival > m_timeout) m_unreachable = true;
  std::string problem;
  // AcquisitionStop is skipped for a camera taken as gone or whose control was lost. A timed-out
  // stop marks it unreachable for release.
  if (!m_unreachable && !lost()) {
    ErrorSlot error;
    arv_camera_stop_acquisition(m_camera.get(), error.out());
    if (error) {
      problem = "AcquisitionStop failed: " + error.text();
      m_unreachable = error.timedOut();
    }
  }
  reportSkipped(true);
  m_capturing = false;
  // An unreachable stream goes to background release; otherwise reset frees it here. Either way
  // m_stream is empty afterwards.
  if (m_unreachable || lost()) releaseInBackground(m_device->id, std::move(m_stream), nullptr);
  m_stream.reset();
  return problem;
}

// Requires m_device. Capture ends first because endCapture uses the device and camera. The id is
// copied because m_device is reset before unclaim, which comes last so no other Camera can claim
// the id while this one still holds it.
void GenicamCamera::release() {
  if (m_capturing) endCapture();
  const std::string id = m_device->id;
  if (m_unreachable || lost()) releaseInBackground(id, nullptr, std::move(m_camera));
  m_camera.reset();
  m_controlLost.reset();
  m_device.reset();
  unclaim(id);
}

Error GenicamCamera::stopCapture() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Stopping without a running capture is an error, naming the camera when one is connected.
  if (!m_capturing)
    return Error(PGRERROR_ISOCH_NOT_STARTED,
                 m_device
                     ? ("Camera::StopCapture: " + m_device->name() + " is not capturing").c_str()
                     : "Camera::StopCapture: capture is not running");
  const std::string problem = endCapture();
  if (!problem.empty()) return failure(PGRERROR_FAILED, "StopCapture", problem);
  return Error();
}

// With final set, a summary is printed only if any frame was incomplete. Otherwise a line appears
// at most every 5 s and only for new incomplete frames: with 12 incomplete and 5 already reported,
// it reports 7.
void GenicamCamera::reportSkipped(bool final) {
  Skipped& s = m_skipped;
  const auto now = Clock::now();
  if (final) {
    if (s.incomplete > 0)
      reportLine("flycapture: " + m_device->name() + ": capture stopped after " +
                 plural(s.complete, "complete frame") + "; " +
                 plural(s.incomplete, "incomplete frame") + " (lost packets) skipped");
    return;
  }
  const uint64_t fresh = s.incomplete - s.reportedIncomplete;
  if (fresh == 0 || now - s.lastReport < kReportEvery) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - s.lastReport).count();
  reportLine("flycapture: " + m_device->name() + ": skipped " + plural(fresh, "incomplete frame") +
             " (lost packets) in the last " + std::to_string(seconds) + " s, " +
             std::to_string(s.complete) +
             " complete since capture started; check the cable and "
             "switch, the packet size (" +
             std::string(kGenicamPrefix) + m_device->serial +
             ".packet_size) and net.core.rmem_max");
  s.reportedIncomplete = s.incomplete;
  s.lastReport = now;
}

// Returns false when data, format or size is missing, the buffer is too short, or the image cannot
// be sized. Rows are copied back to back, dropping any padding at their end.
bool GenicamCamera::handOut(ArvBuffer* buffer, Image& image) {
  size_t size = 0;
  const auto* data = static_cast<const unsigned char*>(arv_buffer_get_image_data(buffer, &size));
  const ConvertibleFormat* format = convertibleFormat(arv_buffer_get_image_pixel_format(buffer));
  const gint width = arv_buffer_get_image_width(buffer),
             height = arv_buffer_get_image_height(buffer);
  if (data == nullptr || format == nullptr || width <= 0 || height <= 0) return false;
  gint padX = 0, padY = 0;
  arv_buffer_get_image_padding(buffer, &padX, &padY);
  const size_t row = size_t(width) * format->bytesPerPixel;
  const size_t stride = row + size_t(std::max(0, padX));
  // The last row needs only its pixels, not its padding. At 640 wide, 1 byte per pixel, padding 0
  // and 480 high: 479 * 640 + 640 = 307200 bytes.
  if (size < (size_t(height) - 1) * stride + row) return false;
  if (image.SetDimensions(static_cast<unsigned int>(height), static_cast<unsigned int>(width), 0,
                          format->format, format->tile) != PGRERROR_OK)
    return false;
  unsigned char* out = image.GetData();
  for (gint y = 0; y < height; ++y) std::memcpy(out + y * row, data + y * stride, row);
  ImageOrigin::set(image, m_device->name());
  return true;
}

// Holds m_mutex except while popping, so a StopCapture or Disconnect from another thread can run
// meanwhile. Failed or unusable buffers are counted and requeued. The loop ends at a complete
// frame, loss of control, or m_timeout in total.
Error GenicamCamera::retrieveBuffer(Image* pImage) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (pImage == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, "Camera::RetrieveBuffer: null image pointer");
  if (!m_device || lost()) return notConnected("RetrieveBuffer");
  if (!m_capturing)
    return failure(PGRERROR_ISOCH_NOT_STARTED, "RetrieveBuffer",
                   "it is not capturing (call StartCapture first)");
  // Our own hold on the stream: a StopCapture while we wait unlocked must not free it.
  const GPtr<ArvStream> stream = share(m_stream);
  const uint64_t session = m_session;
  // These before-counts let the timeout message report only what this call skipped.
  const uint64_t incompleteBefore = m_skipped.incomplete, unusableBefore = m_skipped.unusable;
  const auto deadline = Clock::now() + m_timeout;
  bool arrived = false;
  for (;;) {
    // Checked after each relock. A stop, a disconnect, or a stop followed by a new start (new
    // session) ends this wait.
    if (!m_capturing || m_session != session)
      return Error(PGRERROR_ISOCH_NOT_STARTED, ("Camera::RetrieveBuffer: capture of " +
                                                (m_device ? m_device->name() : "the camera") +
                                                " was stopped while waiting for a frame")
                                                   .c_str());
    const auto now = Clock::now();
    if (lost() || now >= deadline) break;
    const auto slice = std::min<Clock::duration>(deadline - now, kWaitSlice);
    lock.unlock();
    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(
        stream.get(),
        static_cast<guint64>(std::chrono::duration_cast<std::chrono::microseconds>(slice).count()));
    lock.lock();
    // A null buffer means the slice expired, and the deadline test at the loop head decides
    // whether to go on.
    if (buffer == nullptr) continue;
    if (!m_capturing || m_session != session) {
      // Stopped (or disconnected) by another thread meanwhile: the loop's test says so.
      arv_stream_push_buffer(stream.get(), buffer);
      continue;
    }
    // Any buffer, even a failed one, counts as a sign of life for endCapture.
    arrived = true;
    m_lastArrival = Clock::now();
    streamMoved();  // what arrived until now is accounted for
    bool handed = false;
    if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS)
      ++m_skipped.incomplete;
    else if ((handed = handOut(buffer, *pImage)))
      ++m_skipped.complete;
    else
      ++m_skipped.unusable;
    arv_stream_push_buffer(stream.get(), buffer);  // back into the pool
    if (handed) {
      reportSkipped(false);
      return Error();
    }
  }
  // Loss of control ends the wait as not connected and marks the camera unreachable, so release
  // hands it to the background.
  if (lost()) {
    m_unreachable = true;
    return notConnected("RetrieveBuffer");
  }
  // Nothing at all within the timeout makes the camera count as gone. Frames that arrived but were
  // unusable do not.
  if (!arrived) m_unreachable = true;
  const uint64_t incomplete = m_skipped.incomplete - incompleteBefore;
  const uint64_t unusable = m_skipped.unusable - unusableBefore;
  std::string why;
  if (!arrived)
    why = "no frame arrived at all (is it still powered and connected" +
          (m_device->address.empty() ? std::string() : " at " + m_device->address) + "?)";
  else
    why = plural(incomplete, "incomplete frame") + " (lost packets)" +
          (unusable ? " and " + plural(unusable, "frame") + " without a picture it can hand out"
                    : "") +
          " skipped meanwhile";
  reportSkipped(false);
  return failure(PGRERROR_TIMEOUT, "RetrieveBuffer",
                 "no complete frame within " + std::to_string(m_timeout.count()) + " ms: " + why);
}

}  // namespace FlyCapture2::detail::genicam
