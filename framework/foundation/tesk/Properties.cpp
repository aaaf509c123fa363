/*
 * Keeps string keys and values in a vector of pairs in the order each key was first set, with each
 * key held at most once. Every lookup is a linear scan through find. setProperty overwrites a
 * value in place or appends a new pair, node copies the entries under "prefix." with the prefix
 * stripped, and merge lays another store's entries over this one.
 */
#include "tesk/Properties.h"

#include <algorithm>

namespace tesk {

Properties::Properties() = default;

// defaults holds key, value, key, value, and num counts pairs, not items. Reading stops early at
// the first null or empty key, a null value is stored as "", and a key given twice keeps its first
// position with its last value.
Properties::Properties(const char* const defaults[], long num) {
  if (defaults == nullptr) return;
  for (long pair = 0; pair < num; ++pair) {
    const char* key = defaults[2 * pair];
    if (key == nullptr || *key == '\0') break;
    const char* value = defaults[2 * pair + 1];
    setProperty(key, value != nullptr ? value : "");
  }
}

// Returns the first match, which is the only one, since setProperty never appends a key already
// held.
std::vector<std::pair<std::string, std::string>>::const_iterator Properties::find(
    const std::string& key) const {
  return std::find_if(m_entries.begin(), m_entries.end(),
                      [&key](const auto& entry) { return entry.first == key; });
}

std::vector<std::pair<std::string, std::string>>::iterator Properties::find(
    const std::string& key) {
  return std::find_if(m_entries.begin(), m_entries.end(),
                      [&key](const auto& entry) { return entry.first == key; });
}

std::string Properties::getProperty(const std::string& key, const std::string& def) const {
  const auto it = find(key);
  return it != m_entries.end() ? it->second : def;
}

// An overwritten key keeps its position, so the order of propertyNames and entries never changes
// on an update.
void Properties::setProperty(const std::string& key, const std::string& value) {
  const auto it = find(key);
  if (it != m_entries.end()) {
    it->second = value;
  } else {
    m_entries.emplace_back(key, value);
  }
}

bool Properties::hasKey(const std::string& key) const { return find(key) != m_entries.end(); }

bool Properties::removeProperty(const std::string& key) {
  const auto it = find(key);
  if (it == m_entries.end()) return false;
  m_entries.erase(it);
  return true;
}

std::vector<std::string> Properties::propertyNames() const {
  std::vector<std::string> names;
  names.reserve(m_entries.size());
  for (const auto& entry : m_entries) names.push_back(entry.first);
  return names;
}

size_t Properties::size() const { return m_entries.size(); }

bool Properties::empty() const { return m_entries.empty(); }

// With keys "a.b"=1, "a"=2 and "ab.c"=3, node("a") gives {"b"=1}: "a" fails the strictly-longer
// test and "ab.c" lacks the "a." head. An empty prefix returns a copy of everything.
Properties Properties::node(const std::string& prefix) const {
  if (prefix.empty()) return *this;
  const std::string head = prefix + ".";
  Properties sub;
  for (const auto& entry : m_entries) {
    if (entry.first.size() > head.size() && entry.first.compare(0, head.size(), head) == 0) {
      sub.setProperty(entry.first.substr(head.size()), entry.second);
    }
  }
  return sub;
}

// Values from other win on shared keys, and its new keys are appended in other's order.
Properties& Properties::merge(const Properties& other) {
  if (&other == this) return *this;
  for (const auto& entry : other.m_entries) setProperty(entry.first, entry.second);
  return *this;
}

const std::vector<std::pair<std::string, std::string>>& Properties::entries() const {
  return m_entries;
}

// Order counts: the same pairs set in a different order compare unequal.
bool Properties::operator==(const Properties& other) const { return m_entries == other.m_entries; }

}  // namespace tesk
