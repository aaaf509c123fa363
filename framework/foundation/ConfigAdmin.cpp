/*
 * Keeps named sets of configuration values and copies the active set's values into a component's
 * registered parameters; the default set is always first, and one set is active. Sets change from
 * any thread under m_mutex: merging into the active set, or activating a set, raises the changed
 * flag. update() clears that flag and copies the active values under the lock, then converts them
 * into the variables outside it. changeSet() checks every value with its parameter's checker first
 * and merges nothing if one fails.
 */
#include "rtc/ConfigAdmin.h"

#include <cstring>

namespace RTC {
namespace {
const char* const kDefaultSet = "default";
const char* const kConfPrefix = "conf.";
}  // namespace

ConfigBase::ConfigBase(const char* name_, const char* def_val)
    : name(name_), defaultValue(def_val) {}

ConfigBase::~ConfigBase() {}

// The default set is created before the profile's sets are added, so it exists and comes first in
// setIds() even when the profile names none.
ConfigAdmin::ConfigAdmin(const tesk::Properties& configsets) : m_active(kDefaultSet) {
  m_sets.emplace_back(kDefaultSet, tesk::Properties());
  addSets(configsets);
  // Nothing of the profile's defaults has reached a variable yet.
  m_changed = !m_sets.front().second.empty();
}

// "conf.default.speed" gives set "default" and name "speed", and "conf.s.a.b" gives name "a.b".
// "conf.x", "conf..a" and "conf.a." are refused because a part is missing or empty.
bool ConfigAdmin::splitConfKey(const std::string& key, std::string& setId, std::string& name) {
  const size_t prefixLength = std::strlen(kConfPrefix);
  if (key.compare(0, prefixLength, kConfPrefix) != 0) return false;
  const size_t dot = key.find('.', prefixLength);
  if (dot == std::string::npos || dot == prefixLength || dot + 1 == key.size()) return false;
  setId = key.substr(prefixLength, dot - prefixLength);
  name = key.substr(dot + 1);
  return true;
}

// Each matching key is merged on its own; keys of any other form are skipped.
void ConfigAdmin::addSets(const tesk::Properties& props) {
  for (const auto& [key, value] : props.entries()) {
    std::string id;
    std::string name;
    if (!splitConfKey(key, id, name)) continue;
    tesk::Properties values;
    values.setProperty(name, value);
    setSetValues(id, values);
  }
}

ConfigAdmin::~ConfigAdmin() {
  // The admin owns every registered entry and deletes it here.
  for (ConfigBase* entry : m_params) delete entry;
}

// The "Locked" suffix means the caller already holds m_mutex.
bool ConfigAdmin::isExistLocked(const char* name) const {
  if (name == nullptr) return false;
  for (const ConfigBase* entry : m_params) {
    if (std::strcmp(entry->name, name) == 0) return true;
  }
  return false;
}

bool ConfigAdmin::isExist(const char* name) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return isExistLocked(name);
}

std::vector<std::string> ConfigAdmin::parameterNames() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::vector<std::string> names;
  names.reserve(m_params.size());
  for (const ConfigBase* entry : m_params) names.emplace_back(entry->name);
  return names;
}

// The pointer stays valid only until m_sets grows, since emplace_back may move its elements;
// mergeLocked therefore takes a new set from back().
tesk::Properties* ConfigAdmin::findSetLocked(const std::string& id) {
  for (auto& set : m_sets) {
    if (set.first == id) return &set.second;
  }
  return nullptr;
}

const tesk::Properties* ConfigAdmin::findSetLocked(const std::string& id) const {
  for (const auto& set : m_sets) {
    if (set.first == id) return &set.second;
  }
  return nullptr;
}

std::vector<std::string> ConfigAdmin::setIds() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::vector<std::string> ids;
  ids.reserve(m_sets.size());
  for (const auto& set : m_sets) ids.push_back(set.first);
  return ids;
}

bool ConfigAdmin::hasSet(const std::string& id) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return findSetLocked(id) != nullptr;
}

tesk::Properties ConfigAdmin::getSet(const std::string& id) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const tesk::Properties* set = findSetLocked(id);
  // An unknown id yields an empty set, the same as an existing empty one; hasSet tells them apart.
  return set != nullptr ? *set : tesk::Properties();
}

void ConfigAdmin::setSetValues(const std::string& id, const tesk::Properties& values) {
  std::lock_guard<std::mutex> guard(m_mutex);
  mergeLocked(id, values);
}

bool ConfigAdmin::mergeLocked(const std::string& id, const tesk::Properties& values) {
  tesk::Properties* set = findSetLocked(id);
  const bool created = set == nullptr;
  if (created) {
    m_sets.emplace_back(id, tesk::Properties());
    set = &m_sets.back().second;
  }
  set->merge(values);
  // Values merged into any other set change nothing until that set is activated.
  if (id == m_active) m_changed = true;
  return created;
}

bool ConfigAdmin::activateSet(const std::string& id) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (findSetLocked(id) == nullptr) return false;
  m_active = id;
  // The flag is raised even when the id is already active, so the next update() applies the set
  // again.
  m_changed = true;
  return true;
}

std::string ConfigAdmin::activeSetId() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_active;
}

bool ConfigAdmin::isChanged() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_changed;
}

std::optional<ConfigAdmin::Checker> ConfigAdmin::checkerLocked(const std::string& name) const {
  for (size_t i = 0; i < m_params.size(); ++i) {
    // m_checks runs parallel to m_params by index. The checker is returned as a copy so it can run
    // after the lock is released.
    if (name == m_params[i]->name) return m_checks[i];
  }
  return std::nullopt;
}

std::optional<ValueCheck> ConfigAdmin::checkValue(const std::string& name,
                                                  const std::string& text) const {
  std::optional<Checker> checker;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    checker = checkerLocked(name);
  }
  // The conversion is the component's code: it runs outside the lock.
  if (!checker) return std::nullopt;
  return (*checker)(text.c_str());
}

ConfigAdmin::Change ConfigAdmin::changeSet(const std::string& id, const tesk::Properties& values) {
  Change change;
  // Every value is checked before any is merged. The first unknown name or unconvertible value
  // returns, and the set stays as it was.
  for (const auto& [name, text] : values.entries()) {
    const std::optional<ValueCheck> check = checkValue(name, text);
    if (!check) {
      std::string known;
      for (const auto& n : parameterNames()) known += (known.empty() ? "" : ", ") + n;
      change.outcome = Change::UnknownParameter;
      change.reason = "no configuration parameter '" + name +
                      "' (parameters: " + (known.empty() ? std::string("none") : known) + ")";
      return change;
    }
    if (!check->converts) {
      change.outcome = Change::BadValue;
      change.reason = "value '" + text + "' does not convert: " + name + " takes " +
                      check->expected + "; set '" + id + "' is unchanged";
      return change;
    }
    change.checks.emplace_back(name, *check);
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  // setCreated tells whether the id named a set that did not exist before.
  change.setCreated = mergeLocked(id, values);
  return change;
}

std::vector<std::string> ConfigAdmin::update() {
  // Copy under the lock, convert outside it: a converter is the component's code
  // and must not hold up the ORB threads that change the sets.
  std::vector<std::pair<ConfigBase*, std::string>> work;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    const tesk::Properties* active = findSetLocked(m_active);
    if (active != nullptr) {
      for (ConfigBase* entry : m_params) {
        // Parameters the active set does not name keep their current values.
        if (active->hasKey(entry->name)) work.emplace_back(entry, active->getProperty(entry->name));
      }
    }
    // The flag is cleared before the conversions, so a change made while they run raises it again
    // and is picked up by the next update().
    m_changed = false;
  }
  std::vector<std::string> failed;
  for (const auto& [entry, text] : work) {
    // The names of entries whose conversion failed are returned; the others have taken their new
    // values.
    if (!entry->applyValue(text.c_str())) failed.emplace_back(entry->name);
  }
  return failed;
}

}  // namespace RTC
