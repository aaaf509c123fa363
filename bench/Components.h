// The real component programs in benchmarks: a name server of our own on a free loopback
// port, and the few remote calls that find, connect and start a component there.
#pragma once

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "RTC.hh"

namespace bench {

// omniNames on a free loopback port with its data in a fresh folder, removed at the end.
class NameServer {
 public:
  NameServer();
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  const std::string& address() const { return m_address; }  // "127.0.0.1:PORT"
  // The component registered as NAME (kind rtc), waiting up to `seconds` for it.
  RTC::RTObject_ptr resolve(const char* name, double seconds);

 private:
  std::string m_dataDir, m_address;
  std::unique_ptr<ChildProcess> m_process;
};

// The port of the component whose name is `name` or ends in ".name".
RTC::PortService_ptr portNamed(RTC::RTObject_ptr component, const std::string& name);
// Activates the component on its own execution context; throws when it refuses.
void activate(RTC::RTObject_ptr component, const char* name);
void deactivate(RTC::RTObject_ptr component);

// CPU seconds (user + system) of another process.
double cpuSecondsOf(pid_t pid);

}  // namespace bench
