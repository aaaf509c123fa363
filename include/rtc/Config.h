// A configuration parameter bound to a variable of the component.
#pragma once

#include "rtc/ConfigBase.h"

namespace RTC {

template <typename VarType, typename TransFunc = bool (*)(VarType&, const char*)>
class Config : public ConfigBase {
 public:
  Config(const char* name_, VarType& var, const char* def_val,
         TransFunc trans = textToValue<VarType>)
      : ConfigBase(name_, def_val), variable(var), converter(trans) {}
  ~Config() override {}

  // A text that does not convert leaves the variable holding the default value.
  bool applyValue(const char* value) override {
    if (converter(variable, value)) return true;
    converter(variable, defaultValue);
    return false;
  }

  VarType& variable;  // the component's member; not owned
  TransFunc converter;
};

}  // namespace RTC
