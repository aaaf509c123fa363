/*
 * Turns the capture.device.N settings into a SourceConfig. readSourceConfig starts from camera N,
 * lets the base setting choose a kind (pattern, file, device or camera), then applies each
 * capture.device.N.* option and checks it against that kind. The registry's checkers reuse the
 * same parsers on a scratch config, so a value is judged the same way when set as when opened.
 * Each failure returns false or nullopt and leaves a one-line message naming the full key and the
 * expected form.
 */
#include "cvcompat/SourceConfig.h"

#include "settings/Numbers.h"
#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

#include <cctype>
#include <climits>
#include <sstream>

namespace wendrik::cvcompat {
namespace {

const char* const kExpectedSource =
    "(expected pattern[:WxH[@FPS]], file:PATH, device:PATH or camera:K)";

std::string rateExpectation() {
  std::ostringstream text;
  text << "(expected 0 for unpaced or frames per second from " << kMinRate << " to " << kMaxRate
       << ")";
  return text.str();
}

// Counts and indexes: no sign.
bool parseInt(const std::string& text, int& value) {
  const auto number = platform::readWholeNumber(text, 0, INT_MAX);
  // Any text starting with '-' is refused, whatever readWholeNumber made of it.
  if (!number || text[0] == '-') return false;
  value = static_cast<int>(*number);
  return true;
}

bool parseRate(const std::string& text, double& value) {
  const auto number = platform::readDecimalNumber(text, 0, kMaxRate);
  // Zero passes as unpaced; a value between 0 and kMinRate, such as 0.05, is refused, and
  // readDecimalNumber's upper bound keeps out anything above kMaxRate.
  if (!number || text[0] == '-' || (*number != 0 && *number < kMinRate)) return false;
  value = *number;
  return true;
}

bool parseSize(const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  // "640x480" splits at the first 'x' into 640 and 480, and each must lie within the pattern
  // limits from SourceConfig.h.
  return parseInt(text.substr(0, x), width) && parseInt(text.substr(x + 1), height) &&
         width >= kMinPatternWidth && width <= kMaxPatternWidth && height >= kMinPatternHeight &&
         height <= kMaxPatternHeight;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string formatRate(double fps) {
  std::ostringstream text;
  text << fps;
  return text.str();
}

// pattern, pattern:WxH or pattern:WxH@FPS
bool parsePattern(const std::string& key, const std::string& value, const std::string& args,
                  SourceConfig& config, std::string& error) {
  // With no arguments the struct's defaults stand, so "pattern" gives 640x480@30;
  // "pattern:320x240" keeps the default 30 frames per second.
  if (!args.empty()) {
    const auto at = args.find('@');
    const std::string size = args.substr(0, at);
    if (!parseSize(size, config.width, config.height)) {
      std::ostringstream text;
      text << key << ": malformed pattern size '" << size << "' in '" << value
           << "' (expected WIDTHxHEIGHT, width " << kMinPatternWidth << " to " << kMaxPatternWidth
           << ", height " << kMinPatternHeight << " to " << kMaxPatternHeight << ")";
      error = text.str();
      return false;
    }
    if (at != std::string::npos) {
      const std::string fps = args.substr(at + 1);
      if (!parseRate(fps, config.fps)) {
        error = key + ": malformed frame rate '" + fps + "' in '" + value + "' " +
                rateExpectation();
        return false;
      }
    }
  }
  config.kind = SourceKind::Pattern;
  // Default stream formatting prints 30 as "30" and 0.5 as "0.5", giving "test pattern
  // 320x240@30".
  config.describe = "test pattern " + std::to_string(config.width) + "x" +
                    std::to_string(config.height) + "@" + formatRate(config.fps);
  return true;
}

bool parseSource(const std::string& key, const std::string& value, SourceConfig& config,
                 std::string& error) {
  const auto colon = value.find(':');
  const std::string kind = value.substr(0, colon);
  const std::string args = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  const bool hasArgs = colon != std::string::npos;
  // "pattern" alone or with arguments is accepted, but "pattern:" with nothing after the colon
  // falls through to the malformed-source error.
  if (kind == "pattern" && !(hasArgs && args.empty())) {
    return parsePattern(key, value, args, config, error);
  }
  if (kind == "file" && !args.empty()) {
    config.kind = SourceKind::File;
    config.path = args;
    config.describe = "file '" + args + "'";
    return true;
  }
  if (kind == "device" && !args.empty()) {
    config.kind = SourceKind::Device;
    config.path = args;
    config.describe = "device '" + args + "'";
    return true;
  }
  // "camera:2" opens V4L2 camera 2 in place of N.
  if (kind == "camera" && parseInt(args, config.camera)) {
    config.kind = SourceKind::Camera;
    config.describe = "camera " + std::to_string(config.camera);
    return true;
  }
  // Unknown kinds and "file:" or "device:" with an empty path all end here.
  error = key + ": malformed source '" + value + "' " + kExpectedSource;
  return false;
}

// capture.device.N.loop / .rate / .origin
bool parseOption(const std::string& key, const std::string& option, const std::string& value,
                 SourceConfig& config, std::string& error) {
  const std::string full = key + "." + option;
  const bool isFile = config.kind == SourceKind::File;
  // loop and rate are rejected for every kind except file; origin applies to all kinds.
  if ((option == "loop" || option == "rate") && !isFile) {
    error = full + ": applies only to file sources, not to " + config.describe +
            " (remove the setting or set " + key + "=file:PATH)";
    return false;
  }
  if (option == "loop") {
    // Lower-casing first makes "TRUE", "Yes" and "On" valid.
    const std::string v = lower(value);
    if (v == "true" || v == "1" || v == "yes" || v == "on") {
      config.loop = true;
    } else if (v == "false" || v == "0" || v == "no" || v == "off") {
      config.loop = false;
    } else {
      error = full + ": malformed value '" + value + "' (expected true or false)";
      return false;
    }
    return true;
  }
  if (option == "rate") {
    if (!parseRate(value, config.rate)) {
      error = full + ": malformed value '" + value + "' " + rateExpectation();
      return false;
    }
    return true;
  }
  if (option == "origin") {
    const std::string v = lower(value);
    if (v == "top" || v == "bottom") {
      config.bottomUp = v == "bottom";
      return true;
    }
    error = full + ": malformed value '" + value + "' (expected top or bottom)";
    return false;
  }
  error = full + ": unknown setting (expected " + key + ".loop, " + key + ".rate or " + key +
          ".origin)";
  return false;
}

bool checkSource(const std::string& key, const std::string& value, std::string& error) {
  SourceConfig scratch;
  return parseSource(key, value, scratch, error);
}

// The options' values alone; whether an option suits the source's kind is checked
// when the source is opened.
bool checkOption(const std::string& key, const std::string& value, std::string& error) {
  // The full key, such as "capture.device.3.loop", splits at its last dot into "capture.device.3"
  // and "loop". The scratch kind is File so that loop and rate pass the kind check here.
  const auto dot = key.rfind('.');
  SourceConfig scratch;
  scratch.kind = SourceKind::File;
  return parseOption(key.substr(0, dot), key.substr(dot + 1), value, scratch, error);
}

// Registers the four keys with their defaults and help texts; each value is checked by checkSource
// or checkOption when it is set.
const platform::SettingsRegistration kCaptureSettings({
    {"capture.device.<N>", "",
     "what camera device N is: pattern[:WxH[@FPS]], file:PATH, device:PATH or camera:K "
     "(not set: the camera /dev/videoN)",
     checkSource},
    {"capture.device.<N>.loop", "false",
     "file sources: replay the recording from the start when it ends (true or false)", checkOption},
    {"capture.device.<N>.rate", "0",
     "file sources: frames per second to hand recorded frames out at, 0.1 to 10000 (0: as "
     "fast as asked)",
     checkOption},
    {"capture.device.<N>.origin", "top",
     "any source: bottom hands frames out bottom row first, with the origin set to match",
     checkOption},
});

}  // namespace

std::optional<SourceConfig> readSourceConfig(int index, std::string& error) {
  SourceConfig config;
  const std::string key = "capture.device." + std::to_string(index);
  // With no capture.device.N setting these defaults stand: camera N, described as "camera N".
  config.owner = key;
  config.camera = index;
  config.describe = "camera " + std::to_string(index);

  // A bad base value stops here, before any option is read.
  if (auto value = platform::getSetting(key)) {
    if (!parseSource(key, *value, config, error)) return std::nullopt;
  }
  // Options are read after the kind so that they can be checked against it.
  for (const auto& [optionKey, value] : platform::settingsWithPrefix(key + ".")) {
    // Stripping "capture.device.3." leaves the option name, such as "rate"; the first bad option
    // ends the read with its error.
    if (!parseOption(key, optionKey.substr(key.size() + 1), value, config, error)) {
      return std::nullopt;
    }
  }
  return config;
}

}  // namespace wendrik::cvcompat
