// A component's configuration: its bound parameters and its configuration sets.
//
// A set maps parameter names to value texts.  The set "default" comes from the
// profile's conf.default.<name> keys, further sets from conf.<setid>.<name>; this
// class alone reads those keys.  One set is active ("default" at first); update()
// applies its values to the bound variables.  Sets may be changed and activated
// from any thread (the ORB's) while update() runs on the component's thread:
// update() copies what it needs under the lock and converts outside it.
//
// Values from outside go through changeSet(), which checks each one with its
// parameter's own conversion first and refuses the change, leaving the set as it
// was, when a value does not convert.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtc/Config.h"
#include "rtc/ConfigBase.h"
#include "rtc/ValueCheck.h"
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
    Checker checker = [trans](const char* text) { return checkValueText(trans, text); };
    std::lock_guard<std::mutex> guard(m_mutex);
    // Bindings come from the component's own thread; a second one of the same
    // name racing this one still leaves a single entry.
    if (isExistLocked(param_name)) return false;
    m_checks.push_back(std::move(checker));
    m_params.push_back(entry.get());
    entry.release();
    return true;
  }

  // Splits "conf.<set>.<name>": the set id has no dot, the name may have some.
  // False for any other key.
  static bool splitConfKey(const std::string& key, std::string& setId, std::string& name);
  // Adds the values of every conf.<set>.<name> key of props to its set, unchecked
  // (the profile's own values, and values given before the parameters are bound).
  void addSets(const tesk::Properties& props);

  // What text would become for the bound parameter name; nullopt when it is not bound.
  std::optional<ValueCheck> checkValue(const std::string& name, const std::string& text) const;

  // The outcome of changeSet().
  struct Change {
    enum Outcome { Accepted, UnknownParameter, BadValue };
    Outcome outcome = Accepted;
    std::string reason;       // one line when refused
    bool setCreated = false;  // the set did not exist before
    // Each accepted parameter with what its value becomes (ValueCheck::readInPart
    // marks a value the conversion reads only in part).
    std::vector<std::pair<std::string, ValueCheck>> checks;
  };
  // Checks every value against its bound parameter, then merges them into set id
  // (created when absent).  A name that is not bound, or a value that does not
  // convert, refuses the whole change and leaves every set as it was.
  Change changeSet(const std::string& id, const tesk::Properties& values);

  bool isExist(const char* name) const;
  std::vector<std::string> parameterNames() const;  // bound names, binding order

  std::vector<std::string> setIds() const;  // "default" first, then in order of appearance
  bool hasSet(const std::string& id) const;
  tesk::Properties getSet(const std::string& id) const;  // empty if absent
  // Creates the set if absent and merges the values into it, unchecked; marks a
  // change when it is the active set.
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

  // Converts a text into a scratch variable of the parameter's type.
  using Checker = std::function<ValueCheck(const char*)>;
  std::optional<Checker> checkerLocked(const std::string& name) const;
  // Creates set id when absent and merges values into it; true when it was created.
  bool mergeLocked(const std::string& id, const tesk::Properties& values);

  mutable std::mutex m_mutex;
  std::vector<ConfigBase*> m_params;  // owned
  std::vector<Checker> m_checks;      // one per entry, in the same order
  std::vector<std::pair<std::string, tesk::Properties>> m_sets;
  std::string m_active;
  bool m_changed = false;
};

}  // namespace RTC
