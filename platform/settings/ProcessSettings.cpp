/*
 * Keeps one key-to-text map for the whole process behind a mutex and answers typed reads from it.
 * Each accessor holds the lock only for its own lookup or copy and hands back copies. The typed
 * getters read the given value through getSetting, then the registered default through
 * findSetting, and parse both with the Numbers.h readers.
 */
#include "settings/ProcessSettings.h"

#include <climits>
#include <cfloat>
#include <mutex>
#include <stdexcept>

#include "settings/Numbers.h"
#include "settings/SettingsRegistry.h"

namespace wendrik::platform {
namespace {

struct Store {
  std::mutex mutex;
  std::map<std::string, std::string> values;
};

// A function-local static is built on first use, so settings set during another file's static
// initialisation still find the store.
Store& store() {
  static Store instance;
  return instance;
}

std::string registeredDefault(const std::string& key) {
  const std::optional<SettingSpec> spec = findSetting(key);
  if (!spec) throw std::logic_error("setting '" + key + "' is read but was never registered");
  return spec->defaultValue;
}

// The value given when it reads, else the registered default.
template <typename T, typename Read>
T typedSetting(const std::string& key, const char* type, Read read) {
  // A given value that does not parse is skipped silently: with "abc" given and default "5",
  // wholeSetting returns 5.
  if (const std::optional<std::string> given = getSetting(key)) {
    if (const std::optional<T> value = read(*given)) return *value;
  }
  const std::string fallback = registeredDefault(key);
  if (const std::optional<T> value = read(fallback)) return *value;
  // Reached only when the default itself does not parse, for example an empty default read as a
  // number.
  throw std::logic_error("the default '" + fallback + "' of setting '" + key + "' is not " + type);
}

}  // namespace

void setSetting(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(store().mutex);
  store().values[key] = value;
}

std::optional<std::string> getSetting(const std::string& key) {
  std::lock_guard<std::mutex> guard(store().mutex);
  auto it = store().values.find(key);
  if (it == store().values.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> settingsWithPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> guard(store().mutex);
  std::map<std::string, std::string> out;
  // The map is sorted, so keys with the prefix follow lower_bound(prefix) in one run; the loop
  // stops at the first key without it ("capture." stops at "conf.x"). An empty prefix matches
  // every key.
  for (auto it = store().values.lower_bound(prefix);
       it != store().values.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    out.insert(*it);
  }
  return out;
}

std::map<std::string, std::string> allSettings() {
  std::lock_guard<std::mutex> guard(store().mutex);
  return store().values;
}

void clearSettings() {
  std::lock_guard<std::mutex> guard(store().mutex);
  store().values.clear();
}

std::string textSetting(const std::string& key) {
  if (std::optional<std::string> given = getSetting(key)) return *given;
  return registeredDefault(key);
}

long long wholeSetting(const std::string& key) {
  return typedSetting<long long>(key, "a whole number", [](const std::string& text) {
    // The full range is accepted here; only the text form is checked, and the registered check
    // bounds the value.
    return readWholeNumber(text, LLONG_MIN, LLONG_MAX);
  });
}

double decimalSetting(const std::string& key) {
  return typedSetting<double>(key, "a number", [](const std::string& text) {
    return readDecimalNumber(text, -DBL_MAX, DBL_MAX);
  });
}

}  // namespace wendrik::platform
