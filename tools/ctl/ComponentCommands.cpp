// list, describe, activate, deactivate, reset, state, exit, rate, config.
#include <algorithm>
#include <iostream>
#include <set>

#include "Commands.h"
#include "Format.h"
#include "Session.h"
#include "Survey.h"
#include "Wendrik.hh"
#include "rtc/ConnectionStats.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/CorbaUtil.h"
#include "rtc/ExecutionRate.h"
#include "rtc/Manager.h"
#include "settings/Numbers.h"

namespace wendrik::ctl {
namespace {

void printValues(const SDOPackage::NVList& values, const char* indent) {
  if (values.length() == 0) std::cout << indent << "(no values)\n";
  for (CORBA::ULong i = 0; i < values.length(); ++i) {
    std::cout << indent << values[i].name.in() << ": " << values[i].value.in() << "\n";
  }
}

// Returns the id of the active configuration set, or an empty string when the component answers
// NotAvailable because it has none. printSets then stars no set, and runConfig turns the empty
// result into a failure. Any other exception from the call propagates to the caller.
std::string activeSetId(RemoteComponent& component, SDOPackage::Configuration_ptr config) {
  try {
    SDOPackage::ConfigurationSet_var active =
        component.call([&] { return config->get_active_configuration_set(); });
    return active->id.in();
  } catch (const SDOPackage::NotAvailable&) {
    return "";
  }
}

// Fetches every configuration set and the active id, then prints one line per set, marked "* "
// when active and "  " otherwise, with its values indented four more blanks. With indent "  ", for
// example, a set shows at two blanks and its values at six.
void printSets(RemoteComponent& component, const char* indent) {
  SDOPackage::Configuration_var config = component.configuration();
  SDOPackage::ConfigurationSetList_var sets =
      component.call([&] { return config->get_configuration_sets(); });
  // The active id is read once, before the loop, rather than once per set.
  const std::string active = activeSetId(component, config.in());
  for (CORBA::ULong i = 0; i < sets->length(); ++i) {
    const std::string id = sets[i].id.in();
    std::cout << indent << (id == active ? "* " : "  ") << id << "\n";
    // The temporary std::string lives until the end of this full expression, so the pointer from
    // c_str() stays valid for the whole printValues call.
    printValues(sets[i].configuration_data, (std::string(indent) + "    ").c_str());
  }
  // The placeholder comes after the loop, which prints nothing when there are no sets.
  if (sets->length() == 0) std::cout << indent << "(no configuration sets)\n";
}

}  // namespace

// list takes no positional arguments at all.
void checkList(const CommandArgs& args) { args.expectPositional(0, 0, "list"); }

// Builds a table with one header row and one row per component that surveyComponents returns, then
// prints it through formatTable.
int runList(Session& session, const CommandArgs&) {
  std::vector<std::vector<std::string>> rows = {{"NAME", "TYPE", "STATE", "RATE"}};
  for (const auto& c : surveyComponents(session, false)) {
    rows.push_back({c.name, c.type, c.state, c.rate});
  }
  // A table holding only the header row means the survey found nothing. The tool says so in words
  // and still exits OK, so an empty name server is not treated as an error.
  if (rows.size() == 1) {
    std::cout << "no components in the name server at " << session.namingText() << std::endl;
    return kExitOk;
  }
  std::cout << formatTable(rows) << std::flush;
  return kExitOk;
}

// Shared check for commands that take exactly one component name. The synopsis comes from the
// command's own name, so runState's usage reads "state NAME".
void checkName(const CommandArgs& args) {
  const std::string synopsis = args.command() + " NAME";
  args.expectPositional(1, 1, synopsis.c_str());
}

// Prints four sections in a fixed order: the profile fields, the execution context, each port with
// its connections, and the configuration sets.
int runDescribe(Session& session, const CommandArgs& args) {
  RemoteComponent component = session.component(args.positional()[0]);
  RTC::ComponentProfile_var profile = component.profile();
  std::cout << profile->instance_name.in() << " (" << profile->type_name.in() << ")\n";
  std::cout << "Profile:\n";
  const std::pair<const char*, std::string> fields[] = {
      {"instance_name", profile->instance_name.in()}, {"type_name", profile->type_name.in()},
      {"description", profile->description.in()},     {"version", profile->version.in()},
      {"vendor", profile->vendor.in()},               {"category", profile->category.in()}};
  // Records the fixed field names so that a property repeating one of them, such as "version", is
  // not printed twice.
  std::set<std::string> shown;
  for (const auto& f : fields) {
    std::cout << "  " << f.first << ": " << f.second << "\n";
    shown.insert(f.first);
  }
  for (CORBA::ULong i = 0; i < profile->properties.length(); ++i) {
    const std::string name = profile->properties[i].name.in();
    if (shown.count(name)) continue;
    std::cout << "  " << name << ": " << profile->properties[i].value.in() << "\n";
  }

  std::cout << "Execution context:\n";
  RTC::ExecutionContext_ptr ec = component.context();
  std::cout << "  kind: " << kindName(component.call([&] { return ec->get_kind(); })) << "\n";
  std::cout << "  state: " << stateName(component.state()) << "\n";
  std::cout << "  rate: " << formatRate(component.rate()) << "\n";
  // is_running is asked of the execution context on its own, apart from the component's state, so
  // a stopped context shows here even when the state reads Active.
  std::cout << "  running: " << (component.call([&] { return ec->is_running(); }) ? "yes" : "no")
            << "\n";

  std::cout << "Ports:\n";
  const auto ports = component.ports();
  if (ports.empty()) std::cout << "  (no ports)\n";
  for (const auto& port : ports) {
    std::cout << "  " << port.name << "  " << port.portType << "  " << port.dataType << "\n";
    if (port.connections.length() == 0) std::cout << "    (no connections)\n";
    for (CORBA::ULong i = 0; i < port.connections.length(); ++i) {
      const RTC::ConnectorProfile& c = port.connections[i];
      std::cout << "    connection " << c.connector_id.in() << "  name: " << c.name.in() << "\n";
      std::string peers;
      for (CORBA::ULong k = 0; k < c.ports.length(); ++k) {
        // Peer names are joined with " -> " in the order the connector profile lists its ports.
        // runConnect puts the source port first and the target second.
        peers += (k ? " -> " : "") + peerPortName(session, ports, c.ports[k]);
      }
      std::cout << "      ports: " << peers << "\n";
      for (CORBA::ULong k = 0; k < c.properties.length(); ++k) {
        const std::string name = c.properties[k].name.in();
        // The transport reference is long and says nothing to a person; the
        // counters come as one line below.
        if (name == "dataport.corba_cdr.inport_ior" || name.rfind("stats.", 0) == 0) continue;
        std::cout << "      " << name << ": " << c.properties[k].value.in() << "\n";
      }
      // The stats.* properties skipped above are read back here into one summary line. "out" marks
      // the sending end and "in" the receiving end.
      RTC::ConnectionStats stats;
      // readStatsProperties returning false leaves the connection with no stats line.
      if (RTC::readStatsProperties(c.properties, stats)) {
        std::cout << "      stats (" << (stats.end == RTC::ConnectionStats::End::Sending ? "out" : "in")
                  << "): " << RTC::describeStats(stats) << "\n";
      }
    }
  }

  std::cout << "Configuration sets (* active):\n";
  printSets(component, "  ");
  // Lines above end in "\n" without flushing, so the output is flushed once here.
  std::cout << std::flush;
  return kExitOk;
}

namespace {

// Carries out one state change and explains a refusal in terms of the state the
// component is in.
int changeState(Session& session, const CommandArgs& args, const char* verb,
                RTC::LifeCycleState requiredState,
                RTC::ReturnCode_t (*operation)(RTC::ExecutionContext_ptr, RTC::RTObject_ptr)) {
  // Each of activate, deactivate and reset goes through here. Only the context call in `operation`
  // and the required state differ between them.
  RemoteComponent component = session.component(args.positional()[0]);
  RTC::ExecutionContext_ptr ec = component.context();
  const RTC::ReturnCode_t result =
      component.call([&] { return operation(ec, component.ref()); });
  const std::string name = component.name();
  // The state is read again after the call, so the message shows the state the component reports
  // now.
  if (result == RTC::RTC_OK) {
    std::cout << name << " " << verb << " (now " << stateName(component.state()) << ")"
              << std::endl;
    return kExitOk;
  }
  // The component is asked for its state again to tell which precondition failed. If it is in the
  // required state, the stopped context is the likely cause; otherwise its state is.
  if (result == RTC::PRECONDITION_NOT_MET) {
    const RTC::LifeCycleState now = component.state();
    // In the right state but refused: the execution context is not running (stopped by
    // someone through RTC::ExecutionContext::stop()).
    if (now == requiredState && !component.call([&] { return ec->is_running(); })) {
      throw failure(name + " was not " + verb + ": its execution context is stopped; start it "
                    "with wendrik start " + name);
    }
    // Worded as "an Inactive component" or "an Active component", but as "a component in the Error
    // state" for reset. For example, resetting an Active component gives "X was not reset: it is
    // Active, and only a component in the Error state can be reset".
    throw failure(name + " was not " + verb + ": it is " + stateName(now) + ", and only " +
                  (requiredState == RTC::ERROR_STATE ? "a component in the Error state"
                                                     : std::string("an ") + stateName(requiredState) +
                                                           " component") +
                  " can be " + verb);
  }
  // RTC_ERROR reports that the component's own callback failed. The state is read again because
  // the component may have moved to another state.
  if (result == RTC::RTC_ERROR) {
    throw failure(name + " was not " + verb + ": its callback reported an error; it is now " +
                  stateName(component.state()) + " (see its log)");
  }
  // Any other return code is reported by its name from returnCodeName.
  throw failure(name + " was not " + verb + ": it answered " + returnCodeName(result));
}

}  // namespace

// Activation is allowed only from the Inactive state.
int runActivate(Session& session, const CommandArgs& args) {
  return changeState(session, args, "activated", RTC::INACTIVE_STATE,
                     [](RTC::ExecutionContext_ptr ec, RTC::RTObject_ptr c) {
                       return ec->activate_component(c);
                     });
}

// Deactivation is allowed only from the Active state.
int runDeactivate(Session& session, const CommandArgs& args) {
  return changeState(session, args, "deactivated", RTC::ACTIVE_STATE,
                     [](RTC::ExecutionContext_ptr ec, RTC::RTObject_ptr c) {
                       return ec->deactivate_component(c);
                     });
}

// Reset is allowed only from the Error state.
int runReset(Session& session, const CommandArgs& args) {
  return changeState(session, args, "reset", RTC::ERROR_STATE,
                     [](RTC::ExecutionContext_ptr ec, RTC::RTObject_ptr c) {
                       return ec->reset_component(c);
                     });
}

// Starts the component's execution context rather than changing the component's own state.
int runStart(Session& session, const CommandArgs& args) {
  RemoteComponent component = session.component(args.positional()[0]);
  RTC::ExecutionContext_ptr ec = component.context();
  const RTC::ReturnCode_t result = component.call([&] { return ec->start(); });
  const std::string name = component.name();
  // is_running is asked only after PRECONDITION_NOT_MET, to tell "already running" apart from
  // other refusals.
  if (result == RTC::PRECONDITION_NOT_MET && component.call([&] { return ec->is_running(); })) {
    throw failure("the execution context of " + name + " was not started: it is running already");
  }
  if (result != RTC::RTC_OK) {
    throw failure("the execution context of " + name + " was not started: it answered " +
                  returnCodeName(result));
  }
  std::cout << "execution context of " << name << " started (" << name << " is "
            << stateName(component.state()) << ")" << std::endl;
  return kExitOk;
}

// Prints only the state name, such as "Active", on a line of its own.
int runState(Session& session, const CommandArgs& args) {
  RemoteComponent component = session.component(args.positional()[0]);
  std::cout << stateName(component.state()) << std::endl;
  return kExitOk;
}

int runExit(Session& session, const CommandArgs& args) {
  RemoteComponent component = session.component(args.positional()[0]);
  // exit is sent to the component's own reference, not to its execution context.
  const RTC::ReturnCode_t result = component.call([&] { return component.ref()->exit(); });
  if (result != RTC::RTC_OK) {
    throw failure(component.name() + " refused to exit: it answered " + returnCodeName(result));
  }
  std::cout << component.name() << " is exiting" << std::endl;
  return kExitOk;
}

namespace {

// Returns the rate in Hz when readDecimalNumber accepts the text within
// kMinExecutionRate..kMaxExecutionRate. Otherwise it throws a usage error that names the accepted
// range.
double parseRate(const std::string& text) {
  const auto hz =
      wendrik::platform::readDecimalNumber(text, RTC::kMinExecutionRate, RTC::kMaxExecutionRate);
  if (!hz) {
    throw usageError("bad value '" + text + "' for the rate: expected " +
                     RTC::executionRateRange());
  }
  return *hz;
}

}  // namespace

void checkRate(const CommandArgs& args) {
  args.expectPositional(1, 2, "rate NAME [HZ]");
  // HZ is checked here before any remote call, so a bad rate fails as a usage error without
  // reaching the component. The parsed value is thrown away, and runRate parses the text again.
  if (args.positional().size() == 2) parseRate(args.positional()[1]);
}

// With only NAME, prints the current rate. With NAME and HZ, sets the rate and prints it.
int runRate(Session& session, const CommandArgs& args) {
  RemoteComponent component = session.component(args.positional()[0]);
  RTC::ExecutionContext_ptr ec = component.context();
  if (args.positional().size() == 1) {
    std::cout << formatRate(component.rate()) << std::endl;
    return kExitOk;
  }
  const double hz = parseRate(args.positional()[1]);
  const RTC::ReturnCode_t result = component.call([&] { return ec->set_rate(hz); });
  // BAD_PARAMETER is explained with the accepted range. Other refusals are explained by their code
  // name.
  if (result == RTC::BAD_PARAMETER) {
    throw failure(component.name() + " refused the rate " + formatRate(hz) + ": it takes " +
                  RTC::executionRateRange());
  }
  if (result != RTC::RTC_OK) {
    throw failure(component.name() + " refused the rate " + formatRate(hz) + ": it answered " +
                  returnCodeName(result));
  }
  // The rate is read back from the component instead of echoing hz, so the line shows what the
  // context now holds.
  std::cout << component.name() << " runs at " << formatRate(component.rate()) << std::endl;
  return kExitOk;
}

namespace {

const char* const kConfigSynopsis =
    "config NAME [sets | set PARAM VALUE [--set ID] | activate ID]";

// Collects the ids of all configuration sets, in the order the component lists them.
std::vector<std::string> setIds(RemoteComponent& component, SDOPackage::Configuration_ptr config) {
  SDOPackage::ConfigurationSetList_var sets =
      component.call([&] { return config->get_configuration_sets(); });
  std::vector<std::string> ids;
  for (CORBA::ULong i = 0; i < sets->length(); ++i) ids.emplace_back(sets[i].id.in());
  return ids;
}

// Joins items with ", ", for example {"default", "fast"} becomes "default, fast". An empty result
// is shown as "none", which also covers a list holding only empty strings.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out.empty() ? "none" : out;
}

}  // namespace

// Checks only the shape of the arguments. runConfig indexes p[2] and p[3] without further checks,
// so each action's argument count must be enforced here.
void checkConfig(const CommandArgs& args) {
  const auto& p = args.positional();
  if (p.empty()) throw usageError(std::string("missing arguments: usage: wendrik ") + kConfigSynopsis);
  // --set is rejected for every form except "config NAME set ...".
  if (args.has("--set") && (p.size() < 2 || p[1] != "set")) {
    throw usageError("option --set belongs to 'config NAME set PARAM VALUE --set ID'");
  }
  // NAME alone is the form that shows the active set.
  if (p.size() == 1) return;
  const std::string& action = p[1];
  if (action == "sets") {
    args.expectPositional(2, 2, "config NAME sets");
  } else if (action == "set") {
    args.expectPositional(4, 4, "config NAME set PARAM VALUE [--set ID]");
    // The parameter name must not be empty, but the value may be.
    if (p[2].empty()) throw usageError("a configuration parameter name is empty");
    if (args.has("--set") && args.value("--set").empty()) throw usageError("option --set needs a set id");
  } else if (action == "activate") {
    args.expectPositional(3, 3, "config NAME activate ID");
  } else {
    throw usageError("unknown config action '" + action + "': expected sets, set or activate (usage: wendrik " +
                     kConfigSynopsis + ")");
  }
}

// Chooses the form by its second positional: none shows the active set, "sets" lists all sets,
// "activate" switches sets, and anything else is "set", which checkConfig has already limited to
// exactly that word.
int runConfig(Session& session, const CommandArgs& args) {
  const auto& p = args.positional();
  RemoteComponent component = session.component(p[0]);
  SDOPackage::Configuration_var config = component.configuration();
  const std::string action = p.size() > 1 ? p[1] : "";

  if (action.empty()) {
    const std::string active = activeSetId(component, config.in());
    // A component without an active set has nothing to show for this form, so it is a failure
    // rather than empty output.
    if (active.empty()) throw failure(component.name() + " has no active configuration set");
    SDOPackage::ConfigurationSet_var set =
        component.call([&] { return config->get_configuration_set(active.c_str()); });
    std::cout << active << " (active)\n";
    printValues(set->configuration_data, "  ");
    std::cout << std::flush;
    return kExitOk;
  }
  if (action == "sets") {
    printSets(component, "");
    std::cout << std::flush;
    return kExitOk;
  }
  if (action == "activate") {
    const std::string id = p[2];
    const auto ids = setIds(component, config.in());
    // The id is checked against the component's own list first. An unknown id then becomes a usage
    // error that lists the ids that exist, for example "(sets: default, fast)".
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
      throw usageError(component.name() + " has no configuration set '" + id + "' (sets: " +
                       joined(ids) + ")");
    }
    try {
      component.call([&] { return config->activate_configuration_set(id.c_str()); });
    } catch (const SDOPackage::InvalidParameter& e) {
      throw failure(component.name() + " refused to activate set '" + id + "': " + e.description.in());
    }
    std::cout << component.name() << ": configuration set '" << id << "' is active" << std::endl;
    return kExitOk;
  }

  // set PARAM VALUE [--set ID]: one call, which checks the value where the
  // parameter's conversion lives and stores it in the same step.
  const std::string param = p[2];
  const std::string value = p[3];
  // The narrow succeeds only for components offering the Wendrik::Configuration interface, which
  // has set_parameter. A nil result stops the command before any change is attempted.
  Wendrik::Configuration_var checked = Wendrik::Configuration::_narrow(config.in());
  if (CORBA::is_nil(checked)) {
    throw failure(component.name() +
                  " offers no checked configuration (not a component of "
                  "this framework?)");
  }
  Wendrik::ParameterChange_var change;
  try {
    change = component.call([&] {
      return checked->set_parameter(args.value("--set").c_str(), param.c_str(), value.c_str());
    });
  } catch (const Wendrik::UnknownParameter& e) {
    throw usageError(component.name() + " has " + e.description.in());
  } catch (const SDOPackage::InvalidParameter& e) {
    throw failure(component.name() + " refused " + param + " = '" + value +
                  "': " + e.description.in());
  }
  // read_in_part means the component took only a leading part of the text. The warning goes to
  // stderr and shows value_taken, but the command still succeeds.
  if (change->read_in_part) {
    std::cerr << "wendrik: warning: " << component.name() << " reads " << param << " = '" << value
              << "' as " << change->value_taken.in() << "; the rest of the text is ignored"
              << std::endl;
  }
  // The set id comes from the reply rather than from --set, so the output names the set actually
  // written. set_created marks a set made by this call.
  std::cout << component.name() << ": " << param << " = " << value << " in set '"
            << change->set_id.in() << "'" << (change->set_created ? " (new set)" : "") << std::endl;
  return kExitOk;
}

}  // namespace wendrik::ctl
