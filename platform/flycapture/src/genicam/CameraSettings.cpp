/*
 * Lists the per-camera features a user may set for the genicam bus, each with its help text and a
 * reader that checks a value and stores it in CameraSettings. featureSettings turns the list into
 * registry entries whose validator runs the same reader on a scratch object. readCameraSettings
 * applies one serial's keys, all of them or none. reportUnreadSettings reports each flycapture.
 * key that no reader will use.
 */
#include "CameraSettings.h"

#include "Parse.h"
#include "Report.h"
#include "SettingKeys.h"
#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

#include <algorithm>
#include <cmath>

namespace FlyCapture2::detail::genicam {
namespace {

// Also rejects infinity and NaN, which a text-to-number parse can accept.
bool parseFinite(const std::string& text, double& value) {
  return parseWhole(text, value) && std::isfinite(value);
}

// WIDTHxHEIGHT or WIDTHxHEIGHT+X+Y
bool parseRegion(const std::string& text, Region& region) {
  // Example "640x480+16+8": 'x' at 3 gives width "640", '+' at 7 gives size "480", and the second
  // '+' at 10 splits x "16" from y "8".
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
  // An empty region or a negative offset is refused; region is only written when every part is
  // sound.
  if (r.width < 1 || r.height < 1 || r.x < 0 || r.y < 0) return false;
  region = r;
  return true;
}

// Splits flycapture.genicam.<serial>.<feature>; false when the key has no such shape.
bool splitKey(const std::string& key, std::string& serial, std::string& feature) {
  // Requires key to begin with kGenicamPrefix. The last dot splits, so a serial may hold dots:
  // "A.B.gain_db" gives serial "A.B" and feature "gain_db".
  const std::string rest = key.substr(std::string(kGenicamPrefix).size());
  const auto dot = rest.rfind('.');
  // Rejects an empty serial or an empty feature.
  if (dot == std::string::npos || dot == 0 || dot + 1 == rest.size()) return false;
  serial = rest.substr(0, dot);
  feature = rest.substr(dot + 1);
  return true;
}

// A number above 0 (positive) or any finite one.
bool readDecimal(const std::string& text, bool positive, std::optional<double>& target) {
  double number = 0;
  // With positive set, 0 and negative numbers are refused.
  if (!parseFinite(text, number) || (positive && number <= 0)) return false;
  target = number;
  return true;
}

bool readWholeIn(const std::string& text, unsigned int low, unsigned int high,
                 std::optional<unsigned int>& target) {
  unsigned int number = 0;
  // Both bounds are inclusive.
  if (!parseWhole(text, number) || number < low || number > high) return false;
  target = number;
  return true;
}

// One camera feature a user may set: its key's last part, the default as a person
// reads it, its help line, what a sound value is, and how a value is read into the
// camera's settings (false: malformed).
struct Feature {
  const char* name;
  const char* defaultText;
  const char* help;
  const char* expected;
  bool (*read)(const std::string& value, CameraSettings& settings);
};

// This order is the order of the help entries and of the feature names in messages.
const Feature kFeatures[] = {
    {"pixel_format", "the camera's",
     "pixel format the camera delivers, by its GenICam name: Mono8, Mono10, Mono12, Mono16, "
     "RGB8, BGR8, BayerRG8, BayerGR8, BayerGB8 or BayerBG8",
     "a GenICam pixel format name such as Mono8",
     [](const std::string& v, CameraSettings& s) {
       // Any name that is not empty is accepted here; whether the camera knows the format is not
       // checked.
       if (v.empty()) return false;
       s.pixelFormat = v;
       return true;
     }},
    {"region", "the camera's",
     "part of the sensor read out: WIDTHxHEIGHT from the top-left corner, or WIDTHxHEIGHT+X+Y",
     "WIDTHxHEIGHT or WIDTHxHEIGHT+X+Y, e.g. 640x480+16+8",
     [](const std::string& v, CameraSettings& s) {
       Region region;
       if (!parseRegion(v, region)) return false;
       s.region = region;
       return true;
     }},
    {"frame_rate", "the camera's", "frames per second the camera takes",
     "frames per second above 0",
     [](const std::string& v, CameraSettings& s) { return readDecimal(v, true, s.frameRate); }},
    {"exposure_us", "the camera's",
     "exposure time in microseconds (switches automatic exposure off)", "microseconds above 0",
     [](const std::string& v, CameraSettings& s) { return readDecimal(v, true, s.exposureUs); }},
    {"gain_db", "the camera's", "gain in dB (switches automatic gain off)", "a gain in dB",
     [](const std::string& v, CameraSettings& s) { return readDecimal(v, false, s.gainDb); }},
    {"packet_size", "negotiated",
     "GigE Vision stream packet size in bytes; by default the largest the network path passes "
     "(set it when a switch on the way does not pass jumbo frames)",
     "bytes from 1 to 65535",
     [](const std::string& v, CameraSettings& s) { return readWholeIn(v, 1, 65535, s.packetSize); }},
    {"timeout_ms", "1000 + 3 frame periods",
     "how long RetrieveBuffer waits for a complete frame", "milliseconds from 1 to 3600000",
     [](const std::string& v, CameraSettings& s) {
       return readWholeIn(v, 1, 3600000, s.timeoutMs);
     }},
};

// Exact, case-sensitive match of the key's last part.
const Feature* findFeature(const std::string& name) {
  for (const Feature& f : kFeatures) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

std::vector<std::string> featureNames() {
  std::vector<std::string> names;
  for (const Feature& f : kFeatures) names.push_back(f.name);
  return names;
}

}  // namespace

std::vector<wendrik::platform::SettingSpec> featureSettings() {
  std::vector<wendrik::platform::SettingSpec> specs;
  for (const Feature& f : kFeatures) {
    // The key carries the literal text <serial>, one help entry standing for every camera.
    specs.push_back({std::string(kGenicamPrefix) + "<serial>." + f.name, "",
                     std::string("genicam camera bus: ") + f.help + " (default: " + f.defaultText +
                         ")",
                     wendrik::platform::acceptedIf(
                         [read = f.read](const std::string& value) {
                           // A scratch object, so validating a value changes no real camera's
                           // settings.
                           CameraSettings scratch;
                           return read(value, scratch);
                         },
                         f.expected)});
  }
  return specs;
}

std::string CameraSettings::key(const char* feature) const {
  return std::string(kGenicamPrefix) + serial + "." + feature;
}

bool readCameraSettings(const std::string& serial, CameraSettings& settings, std::string& error) {
  CameraSettings read;
  read.serial = serial;
  // Ends with the dot, so what follows it is only the feature name.
  const std::string prefix = read.key("");
  for (const auto& [key, value] : wendrik::platform::settingsWithPrefix(prefix)) {
    // Keys of other shapes are reported by reportUnreadSettings.
    const Feature* feature = findFeature(key.substr(prefix.size()));
    // The first malformed value stops the read, and settings is left as it was.
    if (feature && !feature->read(value, read)) {
      error = "setting " + key + "='" + value + "' is malformed (expected " + feature->expected +
              ")";
      return false;
    }
  }
  // Written only after every key was read, so a failure never leaves half the values applied.
  settings = read;
  return true;
}

void reportUnreadSettings(const std::vector<std::string>& serials) {
  const std::vector<std::string> features = featureNames();
  for (const auto& [key, value] : wendrik::platform::settingsWithPrefix("flycapture.")) {
    switch (familyOf(key)) {
      case KeyFamily::Bus:
        break;
      case KeyFamily::Emulated:
        // An emulated-bus key is reported as belonging to the other bus.
        reportOnce(otherBusLine(key, value, "emulated", "genicam"));
        break;
      case KeyFamily::Genicam: {
        std::string serial, feature;
        // Covers both a key with no serial or feature part and a feature name that is not in the
        // list.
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
        // Anything else under flycapture. that belongs to no known family.
        reportOnce("flycapture: unknown setting " + key + "='" + value + "' (expected " + kBusKey +
                   " or " + kGenicamPrefix + "<serial>.<" + joinedNames(features) + ">); ignored");
        break;
    }
  }
}

}  // namespace FlyCapture2::detail::genicam
