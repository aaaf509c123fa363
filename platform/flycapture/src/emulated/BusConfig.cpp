/*
 * Turns the process's flycapture.* settings into the list of emulated cameras, and registers the
 * bus's keys with the process settings registry. readBusConfig reads the camera count, then for
 * each index starts a CameraConfig from defaults and lets readCamera overwrite the fields whose
 * keys are present and parse. A value that does not parse is reported through the caller's
 * callback, and the default stays. Serials are then made unique and the missing ones filled in,
 * and last every key that no camera read is reported. The kBusKeys table feeds both the registry
 * and the per-camera key names that reportUnread accepts, so the two lists stay in step.
 */
#include "BusConfig.h"

#include "SettingKeys.h"
#include "settings/Numbers.h"
#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

#include <limits>
#include <map>
#include <set>
#include <type_traits>

namespace FlyCapture2::detail {
namespace {

const char* const kPrefix = "flycapture.";
const char* const kCameraPrefix = kEmulatedCameraPrefix;
const char* const kCountKey = kEmulatedCountKey;
// Caps both the count readBusConfig accepts and the count validator in kBusKeys.
constexpr unsigned int kMaxCameras = 64;
constexpr int kMinWidth = 64, kMinHeight = 48, kMaxWidth = 7680, kMaxHeight = 4320;
constexpr double kMaxRate = 1000.0, kMinRate = 0.1;
// Base of default serials: camera 2 gets 10000002 unless another camera already holds it.
constexpr unsigned int kFirstDefaultSerial = 10000000;

// What each kind of value must be, for the lines that refuse one.
const char* const kExpectedCount = "a camera count from 0 to 64";
const char* const kExpectedSerial = "a whole number from 1 to 4294967295";
const char* const kExpectedModel = "a name of 1 to 511 characters";
const char* const kExpectedSize = "WIDTHxHEIGHT from 64x48 to 7680x4320, e.g. 640x480";
const char* const kExpectedFormat = "mono8, rgb8, raw8:rggb, raw8:grbg, raw8:gbrg or raw8:bggr";
const char* const kExpectedRate = "frames per second, 0 (no waiting) or from 0.1 to 1000";
const char* const kExpectedContent = "pattern or file:PATH";
const char* const kExpectedFrameCount = "a frame count from 0 to 4294967295";
const char* const kExpectedSwitch = "true or false";

// Whole numbers without a sign, in T's range; decimals when T is floating.
template <typename T>
bool parseWhole(const std::string& text, T& value) {
  // Empty text and a leading '-' are refused before the number readers see them, so "-1" never
  // reaches an unsigned T.
  if (text.empty() || text[0] == '-') return false;
  if constexpr (std::is_floating_point_v<T>) {
    // The bounds passed are 0 and T's maximum, so for uint32_t a value up to 4294967295 is
    // accepted.
    const auto number =
        wendrik::platform::readDecimalNumber(text, 0, std::numeric_limits<T>::max());
    if (!number) return false;
    value = static_cast<T>(*number);
  } else {
    const auto number = wendrik::platform::readWholeNumber(text, 0, std::numeric_limits<T>::max());
    if (!number) return false;
    value = static_cast<T>(*number);
  }
  return true;
}

// Exact, case-sensitive lookup among eight words: "True" or " yes" are refused.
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
  // The text splits at the first 'x' and each side is parsed as an int and then range-checked,
  // e.g. "64x48" passes and "63x48" fails.
  auto x = text.find('x');
  if (x == std::string::npos) return false;
  int w = 0, h = 0;
  if (!parseWhole(text.substr(0, x), w) || !parseWhole(text.substr(x + 1), h)) return false;
  if (w < kMinWidth || w > kMaxWidth || h < kMinHeight || h > kMaxHeight) return false;
  // The outputs are written only on success, so readCamera, which passes the camera's own fields,
  // keeps their defaults when the text is refused.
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
  // As with parseSize, nothing is written on failure, so the camera keeps its format and tile.
  if (it == names.end()) return false;
  format = it->second.first;
  tile = it->second.second;
  return true;
}

bool parseRate(const std::string& text, double& rate) {
  double r = 0;
  if (!parseWhole(text, r)) return false;
  // Zero passes even though it is below kMinRate, because it means no waiting: 0 and 1000 are
  // accepted, while 0.05 and 1000.5 are refused.
  if (r != 0 && (r < kMinRate || r > kMaxRate)) return false;
  rate = r;
  return true;
}

std::string rateText(double rate) {
  // std::to_string gives six decimals; trailing zeros and then a bare point are stripped: 30.0
  // gives "30.000000", then "30.", then "30"; 0.5 gives "0.5".
  std::string text = std::to_string(rate);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Passes every line to the caller's callback, and gives lines about malformed values one shared
// wording that ends with the value used instead.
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
  // Only a reference is kept, so the callback must outlive the Reader; readBusConfig builds its
  // Reader from its own parameter, which lives through the whole call.
  const std::function<void(const std::string&)>& m_report;
};

// Reads one camera's keys into `camera`, which holds the defaults.
void readCamera(const Reader& reader, const std::map<std::string, std::string>& settings,
                CameraConfig& camera) {
  // Points into the settings map, or is null when the key is absent, so an absent key keeps its
  // default silently while a present but bad one is reported.
  auto get = [&](const char* name) -> const std::string* {
    auto it = settings.find(camera.key(name));
    return it == settings.end() ? nullptr : &it->second;
  };
  if (const std::string* v = get("serial")) {
    unsigned int serial = 0;
    // Serial 0 is refused, because readBusConfig treats a zero serial as none given.
    if (parseWhole(*v, serial) && serial != 0)
      camera.serial = serial;
    else
      reader.malformed(camera.key("serial"), *v, kExpectedSerial, "the default serial");
  }
  if (const std::string* v = get("model")) {
    // A length below 512 allows 1 to 511 characters.
    if (!v->empty() && v->size() < 512)
      camera.model = *v;
    else
      reader.malformed(camera.key("model"), *v, kExpectedModel, "'" + camera.model + "'");
  }
  if (const std::string* v = get("size")) {
    // On failure parseSize has left the defaults in place, so the fallback printed is the size
    // actually in effect.
    if (!parseSize(*v, camera.width, camera.height))
      reader.malformed(camera.key("size"), *v, kExpectedSize,
                       std::to_string(camera.width) + "x" + std::to_string(camera.height));
  }
  if (const std::string* v = get("format")) {
    if (!parseFormat(*v, camera.format, camera.tile))
      reader.malformed(camera.key("format"), *v, kExpectedFormat,
                       formatName(camera.format, camera.tile));
  }
  if (const std::string* v = get("rate")) {
    if (!parseRate(*v, camera.rate))
      reader.malformed(camera.key("rate"), *v, kExpectedRate, rateText(camera.rate));
  }
  if (const std::string* v = get("content")) {
    // "pattern" clears any footage path, and "file:a.mp4" keeps "a.mp4"; a bare "file:" is refused
    // because the size must exceed the five-character prefix.
    if (*v == "pattern")
      camera.footagePath.clear();
    else if (v->rfind("file:", 0) == 0 && v->size() > 5)
      camera.footagePath = v->substr(5);
    else
      reader.malformed(camera.key("content"), *v, kExpectedContent, "pattern");
  }
  // Pairs of key name and field pointer let one loop handle keys of the same type; the structured
  // binding copies each pair, but the pointer still points into camera.
  for (auto [name, target] : {std::pair{"fail_retrieve_after", &camera.failRetrieveAfter},
                              std::pair{"vanish_after", &camera.vanishAfter}}) {
    if (const std::string* v = get(name)) {
      uint32_t count = 0;
      // On a parse failure the field is left as it was, which the message calls "never".
      if (parseWhole(*v, count))
        *target = count;
      else
        reader.malformed(camera.key(name), *v, kExpectedFrameCount, "never");
    }
  }
  for (auto [name, target] : {std::pair{"fail_stop", &camera.failStop},
                              std::pair{"fail_disconnect", &camera.failDisconnect},
                              std::pair{"fail_connect", &camera.failConnect},
                              std::pair{"fail_start", &camera.failStart}}) {
    if (const std::string* v = get(name)) {
      // parseBool writes the field only when the word matches, so a refused value leaves the
      // default false.
      if (!parseBool(*v, *target)) reader.malformed(camera.key(name), *v, kExpectedSwitch, "false");
    }
  }
}

// The last part of each per-camera key ("serial", "model", ...), from the table below.
std::vector<std::string> emulatedCameraNames();

// Reports keys that no camera reads: typos, cameras beyond the configured count, and
// settings of the genicam bus.
void reportUnread(const Reader& reader, const std::map<std::string, std::string>& settings,
                  unsigned int count) {
  // The accepted per-camera names come from kBusKeys, so a key added to the table is accepted here
  // without further changes.
  const std::vector<std::string> names = emulatedCameraNames();
  const std::set<std::string> known(names.begin(), names.end());
  for (const auto& [key, value] : settings) {
    const KeyFamily family = familyOf(key);
    // The count and bus keys are read elsewhere, so they are never reported as unread.
    if (key == kCountKey || family == KeyFamily::Bus) continue;
    if (family == KeyFamily::Genicam) {
      // Keys of the genicam bus are reported as belonging to the other bus rather than as unknown.
      reader.report(otherBusLine(key, value, "genicam", "emulated"));
      continue;
    }
    bool recognised = false;
    if (key.rfind(kCameraPrefix, 0) == 0) {
      std::string rest = key.substr(std::string(kCameraPrefix).size());
      auto dot = rest.find('.');
      unsigned int index = 0;
      std::string digits = rest.substr(0, dot);
      // Only "0" or digits without a leading zero count as an index, because readCamera builds its
      // keys with std::to_string, which never writes a leading zero; "camera.01.serial" would
      // never be read and so falls through to the unknown-setting line.
      bool canonical = !digits.empty() && (digits == "0" || digits[0] != '0');
      if (dot != std::string::npos && canonical && parseWhole(digits, index) &&
          known.count(rest.substr(dot + 1))) {
        recognised = true;
        // A well-formed key for an index at or beyond the count is never read: with count 2,
        // camera.3.model is reported against cameras 0 to 1, and with count 0 against no camera.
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
    // This catches every flycapture. key left over: typos, unknown names after the index, and
    // indexes that are not canonical.
    if (!recognised) {
      reader.report("flycapture: unknown setting " + key + "='" + value + "' (expected " + kBusKey +
                    ", " + kCountKey + " or " + kCameraPrefix + "<index>.<" + joinedNames(names) +
                    ">); ignored");
    }
  }
}

// The bus's settings as the process knows them: each key, its default, its help
// line and what a sound value is.  A key added to the bus gets a line here (and a
// branch in readCamera); cross-key rules (unique serials, cameras beyond the count)
// stay with readBusConfig.
struct BusKey {
  const char* key;
  const char* defaultValue;
  const char* help;
  const char* expected;
  // Decides whether a value is sound, with the same checks readCamera applies, so the registry and
  // the reader agree on it.
  bool (*valid)(const std::string& value);
};

// Wraps parseWhole in the bool(const string&) shape that the valid slot takes.
template <typename T>
bool isWhole(const std::string& value) {
  T number{};
  return parseWhole(value, number);
}

bool isSwitch(const std::string& value) {
  bool on = false;
  return parseBool(value, on);
}

// The lambdas capture nothing, so each converts to the plain function pointer that BusKey holds.
// The serial default is empty because it depends on N.
const BusKey kBusKeys[] = {
    {"flycapture.cameras", "1", "number of emulated cameras on the bus", kExpectedCount,
     [](const std::string& v) {
       unsigned int n = 0;
       return parseWhole(v, n) && n <= kMaxCameras;
     }},
    {"flycapture.camera.<N>.serial", "", "serial number of camera N (default 10000000+N)",
     kExpectedSerial,
     [](const std::string& v) {
       unsigned int serial = 0;
       return parseWhole(v, serial) && serial != 0;
     }},
    {"flycapture.camera.<N>.model", "Emulated Camera", "model name of camera N", kExpectedModel,
     [](const std::string& v) { return !v.empty() && v.size() < 512; }},
    {"flycapture.camera.<N>.size", "640x480", "picture size of camera N", kExpectedSize,
     [](const std::string& v) {
       int width = 0, height = 0;
       return parseSize(v, width, height);
     }},
    {"flycapture.camera.<N>.format", "rgb8", "pixel format camera N delivers", kExpectedFormat,
     [](const std::string& v) {
       PixelFormat format{};
       BayerTileFormat tile{};
       return parseFormat(v, format, tile);
     }},
    {"flycapture.camera.<N>.rate", "30", "frames per second of camera N", kExpectedRate,
     [](const std::string& v) {
       double rate = 0;
       return parseRate(v, rate);
     }},
    {"flycapture.camera.<N>.content", "pattern",
     "what camera N shows: the test pattern or recorded footage", kExpectedContent,
     [](const std::string& v) {
       return v == "pattern" || (v.rfind("file:", 0) == 0 && v.size() > 5);
     }},
    {"flycapture.camera.<N>.fail_retrieve_after", "",
     "fault: frames of a capture after which RetrieveBuffer fails (default never)",
     kExpectedFrameCount, isWhole<uint32_t>},
    {"flycapture.camera.<N>.vanish_after", "",
     "fault: frames of a capture after which camera N leaves the bus (default never)",
     kExpectedFrameCount, isWhole<uint32_t>},
    {"flycapture.camera.<N>.fail_stop", "false", "fault: StopCapture fails", kExpectedSwitch,
     isSwitch},
    {"flycapture.camera.<N>.fail_disconnect", "false", "fault: Disconnect fails", kExpectedSwitch,
     isSwitch},
    {"flycapture.camera.<N>.fail_connect", "false", "fault: Connect fails", kExpectedSwitch,
     isSwitch},
    {"flycapture.camera.<N>.fail_start", "false", "fault: StartCapture fails", kExpectedSwitch,
     isSwitch},
};

std::vector<std::string> emulatedCameraNames() {
  // Only entries under "flycapture.camera.<N>." contribute, so the count key is skipped and the
  // result is "serial", "model" and so on, in table order.
  const std::string prefix = std::string(kCameraPrefix) + "<N>.";
  std::vector<std::string> names;
  for (const BusKey& k : kBusKeys) {
    const std::string key = k.key;
    if (key.rfind(prefix, 0) == 0) names.push_back(key.substr(prefix.size()));
  }
  return names;
}

std::vector<wendrik::platform::SettingSpec> busSettings() {
  std::vector<wendrik::platform::SettingSpec> specs;
  for (const BusKey& k : kBusKeys) {
    // Each entry's help is prefixed with "emulated camera bus: ", and its validator is paired with
    // the expected-value text.
    specs.push_back({k.key, k.defaultValue, std::string("emulated camera bus: ") + k.help,
                     wendrik::platform::acceptedIf(k.valid, k.expected)});
  }
  return specs;
}

// A namespace-scope object, so it is constructed during static initialisation and hands the specs
// over before main runs.
const wendrik::platform::SettingsRegistration kBusSettings(busSettings());

}  // namespace

std::string CameraConfig::key(const char* name) const {
  // For example, busIndex 3 and "size" give "flycapture.camera.3.size".
  return std::string(kCameraPrefix) + std::to_string(busIndex) + "." + name;
}

std::vector<CameraConfig> readBusConfig(const std::function<void(const std::string&)>& report) {
  Reader reader(report);
  // Every flycapture. key is fetched, genicam and bus keys included, so that reportUnread can sort
  // through all of them.
  auto settings = wendrik::platform::settingsWithPrefix(kPrefix);

  // When the count key is absent or malformed, the bus has one camera.
  unsigned int count = 1;
  if (auto it = settings.find(kCountKey); it != settings.end()) {
    unsigned int n = 0;
    if (parseWhole(it->second, n) && n <= kMaxCameras)
      count = n;
    else
      reader.malformed(kCountKey, it->second, kExpectedCount, "1");
  }

  std::vector<CameraConfig> cameras;
  std::vector<bool> serialGiven;
  std::set<unsigned int> taken;
  for (unsigned int i = 0; i < count; ++i) {
    // Starts from CameraConfig's defaults, and the model is set here; a serial left at 0 by
    // readCamera counts as not given.
    CameraConfig camera;
    camera.busIndex = i;
    camera.model = "Emulated Camera";
    readCamera(reader, settings, camera);
    bool given = camera.serial != 0;
    // The guid derives from the serial, so two cameras must not share one: the first
    // camera that names a serial keeps it.
    if (given && !taken.insert(camera.serial).second) {
      // The second camera to name a serial loses it and drops back to a default, so the guids
      // built from serials stay distinct.
      reader.report("flycapture: setting " + camera.key("serial") + "='" +
                    std::to_string(camera.serial) +
                    "' is already the serial of another camera (expected a serial unique on "
                    "the bus); using a default serial");
      given = false;
    }
    // Kept in step with cameras, so that the second pass can tell which serials to fill in.
    serialGiven.push_back(given);
    cameras.push_back(camera);
  }
  // Cameras without a serial of their own get 10000000 + index, or the next one free.
  for (unsigned int i = 0; i < count; ++i) {
    if (serialGiven[i]) continue;
    // Every given serial was added to taken in the first pass, so a default skips past all of
    // them. For example, if camera 0 names 10000001, camera 1 moves from 10000001 to 10000002, and
    // camera 2 from 10000002 to 10000003.
    unsigned int serial = kFirstDefaultSerial + i;
    while (taken.count(serial)) ++serial;
    taken.insert(serial);
    cameras[i].serial = serial;
  }
  // Runs after the count is final, so keys for indexes beyond it are reported against the count
  // that is in effect.
  reportUnread(reader, settings, count);
  return cameras;
}

// A fixed tag beside the serial keeps an all-zero guid (a default PGRGuid) off the bus,
// and tells this bus's guids from those of another bus.
constexpr unsigned int kGuidTag0 = 0x57454d55u, kGuidTag1 = 0x4c415445u;

// Words 0 and 1 carry the fixed tag, word 2 is zero and word 3 is the serial, so distinct serials
// on the bus give distinct guids.
PGRGuid guidOf(unsigned int serial) {
  PGRGuid guid;
  guid.value[0] = kGuidTag0;
  guid.value[1] = kGuidTag1;
  guid.value[2] = 0;
  guid.value[3] = serial;
  return guid;
}

bool isEmulatedGuid(const PGRGuid& guid) {
  // Word 3 is not checked, so a guid with the tag matches whatever serial it carries.
  return guid.value[0] == kGuidTag0 && guid.value[1] == kGuidTag1 && guid.value[2] == 0;
}

// The names for mono8, rgb8 and the four raw8 tiles match parseFormat's, so a fallback printed in
// a message can be set back as a value; bgr and the wide mono formats get names that parseFormat
// refuses.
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
      // RAW8 with no tile gives plain "raw8", and any format outside the switch gives "unknown".
      return "raw8";
  }
  return "unknown";
}

}  // namespace FlyCapture2::detail
