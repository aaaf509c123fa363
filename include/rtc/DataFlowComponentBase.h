// Base class of every periodic data-flow component.
#pragma once

#include "rtc/RTObject_impl.h"

namespace RTC {

class DataFlowComponentBase : public RTObject_impl {
 public:
  explicit DataFlowComponentBase(Manager* manager) : RTObject_impl(manager) {}
  ~DataFlowComponentBase() override = default;
};

}  // namespace RTC
