// A component's configuration: its bound parameters and its configuration sets.
//
// A set maps parameter names to value texts.  The set "default" comes from the
// profile's conf.default.<name> keys, further sets from conf.<setid>.<name>.
// One set is active ("default" at first); update() applies its values to the
// bound variables.  Sets may be changed and activated from any thread (the ORB's)
// while update() runs on the component's thread: update() copies what it needs
// under the lock and converts outside it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rtc/Config.h"
#include "rtc/ConfigBase.h"
#include "tesk/Properties.h"

namespace RTC {

class ConfigAdmin {
 public:
  explicit ConfigAdmin(
      const tesk::Properties& configsets = tesk::Properties());  // the component's profile
  ~ConfigAdmin();                                                // deletes the entries
  ConfigAdmin(const ConfigAdmin&) = delete;
  ConfigAdmin& operator=(const ConfigAdmin&) = delete;

  // Binds `var` to the parameter.  In order: a null name, a null default, a name
  // already bound (the variable is not touched) or a default that `trans` cannot
  // convert return false and bind nothing; otherwise the variable holds the
  // converted default, an entry is appended and the result is true.
  template <typename VarType>
  bool addParameter(const char* param_name, VarType& var, const char* def_val,
                    bool (*trans)(VarType&, const char*) = textToValue<VarType>) {
    if (param_name == nullptr) return false;
    if (def_val == nullptr) return false;
    if (isExist(param_name)) return false;
    // The conversion is the component's code: it runs outside the lock.
    if (trans == nullptr || !trans(var, def_val)) return false;
    std::unique_ptr<ConfigBase> entry(new Config<VarType>(param_name, var, def_val, trans));
    std::lock_guard<std::mutex> guard(m_mutex);
    // Bindings come from the component's own thread; a second one of the same
    // name racing this one still leaves a single entry.
    if (isExistLocked(param_name)) return false;
    m_params.push_back(entry.get());
    entry.release();
    return true;
  }

  bool isExist(const char* name) const;
  std::vector<std::string> parameterNames() const;  // bound names, binding order

  std::vector<std::string> setIds() const;  // "default" first, then in order of appearance
  bool hasSet(const std::string& id) const;
  tesk::Properties getSet(const std::string& id) const;  // empty if absent
  // Creates the set if absent and merges the values into it; marks a change when
  // it is the active set.
  void setSetValues(const std::string& id, const tesk::Properties& values);
  bool activateSet(const std::string& id);  // false if no such set; marks a change
  std::string activeSetId() const;
  // True when the active set has values not applied yet: at first when the
  // profile gave defaults, then after activateSet or a change to the active set.
  bool isChanged() const;
  // Applies the active set's values to the bound entries whose names it holds,
  // clears the change mark and returns the names whose text did not convert
  // (those variables now hold their default).
  std::vector<std::string> update();

 private:
  bool isExistLocked(const char* name) const;
  tesk::Properties* findSetLocked(const std::string& id);
  const tesk::Properties* findSetLocked(const std::string& id) const;

  mutable std::mutex m_mutex;
  std::vector<ConfigBase*> m_params;  // owned
  std::vector<std::pair<std::string, tesk::Properties>> m_sets;
  std::string m_active;
  bool m_changed = false;
};

}  // namespace RTC
