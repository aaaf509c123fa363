// A component in another process, seen through its CORBA interfaces.  Every call
// goes through call(), which turns a CORBA system exception into one clear line
// naming the component (time-out, unreachable, or other failure).
#pragma once

#include <omniORB4/CORBA.h>

#include <string>
#include <utility>
#include <vector>

#include "RTC.hh"
#include "SDOPackage.hh"

namespace wendrik::ctl {

class Session;

struct PortInfo {
  std::string name;      // as the user writes it: "out"
  std::string fullName;  // as the port reports it: "Probe0.out"
  std::string portType;  // DataOutPort | DataInPort
  std::string dataType;  // CameraImage
  RTC::PortService_var ref;
  RTC::ConnectorProfileList connections;
};

class RemoteComponent {
 public:
  RemoteComponent(Session& session, std::string name, RTC::RTObject_ptr ref);

  const std::string& name() const { return m_name; }
  RTC::RTObject_ptr ref() const { return m_ref.in(); }

  template <class Call>
  auto call(Call&& fn) -> decltype(fn()) {
    try {
      return fn();
    } catch (const CORBA::SystemException& e) {
      throwCallError(e);
    }
  }

  RTC::ComponentProfile* profile();
  // The component's own execution context (held by this object); a failure when it has none.
  RTC::ExecutionContext_ptr context();
  RTC::LifeCycleState state();
  double rate();
  SDOPackage::Configuration_ptr configuration();
  std::vector<PortInfo> ports();
  // The port named `port` ("out" or "Probe0.out"); usage error listing the ports otherwise.
  PortInfo port(const std::string& port);

 private:
  [[noreturn]] void throwCallError(const CORBA::Exception& e) const;

  Session& m_session;
  std::string m_name;
  RTC::RTObject_var m_ref;
  RTC::ExecutionContext_var m_context;
};

// "Probe0.out" -> "out": the part after the owner's name.
std::string shortPortName(const std::string& fullName);

// The full name of a port at the other end of a connection: one of `known` when it
// is one of them (compared without a remote call), otherwise asked of the port
// itself, bounded by the control time-out.
std::string peerPortName(Session& session, const std::vector<PortInfo>& known,
                         RTC::PortService_ptr port);

}  // namespace wendrik::ctl
