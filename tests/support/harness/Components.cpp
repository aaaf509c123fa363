/*
 * Finds components of other processes by name through a name server and makes bounded control
 * calls on them. findComponent resolves a corbaname address and narrows it, contextOf takes the
 * first owned execution context, and stateOf and activate work through that context; findPort and
 * profileFor prepare connections. The objects from findComponent and contextOf get a 5-second call
 * timeout. Each returned _ptr is a new reference for the caller to keep in a _var.
 */
#include "harness/Components.h"

#include <stdexcept>

#include "rtc/ConnectorSettings.h"
#include "rtc/CorbaUtil.h"
#include "rtc/Manager.h"

namespace wendrik::harness {

namespace {
// Bound of the control calls tests make on other processes.
constexpr unsigned long kCallTimeoutMs = 5000;
}  // namespace

// Naming "localhost:2809" and name "Keslow0" give "corbaname::localhost:2809#Keslow0.rtc".
RTC::RTObject_ptr findComponent(const std::string& naming, const std::string& name) {
  CORBA::ORB_var orb = RTC::Manager::instance().getORB();
  try {
    CORBA::Object_var obj =
        orb->string_to_object(("corbaname::" + naming + "#" + name + ".rtc").c_str());
    RTC::setCallTimeout(obj.in(), kCallTimeoutMs);
    return RTC::RTObject::_narrow(obj.in());
  } catch (const CORBA::Exception&) {
    // Any CORBA exception while resolving, setting the timeout or narrowing gives nil.
    return RTC::RTObject::_nil();
  }
}

RTC::PortService_ptr findPort(RTC::RTObject_ptr component, const std::string& port) {
  RTC::PortServiceList_var list = component->get_ports();
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    RTC::PortProfile_var profile = list[i]->get_port_profile();
    const std::string full = profile->name.in();
    // Port "in" matches "in" and "Keslow0.in", but not "Keslow0.xin", because the character before
    // the match must be '.'.
    if (full == port || (full.size() > port.size() &&
                         full.compare(full.size() - port.size(), port.size(), port) == 0 &&
                         full[full.size() - port.size() - 1] == '.')) {
      return RTC::PortService::_duplicate(list[i]);
    }
  }
  return RTC::PortService::_nil();
}

RTC::ExecutionContext_ptr contextOf(RTC::RTObject_ptr component) {
  RTC::ExecutionContextList_var list = component->get_owned_contexts();
  // Only the first owned context is used.
  if (list->length() == 0) return RTC::ExecutionContext::_nil();
  RTC::setCallTimeout(list[0], kCallTimeoutMs);
  return RTC::ExecutionContext::_duplicate(list[0]);
}

RTC::LifeCycleState stateOf(RTC::RTObject_ptr component) {
  RTC::ExecutionContext_var ec = contextOf(component);
  // No nil check here: the component must have a context.
  return ec->get_component_state(component);
}

void activate(RTC::RTObject_ptr component, const std::string& label) {
  RTC::ExecutionContext_var ec = contextOf(component);
  if (CORBA::is_nil(ec)) throw std::runtime_error(label + " has no execution context");
  const RTC::ReturnCode_t r = ec->activate_component(component);
  if (r != RTC::RTC_OK) {
    throw std::runtime_error(label + " did not activate (return code " + std::to_string(r) + ")");
  }
}

RTC::ConnectorProfile profileFor(RTC::PortService_ptr a, RTC::PortService_ptr b,
                                 const Properties& properties, const std::string& name) {
  RTC::ConnectorProfile profile;
  profile.name = name.c_str();
  profile.ports.length(2);
  // Each port is duplicated so the profile holds references of its own and the caller keeps
  // theirs.
  profile.ports[0] = RTC::PortService::_duplicate(a);
  profile.ports[1] = RTC::PortService::_duplicate(b);
  for (const auto& p : properties) RTC::setProperty(profile.properties, p.first.c_str(), p.second);
  return profile;
}

}  // namespace wendrik::harness
