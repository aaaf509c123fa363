// connect and disconnect.
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConnectionOptions.h"
#include "Format.h"
#include "Session.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/Manager.h"

namespace wendrik::ctl {
namespace {

// Both fields are on, so connect accepts --name and --timeout as well as the shared options.
const ConnectionOptionSet kConnectOptions{true, true};
const char* const kConnectSynopsis = "connect SRC:PORT DST:PORT [options]";
const char* const kDisconnectSynopsis =
    "disconnect ID_OR_NAME | disconnect SRC:PORT DST:PORT | disconnect --all NAME:PORT";

// Returns the id alone when the name is empty or equal to the id, otherwise "id (name)". For
// example, id "c1" with name "cam" gives "c1 (cam)".
std::string describeConnection(const RTC::ConnectorProfile& c) {
  const std::string id = c.connector_id.in();
  const std::string name = c.name.in();
  return name.empty() || name == id ? id : id + " (" + name + ")";
}

// Whether `port` still lists connection `id`.
bool stillConnected(RemoteComponent& owner, RTC::PortService_ptr port, const std::string& id) {
  // The profiles are fetched from the port again rather than taken from any list read earlier, so
  // this reflects the port as it is now.
  RTC::ConnectorProfileList_var list = owner.call([&] { return port->get_connector_profiles(); });
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    if (id == list[i].connector_id.in()) return true;
  }
  return false;
}

// Removes connection `id` through `port` and prints what happened; "" when it is gone
// (also when its peer removed it first, which is what was asked for), otherwise the reason.
std::string removeConnection(RemoteComponent& owner, RTC::PortService_ptr port,
                             const std::string& id, const std::string& description) {
  const RTC::ReturnCode_t result = owner.call([&] { return port->disconnect(id.c_str()); });
  if (result == RTC::RTC_OK) {
    std::cout << "disconnected " << description << "\n";
    return "";
  }
  // The peer may have removed it in the meantime (a lost connection dropped at both ends).
  if (result == RTC::BAD_PARAMETER && !stillConnected(owner, port, id)) {
    std::cout << "disconnected " << description << " (already removed at the other end)\n";
    return "";
  }
  // A non-empty return is the reason for the caller to report. Both callers treat "" as success.
  return "connection " + id + " was not removed: " + owner.name() + " answered " +
         returnCodeName(result);
}

}  // namespace

// Parses both addresses and builds the connection properties only to reject bad input early. The
// results are thrown away, and runConnect builds them again.
void checkConnect(const CommandArgs& args) {
  args.expectPositional(2, 2, kConnectSynopsis);
  parsePortAddress(args.positional()[0]);
  parsePortAddress(args.positional()[1]);
  if (args.has("--name") && args.value("--name").empty()) throw usageError("option --name needs a name");
  connectionProperties(args, kConnectOptions);
}

int runConnect(Session& session, const CommandArgs& args) {
  const PortAddress from = parsePortAddress(args.positional()[0]);
  const PortAddress to = parsePortAddress(args.positional()[1]);
  RemoteComponent source = session.component(from.component);
  PortInfo sourcePort = source.port(from.port);
  RemoteComponent target = session.component(to.component);
  PortInfo targetPort = target.port(to.port);

  RTC::ConnectorProfile profile;
  profile.name = args.value("--name").c_str();
  profile.connector_id = "";
  profile.ports.length(2);
  // Each element of the ports sequence takes ownership of the reference assigned to it, so a
  // duplicate is stored and sourcePort keeps its own.
  profile.ports[0] = RTC::PortService::_duplicate(sourcePort.ref.in());
  profile.ports[1] = RTC::PortService::_duplicate(targetPort.ref.in());
  profile.properties = connectionProperties(args, kConnectOptions);

  const RTC::ReturnCode_t result =
      source.call([&] { return sourcePort.ref->connect(profile); });
  if (result != RTC::RTC_OK) {
    // A refusing port may put its reason in dataport.error of the returned profile. Without one,
    // the return code name is used.
    std::string reason = RTC::findProperty(profile.properties, "dataport.error");
    if (reason.empty()) reason = std::string("the port answered ") + returnCodeName(result);
    throw failure("connection " + from.text() + " -> " + to.text() + " refused: " + reason);
  }
  std::cout << profile.connector_id.in() << std::endl;
  return kExitOk;
}

// --all takes exactly one NAME:PORT. Otherwise one positional is a connection id or name, and two
// are a pair of port addresses.
void checkDisconnect(const CommandArgs& args) {
  if (args.has("--all")) {
    args.expectPositional(1, 1, "disconnect --all NAME:PORT");
    parsePortAddress(args.positional()[0]);
    return;
  }
  args.expectPositional(1, 2, kDisconnectSynopsis);
  if (args.positional().size() == 2) {
    parsePortAddress(args.positional()[0]);
    parsePortAddress(args.positional()[1]);
  } else if (args.positional()[0].empty()) {
    throw usageError("a connection id or name is empty");
  }
}

namespace {

// The connections listed are those the port reported when it was fetched, before disconnect_all.
// The final count is their number.
int disconnectAll(Session& session, const PortAddress& address) {
  RemoteComponent owner = session.component(address.component);
  PortInfo port = owner.port(address.port);
  const RTC::ReturnCode_t result = owner.call([&] { return port.ref->disconnect_all(); });
  if (result != RTC::RTC_OK) {
    throw failure(address.text() + " did not disconnect: it answered " + returnCodeName(result));
  }
  for (CORBA::ULong i = 0; i < port.connections.length(); ++i) {
    std::cout << "disconnected " << describeConnection(port.connections[i]) << "\n";
  }
  std::cout << port.connections.length() << " connection(s) of " << address.text() << " removed"
            << std::endl;
  return kExitOk;
}

// Removes every connection of the source port whose port list holds a reference equivalent to the
// target port. Nil entries are skipped.
int disconnectPair(Session& session, const PortAddress& from, const PortAddress& to) {
  RemoteComponent source = session.component(from.component);
  PortInfo sourcePort = source.port(from.port);
  RemoteComponent target = session.component(to.component);
  PortInfo targetPort = target.port(to.port);
  int matched = 0;
  std::vector<std::string> problems;
  for (CORBA::ULong i = 0; i < sourcePort.connections.length(); ++i) {
    const RTC::ConnectorProfile& c = sourcePort.connections[i];
    bool joinsTarget = false;
    for (CORBA::ULong k = 0; k < c.ports.length(); ++k) {
      if (!CORBA::is_nil(c.ports[k]) && c.ports[k]->_is_equivalent(targetPort.ref.in())) {
        joinsTarget = true;
      }
    }
    if (!joinsTarget) continue;
    ++matched;
    // One that cannot be removed does not keep the others in place.
    const std::string problem = removeConnection(source, sourcePort.ref.in(),
                                                 c.connector_id.in(), describeConnection(c));
    if (!problem.empty()) problems.push_back(problem);
  }
  std::cout << std::flush;
  // No matching connection is a usage error. It states how many connections the source does have,
  // for example "(cam:out has 2 connection(s))".
  if (matched == 0) {
    throw usageError("no connection between " + from.text() + " and " + to.text() + " (" +
                     from.text() + " has " + std::to_string(sourcePort.connections.length()) +
                     " connection(s))");
  }
  if (!problems.empty()) {
    std::string text = problems.front();
    // Reports the first problem and a count of the rest, so three problems read "... (and 2
    // more)".
    if (problems.size() > 1) text += " (and " + std::to_string(problems.size() - 1) + " more)";
    throw failure(text);
  }
  return kExitOk;
}

// Searches every component bound in the name server for connections whose id or name equals the
// key. The connection is removed only when exactly one distinct id matches.
int disconnectByIdOrName(Session& session, const std::string& key) {
  struct Match {
    std::string owner;
    std::string id;
    std::string description;
    RTC::PortService_var port;
  };
  // Keying by id means a connection seen from both of its ends counts once. The first end found is
  // the one used for removal.
  std::map<std::string, Match> matches;  // by connection id: both ends report it
  for (auto& binding : session.components()) {
    try {
      session.manager().applyControlTimeout(binding.object.in());
      RTC::RTObject_var ref = RTC::RTObject::_narrow(binding.object.in());
      // Bindings that are not RTC objects are skipped.
      if (CORBA::is_nil(ref)) continue;
      // _retn gives up the var's hold on the reference, passing it to the RemoteComponent.
      RemoteComponent component(session, binding.name, ref._retn());
      for (auto& port : component.ports()) {
        for (CORBA::ULong i = 0; i < port.connections.length(); ++i) {
          const RTC::ConnectorProfile& c = port.connections[i];
          if (key != c.connector_id.in() && key != c.name.in()) continue;
          if (matches.count(c.connector_id.in())) continue;
          Match m{binding.name, c.connector_id.in(), describeConnection(c),
                  RTC::PortService::_duplicate(port.ref.in())};
          matches.emplace(m.id, std::move(m));
        }
      }
    } catch (const ToolError&) {
      // An unreachable component cannot hold the connection we can remove.
    } catch (const CORBA::SystemException&) {
    }
  }
  if (matches.empty()) {
    throw usageError("no connection with id or name '" + key +
                     "' on the components in the name server at " + session.namingText() +
                     " (see wendrik describe NAME)");
  }
  // The same name on several ids is ambiguous. The ids are listed in map order, which is sorted,
  // so the user can pick one.
  if (matches.size() > 1) {
    std::string ids;
    for (const auto& m : matches) ids += (ids.empty() ? "" : ", ") + m.first;
    throw usageError("the name '" + key + "' belongs to " + std::to_string(matches.size()) +
                     " connections (" + ids + "); disconnect them by id");
  }
  Match& m = matches.begin()->second;
  // The owning component is looked up again by its bound name to carry out the removal.
  RemoteComponent owner = session.component(m.owner);
  const std::string problem = removeConnection(owner, m.port.in(), m.id, m.description);
  std::cout << std::flush;
  if (!problem.empty()) throw failure(problem);
  return kExitOk;
}

}  // namespace

// The --all form is tried first, then the two-address form, and anything else is a single id or
// name.
int runDisconnect(Session& session, const CommandArgs& args) {
  const auto& p = args.positional();
  if (args.has("--all")) return disconnectAll(session, parsePortAddress(p[0]));
  if (p.size() == 2) return disconnectPair(session, parsePortAddress(p[0]), parsePortAddress(p[1]));
  return disconnectByIdOrName(session, p[0]);
}

}  // namespace wendrik::ctl
