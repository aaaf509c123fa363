/*
 * Connects a port served by the tool itself to a component's output port and reads records from
 * it. The constructor attaches and activates the tool's input port, then asks the source port to
 * connect both ends with the given properties. The source fills in the connector id, which
 * disconnect later uses to remove the connection. poll reads only when the tool's port reports a
 * new record. disconnect acts at most once, whether it is called directly or from the destructor.
 */
#include "ProbeConnection.h"

#include <unistd.h>

#include <iostream>

#include "Format.h"
#include "ToolError.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/Manager.h"

namespace wendrik::ctl {
namespace {

// The process id keeps tool instances that run at the same time from giving their ports the same
// name.
std::string probePortName() { return "wendrik-probe-" + std::to_string(::getpid()); }

}  // namespace

PortInfo outputPort(RemoteComponent& component, const std::string& name) {
  PortInfo port = component.port(name);
  // Any port whose type is not DataOutPort is refused. The message lists the short names of the
  // component's output ports, or says it has none.
  if (port.portType != "DataOutPort") {
    std::string outputs;
    for (const auto& p : component.ports()) {
      if (p.portType == "DataOutPort") outputs += (outputs.empty() ? "" : ", ") + p.name;
    }
    throw usageError(component.name() + ":" + port.name +
                     " is an input port; the tool reads an output port (" +
                     (outputs.empty() ? std::string("it has none") : "output ports: " + outputs) +
                     ")");
  }
  return port;
}

RTC::NVList withDefault(RTC::NVList properties, const char* key, const char* value) {
  // properties arrives as a copy, so the caller's list is unchanged. A key that is unset or empty
  // takes `value`.
  if (RTC::findProperty(properties, key).empty()) RTC::setProperty(properties, key, value);
  return properties;
}

ProbeConnection::ProbeConnection(RemoteComponent& source, const PortInfo& port,
                                 const RTC::NVList& properties, const std::string& label)
    : m_source(source),
      m_sourcePort(RTC::PortService::_duplicate(port.ref.in())),
      m_address(source.name() + ":" + port.name),
      m_record(),
      m_port(probePortName().c_str(), m_record) {
  // The port is attached and activated before its reference is put into the profile that the
  // source connects to.
  m_port.attach(RTC::Manager::instance().orbContext());
  m_port.activatePort();
  RTC::ConnectorProfile profile;
  profile.name = label.c_str();
  // Left empty for the source to fill. The id written back into the profile by connect is kept in
  // m_id.
  profile.connector_id = "";
  profile.ports.length(2);
  profile.ports[0] = RTC::PortService::_duplicate(m_sourcePort.in());
  profile.ports[1] = m_port.getPortRef();
  profile.properties = properties;
  const RTC::ReturnCode_t result =
      m_source.call([&] { return m_sourcePort->connect(profile); });
  if (result != RTC::RTC_OK) {
    // The reason comes from the dataport.error property of the profile the source returned;
    // without one, the return code is named instead.
    std::string reason = RTC::findProperty(profile.properties, "dataport.error");
    if (reason.empty()) reason = std::string("the port answered ") + returnCodeName(result);
    throw failure("the tool's connection to " + m_address + " was refused: " + reason);
  }
  m_id = profile.connector_id.in();
  m_connected = true;
}

ProbeConnection::~ProbeConnection() {
  try {
    disconnect();
  } catch (...) {
    // Nothing more can be done on the way out; the source drops a connection
    // whose receiver has gone on its next write.
  }
}

bool ProbeConnection::poll() {
  if (!m_port.isNew()) return false;
  return m_port.read();
}

void ProbeConnection::disconnect() {
  if (!m_connected) return;
  // Cleared before the remote call, so a second disconnect, including the destructor's, does
  // nothing even when this one fails.
  m_connected = false;
  try {
    const RTC::ReturnCode_t result =
        m_source.call([&] { return m_sourcePort->disconnect(m_id.c_str()); });
    if (result != RTC::RTC_OK) {
      std::cerr << "wendrik: note: " << m_address << " did not remove connection " << m_id
                << " (it answered " << returnCodeName(result) << ")" << std::endl;
    }
  } catch (const ToolError& e) {
    std::cerr << "wendrik: note: connection " << m_id << " could not be removed at " << m_address
              << ": " << e.what() << std::endl;
  }
  // Removes the tool's end when the source could not be told; otherwise already gone.
  RTC::ConnectorProfile left;
  // Removes the tool's end only if it still holds the connection's profile.
  if (m_port.findConnProfile(m_id.c_str(), left)) m_port.notify_disconnect(m_id.c_str());
}

}  // namespace wendrik::ctl
