#include "CameraSettings.h"

#include "Parse.h"
#include "Report.h"
#include "SettingKeys.h"
#include "settings/ProcessSettings.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace FlyCapture2::detail::genicam {
namespace {

bool parseFinite(const std::string& text, double& value) {
  return parseWhole(text, value) && std::isfinite(value);
}

// WIDTHxHEIGHT or WIDTHxHEIGHT+X+Y
bool parseRegion(const std::string& text, Region& region) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  const auto plus = text.find('+', x);
  std::string size =
      text.substr(x + 1, plus == std::string::npos ? std::string::npos : plus - x - 1);
  Region r;
  if (!parseWhole(text.substr(0, x), r.width) || !parseWhole(size, r.height)) return false;
  if (plus != std::string::npos) {
    const auto second = text.find('+', plus + 1);
    if (second == std::string::npos) return false;
    if (!parseWhole(text.substr(plus + 1, second - plus - 1), r.x) ||
        !parseWhole(text.substr(second + 1), r.y))
      return false;
  }
  if (r.width < 1 || r.height < 1 || r.x < 0 || r.y < 0) return false;
  region = r;
  return true;
}

// Splits flycapture.genicam.<serial>.<feature>; false when the key has no such shape.
bool splitKey(const std::string& key, std::string& serial, std::string& feature) {
  const std::string rest = key.substr(std::string(kGenicamPrefix).size());
  const auto dot = rest.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == rest.size()) return false;
  serial = rest.substr(0, dot);
  feature = rest.substr(dot + 1);
  return true;
}

}  // namespace

std::string CameraSettings::key(const char* feature) const {
  return std::string(kGenicamPrefix) + serial + "." + feature;
}

bool readCameraSettings(const std::string& serial, CameraSettings& settings, std::string& error) {
  CameraSettings read;
  read.serial = serial;
  const auto values = wendrik::platform::settingsWithPrefix(read.key(""));
  auto get = [&](const char* feature) -> const std::string* {
    auto it = values.find(read.key(feature));
    return it == values.end() ? nullptr : &it->second;
  };
  auto malformed = [&](const char* feature, const std::string& value, const char* expected) {
    error = "setting " + read.key(feature) + "='" + value + "' is malformed (expected " + expected +
            ")";
    return false;
  };
  if (const std::string* v = get("pixel_format")) {
    if (v->empty())
      return malformed("pixel_format", *v, "a GenICam pixel format name such as Mono8");
    read.pixelFormat = *v;
  }
  if (const std::string* v = get("region")) {
    Region region;
    if (!parseRegion(*v, region))
      return malformed("region", *v, "WIDTHxHEIGHT or WIDTHxHEIGHT+X+Y, e.g. 640x480+16+8");
    read.region = region;
  }
  for (auto [feature, target, expected] :
       {std::tuple{"frame_rate", &read.frameRate, "frames per second above 0"},
        std::tuple{"exposure_us", &read.exposureUs, "microseconds above 0"},
        std::tuple{"gain_db", &read.gainDb, "a gain in dB"}}) {
    if (const std::string* v = get(feature)) {
      double number = 0;
      const bool positive = std::string(feature) != "gain_db";
      if (!parseFinite(*v, number) || (positive && number <= 0))
        return malformed(feature, *v, expected);
      *target = number;
    }
  }
  if (const std::string* v = get("packet_size")) {
    unsigned int size = 0;
    if (!parseWhole(*v, size) || size < 1 || size > 65535)
      return malformed("packet_size", *v, "bytes from 1 to 65535");
    read.packetSize = size;
  }
  if (const std::string* v = get("timeout_ms")) {
    unsigned int ms = 0;
    if (!parseWhole(*v, ms) || ms < 1 || ms > 3600000)
      return malformed("timeout_ms", *v, "milliseconds from 1 to 3600000");
    read.timeoutMs = ms;
  }
  settings = read;
  return true;
}

void reportUnreadSettings(const std::vector<std::string>& serials) {
  const std::vector<std::string> features = perCameraNames("genicam");
  for (const auto& [key, value] : wendrik::platform::settingsWithPrefix("flycapture.")) {
    switch (familyOf(key)) {
      case KeyFamily::Bus:
        break;
      case KeyFamily::Emulated:
        reportOnce(otherBusLine(key, value, "emulated", "genicam"));
        break;
      case KeyFamily::Genicam: {
        std::string serial, feature;
        if (!splitKey(key, serial, feature) ||
            std::find(features.begin(), features.end(), feature) == features.end()) {
          reportOnce("flycapture: unknown setting " + key + "='" + value + "' (expected " +
                     kGenicamPrefix + "<serial>.<" + joinedNames(features) + ">); ignored");
        } else if (std::find(serials.begin(), serials.end(), serial) == serials.end()) {
          std::string found;
          for (const std::string& s : serials) found += (found.empty() ? "" : ", ") + s;
          reportOnce("flycapture: setting " + key + "='" + value +
                     "' is for the camera with serial " + serial + ", which is not on the bus (" +
                     (found.empty() ? std::string("no camera found") : "cameras found: " + found) +
                     "); ignored until it is");
        }
        break;
      }
      case KeyFamily::Unknown:
        reportOnce("flycapture: unknown setting " + key + "='" + value + "' (expected " + kBusKey +
                   " or " + kGenicamPrefix + "<serial>.<" + joinedNames(features) + ">); ignored");
        break;
    }
  }
}

}  // namespace FlyCapture2::detail::genicam
