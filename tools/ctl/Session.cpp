/*
 * Finds components for the commands: by name through the name server, or directly from a
 * stringified reference. The name server's context is obtained on first use and kept in m_naming,
 * so `component()` and `components()` share one lookup. Each reference gets the control time-out
 * before it is narrowed to an RTObject. Every CORBA failure becomes a ToolError: a usage error for
 * a missing or wrong name server or name, otherwise a failure carrying the time-out or
 * reachability line.
 */
#include "Session.h"

#include <algorithm>

#include "rtc/CorbaUtil.h"
#include "rtc/Manager.h"
#include "settings/ProcessSettings.h"

namespace wendrik::ctl {

bool isObjectReference(const std::string& text) {
  return text.rfind("IOR:", 0) == 0 || text.rfind("corbaloc:", 0) == 0 ||
         text.rfind("corbaname:", 0) == 0;
}

namespace {

// Long references are cut in messages: their start is enough to recognise them.
std::string displayName(const std::string& nameOrReference) {
  // Plain names are never cut; a 60-character "IOR:..." is shown as its first 40 characters
  // followed by "...".
  if (!isObjectReference(nameOrReference) || nameOrReference.size() <= 48) return nameOrReference;
  return "the component at " + nameOrReference.substr(0, 40) + "...";
}

// A one-part name with kind "rtc", the same shape that `components()` keeps when it lists the
// bindings.
CosNaming::Name componentName(const std::string& name) {
  CosNaming::Name n;
  n.length(1);
  n[0].id = name.c_str();
  n[0].kind = "rtc";
  return n;
}

}  // namespace

// The time-out is read once, as a whole number of milliseconds, and used here only in message
// text.
Session::Session(RTC::Manager& manager, std::string namingText)
    : m_manager(manager),
      m_orb(manager.getORB()),
      m_namingText(std::move(namingText)),
      m_callTimeoutMs(
          static_cast<unsigned long>(wendrik::platform::wholeSetting("corba.call_timeout_ms"))) {}

// The time-out test comes first, so a call that timed out gets the time-out line rather than the
// unreachable one.
ToolError Session::callError(const std::string& who, const CORBA::Exception& e) const {
  if (RTC::isTimeout(e)) {
    return failure(who + " did not answer within " + std::to_string(m_callTimeoutMs) +
                   " ms (is its process stopped or busy? -o corba.call_timeout_ms=MS waits longer)");
  }
  if (RTC::isPeerLost(e)) {
    return failure(who + " cannot be reached: " + RTC::describeException(e) +
                   "; is its process still running?");
  }
  return failure("the call to " + who + " failed: " + RTC::describeException(e));
}

ToolError Session::namingError(const CORBA::Exception& e) const {
  if (RTC::isTimeout(e)) {
    return usageError("the name server at " + m_namingText + " did not answer within " +
                      std::to_string(m_callTimeoutMs) + " ms; check that it runs or pass -n HOST:PORT");
  }
  return usageError("the name server at " + m_namingText + " cannot be reached: " +
                    RTC::describeException(e) + "; start one or pass -n HOST:PORT");
}

ToolError Session::noNameServer() const {
  return usageError(
      "no name server configured: pass -n HOST:PORT, export WENDRIK_NAMING=HOST:PORT, "
      "or give a component as an object reference (IOR:..., corbaloc:..., corbaname:...)");
}

// Once narrowed, the context is kept and later calls make no remote call; a throw leaves m_naming
// nil, so the next call tries again.
CosNaming::NamingContext_ptr Session::naming() {
  if (!CORBA::is_nil(m_naming)) return m_naming.in();
  try {
    CORBA::Object_var obj = m_orb->resolve_initial_references("NameService");
    m_manager.applyControlTimeout(obj.in());
    m_naming = CosNaming::NamingContext::_narrow(obj.in());
  } catch (const CORBA::ORB::InvalidName&) {
    throw noNameServer();
  } catch (const CORBA::NO_RESOURCES&) {
    // What omniORB raises for an initial reference that nothing configures.
    throw noNameServer();
  } catch (const CORBA::SystemException& e) {
    // With nothing naming a name server, any system exception is reported as the missing-server
    // line, not as a failure of an unnamed server.
    if (m_namingText.empty()) throw noNameServer();
    throw namingError(e);
  }
  // Named by omniORB's own configuration (file or environment) rather than by us.
  if (m_namingText.empty()) m_namingText = "the NameService of the omniORB configuration";
  // m_namingText is filled just above so that this message always names something.
  if (CORBA::is_nil(m_naming)) {
    throw usageError("the object at " + m_namingText + " is not a name server; pass -n HOST:PORT");
  }
  return m_naming.in();
}

std::vector<Session::Binding> Session::components() {
  CosNaming::NamingContext_ptr context = naming();
  std::vector<Binding> out;
  try {
    CosNaming::BindingList_var list;
    CosNaming::BindingIterator_var rest;
    // The first 1000 bindings come back directly; any rest comes from the iterator, 1000 at a
    // time, and the iterator is destroyed afterwards.
    context->list(1000, list.out(), rest.out());
    std::vector<std::string> names;
    auto take = [&](const CosNaming::BindingList& bl) {
      for (CORBA::ULong i = 0; i < bl.length(); ++i) {
        const CosNaming::Binding& b = bl[i];
        // Naming contexts, names of more than one part and kinds other than "rtc" are skipped.
        if (b.binding_type != CosNaming::nobject || b.binding_name.length() != 1) continue;
        if (std::string(b.binding_name[0].kind.in()) != "rtc") continue;
        names.emplace_back(b.binding_name[0].id.in());
      }
    };
    take(list.in());
    if (!CORBA::is_nil(rest)) {
      CosNaming::BindingList_var more;
      while (rest->next_n(1000, more.out())) take(more.in());
      rest->destroy();
    }
    // Sorting the names before resolving them is what makes the result sorted.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      Binding b;
      b.name = name;
      try {
        b.object = context->resolve(componentName(name));
      } catch (const CosNaming::NamingContext::NotFound&) {
        continue;  // unbound while we were listing
      }
      out.push_back(std::move(b));
    }
  } catch (const CORBA::SystemException& e) {
    throw namingError(e);
  } catch (const CORBA::UserException& e) {
    throw failure("the name server at " + m_namingText + " refused the listing: " +
                  RTC::describeException(e));
  }
  return out;
}

// Listing errors are swallowed so that the not-found message can still be built when the listing
// itself fails.
std::string Session::knownNames() {
  try {
    std::string names;
    for (const auto& b : components()) names += (names.empty() ? "" : ", ") + b.name;
    return names.empty() ? "it holds no components" : "known: " + names;
  } catch (const ToolError&) {
    return "its names cannot be listed";
  }
}

RemoteComponent Session::component(const std::string& nameOrReference) {
  const std::string who = displayName(nameOrReference);
  CORBA::Object_var obj;
  // A reference never touches the name server, so this path works when none is configured.
  if (isObjectReference(nameOrReference)) {
    try {
      obj = m_orb->string_to_object(nameOrReference.c_str());
    } catch (const CORBA::BAD_PARAM& e) {
      // Also what a corbaname: whose name is not bound gives.
      throw usageError("the object reference '" + who + "' cannot be used: " +
                       RTC::describeException(e) +
                       "; check its form (and, for corbaname:, that the name is bound)");
    } catch (const CORBA::MARSHAL& e) {
      throw usageError("malformed object reference '" + who + "': " + RTC::describeException(e));
    } catch (const CORBA::SystemException& e) {
      throw callError(who, e);
    }
  } else {
    // An empty name is refused before the name server is contacted.
    if (nameOrReference.empty()) throw usageError("a component name is empty");
    CosNaming::NamingContext_ptr context = naming();
    try {
      obj = context->resolve(componentName(nameOrReference));
    } catch (const CosNaming::NamingContext::NotFound&) {
      throw usageError("no component '" + nameOrReference + "' in the name server at " +
                       m_namingText + " (" + knownNames() + ")");
    } catch (const CosNaming::NamingContext::InvalidName&) {
      throw usageError("'" + nameOrReference + "' is not a valid component name");
    } catch (const CORBA::SystemException& e) {
      throw namingError(e);
    } catch (const CORBA::UserException& e) {
      throw failure("the name server at " + m_namingText + " could not resolve '" +
                    nameOrReference + "': " + RTC::describeException(e));
    }
  }
  if (CORBA::is_nil(obj)) throw usageError("'" + who + "' is a nil reference");
  // The time-out is set before the narrow, because `_narrow` can call the object, and that call
  // should be bounded too.
  m_manager.applyControlTimeout(obj.in());
  RTC::RTObject_var component;
  try {
    component = RTC::RTObject::_narrow(obj.in());
  } catch (const CORBA::SystemException& e) {
    throw callError(who, e);
  }
  if (CORBA::is_nil(component)) throw usageError("'" + who + "' does not refer to a component");
  // `_retn` hands the reference to the RemoteComponent; the name it carries is the shortened
  // display form.
  return RemoteComponent(*this, who, component._retn());
}

}  // namespace wendrik::ctl
