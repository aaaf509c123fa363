/*
 * Both checks read each conf.-prefixed setting that splits into a set id and a parameter name.
 * checkGivenValues asks one component's ConfigAdmin whether each value converts.
 * checkGivenParameters only asks whether any listed component binds that name. Each stops at the
 * first refusal and fills error with one line.
 */
#include "runtime/ConfigurationCheck.h"

#include "rtc/RTObject_impl.h"
#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

namespace RTC {
namespace {

struct GivenValue {
  std::string key;
  std::string setId;
  std::string name;
  std::string text;
};

// Keys that splitConfKey rejects are dropped here, so neither check sees or refuses them.
std::vector<GivenValue> givenValues() {
  std::vector<GivenValue> out;
  for (const auto& [key, text] : wendrik::platform::settingsWithPrefix("conf.")) {
    GivenValue given{key, "", "", text};
    if (ConfigAdmin::splitConfKey(key, given.setId, given.name)) out.push_back(given);
  }
  return out;
}

std::string parametersOf(RTObject_impl& component) {
  std::string names;
  for (const auto& n : component.configAdmin().parameterNames()) {
    // For parameters a and b of instance c0 the result is "c0: a, b"; with none bound it is "c0:
    // none".
    names += (names.empty() ? "" : ", ") + n;
  }
  return component.getInstanceName() + ": " + (names.empty() ? std::string("none") : names);
}

}  // namespace

std::string readInPartWarning(const std::string& name, const std::string& setId,
                              const std::string& text, const std::string& taken) {
  return "configuration value '" + text + "' of '" + name + "' in set '" + setId + "' is read as " +
         taken + "; the rest of the text is ignored";
}

bool checkGivenValues(RTObject_impl& component, std::string& error) {
  for (const auto& given : givenValues()) {
    const auto check = component.configAdmin().checkValue(given.name, given.text);
    if (!check) continue;  // a parameter of another component
    if (!check->converts) {
      error = wendrik::platform::badValueLine(
          given.key, given.text,
          check->expected + " for parameter " + given.name + " of " + component.getInstanceName());
      return false;
    }
    if (check->readInPart) {
      RTC_LOG(component.log(), RTL_WARN, "%s",
              readInPartWarning(given.name, given.setId, given.text, check->taken).c_str());
    }
  }
  return true;
}

bool checkGivenParameters(const std::vector<RTObject_impl*>& components, std::string& error) {
  for (const auto& given : givenValues()) {
    bool bound = false;
    // The || short-circuits, so isExist is not called again once a component has the name.
    for (auto* c : components) bound = bound || c->configAdmin().isExist(given.name.c_str());
    if (bound) continue;
    std::string known;
    // Joins each component's list with "; ", e.g. "c0: a, b; c1: none", so the line shows the
    // names that would be accepted.
    for (auto* c : components) known += (known.empty() ? "" : "; ") + parametersOf(*c);
    error = "unknown setting " + wendrik::platform::quoted(given.key) +
            ": no component of this program has a configuration parameter '" + given.name + "' (" +
            (known.empty() ? std::string("it creates none") : known) + ")";
    return false;
  }
  return true;
}

}  // namespace RTC
