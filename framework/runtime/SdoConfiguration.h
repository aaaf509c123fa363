// The configuration interface of a component: named sets of parameter values,
// one of them active.  Values are checked against their parameters when they are
// set; changes are recorded here and reach the component's variables on its own
// execution thread.
#pragma once

#include <string>

#include "Wendrik.hh"
#include "rtc/ConfigAdmin.h"
#include "rtc/CountedServant.h"

namespace RTC {

class RTObject_impl;

class SdoConfiguration : public virtual POA_Wendrik::Configuration,
                         public virtual CountedServant {
 public:
  explicit SdoConfiguration(RTObject_impl& owner);
  ~SdoConfiguration() override;

  SDOPackage::ConfigurationSetList* get_configuration_sets() override;
  SDOPackage::ConfigurationSet* get_configuration_set(const char* config_id) override;
  SDOPackage::ConfigurationSet* get_active_configuration_set() override;
  CORBA::Boolean set_configuration_set_values(
      const SDOPackage::ConfigurationSet& configuration_set) override;
  CORBA::Boolean activate_configuration_set(const char* config_id) override;
  SDOPackage::StringList* get_parameter_names() override;
  Wendrik::ParameterChange* set_parameter(const char* set_id, const char* name,
                                          const char* value) override;

 private:
  SDOPackage::ConfigurationSet* makeSet(const std::string& id);
  // Checks and stores values in set id; throws for a refusal, logs what was read in part.
  ConfigAdmin::Change change(const std::string& id, const tesk::Properties& values);
  RTObject_impl& m_owner;
};

}  // namespace RTC
