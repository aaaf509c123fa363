#include "rtc/Manager.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <omniORB4/Naming.hh>

#include "rtc/CorbaUtil.h"
#include "rtc/ManagerSettings.h"
#include "runtime/PeriodicExecutionContext.h"
#include "rtc/RTObject_impl.h"
#include "runtime/ConfigurationCheck.h"
#include "settings/Numbers.h"
#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

namespace RTC {
namespace {

// The symbol a module declares its registration function with, followed by the function's
// name (cmake/WendrikComponent.cmake emits it).
const std::string kRegistrationMarkerPrefix = "wendrik_registration_";

// <Component>Register: a C identifier ending in "Register" after at least one character.
bool isRegistrationName(const std::string& name) {
  const std::string suffix = "Register";
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// Whether `address` lies in the object that `handle` loaded, not in one of its dependencies.
bool definedIn(void* handle, void* address) {
  struct link_map* module = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &module) != 0 || module == nullptr) return false;
  Dl_info info{};
  struct link_map* owner = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) return false;
  return owner == module;
}

Manager* g_manager = nullptr;
std::mutex g_initMutex;

std::string baseName(const char* path) {
  std::string p = path ? path : "program";
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool hasOrbOption(const std::vector<std::string>& args, const std::string& option,
                  const std::string& valuePrefix = "") {
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == option && args[i + 1].rfind(valuePrefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

Manager::Manager() : m_rtcout("manager") {}
Manager::~Manager() = default;

bool Manager::isInitialized() {
  std::lock_guard<std::mutex> guard(g_initMutex);
  return g_manager != nullptr;
}

Manager& Manager::instance() {
  if (!g_manager) {
    static char name[] = "wendrik";
    static char* argv[] = {name, nullptr};
    init(1, argv);
  }
  return *g_manager;
}

Manager* Manager::init(int argc, char** argv) {
  std::lock_guard<std::mutex> guard(g_initMutex);
  if (g_manager) return g_manager;
  const std::string program = baseName(argc > 0 ? argv[0] : nullptr);
  ParsedCommandLine parsed = parseCommandLine(argc, argv);
  if (!parsed.error.empty()) {
    std::cerr << program << ": " << parsed.error << std::endl;
    std::exit(2);
  }
  if (parsed.helpRequested) {
    std::cout << helpText(program) << std::flush;
    std::exit(0);
  }
  for (const auto& [key, value] : parsed.settings.entries()) {
    wendrik::platform::setSetting(key, value);
  }
  int level = RTL_INFO;
  parseLogLevel(wendrik::platform::textSetting("logger.level"), level);
  LogStream::setDefaultLevels(RTL_FATAL, level);
  const std::string logFile = wendrik::platform::textSetting("logger.file");
  if (!logFile.empty()) {
    std::string error;
    if (!LogStream::setDestinationFile(logFile, error)) {
      std::cerr << program << ": " << error << std::endl;
      std::exit(2);
    }
  }

  // SIGINT and SIGTERM are taken by one thread of ours; every thread started from
  // here on (the ORB's, the execution contexts') inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  g_manager = new Manager();
  g_manager->m_program = program;
  g_manager->m_uncheckedKeys = parsed.uncheckedKeys;
  g_manager->initOrb(parsed.orbArgs, argc > 0 && argv[0] ? argv[0] : "wendrik");
  g_manager->startSignalThread();
  return g_manager;
}

void Manager::initOrb(const std::vector<std::string>& orbArgs, const char* program) {
  std::vector<std::string> args = {program};
  auto add = [&](const std::string& option, const std::string& value) {
    args.push_back(option);
    args.push_back(value);
  };
  if (!hasOrbOption(orbArgs, "-ORBendPoint")) {
    // With a unix socket among them, the ORB of a sender on the same host takes
    // the socket and skips the tcp stack; senders elsewhere use the others.
    for (const auto& endpoint : splitEndpoints(wendrik::platform::textSetting("corba.endpoint"))) {
      add("-ORBendPoint", endpoint);
    }
  }
  // A unix socket endpoint lives in a folder every user may enter; the socket
  // itself admits only this user (the ORB's default lets anyone connect).
  if (!hasOrbOption(orbArgs, "-ORBunixTransportPermission")) {
    add("-ORBunixTransportPermission", "0600");
  }
  auto number = [](const char* key) {
    return std::to_string(wendrik::platform::wholeSetting(key));
  };
  add("-ORBgiopMaxMsgSize", number("corba.max_message_size"));
  add("-ORBclientCallTimeOutPeriod", number("corba.call_timeout_ms"));
  add("-ORBclientConnectTimeOutPeriod", number("corba.connect_timeout_ms"));
  const std::string naming = wendrik::platform::textSetting("naming.server");
  if (!naming.empty() && !hasOrbOption(orbArgs, "-ORBInitRef", "NameService=")) {
    add("-ORBInitRef", "NameService=corbaloc::" + naming + "/NameService");
  }
  for (const auto& a : orbArgs) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  try {
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv.data());
    m_context = OrbContext::fromOrb(
        orb.in(),
        static_cast<unsigned long>(wendrik::platform::wholeSetting("corba.call_timeout_ms")));
    // A component is destroyed only once no call runs in it; one still running then is
    // waited for as long as a busy execution thread.
    m_context.releaseBoundMs =
        static_cast<unsigned long>(wendrik::platform::wholeSetting("manager.stop_timeout_ms"));
  } catch (const CORBA::Exception& e) {
    std::cerr << baseName(program) << ": cannot start the ORB (" << describeException(e)
              << "); check corba.endpoint and the -ORB options" << std::endl;
    std::exit(2);
  }
  RTC_LOG(m_rtcout, RTL_DEBUG, "ORB started, endpoint %s",
          wendrik::platform::textSetting("corba.endpoint").c_str());
}

void Manager::startSignalThread() {
  m_signalThread = std::thread([this] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    RTC_LOG(m_rtcout, RTL_INFO, "stopping on signal %d", sig);
    terminate();
    // A second signal while stopping ends the process at once.
    if (sigwait(&set, &sig) == 0) _exit(128 + sig);
  });
  m_signalThread.detach();
}

void Manager::setModuleInitProc(ModuleInitProc proc) { m_initProc = proc; }

bool Manager::activateManager() {
  m_activating = true;
  if (m_initProc) m_initProc(this);
  m_activating = false;
  // Loaded modules have registered their settings by now, and the components
  // created have bound their parameters.
  std::string error;
  for (const auto& key : m_uncheckedKeys) {
    if (!wendrik::platform::checkSetting(key, wendrik::platform::textSetting(key), error)) {
      refuseSetting(error);
    }
  }
  m_uncheckedKeys.clear();
  if (!checkGivenParameters(getComponents(), error)) refuseSetting(error);
  std::vector<RTObject_impl*> created;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    created.swap(m_unpublished);
  }
  for (auto* component : created) publishComponent(component);
  return true;
}

void Manager::refuseSetting(const std::string& line) {
  std::cerr << m_program << ": " << line << std::endl;
  // Nothing of this run was announced yet, and its end is no news either.
  m_rtcout.setLevel(RTL_SILENT);
  shutdownComponents();
  try {
    m_context.orb->destroy();
  } catch (const CORBA::Exception&) {
  }
  std::exit(2);
}

CORBA::ORB_ptr Manager::getORB() { return CORBA::ORB::_duplicate(m_context.orb.in()); }
PortableServer::POA_ptr Manager::getPOA() {
  return PortableServer::POA::_duplicate(m_context.poa.in());
}

void Manager::applyControlTimeout(CORBA::Object_ptr obj) const {
  m_context.applyControlTimeout(obj);
}

bool Manager::deactivateServant(CountedServant* servant,
                                const PortableServer::ObjectId& id) {
  return m_context.deactivate(servant, id);
}

bool Manager::registerFactory(tesk::Properties& profile, RtcNewFunc new_func,
                              RtcDeleteFunc delete_func) {
  const std::string type = profile.getProperty("type_name");
  if (type.empty() || !new_func || !delete_func) {
    RTC_LOG(m_rtcout, RTL_ERROR, "registerFactory: a profile without type_name or a null factory");
    return false;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_factories.count(type)) {
    RTC_LOG(m_rtcout, RTL_WARN, "component type %s is already registered", type.c_str());
    return false;
  }
  m_factories[type] = Factory{profile, new_func, delete_func, 0};
  RTC_LOG(m_rtcout, RTL_DEBUG, "component type %s registered", type.c_str());
  return true;
}

std::vector<std::string> Manager::getFactoryTypes() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::vector<std::string> types;
  for (const auto& f : m_factories) types.push_back(f.first);
  return types;
}

std::vector<RTObject_impl*> Manager::getComponents() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_components;
}

RTObject_impl* Manager::createComponent(const char* type_name, ExecutionMode execution) {
  const std::string type = type_name ? type_name : "";
  Factory factory;
  std::string instanceName;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_factories.find(type);
    if (it == m_factories.end()) {
      std::string known;
      for (const auto& f : m_factories) known += (known.empty() ? "" : ", ") + f.first;
      RTC_LOG(m_rtcout, RTL_ERROR, "cannot create '%s': no such component type (registered: %s)",
              type.c_str(), known.empty() ? "none" : known.c_str());
      return nullptr;
    }
    int live = 0;
    for (const auto& c : m_factoryOf) live += c.second == type ? 1 : 0;
    const long long maxInstances = wendrik::platform::readWholeNumber(
                                       it->second.profile.getProperty("max_instance"), 0, LLONG_MAX)
                                       .value_or(0);
    if (maxInstances > 0 && live >= maxInstances) {
      RTC_LOG(m_rtcout, RTL_ERROR, "cannot create '%s': at most %lld instance(s) allowed",
              type.c_str(), maxInstances);
      return nullptr;
    }
    instanceName = type + std::to_string(it->second.created++);
    factory = it->second;
  }
  tesk::Properties props = factory.profile;
  for (const auto& [key, value] : wendrik::platform::settingsWithPrefix("conf.")) {
    props.setProperty(key, value);
  }
  const std::string rate = wendrik::platform::textSetting("exec_cxt.periodic.rate");
  if (!rate.empty()) props.setProperty("exec_cxt.periodic.rate", rate);
  props.setProperty("instance_name", instanceName);

  RTObject_impl* component = nullptr;
  try {
    component = factory.create(this);
  } catch (const std::exception& e) {
    RTC_LOG(m_rtcout, RTL_ERROR, "cannot create '%s': the constructor threw %s", type.c_str(),
            e.what());
    return nullptr;
  }
  if (!component) return nullptr;
  component->setProperties(props);
  component->setInstanceName(instanceName);
  std::string refusal;
  ReturnCode_t result = component->initializeComponent();
  // The parameters are bound now: the values given for them can be checked before
  // any of them reaches a variable.
  if (result == RTC_OK && !checkGivenValues(*component, refusal)) result = BAD_PARAMETER;
  if (result == RTC_OK) result = component->startExecution(execution);
  if (result != RTC_OK) {
    if (refusal.empty()) {
      RTC_LOG(m_rtcout, RTL_ERROR, "cannot create '%s': initialisation failed", type.c_str());
    }
    component->shutDown();
    factory.destroy(component);
    if (!refusal.empty()) refuseSetting(refusal);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_components.push_back(component);
    m_factoryOf[component] = type;
    // While activating, the settings are not all checked yet: the component is
    // named once they are.
    if (m_activating) {
      m_unpublished.push_back(component);
      return component;
    }
  }
  publishComponent(component);
  return component;
}

void Manager::publishComponent(RTObject_impl* component) {
  bindName(component);
  RTC_LOG(m_rtcout, RTL_INFO, "component %s created", component->getInstanceName().c_str());
}

namespace {

CosNaming::NamingContext_ptr resolveNaming(CORBA::ORB_ptr orb, const Manager& manager,
                                           std::string& error) {
  try {
    CORBA::Object_var obj = orb->resolve_initial_references("NameService");
    manager.applyControlTimeout(obj.in());
    CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(obj.in());
    if (CORBA::is_nil(context)) error = "the NameService reference is not a naming context";
    return context._retn();
  } catch (const CORBA::ORB::InvalidName&) {
    error = "";  // no name server configured: nothing to report
  } catch (const CORBA::NO_RESOURCES&) {
    error = "";  // no initial reference for the name server: none configured
  } catch (const CORBA::Exception& e) {
    error = describeException(e);
  }
  return CosNaming::NamingContext::_nil();
}

CosNaming::Name componentName(const std::string& instance) {
  CosNaming::Name name;
  name.length(1);
  name[0].id = instance.c_str();
  name[0].kind = "rtc";
  return name;
}

}  // namespace

void Manager::bindName(RTObject_impl* component) {
  std::lock_guard<std::mutex> naming(m_namingMutex);
  std::string error;
  CosNaming::NamingContext_var context = resolveNaming(m_context.orb.in(), *this, error);
  if (CORBA::is_nil(context)) {
    if (!error.empty()) {
      RTC_LOG(m_rtcout, RTL_WARN, "the name server cannot be reached (%s); %s runs without a name",
              error.c_str(), component->getInstanceName().c_str());
    }
    return;
  }
  const std::string type = component->getTypeName();
  std::string name = component->getInstanceName();
  CORBA::Object_var self = component->getObjRef();
  try {
    for (int attempt = 0; attempt < 100; ++attempt) {
      try {
        context->bind(componentName(name), self.in());
        break;
      } catch (const CosNaming::NamingContext::AlreadyBound&) {
        // Taken: reuse the name only when its holder is gone.
        bool alive = false;
        try {
          CORBA::Object_var holder = context->resolve(componentName(name));
          applyControlTimeout(holder.in());
          alive = !holder->_non_existent();
        } catch (const CORBA::Exception&) {
          alive = false;
        }
        if (!alive) {
          context->rebind(componentName(name), self.in());
          break;
        }
        name = type + std::to_string(attempt + 1);
      }
    }
    if (name != component->getInstanceName()) component->setInstanceName(name);
    RTC_LOG(m_rtcout, RTL_INFO, "%s registered in the name server", name.c_str());
  } catch (const CORBA::Exception& e) {
    RTC_LOG(m_rtcout, RTL_WARN, "the name server cannot be reached (%s); %s runs without a name",
            describeException(e).c_str(), name.c_str());
  }
}

void Manager::unbindName(RTObject_impl* component) {
  std::lock_guard<std::mutex> naming(m_namingMutex);
  std::string error;
  CosNaming::NamingContext_var context = resolveNaming(m_context.orb.in(), *this, error);
  if (CORBA::is_nil(context)) return;
  try {
    CORBA::Object_var bound = context->resolve(componentName(component->getInstanceName()));
    CORBA::Object_var self = component->getObjRef();
    if (bound->_is_equivalent(self.in())) {
      context->unbind(componentName(component->getInstanceName()));
    }
  } catch (const CORBA::Exception& e) {
    RTC_LOG(m_rtcout, RTL_DEBUG, "name of %s not removed: %s",
            component->getInstanceName().c_str(), describeException(e).c_str());
  }
}

void Manager::requestComponentExit(RTObject_impl* component) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_exitRequests.push_back(component);
  }
  m_wake.notify_all();
}

void Manager::watchNames(std::chrono::milliseconds interval) {
  bool unreachable = false;  // said once per outage
  for (;;) {
    std::vector<RTObject_impl*> components;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait_for(lock, interval, [this] { return m_stopWatchingNames; });
      if (m_stopWatchingNames) return;
      components = m_components;
    }
    for (RTObject_impl* component : components) {
      // Held while the component is looked at: its end unbinds its name first, under the
      // same lock, so a component still listed here is not destroyed meanwhile.
      std::lock_guard<std::mutex> naming(m_namingMutex);
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stopWatchingNames) return;
        if (std::find(m_components.begin(), m_components.end(), component) ==
            m_components.end()) {
          continue;
        }
      }
      std::string error;
      CosNaming::NamingContext_var context = resolveNaming(m_context.orb.in(), *this, error);
      if (CORBA::is_nil(context)) break;  // no name server configured
      const std::string name = component->getInstanceName();
      try {
        // One cheap call per component and period while its name is there.
        CORBA::Object_var bound = context->resolve(componentName(name));
        unreachable = false;
      } catch (const CosNaming::NamingContext::NotFound&) {
        // The name server lost its names (restarted without its data, or a name was
        // removed by hand): register again under the same name.
        try {
          CORBA::Object_var self = component->getObjRef();
          context->rebind(componentName(name), self.in());
          RTC_LOG(m_rtcout, RTL_WARN,
                  "%s was no longer in the name server (restarted without its data?); "
                  "registered again",
                  name.c_str());
        } catch (const CORBA::Exception& e) {
          RTC_LOG(m_rtcout, RTL_WARN, "%s cannot be registered again in the name server: %s",
                  name.c_str(), describeException(e).c_str());
        }
        unreachable = false;
      } catch (const CORBA::Exception& e) {
        if (!unreachable) {
          RTC_LOG(m_rtcout, RTL_WARN,
                  "the name server cannot be reached (%s); the names are checked again every "
                  "%ld ms",
                  describeException(e).c_str(), static_cast<long>(interval.count()));
        }
        unreachable = true;
        break;
      }
    }
  }
}

void Manager::terminate() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_terminate = true;
  }
  m_wake.notify_all();
}

void Manager::finishComponent(RTObject_impl* component) {
  Factory* factory = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_factoryOf.find(component);
    if (it == m_factoryOf.end()) return;  // already finished
    factory = &m_factories[it->second];
  }
  const std::string name = component->getInstanceName();
  unbindName(component);
  const long bound = wendrik::platform::wholeSetting("manager.stop_timeout_ms");
  const bool stopped = component->shutDownWithin(std::chrono::milliseconds(bound));
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_factoryOf.erase(component);
    m_components.erase(std::remove(m_components.begin(), m_components.end(), component),
                       m_components.end());
  }
  if (!stopped) {
    // A callback that never returns holds the thread, or a call from outside still runs in
    // the component (waiting on a peer without a bound, corba.call_timeout_ms 0):
    // destroying the component under it would crash, and waiting would keep the program
    // from ending.
    RTC_LOG(m_rtcout, RTL_ERROR,
            "component %s: its execution thread or a call into it did not end within %ld ms "
            "(manager.stop_timeout_ms); the component is left behind as it is",
            name.c_str(), bound);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_leftBehind = true;
    return;
  }
  factory->destroy(component);
  RTC_LOG(m_rtcout, RTL_INFO, "component %s ended", name.c_str());
}

void Manager::shutdownComponents() {
  for (;;) {
    RTObject_impl* last = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_components.empty()) break;
      last = m_components.back();
    }
    finishComponent(last);
  }
}

void Manager::runManager(bool no_block) {
  if (no_block) return;
  const long interval = wendrik::platform::wholeSetting("naming.check_interval_ms");
  std::thread namesWatch;
  if (interval > 0) {
    namesWatch = std::thread([this, interval] { watchNames(std::chrono::milliseconds(interval)); });
  }
  for (;;) {
    RTObject_impl* exiting = nullptr;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_terminate || !m_exitRequests.empty(); });
      if (m_terminate) break;
      exiting = m_exitRequests.front();
      m_exitRequests.pop_front();
    }
    finishComponent(exiting);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_components.empty()) break;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopWatchingNames = true;
  }
  m_wake.notify_all();
  if (namesWatch.joinable()) namesWatch.join();
  shutdownComponents();
  RTC_LOG(m_rtcout, RTL_INFO, "manager stopped");
  bool leftBehind = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    leftBehind = m_leftBehind;
  }
  if (leftBehind) {
    // A component left behind still runs on its own thread (or a call in it does): the
    // ORB's destroy() would wait for that call for good, and the static clean-up of the
    // libraries would pull the ground from under that thread and crash.  The program ends
    // here instead, with the status main() would give, once what it printed is out.
    RTC_LOG(m_rtcout, RTL_WARN, "ending at once: a component was left behind");
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(0);
  }
  try {
    m_context.orb->destroy();
  } catch (const CORBA::Exception&) {
  }
}

bool Manager::loadModule(const std::string& path, const std::string& initFunction,
                         std::string& error) {
  // Checked before the file is loaded: "libc.so.6:abort" loads nothing.
  if (!isRegistrationName(initFunction)) {
    error = "'" + initFunction + "' of '" + path +
            "' is not a registration function: a module's is named <Component>Register "
            "(for example TobriskRegister)";
    return false;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load module '" + path + "': " + (why ? why : "unknown reason");
    return false;
  }
  dlerror();
  void* symbol = dlsym(handle, initFunction.c_str());
  if (!symbol) {
    error = "module '" + path + "' has no registration function '" + initFunction +
            "' (is it a component module?)";
    dlclose(handle);
    return false;
  }
  // Only a function that the module itself defines and declares as its registration
  // function is called; dlsym() also finds what the module merely links.
  void* marker = dlsym(handle, (kRegistrationMarkerPrefix + initFunction).c_str());
  if (!marker || !definedIn(handle, marker) || !definedIn(handle, symbol)) {
    error = "module '" + path + "' does not declare '" + initFunction +
            "' as its registration function (a module built with wendrik_add_component "
            "declares its <Component>Register)";
    dlclose(handle);
    return false;
  }
  auto* init = reinterpret_cast<ModuleInitProc>(symbol);
  init(this);
  std::lock_guard<std::mutex> guard(m_mutex);
  m_modules.push_back(handle);
  return true;
}

}  // namespace RTC
