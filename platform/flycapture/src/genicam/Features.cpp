/*
 * Checks each requested value against the bounds, increments or format list the camera reports,
 * sets it, and for pixel format, region and packet size reads it back. A refusal can then say what
 * the camera accepts. applyFeatures chains pixel format, region and the three float features, and
 * stops at the first refusal. applyPacketSize is a separate step for GigE Vision cameras. Every
 * refusal is one line built by refused(), and an empty string means success throughout.
 */
#include "Features.h"

#include "Network.h"

#include <algorithm>
#include <cstdio>

namespace FlyCapture2::detail::genicam {
namespace {

// %g keeps at most six significant digits: 29.97 stays "29.97", while 12345678 becomes
// "1.23457e+07".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Builds the text that follows the camera name. For feature "gain_db" and value "40" it reads
// "refuses gain_db=40 (<key>): " followed by `allows`, with the key from CameraSettings::key.
std::string refused(const CameraSettings& settings, const char* feature, const std::string& value,
                    const std::string& allows) {
  return std::string("refuses ") + feature + "=" + value + " (" + settings.key(feature) +
         "): " + allows;
}

// Whole numbers the camera takes: min, min + inc, ... up to max.
bool fits(long long value, long long min, long long max, long long increment) {
  // Example: min 8, max 4096 and increment 8 accept 1000, because 992 is a multiple of 8, but not
  // 1001. An increment of 0 or 1 accepts every whole number in range.
  if (value < min || value > max) return false;
  return increment <= 1 || (value - min) % increment == 0;
}

// Describes the same range that fits() checks, for example "8 to 4096 in steps of 8". An increment
// of 1 or less adds no step part.
std::string steps(long long min, long long max, long long increment) {
  std::string text = std::to_string(min) + " to " + std::to_string(max);
  if (increment > 1) text += " in steps of " + std::to_string(increment);
  return text;
}

std::string regionText(const Region& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
         "+" + std::to_string(r.y);
}

// Requires s.pixelFormat to be set. Read-back catches a camera that takes the call without error
// but then delivers another format, or one it cannot name.
std::string applyPixelFormat(ArvCamera* camera, const CameraSettings& s) {
  const std::string& wanted = *s.pixelFormat;
  const std::vector<std::string> offered = availablePixelFormats(camera);
  // An empty list means the camera did not name its formats, so the value is tried on the camera
  // rather than refused here.
  if (!offered.empty() && std::find(offered.begin(), offered.end(), wanted) == offered.end()) {
    std::string list;
    for (const std::string& f : offered) list += (list.empty() ? "" : ", ") + f;
    return refused(s, "pixel_format", wanted, "it offers " + list);
  }
  ErrorSlot error;
  arv_camera_set_pixel_format_from_string(camera, wanted.c_str(), error.out());
  if (error) return refused(s, "pixel_format", wanted, error.text());
  const char* now = arv_camera_get_pixel_format_as_string(camera, error.out());
  if (error || now == nullptr || wanted != now)
    return refused(s, "pixel_format", wanted,
                   "it delivers " + std::string(now ? now : "an unknown format") + " instead");
  return "";
}

// Requires s.region to be set. The sensor size and the width and height bounds are read first, and
// any failure there refuses the region with the camera's error text.
std::string applyRegion(ArvCamera* camera, const CameraSettings& s) {
  const Region& r = *s.region;
  ErrorSlot error;
  gint sensorWidth = 0, sensorHeight = 0, wMin = 0, wMax = 0, hMin = 0, hMax = 0;
  arv_camera_get_sensor_size(camera, &sensorWidth, &sensorHeight, error.out());
  if (!error) arv_camera_get_width_bounds(camera, &wMin, &wMax, error.out());
  if (!error) arv_camera_get_height_bounds(camera, &hMin, &hMax, error.out());
  if (error) return refused(s, "region", regionText(r), error.text());
  // Increments are read without error reporting and floored at 1, so a failed or zero read imposes
  // no step restriction.
  const gint wInc = std::max(1, arv_camera_get_width_increment(camera, nullptr));
  const gint hInc = std::max(1, arv_camera_get_height_increment(camera, nullptr));
  // Without offset support, the region must sit at 0,0. The offset increments then stay at 1
  // without asking the camera.
  const bool offsets = arv_camera_is_region_offset_available(camera, nullptr);
  const gint xInc = offsets ? std::max(1, arv_camera_get_x_offset_increment(camera, nullptr)) : 1;
  const gint yInc = offsets ? std::max(1, arv_camera_get_y_offset_increment(camera, nullptr)) : 1;
  const std::string allows =
      "it allows widths " + steps(wMin, wMax, wInc) + ", heights " + steps(hMin, hMax, hInc) +
      (offsets ? ", offsets in steps of " + std::to_string(xInc) + "x" + std::to_string(yInc) +
                     " inside its " + std::to_string(sensorWidth) + "x" +
                     std::to_string(sensorHeight) + " sensor"
               : ", and no offsets");
  // The cast to long long keeps x + width from overflowing int. Example: a 1280x1024 sensor whose
  // bounds accept 640 and 480, with offsets in steps of 4. Then 640x480+16+8 passes (656 <= 1280,
  // 488 <= 1024, and 16 and 8 divide by 4). 640x480+700+0 fails because 1340 > 1280.
  const bool ok = fits(r.width, wMin, wMax, wInc) && fits(r.height, hMin, hMax, hInc) &&
                  static_cast<long long>(r.x) + r.width <= sensorWidth &&
                  static_cast<long long>(r.y) + r.height <= sensorHeight &&
                  (offsets ? r.x % xInc == 0 && r.y % yInc == 0 : r.x == 0 && r.y == 0);
  if (!ok) return refused(s, "region", regionText(r), allows);
  arv_camera_set_region(camera, r.x, r.y, r.width, r.height, error.out());
  if (error) return refused(s, "region", regionText(r), error.text());
  Region now;
  // Reads back with the same argument order as the set (x, y, width, height). A camera that rounds
  // the region is refused, with what it actually set.
  arv_camera_get_region(camera, &now.x, &now.y, &now.width, &now.height, error.out());
  if (error || now.width != r.width || now.height != r.height || now.x != r.x || now.y != r.y)
    return refused(s, "region", regionText(r), "it set " + regionText(now) + " instead");
  return "";
}

// One floating-point feature: present, within the camera's bounds, then set.
struct FloatFeature {
  const char* setting;
  const char* what;  // for "it has no ..." and units
  // available, bounds and set are always called, and availability comes first. A camera without
  // the feature then gets a plain "it has no ..." refusal.
  gboolean (*available)(ArvCamera*, GError**);
  void (*bounds)(ArvCamera*, double*, double*, GError**);
  void (*set)(ArvCamera*, double, GError**);
  gboolean (*autoAvailable)(ArvCamera*, GError**);  // null: no automatic mode to switch off
  void (*setAuto)(ArvCamera*, ArvAuto, GError**);
};

// Steps run in order: availability, automatic mode off, bounds, then set. Each failing step
// returns at once with its own refusal. Example with kGain: a camera allowing 0 to 24 refuses 30
// with "it allows 0 to 24 dB of gain".
std::string applyFloat(ArvCamera* camera, const CameraSettings& s, const FloatFeature& f,
                       double value) {
  const std::string text = number(value);
  ErrorSlot error;
  if (!f.available(camera, error.out()))
    return refused(s, f.setting, text, std::string("it has no ") + f.what + " control");
  // The automatic mode is queried without error reporting, so a failed query counts as no
  // automatic mode.
  if (f.autoAvailable && f.autoAvailable(camera, nullptr)) {
    // An automatic mode would overwrite the value, or refuse it.
    f.setAuto(camera, ARV_AUTO_OFF, error.out());
    if (error) return refused(s, f.setting, text, "automatic mode stays on: " + error.text());
  }
  double min = 0, max = 0;
  f.bounds(camera, &min, &max, error.out());
  if (error) return refused(s, f.setting, text, error.text());
  if (value < min || value > max)
    return refused(s, f.setting, text,
                   "it allows " + number(min) + " to " + number(max) + " " + f.what);
  f.set(camera, value, error.out());
  if (error) return refused(s, f.setting, text, error.text());
  return "";
}

// Frame rate has no automatic mode here, so its last two members are null and applyFloat skips
// that step.
const FloatFeature kFrameRate{"frame_rate",
                              "frames per second",
                              arv_camera_is_frame_rate_available,
                              arv_camera_get_frame_rate_bounds,
                              arv_camera_set_frame_rate,
                              nullptr,
                              nullptr};
const FloatFeature kExposure{"exposure_us",
                             "microseconds of exposure",
                             arv_camera_is_exposure_time_available,
                             arv_camera_get_exposure_time_bounds,
                             arv_camera_set_exposure_time,
                             arv_camera_is_exposure_auto_available,
                             arv_camera_set_exposure_time_auto};
const FloatFeature kGain{"gain_db",
                         "dB of gain",
                         arv_camera_is_gain_available,
                         arv_camera_get_gain_bounds,
                         arv_camera_set_gain,
                         arv_camera_is_gain_auto_available,
                         arv_camera_set_gain_auto};

}  // namespace

std::vector<std::string> availablePixelFormats(ArvCamera* camera) {
  guint count = 0;
  ErrorSlot error;
  const char** names =
      arv_camera_dup_available_pixel_formats_as_strings(camera, &count, error.out());
  std::vector<std::string> formats;
  if (names == nullptr) return formats;
  for (guint i = 0; i < count; ++i)
    if (names[i] != nullptr) formats.emplace_back(names[i]);
  g_free(names);  // the array is ours, the texts the camera's
  return formats;
}

// Each step runs only while no earlier one refused. The result is the first refusal, and later
// features stay untouched on the camera.
std::string applyFeatures(ArvCamera* camera, const CameraSettings& s) {
  std::string refusal;
  if (s.pixelFormat) refusal = applyPixelFormat(camera, s);
  if (refusal.empty() && s.region) refusal = applyRegion(camera, s);
  if (refusal.empty() && s.frameRate) refusal = applyFloat(camera, s, kFrameRate, *s.frameRate);
  if (refusal.empty() && s.exposureUs) refusal = applyFloat(camera, s, kExposure, *s.exposureUs);
  if (refusal.empty() && s.gainDb) refusal = applyFloat(camera, s, kGain, *s.gainDb);
  return refusal;
}

// An explicit packet_size is checked against the GevSCPSPacketSize bounds, set, read back and
// pinned. Without one, a camera with GevSCPSFireTestPacket sizes itself. Otherwise the route's MTU
// is used, capped at the camera's maximum and rounded down to its increment. Only the explicit
// case can return a refusal.
std::string applyPacketSize(ArvCamera* camera, const CameraSettings& s,
                            const std::string& address) {
  static const char* const kFeature = "GevSCPSPacketSize";
  ErrorSlot error;
  gint64 min = 0, max = 0;
  // Bounds are read before the branch. Their error refuses an explicit size and otherwise only
  // stops the MTU path; the test-packet path ignores it.
  arv_camera_get_integer_bounds(camera, kFeature, &min, &max, error.out());
  const gint64 increment =
      std::max<gint64>(1, arv_camera_get_integer_increment(camera, kFeature, nullptr));
  if (s.packetSize) {
    const unsigned int wanted = *s.packetSize;
    if (error) return refused(s, "packet_size", std::to_string(wanted), error.text());
    if (!fits(wanted, min, max, increment))
      return refused(s, "packet_size", std::to_string(wanted),
                     "it allows " + steps(min, max, increment) + " bytes");
    arv_camera_gv_set_packet_size(camera, static_cast<gint>(wanted), error.out());
    if (error) return refused(s, "packet_size", std::to_string(wanted), error.text());
    // A camera that rounds the size is refused, with the size it chose.
    const guint now = arv_camera_gv_get_packet_size(camera, nullptr);
    if (now != wanted)
      return refused(s, "packet_size", std::to_string(wanted),
                     "it set " + std::to_string(now) + " instead");
    // What the user set stands: no adjustment behind their back.
    arv_camera_gv_set_packet_size_adjustment(camera, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
    return "";
  }
  // Automatic sizing passes null for errors, so its outcome is not checked and the function
  // reports success.
  if (arv_camera_is_feature_available(camera, "GevSCPSFireTestPacket", nullptr)) {
    // The camera sends test packets of growing size: the largest that arrives wins.
    arv_camera_gv_auto_packet_size(camera, nullptr);
    return "";
  }
  // Without test packets: the largest packet the route leaves this host with.  GigE Vision
  // counts the IP and UDP headers in the packet size, as the MTU does.
  const unsigned int mtu = pathMtu(address);
  if (error || mtu == 0) return "";  // nothing known better than the camera's own value
  gint64 size = std::min<gint64>(mtu, max);
  // Rounds down onto the camera's grid. With MTU 1500, max 9000, min 578 and increment 4, the size
  // is 1500 - (922 % 4) = 1498. An MTU below min leaves size under min, and the next test then
  // keeps the camera's own value.
  size -= (size - min) % increment;
  if (size < min) return "";
  arv_camera_gv_set_packet_size(camera, static_cast<gint>(size), nullptr);
  arv_camera_gv_set_packet_size_adjustment(camera, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
  return "";
}

}  // namespace FlyCapture2::detail::genicam
