// The factory pair and registration helper that every component module shares.
#pragma once

#include "rtc/Manager.h"
#include "rtc/RTObject_impl.h"
#include "tesk/Properties.h"

namespace RTC {

// Allocates one component of class Component; nothing else.
template <class Component>
RTObject_impl* newComponent(Manager* manager) {
  return new Component(manager);
}

// Deletes a component through its virtual destructor; null is ignored.
template <class Component>
void deleteComponent(RTObject_impl* rtc) {
  delete rtc;
}

// Builds the profile from its array (ended by an empty key) and registers the type.
template <class Component>
void registerComponent(Manager* manager, const char* const profile[]) {
  tesk::Properties properties(profile, 2147483647L);
  manager->registerFactory(properties, newComponent<Component>, deleteComponent<Component>);
}

}  // namespace RTC
