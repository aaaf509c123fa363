#include "runtime/SdoConfiguration.h"

#include <algorithm>

#include "rtc/RTObject_impl.h"

namespace RTC {

SdoConfiguration::SdoConfiguration(RTObject_impl& owner) : m_owner(owner) {}
SdoConfiguration::~SdoConfiguration() = default;

SDOPackage::ConfigurationSet* SdoConfiguration::makeSet(const std::string& id) {
  auto* set = new SDOPackage::ConfigurationSet;
  set->id = id.c_str();
  set->description = "";
  const tesk::Properties values = m_owner.configAdmin().getSet(id);
  const auto names = values.propertyNames();
  set->configuration_data.length(static_cast<CORBA::ULong>(names.size()));
  for (CORBA::ULong i = 0; i < names.size(); ++i) {
    set->configuration_data[i].name = names[i].c_str();
    set->configuration_data[i].value = values.getProperty(names[i]).c_str();
  }
  return set;
}

SDOPackage::ConfigurationSetList* SdoConfiguration::get_configuration_sets() {
  auto* list = new SDOPackage::ConfigurationSetList;
  const auto ids = m_owner.configAdmin().setIds();
  list->length(static_cast<CORBA::ULong>(ids.size()));
  for (CORBA::ULong i = 0; i < ids.size(); ++i) {
    SDOPackage::ConfigurationSet_var set = makeSet(ids[i]);
    (*list)[i] = set.in();
  }
  return list;
}

SDOPackage::ConfigurationSet* SdoConfiguration::get_configuration_set(const char* config_id) {
  if (!config_id || !m_owner.configAdmin().hasSet(config_id)) {
    throw SDOPackage::InvalidParameter(
        (std::string("no configuration set '") + (config_id ? config_id : "") + "'").c_str());
  }
  return makeSet(config_id);
}

SDOPackage::ConfigurationSet* SdoConfiguration::get_active_configuration_set() {
  return makeSet(m_owner.configAdmin().activeSetId());
}

CORBA::Boolean SdoConfiguration::set_configuration_set_values(
    const SDOPackage::ConfigurationSet& configuration_set) {
  const std::string id = configuration_set.id.in();
  if (id.empty()) throw SDOPackage::InvalidParameter("a configuration set needs an id");
  const auto known = m_owner.configAdmin().parameterNames();
  tesk::Properties values;
  for (CORBA::ULong i = 0; i < configuration_set.configuration_data.length(); ++i) {
    const std::string name = configuration_set.configuration_data[i].name.in();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::string list;
      for (const auto& k : known) list += (list.empty() ? "" : ", ") + k;
      throw SDOPackage::InvalidParameter(("unknown configuration parameter '" + name +
                                          "' (parameters: " + list + ")")
                                             .c_str());
    }
    values.setProperty(name, configuration_set.configuration_data[i].value.in());
  }
  m_owner.configAdmin().setSetValues(id, values);
  RTC_LOG(m_owner.log(), RTL_INFO, "configuration set '%s' changed", id.c_str());
  return true;
}

CORBA::Boolean SdoConfiguration::activate_configuration_set(const char* config_id) {
  if (!config_id || !m_owner.configAdmin().activateSet(config_id)) {
    throw SDOPackage::InvalidParameter(
        (std::string("no configuration set '") + (config_id ? config_id : "") + "'").c_str());
  }
  RTC_LOG(m_owner.log(), RTL_INFO, "configuration set '%s' activated", config_id);
  return true;
}

SDOPackage::StringList* SdoConfiguration::get_parameter_names() {
  const auto names = m_owner.configAdmin().parameterNames();
  auto* list = new SDOPackage::StringList;
  list->length(static_cast<CORBA::ULong>(names.size()));
  for (CORBA::ULong i = 0; i < names.size(); ++i) (*list)[i] = names[i].c_str();
  return list;
}

}  // namespace RTC
