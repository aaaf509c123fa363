// An ordered map of text keys to text values: component profiles, configuration
// sets and settings.  Keys keep the order in which they were first set.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tesk {

class Properties {
 public:
  Properties();
  // key, value, key, value, ... closed by an empty key "" (a null key also closes
  // it; a null value reads as "").  At most `num` pairs are read.  A key given
  // twice keeps its first place and takes the later value.
  explicit Properties(const char* const defaults[], long num = 2147483647L);

  std::string getProperty(const std::string& key, const std::string& def = "") const;
  void setProperty(const std::string& key, const std::string& value);
  bool hasKey(const std::string& key) const;
  bool removeProperty(const std::string& key);     // false when the key was absent
  std::vector<std::string> propertyNames() const;  // in insertion order
  size_t size() const;
  bool empty() const;

  // The keys under "prefix." with that part removed, in their order:
  // node("conf.default") of {conf.default.a=1, conf.x.b=2} is {a=1}.
  // An empty prefix gives a copy of everything.
  Properties node(const std::string& prefix) const;
  // other's values win; keys new to this object are appended in other's order.
  Properties& merge(const Properties& other);

  // Key/value pairs in insertion order.
  const std::vector<std::pair<std::string, std::string>>& entries() const;

  bool operator==(const Properties& other) const;  // same pairs in the same order
  bool operator!=(const Properties& other) const { return !(*this == other); }

 private:
  std::vector<std::pair<std::string, std::string>>::const_iterator find(
      const std::string& key) const;
  std::vector<std::pair<std::string, std::string>>::iterator find(const std::string& key);

  // Profiles and configuration sets hold a few dozen keys: a vector keeps the
  // order for free and a linear search is as fast as a map at that size.
  std::vector<std::pair<std::string, std::string>> m_entries;
};

}  // namespace tesk
