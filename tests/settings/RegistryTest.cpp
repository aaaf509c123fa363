/*
 * Exercises the settings registry: how a key matches a pattern with placeholders, how checkSetting
 * judges a value only while the SettingsRegistration naming it is alive, and how typed getters
 * read a stored value or fall back to the registered default. Registrations are scoped objects, so
 * each test's keys disappear when its scope ends.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

namespace {

using namespace wendrik::platform;

struct PatternCase {
  const char* pattern;
  const char* key;
  bool matches;
};

// A <N> placeholder takes one index of digits with no sign and no leading zero, so
// capture.device.0 matches and capture.device.012 does not; the last placeholder may take several
// dot-separated parts, but none of them may be empty.
TEST(SettingsRegistry, KeysMatchTheirPatterns) {
  const PatternCase cases[] = {
      {"port.call_timeout_ms", "port.call_timeout_ms", true},
      {"port.call_timeout_ms", "port.call_timeout_msx", false},
      {"port.call_timeout_ms", "port", false},
      {"capture.device.<N>", "capture.device.0", true},
      {"capture.device.<N>", "capture.device.12", true},
      {"capture.device.<N>", "capture.device.012", false},  // one spelling per index
      {"capture.device.<N>", "capture.device.-1", false},
      {"capture.device.<N>", "capture.device.x", false},
      {"capture.device.<N>", "capture.device.", false},
      {"capture.device.<N>", "capture.device.0.loop", false},
      {"capture.device.<N>.loop", "capture.device.3.loop", true},
      {"capture.device.<N>.loop", "capture.device.3.lop", false},
      {"conf.<SET>.<NAME>", "conf.default.width", true},
      {"conf.<SET>.<NAME>", "conf.night.a.b", true},  // the last placeholder takes the rest
      {"conf.<SET>.<NAME>", "conf.default.", false},
      {"conf.<SET>.<NAME>", "conf..width", false},
      {"conf.<SET>.<NAME>", "conf.default", false},
      {"conf.<SET>.<NAME>", "conf.default.a..b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyMatches(c.pattern, c.key), c.matches) << c.pattern << " / " << c.key;
  }
}

struct CheckCase {
  const char* key;
  const char* value;
  const char* error;  // "" when accepted
};

TEST(SettingsRegistry, ARegisteredSettingIsCheckedUntilItsRegistrationEnds) {
  std::string error;
  {
    // Each entry is a key pattern, a default, a description and a check; an empty check, as for
    // demo.label, accepts any text.
    const SettingsRegistration registration({
        {"demo.count", "3", "how many", wholeNumberIn(0, 10)},
        {"demo.item.<N>.mode", "fast", "mode of item N", oneOf({"fast", "slow"})},
        {"demo.label", "", "free text", {}},
    });
    const CheckCase cases[] = {
        {"demo.count", "7", ""},
        {"demo.count", "11",
         "bad value '11' for setting 'demo.count': expected a whole number "
         "from 0 to 10"},
        {"demo.count", "7abc", "bad value '7abc'"},
        {"demo.item.2.mode", "slow", ""},
        {"demo.item.2.mode", "medium", "expected fast or slow"},
        {"demo.label", "anything at all", ""},
        // An unknown key of a known family names the family's keys.
        {"demo.itme.2.mode", "fast",
         "unknown setting 'demo.itme.2.mode' (demo.* settings: demo.count, "
         "demo.item.<N>.mode, demo.label)"},
        {"nodots", "1", "unknown setting 'nodots' (see --help for the list)"},
        // A control character in a key is shown, not hidden.
        {"demo.\x01", "1", "unknown setting 'demo.\\x01'"},
    };
    for (const auto& c : cases) {
      error.clear();
      const bool accepted = checkSetting(c.key, c.value, error);
      EXPECT_EQ(accepted, std::string(c.error).empty()) << c.key << "=" << c.value;
      // For accepted cases c.error is "", and finding "" succeeds in any string, so this line only
      // constrains refusals.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  // The registration's scope has ended, so the key that accepted 7 above is now unknown.
  EXPECT_FALSE(checkSetting("demo.count", "7", error));
  EXPECT_NE(error.find("unknown setting 'demo.count'"), std::string::npos) << error;
}

TEST(SettingsRegistry, TypedGettersTakeTheValueOrTheRegisteredDefault) {
  const SettingsRegistration registration({
      {"demo.timeout_ms", "250", "", wholeNumberIn(0, 1000)},
      {"demo.rate", "2.5", "", decimalNumberIn(0, 100)},
      {"demo.name", "none", "", {}},
      {"demo.broken", "lots", "", {}},
  });
  // Stored values are cleared first so the getters see only defaults, and again at the end so
  // nothing set here reaches another test.
  clearSettings();
  EXPECT_EQ(wholeSetting("demo.timeout_ms"), 250);
  EXPECT_EQ(decimalSetting("demo.rate"), 2.5);
  EXPECT_EQ(textSetting("demo.name"), "none");

  setSetting("demo.timeout_ms", "40");
  setSetting("demo.rate", "0.5");
  setSetting("demo.name", "given");
  EXPECT_EQ(wholeSetting("demo.timeout_ms"), 40);
  EXPECT_EQ(decimalSetting("demo.rate"), 0.5);
  EXPECT_EQ(textSetting("demo.name"), "given");

  // Stored past the check (as tests do): what does not read falls back to the default.
  setSetting("demo.timeout_ms", "forty");
  EXPECT_EQ(wholeSetting("demo.timeout_ms"), 250);

  // Program faults: a key nobody registered, a default that is not a number.
  EXPECT_THROW(wholeSetting("demo.unregistered"), std::logic_error);
  EXPECT_THROW(textSetting("demo.unregistered"), std::logic_error);
  // demo.broken has no check, so its default "lots" was never refused, yet reading it as a whole
  // number throws.
  EXPECT_THROW(wholeSetting("demo.broken"), std::logic_error);
  clearSettings();
}

}  // namespace
