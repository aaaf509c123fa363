#include "Survey.h"

#include "Format.h"
#include "RemoteComponent.h"
#include "Session.h"
#include "rtc/Manager.h"

namespace wendrik::ctl {
namespace {

struct Found {
  ComponentView view;
  std::vector<PortInfo> ports;
};

// Fills what one component tells about itself; leaves the view as it is (unreachable)
// when the component does not answer.
void ask(Session& session, const Session::Binding& binding, bool withPorts, Found& found) {
  try {
    session.manager().applyControlTimeout(binding.object.in());
    RTC::RTObject_var ref = RTC::RTObject::_narrow(binding.object.in());
    if (CORBA::is_nil(ref)) {
      found.view.state = "not a component";
      return;
    }
    RemoteComponent component(session, binding.name, ref._retn());
    RTC::ComponentProfile_var profile = component.profile();
    found.view.type = profile->type_name.in();
    found.view.state = stateName(component.state());
    found.view.rate = formatRate(component.rate());
    if (withPorts) found.ports = component.ports();
  } catch (const ToolError&) {
    // A stale name or a stopped process is not an error of the survey.
  } catch (const CORBA::SystemException&) {
  }
}

PortView portView(Session& session, const PortInfo& port, const std::vector<PortInfo>& known) {
  PortView view{port.name, port.portType, port.dataType, {}};
  for (CORBA::ULong i = 0; i < port.connections.length(); ++i) {
    const RTC::ConnectorProfile& c = port.connections[i];
    ConnectionView connection{c.connector_id.in(), c.name.in(), {}};
    for (CORBA::ULong k = 0; k < c.ports.length(); ++k) {
      connection.ports.push_back(peerPortName(session, known, c.ports[k]));
    }
    view.connections.push_back(std::move(connection));
  }
  return view;
}

}  // namespace

std::vector<ComponentView> surveyComponents(Session& session, bool withPorts) {
  std::vector<Found> found;
  for (const auto& binding : session.components()) {
    Found f;
    f.view.name = binding.name;
    ask(session, binding, withPorts, f);
    found.push_back(std::move(f));
  }
  // Every port of every component: a connection's other end is named from these
  // without asking it, when it is one of them.
  std::vector<PortInfo> known;
  for (const auto& f : found) known.insert(known.end(), f.ports.begin(), f.ports.end());
  std::vector<ComponentView> out;
  for (auto& f : found) {
    for (const auto& port : f.ports) f.view.ports.push_back(portView(session, port, known));
    out.push_back(std::move(f.view));
  }
  return out;
}

}  // namespace wendrik::ctl
