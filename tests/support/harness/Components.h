// Components of other processes, reached through a test's name server, and the
// few remote calls tests make on them.  Needs the process's manager (Manager.h).
//
//   RTC::RTObject_var keslow = findComponent(names, "Keslow0");
//   RTC::PortService_var in = findPort(keslow.in(), "in");
//   EXPECT_EQ(stateOf(keslow.in()), RTC::ACTIVE_STATE);
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "RTC.hh"
#include "harness/NameServer.h"

namespace wendrik::harness {

using Properties = std::vector<std::pair<std::string, std::string>>;

// NAME (kind rtc) in the name server at HOST:PORT; nil when it is not (yet) there.
RTC::RTObject_ptr findComponent(const std::string& naming, const std::string& name);
inline RTC::RTObject_ptr findComponent(const NameServer& names, const std::string& name) {
  return findComponent(names.address(), name);
}
// The component's port whose name is `port` or ends in ".port"; nil when none.
RTC::PortService_ptr findPort(RTC::RTObject_ptr component, const std::string& port);
// The component's own execution context (calls on it bounded by 5 s); nil when none.
RTC::ExecutionContext_ptr contextOf(RTC::RTObject_ptr component);
RTC::LifeCycleState stateOf(RTC::RTObject_ptr component);
// Activates the component in its own context; throws std::runtime_error with the
// return code when it is refused.
void activate(RTC::RTObject_ptr component, const std::string& label);

// A connection profile joining two ports, with dataport.* properties.
RTC::ConnectorProfile profileFor(RTC::PortService_ptr a, RTC::PortService_ptr b,
                                 const Properties& properties = {},
                                 const std::string& name = "test");

}  // namespace wendrik::harness
