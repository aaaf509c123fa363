#include "settings/ProcessSettings.h"

#include <mutex>

namespace wendrik::platform {
namespace {

struct Store {
  std::mutex mutex;
  std::map<std::string, std::string> values;
};

Store& store() {
  static Store instance;
  return instance;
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
  for (auto it = store().values.lower_bound(prefix);
       it != store().values.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    out.insert(*it);
  }
  return out;
}

void clearSettings() {
  std::lock_guard<std::mutex> guard(store().mutex);
  store().values.clear();
}

}  // namespace wendrik::platform
