// Which settings exist: every piece of a program registers the settings it owns
// (key, default, one help line, and how a value is checked), so that a program
// knows exactly the keys of the pieces it is built from.  The command line is
// checked against this list, `--help` prints it, and the typed getters of
// ProcessSettings.h take their defaults from it.
//
// A piece registers with one static object in a source file that the piece
// cannot do without (so that the linker keeps it), for example:
//
//   const wendrik::platform::SettingsRegistration kSettings({
//       {"port.call_timeout_ms", "1000", "bound in ms of one record's delivery",
//        wendrik::platform::wholeNumberIn(0, 3600000, "milliseconds from 0 to 3600000")},
//   });
//
// A module loaded at run time registers its settings when it is loaded and
// withdraws them if it is unloaded.
//
// Keys may be patterns.  Segments are separated by '.'; "<N>" stands for a
// whole number written without leading zeros ("capture.device.<N>"); any other
// "<WORD>" stands for a non-empty segment, and, as the last segment of a pattern,
// for the non-empty rest of the key, dots included ("conf.<SET>.<NAME>").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wendrik::platform {

// Checks one value of a setting: true when it is sound; otherwise false with a
// whole one-line reason in `error` (what failed, with what value, what to do).
using SettingCheck =
    std::function<bool(const std::string& key, const std::string& value, std::string& error)>;

struct SettingSpec {
  std::string key;           // a key or a key pattern (see above)
  std::string defaultValue;  // what applies when the setting is not given; "" for none
  std::string help;          // one line for --help
  SettingCheck check;        // empty: any text is taken
};

// "bad value 'VALUE' for setting 'KEY': expected EXPECTED": the usual refusal.
std::string badValueLine(const std::string& key, const std::string& value,
                         const std::string& expected);
// 'text' with control characters written as \xNN, so a message never hides one.
std::string quoted(const std::string& text);

// Checks for the common kinds of value, refusing with badValueLine().
// `expected` replaces the generated description ("a whole number from 0 to 64").
SettingCheck wholeNumberIn(long long min, long long max, std::string expected = "");
SettingCheck decimalNumberIn(double min, double max, std::string expected = "");
SettingCheck oneOf(std::vector<std::string> words, std::string expected = "");
// A check from a predicate and the description of what it accepts.
SettingCheck acceptedIf(std::function<bool(const std::string& value)> accepts,
                        std::string expected);

// Registers specs for as long as the object lives.
class SettingsRegistration {
 public:
  explicit SettingsRegistration(std::vector<SettingSpec> specs);
  ~SettingsRegistration();
  SettingsRegistration(const SettingsRegistration&) = delete;
  SettingsRegistration& operator=(const SettingsRegistration&) = delete;

 private:
  unsigned long m_id;
};

// True when key is the pattern or an instance of it.
bool keyMatches(const std::string& pattern, const std::string& key);
// Every registered setting, sorted by key (the order --help lists them in).
std::vector<SettingSpec> registeredSettings();
// The registered setting that key is, or an instance of.
std::optional<SettingSpec> findSetting(const std::string& key);
// True for a registered key with a sound value; otherwise false with one line:
// an unknown key (naming the known keys of its family when there are some) or the
// refusal of its check.
bool checkSetting(const std::string& key, const std::string& value, std::string& error);

}  // namespace wendrik::platform
