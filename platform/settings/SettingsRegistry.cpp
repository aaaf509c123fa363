/*
 * Keeps every registered spec, tagged with the id of the registration that added it, in one list
 * behind a mutex. SettingsRegistration adds its specs on construction and removes them on
 * destruction. findSetting matches a key against each pattern, segment by segment, with
 * keyMatches. checkSetting then runs the spec's check outside the lock, or it builds an
 * unknown-key line that names the known keys sharing the key's first segment. The check factories
 * wrap a predicate so that a refused value gets a badValueLine message.
 */
#include "settings/SettingsRegistry.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "settings/Numbers.h"

namespace wendrik::platform {
namespace {

struct Registered {
  // The id of the registration that added the spec, so its destructor withdraws exactly its own
  // entries.
  unsigned long owner;
  SettingSpec spec;
};

struct Registry {
  std::mutex mutex;
  unsigned long nextId = 1;
  std::vector<Registered> entries;
};

// Leaked on purpose: registrations of other libraries may be withdrawn while the
// process exits, after this library's own static objects are gone.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

// Splits at every dot and keeps empty pieces: "a..b" gives {"a","","b"}, "a." gives {"a",""}, ""
// gives {""}; keyMatches relies on those empty pieces to refuse such keys.
std::vector<std::string> segments(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    out.push_back(text.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) return out;
    start = dot + 1;
  }
}

bool isPlaceholder(const std::string& segment) {
  // "<>" has size 2, so it is compared as literal text.
  return segment.size() > 2 && segment.front() == '<' && segment.back() == '>';
}

bool isIndex(const std::string& segment) {
  // "0", or digits with no leading zero, at most nine of them: "7" and "123456789" pass; "007", ""
  // and "1234567890" fail.
  return (segment == "0" || (!segment.empty() && segment[0] != '0')) &&
         segment.find_first_not_of("0123456789") == std::string::npos && segment.size() <= 9;
}

std::string numberText(double value) {
  std::ostringstream text;
  // With 15 significant digits, bounds such as 0.1 print as "0.1" in the generated description.
  text << std::setprecision(15) << value;
  return text.str();
}

// "capture.device.3.loop" -> "capture."
std::string familyOf(const std::string& key) {
  const size_t dot = key.find('.');
  return dot == std::string::npos ? std::string() : key.substr(0, dot + 1);
}

}  // namespace

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL become \x plus two hex digits (a newline gives \x0a); bytes from
    // 0x80 upward pass through unchanged.
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string badValueLine(const std::string& key, const std::string& value,
                         const std::string& expected) {
  return "bad value " + quoted(value) + " for setting " + quoted(key) + ": expected " + expected;
}

SettingCheck acceptedIf(std::function<bool(const std::string&)> accepts, std::string expected) {
  return [accepts = std::move(accepts), expected = std::move(expected)](
             const std::string& key, const std::string& value, std::string& error) {
    // On success error is left untouched.
    if (accepts(value)) return true;
    error = badValueLine(key, value, expected);
    return false;
  };
}

SettingCheck wholeNumberIn(long long min, long long max, std::string expected) {
  if (expected.empty()) {
    expected = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  }
  return acceptedIf(
      [min, max](const std::string& value) { return readWholeNumber(value, min, max).has_value(); },
      expected);
}

SettingCheck decimalNumberIn(double min, double max, std::string expected) {
  if (expected.empty()) expected = "a number from " + numberText(min) + " to " + numberText(max);
  return acceptedIf(
      [min, max](const std::string& value) {
        return readDecimalNumber(value, min, max).has_value();
      },
      expected);
}

SettingCheck oneOf(std::vector<std::string> words, std::string expected) {
  if (expected.empty()) {
    for (size_t i = 0; i < words.size(); ++i) {
      // {"on","off","auto"} gives "on, off or auto", and one word gives just that word; an empty
      // list leaves the text empty and refuses every value.
      expected += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    }
  }
  return acceptedIf(
      [words = std::move(words)](const std::string& value) {
        return std::find(words.begin(), words.end(), value) != words.end();
      },
      expected);
}

SettingsRegistration::SettingsRegistration(std::vector<SettingSpec> specs) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  // Ids only grow, so a later registration never reuses the id of one already withdrawn.
  m_id = r.nextId++;
  for (auto& spec : specs) r.entries.push_back(Registered{m_id, std::move(spec)});
}

SettingsRegistration::~SettingsRegistration() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(),
                                 [this](const Registered& e) { return e.owner == m_id; }),
                  r.entries.end());
}

bool keyMatches(const std::string& pattern, const std::string& key) {
  const auto want = segments(pattern);
  const auto have = segments(key);
  for (size_t i = 0; i < want.size(); ++i) {
    const bool last = i + 1 == want.size();
    if (i >= have.size()) return false;
    if (!isPlaceholder(want[i])) {
      if (want[i] != have[i]) return false;
    } else if (want[i] == "<N>") {
      if (!isIndex(have[i])) return false;
    } else if (last) {
      // The rest of the key, dots included; no segment of it may be empty.
      for (size_t k = i; k < have.size(); ++k) {
        if (have[k].empty()) return false;
      }
      return true;
    } else if (have[i].empty()) {
      return false;
    }
    // A literal or "<N>" last segment matches only when the key has no further segments.
    if (last) return have.size() == want.size();
  }
  return false;
}

std::vector<SettingSpec> registeredSettings() {
  std::vector<SettingSpec> out;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    for (const auto& e : r.entries) {
      // Two pieces may declare the same key (two components with a parameter of one name).
      const bool seen = std::any_of(out.begin(), out.end(),
                                    [&](const SettingSpec& s) { return s.key == e.spec.key; });
      if (!seen) out.push_back(e.spec);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SettingSpec& a, const SettingSpec& b) { return a.key < b.key; });
  return out;
}

std::optional<SettingSpec> findSetting(const std::string& key) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  for (const auto& e : r.entries) {
    // The first matching entry in registration order wins, so an earlier pattern shadows a later
    // literal key that it also matches.
    if (keyMatches(e.spec.key, key)) return e.spec;
  }
  return std::nullopt;
}

bool checkSetting(const std::string& key, const std::string& value, std::string& error) {
  const std::optional<SettingSpec> spec = findSetting(key);
  if (!spec) {
    std::string family;
    const std::string prefix = familyOf(key);
    if (!prefix.empty()) {
      // findSetting has already released the lock, and registeredSettings takes it again; a
      // std::mutex that was still held would deadlock here.
      for (const auto& s : registeredSettings()) {
        if (s.key.compare(0, prefix.size(), prefix) == 0) {
          // For "capture.devce" this lists every registered key starting with "capture.", comma
          // separated.
          family += (family.empty() ? "" : ", ") + s.key;
        }
      }
    }
    error = "unknown setting " + quoted(key) +
            (family.empty() ? std::string(" (see --help for the list)")
                            : " (" + prefix + "* settings: " + family + ")");
    return false;
  }
  // The check is the owner's code: it runs outside the registry's lock.
  return !spec->check || spec->check(key, value, error);
}

}  // namespace wendrik::platform
