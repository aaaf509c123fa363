// A connection from a component's output port to an input port of the tool's
// own, for measuring: the tool serves a typed RTC::InPort<RTC::CameraImage>
// without an owner component and polls it.
#pragma once

#include <string>

#include "CameraImage.hh"
#include "hosting/InPort.h"
#include "RemoteComponent.h"

namespace wendrik::ctl {

class ProbeConnection {
 public:
  // Connects `port` of `source` (an output port) to the tool's port; a failure
  // with the port's reason when the connection is refused.
  ProbeConnection(RemoteComponent& source, const PortInfo& port, const RTC::NVList& properties,
                  const std::string& label);
  // Disconnects when that has not been done yet; never throws.
  ~ProbeConnection();
  ProbeConnection(const ProbeConnection&) = delete;
  ProbeConnection& operator=(const ProbeConnection&) = delete;

  // Reads the next record into record() when one has arrived.
  bool poll();
  const RTC::CameraImage& record() const { return m_record; }
  const std::string& id() const { return m_id; }
  // Removes the connection at both ends.  When the source cannot be told (it
  // has gone), a note goes to standard error and the tool's end is removed alone.
  void disconnect();

 private:
  RemoteComponent& m_source;
  RTC::PortService_var m_sourcePort;
  std::string m_address;
  RTC::CameraImage m_record;
  RTC::InPort<RTC::CameraImage> m_port;
  std::string m_id;
  bool m_connected = false;
};

// Port `name` of `component` when it is an output port; a usage error listing
// the component's output ports otherwise.
PortInfo outputPort(RemoteComponent& component, const std::string& name);

// The connection properties with `key` set to `value` unless the user set it:
// what the tool reads is read as the user asks, and as the command needs otherwise.
RTC::NVList withDefault(RTC::NVList properties, const char* key, const char* value);

}  // namespace wendrik::ctl
