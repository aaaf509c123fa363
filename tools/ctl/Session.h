// What every command works through: the ORB of the tool's manager, the name
// server, and the conversion of failed calls into one clear line.
#pragma once

#include <omniORB4/CORBA.h>
#include <omniORB4/Naming.hh>

#include <string>
#include <vector>

#include "RemoteComponent.h"
#include "ToolError.h"

namespace RTC {
class Manager;
}

namespace wendrik::ctl {

class Session {
 public:
  // namingText: how the name server was named ("HOST:PORT" or an -ORBInitRef value),
  // empty when none was configured.
  Session(RTC::Manager& manager, std::string namingText);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  RTC::Manager& manager() { return m_manager; }
  CORBA::ORB_ptr orb() { return m_orb.in(); }
  unsigned long callTimeoutMs() const { return m_callTimeoutMs; }
  const std::string& namingText() const { return m_namingText; }

  // A component by its name in the name server, or by a stringified object
  // reference (IOR:..., corbaloc:..., corbaname:...).  Usage error for an
  // unknown name (listing the known ones) or a malformed reference.
  RemoteComponent component(const std::string& nameOrReference);

  struct Binding {
    std::string name;
    CORBA::Object_var object;
  };
  // Every component registered in the name server, sorted by name.
  std::vector<Binding> components();

  // The line for a failed call to `who`: time-out, unreachable, or other.
  ToolError callError(const std::string& who, const CORBA::Exception& e) const;

 private:
  CosNaming::NamingContext_ptr naming();
  ToolError namingError(const CORBA::Exception& e) const;
  ToolError noNameServer() const;
  std::string knownNames();

  RTC::Manager& m_manager;
  CORBA::ORB_var m_orb;
  std::string m_namingText;
  unsigned long m_callTimeoutMs;
  CosNaming::NamingContext_var m_naming;
};

bool isObjectReference(const std::string& text);

}  // namespace wendrik::ctl
