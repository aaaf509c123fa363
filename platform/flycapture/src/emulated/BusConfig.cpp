#include "BusConfig.h"

#include "Parse.h"
#include "SettingKeys.h"
#include "settings/ProcessSettings.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace FlyCapture2::detail {
namespace {

const char* const kPrefix = "flycapture.";
const char* const kCameraPrefix = kEmulatedCameraPrefix;
const char* const kCountKey = kEmulatedCountKey;
constexpr unsigned int kMaxCameras = 64;
constexpr int kMinWidth = 64, kMinHeight = 48, kMaxWidth = 7680, kMaxHeight = 4320;
constexpr double kMaxRate = 1000.0, kMinRate = 0.1;
constexpr unsigned int kFirstDefaultSerial = 10000000;

bool parseBool(const std::string& text, bool& value) {
  static const std::map<std::string, bool> words = {{"true", true}, {"1", true},      {"yes", true},
                                                    {"on", true},   {"false", false}, {"0", false},
                                                    {"no", false},  {"off", false}};
  auto it = words.find(text);
  if (it == words.end()) return false;
  value = it->second;
  return true;
}

bool parseSize(const std::string& text, int& width, int& height) {
  auto x = text.find('x');
  if (x == std::string::npos) return false;
  int w = 0, h = 0;
  if (!parseWhole(text.substr(0, x), w) || !parseWhole(text.substr(x + 1), h)) return false;
  if (w < kMinWidth || w > kMaxWidth || h < kMinHeight || h > kMaxHeight) return false;
  width = w;
  height = h;
  return true;
}

bool parseFormat(const std::string& text, PixelFormat& format, BayerTileFormat& tile) {
  static const std::map<std::string, std::pair<PixelFormat, BayerTileFormat>> names = {
      {"mono8", {PIXEL_FORMAT_MONO8, NONE}},    {"rgb8", {PIXEL_FORMAT_RGB8, NONE}},
      {"raw8:rggb", {PIXEL_FORMAT_RAW8, RGGB}}, {"raw8:grbg", {PIXEL_FORMAT_RAW8, GRBG}},
      {"raw8:gbrg", {PIXEL_FORMAT_RAW8, GBRG}}, {"raw8:bggr", {PIXEL_FORMAT_RAW8, BGGR}}};
  auto it = names.find(text);
  if (it == names.end()) return false;
  format = it->second.first;
  tile = it->second.second;
  return true;
}

bool parseRate(const std::string& text, double& rate) {
  double r = 0;
  if (!parseWhole(text, r) || !std::isfinite(r)) return false;
  if (r != 0 && (r < kMinRate || r > kMaxRate)) return false;
  rate = r;
  return true;
}

std::string rateText(double rate) {
  std::string text = std::to_string(rate);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

class Reader {
 public:
  explicit Reader(const std::function<void(const std::string&)>& report) : m_report(report) {}

  void malformed(const std::string& key, const std::string& value, const std::string& expected,
                 const std::string& fallback) const {
    m_report("flycapture: setting " + key + "='" + value + "' is malformed (expected " + expected +
             "); using " + fallback);
  }
  void report(const std::string& line) const { m_report(line); }

 private:
  const std::function<void(const std::string&)>& m_report;
};

// Reads one camera's keys into `camera`, which holds the defaults.
void readCamera(const Reader& reader, const std::map<std::string, std::string>& settings,
                CameraConfig& camera) {
  auto get = [&](const char* name) -> const std::string* {
    auto it = settings.find(camera.key(name));
    return it == settings.end() ? nullptr : &it->second;
  };
  if (const std::string* v = get("serial")) {
    unsigned int serial = 0;
    if (parseWhole(*v, serial) && serial != 0)
      camera.serial = serial;
    else
      reader.malformed(camera.key("serial"), *v, "a whole number from 1 to 4294967295",
                       "the default serial");
  }
  if (const std::string* v = get("model")) {
    if (!v->empty() && v->size() < 512)
      camera.model = *v;
    else
      reader.malformed(camera.key("model"), *v, "a name of 1 to 511 characters",
                       "'" + camera.model + "'");
  }
  if (const std::string* v = get("size")) {
    if (!parseSize(*v, camera.width, camera.height))
      reader.malformed(camera.key("size"), *v, "WIDTHxHEIGHT from 64x48 to 7680x4320, e.g. 640x480",
                       std::to_string(camera.width) + "x" + std::to_string(camera.height));
  }
  if (const std::string* v = get("format")) {
    if (!parseFormat(*v, camera.format, camera.tile))
      reader.malformed(camera.key("format"), *v,
                       "mono8, rgb8, raw8:rggb, raw8:grbg, raw8:gbrg or raw8:bggr",
                       formatName(camera.format, camera.tile));
  }
  if (const std::string* v = get("rate")) {
    if (!parseRate(*v, camera.rate))
      reader.malformed(camera.key("rate"), *v,
                       "frames per second, 0 (no waiting) or from 0.1 to 1000",
                       rateText(camera.rate));
  }
  if (const std::string* v = get("content")) {
    if (*v == "pattern")
      camera.footagePath.clear();
    else if (v->rfind("file:", 0) == 0 && v->size() > 5)
      camera.footagePath = v->substr(5);
    else
      reader.malformed(camera.key("content"), *v, "pattern or file:PATH", "pattern");
  }
  for (auto [name, target] : {std::pair{"fail_retrieve_after", &camera.failRetrieveAfter},
                              std::pair{"vanish_after", &camera.vanishAfter}}) {
    if (const std::string* v = get(name)) {
      uint32_t count = 0;
      if (parseWhole(*v, count))
        *target = count;
      else
        reader.malformed(camera.key(name), *v, "a frame count from 0 to 4294967295", "never");
    }
  }
  for (auto [name, target] : {std::pair{"fail_stop", &camera.failStop},
                              std::pair{"fail_disconnect", &camera.failDisconnect},
                              std::pair{"fail_connect", &camera.failConnect},
                              std::pair{"fail_start", &camera.failStart}}) {
    if (const std::string* v = get(name)) {
      if (!parseBool(*v, *target)) reader.malformed(camera.key(name), *v, "true or false", "false");
    }
  }
}

// Reports keys that no camera reads: typos, cameras beyond the configured count, and
// settings of the genicam bus.
void reportUnread(const Reader& reader, const std::map<std::string, std::string>& settings,
                  unsigned int count) {
  const std::vector<std::string> names = perCameraNames("emulated");
  const std::set<std::string> known(names.begin(), names.end());
  for (const auto& [key, value] : settings) {
    const KeyFamily family = familyOf(key);
    if (key == kCountKey || family == KeyFamily::Bus) continue;
    if (family == KeyFamily::Genicam) {
      reader.report(otherBusLine(key, value, "genicam", "emulated"));
      continue;
    }
    bool recognised = false;
    if (key.rfind(kCameraPrefix, 0) == 0) {
      std::string rest = key.substr(std::string(kCameraPrefix).size());
      auto dot = rest.find('.');
      unsigned int index = 0;
      std::string digits = rest.substr(0, dot);
      bool canonical = !digits.empty() && (digits == "0" || digits[0] != '0');
      if (dot != std::string::npos && canonical && parseWhole(digits, index) &&
          known.count(rest.substr(dot + 1))) {
        recognised = true;
        if (index >= count) {
          reader.report("flycapture: setting " + key + "='" + value + "' is for camera " +
                        std::to_string(index) + ", but " + kCountKey + "=" + std::to_string(count) +
                        " puts " +
                        (count == 0 ? std::string("no camera")
                                    : "cameras 0 to " + std::to_string(count - 1)) +
                        " on the bus; ignored (raise " + kCountKey + " to use it)");
        }
      }
    }
    if (!recognised) {
      reader.report("flycapture: unknown setting " + key + "='" + value + "' (expected " + kBusKey +
                    ", " + kCountKey + " or " + kCameraPrefix + "<index>.<" + joinedNames(names) +
                    ">); ignored");
    }
  }
}

}  // namespace

std::string CameraConfig::key(const char* name) const {
  return std::string(kCameraPrefix) + std::to_string(busIndex) + "." + name;
}

std::vector<CameraConfig> readBusConfig(const std::function<void(const std::string&)>& report) {
  Reader reader(report);
  auto settings = wendrik::platform::settingsWithPrefix(kPrefix);

  unsigned int count = 1;
  if (auto it = settings.find(kCountKey); it != settings.end()) {
    unsigned int n = 0;
    if (parseWhole(it->second, n) && n <= kMaxCameras)
      count = n;
    else
      reader.malformed(kCountKey, it->second, "a camera count from 0 to 64", "1");
  }

  std::vector<CameraConfig> cameras;
  std::vector<bool> serialGiven;
  std::set<unsigned int> taken;
  for (unsigned int i = 0; i < count; ++i) {
    CameraConfig camera;
    camera.busIndex = i;
    camera.model = "Emulated Camera";
    readCamera(reader, settings, camera);
    bool given = camera.serial != 0;
    // The guid derives from the serial, so two cameras must not share one: the first
    // camera that names a serial keeps it.
    if (given && !taken.insert(camera.serial).second) {
      reader.report("flycapture: setting " + camera.key("serial") + "='" +
                    std::to_string(camera.serial) +
                    "' is already the serial of another camera (expected a serial unique on "
                    "the bus); using a default serial");
      given = false;
    }
    serialGiven.push_back(given);
    cameras.push_back(camera);
  }
  // Cameras without a serial of their own get 10000000 + index, or the next one free.
  for (unsigned int i = 0; i < count; ++i) {
    if (serialGiven[i]) continue;
    unsigned int serial = kFirstDefaultSerial + i;
    while (taken.count(serial)) ++serial;
    taken.insert(serial);
    cameras[i].serial = serial;
  }
  reportUnread(reader, settings, count);
  return cameras;
}

// A fixed tag beside the serial keeps an all-zero guid (a default PGRGuid) off the bus,
// and tells this bus's guids from those of another bus.
constexpr unsigned int kGuidTag0 = 0x57454d55u, kGuidTag1 = 0x4c415445u;

PGRGuid guidOf(unsigned int serial) {
  PGRGuid guid;
  guid.value[0] = kGuidTag0;
  guid.value[1] = kGuidTag1;
  guid.value[2] = 0;
  guid.value[3] = serial;
  return guid;
}

bool isEmulatedGuid(const PGRGuid& guid) {
  return guid.value[0] == kGuidTag0 && guid.value[1] == kGuidTag1 && guid.value[2] == 0;
}

std::string formatName(PixelFormat format, BayerTileFormat tile) {
  switch (format) {
    case PIXEL_FORMAT_MONO8:
      return "mono8";
    case PIXEL_FORMAT_RGB8:
      return "rgb8";
    case PIXEL_FORMAT_BGR:
      return "bgr";
    case PIXEL_FORMAT_MONO10:
      return "mono10";
    case PIXEL_FORMAT_MONO12:
      return "mono12";
    case PIXEL_FORMAT_MONO16:
      return "mono16";
    case PIXEL_FORMAT_RAW8:
      switch (tile) {
        case RGGB:
          return "raw8:rggb";
        case GRBG:
          return "raw8:grbg";
        case GBRG:
          return "raw8:gbrg";
        case BGGR:
          return "raw8:bggr";
        case NONE:
          break;
      }
      return "raw8";
  }
  return "unknown";
}

}  // namespace FlyCapture2::detail
