/*
 * Wraps a remote component reference together with the session it came through. Remote calls go
 * through call(). The first owned execution context is looked up once and kept for state and rate.
 * ports() reads the component profile anew on each call and turns each port profile into a
 * PortInfo; port() picks one of these by name.
 */
#include "RemoteComponent.h"

#include "Session.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/CorbaUtil.h"
#include "rtc/Manager.h"

namespace wendrik::ctl {

// "cam.image" becomes "image"; a name without a dot is returned whole.
std::string shortPortName(const std::string& fullName) {
  const auto dot = fullName.rfind('.');
  return dot == std::string::npos ? fullName : fullName.substr(dot + 1);
}

// Known ports are named without a remote call. Any other port is asked for its profile under the
// control timeout, and an unreachable one is named with the error instead of throwing.
std::string peerPortName(Session& session, const std::vector<PortInfo>& known,
                         RTC::PortService_ptr port) {
  if (CORBA::is_nil(port)) return "(nil port)";
  for (const auto& p : known) {
    if (port->_is_equivalent(p.ref.in())) return p.fullName;
  }
  try {
    session.manager().applyControlTimeout(port);
    RTC::PortProfile_var profile = port->get_port_profile();
    return profile->name.in();
  } catch (const CORBA::SystemException& e) {
    return "(unreachable port: " + RTC::describeException(e) + ")";
  }
}

RemoteComponent::RemoteComponent(Session& session, std::string name, RTC::RTObject_ptr ref)
    : m_session(session), m_name(std::move(name)), m_ref(ref) {}

void RemoteComponent::throwCallError(const CORBA::Exception& e) const {
  throw m_session.callError(m_name, e);
}

RTC::ComponentProfile* RemoteComponent::profile() {
  return call([&] { return m_ref->get_component_profile(); });
}

RTC::ExecutionContext_ptr RemoteComponent::context() {
  // Looked up on first use and kept. A component with no owned context, or with a nil first one,
  // is a failure.
  if (CORBA::is_nil(m_context)) {
    RTC::ExecutionContextList_var owned = call([&] { return m_ref->get_owned_contexts(); });
    if (owned->length() == 0 || CORBA::is_nil(owned[0])) {
      throw failure(m_name + " has no execution context");
    }
    m_context = RTC::ExecutionContext::_duplicate(owned[0]);
  }
  return m_context.in();
}

RTC::LifeCycleState RemoteComponent::state() {
  RTC::ExecutionContext_ptr ec = context();
  return call([&] { return ec->get_component_state(m_ref.in()); });
}

double RemoteComponent::rate() {
  RTC::ExecutionContext_ptr ec = context();
  return call([&] { return ec->get_rate(); });
}

SDOPackage::Configuration_ptr RemoteComponent::configuration() {
  SDOPackage::Configuration_var config = call([&] { return m_ref->get_configuration(); });
  if (CORBA::is_nil(config)) throw failure(m_name + " offers no configuration");
  // _retn hands ownership of the reference to the caller.
  return config._retn();
}

std::vector<PortInfo> RemoteComponent::ports() {
  // profile() returns a pointer the caller owns; the _var frees it.
  RTC::ComponentProfile_var p = profile();
  std::vector<PortInfo> out;
  for (CORBA::ULong i = 0; i < p->port_profiles.length(); ++i) {
    const RTC::PortProfile& pp = p->port_profiles[i];
    PortInfo info;
    info.fullName = pp.name.in();
    info.name = shortPortName(info.fullName);
    info.portType = RTC::findProperty(pp.properties, "port.port_type");
    info.dataType = RTC::findProperty(pp.properties, "dataport.data_type");
    info.ref = RTC::PortService::_duplicate(pp.port_ref.in());
    info.connections = pp.connector_profiles;
    out.push_back(std::move(info));
  }
  return out;
}

PortInfo RemoteComponent::port(const std::string& port) {
  auto all = ports();
  std::string names;
  for (auto& p : all) {
    // Matches the short name or the full name, and the first match wins. The error lists the short
    // names of all ports.
    if (p.name == port || p.fullName == port) return std::move(p);
    names += (names.empty() ? "" : ", ") + p.name;
  }
  throw usageError(m_name + " has no port '" + port + "' (" +
                   (names.empty() ? std::string("it has no ports") : "ports: " + names) + ")");
}

}  // namespace wendrik::ctl
