/*
 * Serves a component's configuration sets over CORBA by reading and writing the ConfigAdmin its
 * owner exposes. Reads copy a set's names and values into new sequences the caller owns. Writes go
 * through change(), which maps ConfigAdmin's refusals to exceptions, warns about values read in
 * part and logs each accepted change.
 */
#include "runtime/SdoConfiguration.h"

#include "rtc/RTObject_impl.h"
#include "runtime/ConfigurationCheck.h"

namespace RTC {

SdoConfiguration::SdoConfiguration(RTObject_impl& owner) : m_owner(owner) {}
SdoConfiguration::~SdoConfiguration() = default;

// The description is always empty, entries follow the order of propertyNames, and the caller owns
// the result.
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
    // The _var frees the set built by makeSet once the list holds its copy.
    SDOPackage::ConfigurationSet_var set = makeSet(ids[i]);
    (*list)[i] = set.in();
  }
  return list;
}

SDOPackage::ConfigurationSet* SdoConfiguration::get_configuration_set(const char* config_id) {
  // A null id is refused like an unknown one, with an empty name in the message.
  if (!config_id || !m_owner.configAdmin().hasSet(config_id)) {
    throw SDOPackage::InvalidParameter(
        (std::string("no configuration set '") + (config_id ? config_id : "") + "'").c_str());
  }
  return makeSet(config_id);
}

SDOPackage::ConfigurationSet* SdoConfiguration::get_active_configuration_set() {
  return makeSet(m_owner.configAdmin().activeSetId());
}

ConfigAdmin::Change SdoConfiguration::change(const std::string& id,
                                             const tesk::Properties& values) {
  ConfigAdmin::Change result = m_owner.configAdmin().changeSet(id, values);
  // An unknown parameter gets its own exception, so set_configuration_set_values can turn it into
  // the standard refusal while set_parameter passes it on unchanged.
  if (result.outcome == ConfigAdmin::Change::UnknownParameter) {
    throw Wendrik::UnknownParameter(result.reason.c_str());
  }
  if (result.outcome == ConfigAdmin::Change::BadValue) {
    RTC_LOG(m_owner.log(), RTL_WARN, "configuration refused: %s", result.reason.c_str());
    throw SDOPackage::InvalidParameter(result.reason.c_str());
  }
  // One warning per value that was read in part, naming the text given and the value taken.
  for (const auto& [name, check] : result.checks) {
    if (!check.readInPart) continue;
    RTC_LOG(m_owner.log(), RTL_WARN, "%s",
            readInPartWarning(name, id, values.getProperty(name), check.taken).c_str());
  }
  RTC_LOG(m_owner.log(), RTL_INFO, "configuration set '%s' changed", id.c_str());
  return result;
}

CORBA::Boolean SdoConfiguration::set_configuration_set_values(
    const SDOPackage::ConfigurationSet& configuration_set) {
  const std::string id = configuration_set.id.in();
  // An empty id is refused before any value is looked at.
  if (id.empty()) throw SDOPackage::InvalidParameter("a configuration set needs an id");
  tesk::Properties values;
  for (CORBA::ULong i = 0; i < configuration_set.configuration_data.length(); ++i) {
    values.setProperty(configuration_set.configuration_data[i].name.in(),
                       configuration_set.configuration_data[i].value.in());
  }
  try {
    change(id, values);
  } catch (const Wendrik::UnknownParameter& e) {
    // The standard interface knows one refusal.
    throw SDOPackage::InvalidParameter(e.description);
  }
  return true;
}

Wendrik::ParameterChange* SdoConfiguration::set_parameter(const char* set_id, const char* name,
                                                          const char* value) {
  std::string id = set_id ? set_id : "";
  // A null or empty set id means the active set; a null name or value becomes an empty string,
  // left to changeSet to judge.
  if (id.empty()) id = m_owner.configAdmin().activeSetId();
  tesk::Properties values;
  values.setProperty(name ? name : "", value ? value : "");
  const ConfigAdmin::Change result = change(id, values);
  // The caller owns the answer, which reports whether the set was created and what was taken.
  auto* answer = new Wendrik::ParameterChange;
  answer->set_id = id.c_str();
  answer->set_created = result.setCreated;
  // One value was given, so an accepted change holds one check.
  answer->read_in_part = result.checks.front().second.readInPart;
  answer->value_taken = result.checks.front().second.taken.c_str();
  return answer;
}

CORBA::Boolean SdoConfiguration::activate_configuration_set(const char* config_id) {
  // A null id, or one activateSet does not accept, gives InvalidParameter.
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
