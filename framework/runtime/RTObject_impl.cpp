/*
 * Holds what every component shares: its ports, properties and configuration sets, the periodic
 * execution context it owns, and its CORBA servants. startUp runs initializeComponent (POA
 * activation, port activation, context creation, onInitialize) and then startExecution, which
 * applies pending configuration and starts the context's thread. shutDown or shutDownWithin stops
 * that thread before withdraw disconnects the ports and deactivates the servants. m_mutex guards
 * the port list, the properties and the object reference, and each method here releases it before
 * calling one that locks it again. Remote ComponentAction calls are refused, since only the
 * context runs the callbacks.
 */
#include "rtc/RTObject_impl.h"

#include "rtc/ConnectorSettings.h"
#include "rtc/CorbaUtil.h"
#include "rtc/ExecutionRate.h"
#include "rtc/InPortBase.h"
#include "rtc/Manager.h"
#include "rtc/OutPortBase.h"
#include "runtime/PeriodicExecutionContext.h"
#include "runtime/SdoConfiguration.h"
#include "settings/Numbers.h"

namespace RTC {

RTObject_impl::RTObject_impl(Manager* manager)
    : m_pManager(manager), m_rtcout("component"), m_sdoConfig(new SdoConfiguration(*this)) {}

// Stops the context and withdraws only if startUp ran and no shutdown happened yet; otherwise it
// just marks the component shut down.
RTObject_impl::~RTObject_impl() { shutDown(); }

// Each default callback does nothing and reports RTC_OK.
ReturnCode_t RTObject_impl::onInitialize() { return RTC_OK; }
ReturnCode_t RTObject_impl::onFinalize() { return RTC_OK; }
ReturnCode_t RTObject_impl::onStartup(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onShutdown(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onActivated(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onDeactivated(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onExecute(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onAborting(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onError(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onReset(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onStateUpdate(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onRateChanged(UniqueId) { return RTC_OK; }

// A second port with the same name is logged and refused with false. The check and the insertion
// share one lock, so two threads registering the same name cannot both succeed.
bool RTObject_impl::registerPort(const char* name, PortBase& port) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto* p : m_ports) {
      if (p->getName() == name) {
        RTC_LOG(m_rtcout, RTL_ERROR, "a port named %s is already registered", name);
        return false;
      }
    }
    m_ports.push_back(&port);
  }
  // attach and introduce run after the guard is released because introduce locks the non-recursive
  // m_mutex again through getObjRef and getInstanceName. Without a manager the port is not
  // attached.
  if (m_pManager) port.attach(m_pManager->orbContext());
  introduce(port);
  return true;
}

// Before initializeComponent narrows the reference, the port gets whatever m_objref holds then;
// initializeComponent introduces every port again afterwards.
void RTObject_impl::introduce(PortBase& port) const {
  Wendrik::DataFlowComponent_var self = getObjRef();
  port.setOwner(getInstanceName(), self.in());
}

bool RTObject_impl::registerOutPort(const char* name, OutPortBase& port) {
  return registerPort(name, port);
}

bool RTObject_impl::registerInPort(const char* name, InPortBase& port) {
  return registerPort(name, port);
}

// Returns a copy, so callers can iterate and call into ports without holding m_mutex.
std::vector<PortBase*> RTObject_impl::ports() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_ports;
}

void RTObject_impl::setProperties(const tesk::Properties& props) {
  m_properties.merge(props);
  m_configsets.addSets(m_properties);
  m_configsets.activateSet("default");
}

std::string RTObject_impl::getInstanceName() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Falls back to type_name: with only type_name set to Camera, the name is Camera.
  return m_properties.getProperty("instance_name", m_properties.getProperty("type_name"));
}

void RTObject_impl::setInstanceName(const std::string& name) {
  std::vector<PortBase*> ports;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_properties.setProperty("instance_name", name);
    // The list is copied under the lock and introduced outside it, so every registered port learns
    // the new name without re-locking m_mutex.
    ports = m_ports;
  }
  m_rtcout.setOwner(name);
  for (auto* p : ports) introduce(*p);
}

std::string RTObject_impl::getTypeName() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_properties.getProperty("type_name");
}

Wendrik::DataFlowComponent_ptr RTObject_impl::getObjRef() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Returns a new duplicated reference that the caller must release; introduce does so through a
  // _var.
  return Wendrik::DataFlowComponent::_duplicate(m_objref.in());
}

// Does nothing unless a set changed. update returns the names of refused values, and each is
// logged with the value the active set holds for it.
void RTObject_impl::applyPendingConfiguration() {
  if (!m_configsets.isChanged()) return;
  for (const auto& name : m_configsets.update()) {
    RTC_LOG(m_rtcout, RTL_WARN,
            "configuration value '%s' of '%s' is not valid; the parameter keeps its default",
            m_configsets.getSet(m_configsets.activeSetId()).getProperty(name).c_str(),
            name.c_str());
  }
}

ReturnCode_t RTObject_impl::startUp(ExecutionMode execution) {
  // Once m_started is set, whatever initialization returned, a later startUp reports RTC_OK and
  // runs nothing again.
  if (m_started) return RTC_OK;
  const ReturnCode_t result = initializeComponent();
  return result == RTC_OK ? startExecution(execution) : result;
}

double RTObject_impl::profileRate() {
  // A missing property reads as 1000.0. Text that is not a decimal from kMinExecutionRate to
  // kMaxExecutionRate is logged and also gives 1000 Hz, so the context always gets a usable rate.
  const std::string text = m_properties.getProperty("exec_cxt.periodic.rate", "1000.0");
  if (auto rate =
          wendrik::platform::readDecimalNumber(text, kMinExecutionRate, kMaxExecutionRate)) {
    return *rate;
  }
  RTC_LOG(m_rtcout, RTL_WARN, "exec_cxt.periodic.rate '%s' is not %s; running at 1000 Hz",
          text.c_str(), executionRateRange().c_str());
  return 1000.0;
}

ReturnCode_t RTObject_impl::initializeComponent() {
  // Ports are introduced only after the reference is narrowed, so each one, including those
  // registered earlier, receives the component's real reference.
  if (m_started) return RTC_OK;
  PortableServer::POA_var poa = m_pManager->getPOA();
  m_objectId = poa->activate_object(this);
  {
    CORBA::Object_var obj = poa->id_to_reference(m_objectId.in());
    std::lock_guard<std::mutex> guard(m_mutex);
    // Narrowed under the lock because getObjRef reads m_objref from other threads.
    m_objref = Wendrik::DataFlowComponent::_narrow(obj.in());
  }
  for (auto* p : ports()) {
    introduce(*p);
    p->activatePort();
  }
  m_ec.reset(new PeriodicExecutionContext(*this, profileRate()));
  ReturnCode_t result = RTC_ERROR;
  // An exception from onInitialize is logged and leaves result at RTC_ERROR; any result other than
  // RTC_OK is reported as RTC_ERROR.
  try {
    result = onInitialize();
  } catch (const std::exception& e) {
    RTC_LOG(m_rtcout, RTL_ERROR, "onInitialize threw %s", e.what());
  } catch (...) {
    RTC_LOG(m_rtcout, RTL_ERROR, "onInitialize threw an unknown exception");
  }
  // Set even when onInitialize failed, so a later shutDown still stops the context and withdraws
  // the ports and servants activated above.
  m_started = true;
  return result == RTC_OK ? RTC_OK : RTC_ERROR;
}

ReturnCode_t RTObject_impl::startExecution(ExecutionMode execution) {
  // PRECONDITION_NOT_MET before initialization or after shutdown. Configuration is applied before
  // the thread starts, so the first callbacks see it; a mode other than Periodic starts no thread.
  if (!m_started || m_shutDown) return PRECONDITION_NOT_MET;
  applyPendingConfiguration();
  if (execution == ExecutionMode::Periodic) m_ec->startThread();
  return RTC_OK;
}

void RTObject_impl::shutDown() {
  // m_shutDown is set on every path, so only the first call after a start does any work and the
  // destructor's call afterwards returns at once.
  if (m_shutDown || !m_started) {
    m_shutDown = true;
    return;
  }
  m_shutDown = true;
  // The thread stops first, so no callback runs while withdraw tears down ports and servants.
  if (m_ec) m_ec->stopThread();
  withdraw();
}

bool RTObject_impl::shutDownWithin(std::chrono::milliseconds bound) {
  if (m_shutDown || !m_started) {
    m_shutDown = true;
    return true;
  }
  m_shutDown = true;
  // When the thread outlives the bound, withdraw is skipped and false returned; m_shutDown is
  // already set, so the destructor will not withdraw either.
  if (m_ec && !m_ec->stopThreadWithin(bound)) return false;
  return withdraw();
}

bool RTObject_impl::withdraw() {
  // An exception from onFinalize is logged and teardown goes on.
  try {
    onFinalize();
  } catch (...) {
    RTC_LOG(m_rtcout, RTL_ERROR, "onFinalize threw an exception");
  }
  bool released = true;
  for (auto* p : ports()) {
    p->disconnect_all();
    // deactivatePort comes first so it runs for every port even once released is false; with
    // released first, && would skip the rest.
    released = p->deactivatePort() && released;
  }
  PortableServer::POA_var poa = m_pManager->getPOA();
  if (m_ec) {
    try {
      // servant_to_id throws for a servant that is not active; that servant is then skipped
      // without changing released.
      PortableServer::ObjectId_var id = poa->servant_to_id(m_ec.get());
      released = m_pManager->deactivateServant(m_ec.get(), id.in()) && released;
    } catch (const CORBA::Exception&) {
    }
  }
  try {
    PortableServer::ObjectId_var id = poa->servant_to_id(m_sdoConfig.get());
    released = m_pManager->deactivateServant(m_sdoConfig.get(), id.in()) && released;
  } catch (const CORBA::Exception&) {
  }
  // _retn takes the id out of m_objectId and leaves it empty, so a second withdraw does not
  // deactivate the component again.
  if (m_objectId.operator->()) {
    PortableServer::ObjectId_var id = m_objectId._retn();
    released = m_pManager->deactivateServant(this, id.in()) && released;
  }
  return released;
}

// --- ComponentAction: our execution context calls the C++ callbacks directly; a
// remote caller may not run them outside that thread.
ReturnCode_t RTObject_impl::on_initialize() { return PRECONDITION_NOT_MET; }
ReturnCode_t RTObject_impl::on_finalize() { return PRECONDITION_NOT_MET; }
ReturnCode_t RTObject_impl::on_startup(ExecutionContextHandle_t) { return PRECONDITION_NOT_MET; }
ReturnCode_t RTObject_impl::on_shutdown(ExecutionContextHandle_t) { return PRECONDITION_NOT_MET; }
ReturnCode_t RTObject_impl::on_activated(ExecutionContextHandle_t) { return PRECONDITION_NOT_MET; }
ReturnCode_t RTObject_impl::on_deactivated(ExecutionContextHandle_t) {
  return PRECONDITION_NOT_MET;
}
ReturnCode_t RTObject_impl::on_aborting(ExecutionContextHandle_t) { return PRECONDITION_NOT_MET; }
ReturnCode_t RTObject_impl::on_error(ExecutionContextHandle_t) { return PRECONDITION_NOT_MET; }
ReturnCode_t RTObject_impl::on_reset(ExecutionContextHandle_t) { return PRECONDITION_NOT_MET; }
ReturnCode_t RTObject_impl::on_execute(ExecutionContextHandle_t) { return PRECONDITION_NOT_MET; }
ReturnCode_t RTObject_impl::on_state_update(ExecutionContextHandle_t) {
  return PRECONDITION_NOT_MET;
}
ReturnCode_t RTObject_impl::on_rate_changed(ExecutionContextHandle_t) {
  return PRECONDITION_NOT_MET;
}

// --- LightweightRTObject
ReturnCode_t RTObject_impl::initialize() { return m_started ? PRECONDITION_NOT_MET : startUp(); }
ReturnCode_t RTObject_impl::finalize() { return PRECONDITION_NOT_MET; }

// The context argument is ignored: alive means started and not yet shut down.
CORBA::Boolean RTObject_impl::is_alive(ExecutionContext_ptr) { return m_started && !m_shutDown; }

ReturnCode_t RTObject_impl::exit() {
  RTC_LOG(m_rtcout, RTL_INFO, "exit requested");
  // Only hands the request to the manager and reports RTC_OK without waiting for it.
  m_pManager->requestComponentExit(this);
  return RTC_OK;
}

ExecutionContext_ptr RTObject_impl::get_context(ExecutionContextHandle_t exec_handle) {
  // Only kHandle names a context, and only once initializeComponent has created it; any other
  // handle gives nil.
  if (exec_handle != PeriodicExecutionContext::kHandle || !m_ec) return ExecutionContext::_nil();
  PortableServer::POA_var poa = m_pManager->getPOA();
  CORBA::Object_var obj;
  try {
    PortableServer::ObjectId_var id = poa->servant_to_id(m_ec.get());
    obj = poa->id_to_reference(id.in());
  } catch (const PortableServer::POA::ServantNotActive&) {
    obj = poa->servant_to_reference(m_ec.get());
  }
  return ExecutionContext::_narrow(obj.in());
}

ExecutionContextList* RTObject_impl::get_owned_contexts() {
  // The caller owns the list: empty without a context, otherwise the one reference, moved in by
  // _retn.
  auto* list = new ExecutionContextList;
  ExecutionContext_var ec = get_context(PeriodicExecutionContext::kHandle);
  if (!CORBA::is_nil(ec)) {
    list->length(1);
    (*list)[0] = ec._retn();
  }
  return list;
}

ExecutionContextList* RTObject_impl::get_participating_contexts() {
  // Always empty: the component takes part in no context but its own.
  return new ExecutionContextList;
}

ExecutionContextHandle_t RTObject_impl::get_context_handle(ExecutionContext_ptr cxt) {
  ExecutionContext_var own = get_context(PeriodicExecutionContext::kHandle);
  // Gives -1 for a nil argument, a component without a context, or a context not equivalent to its
  // own.
  if (!CORBA::is_nil(cxt) && !CORBA::is_nil(own) && cxt->_is_equivalent(own.in())) {
    return PeriodicExecutionContext::kHandle;
  }
  return -1;
}

// --- RTObject
ComponentProfile* RTObject_impl::get_component_profile() {
  auto* profile = new ComponentProfile;
  tesk::Properties props;
  {
    // The properties are copied under the lock and read outside it, since ports() locks m_mutex
    // again; every property is also copied into profile->properties.
    std::lock_guard<std::mutex> guard(m_mutex);
    props = m_properties;
  }
  profile->instance_name = props.getProperty("instance_name").c_str();
  profile->type_name = props.getProperty("type_name").c_str();
  profile->description = props.getProperty("description").c_str();
  profile->version = props.getProperty("version").c_str();
  profile->vendor = props.getProperty("vendor").c_str();
  profile->category = props.getProperty("category").c_str();
  const auto portList = ports();
  profile->port_profiles.length(static_cast<CORBA::ULong>(portList.size()));
  for (CORBA::ULong i = 0; i < portList.size(); ++i) {
    PortProfile_var pp = portList[i]->get_port_profile();
    profile->port_profiles[i] = pp.in();
  }
  for (const auto& key : props.propertyNames()) {
    setProperty(profile->properties, key.c_str(), props.getProperty(key));
  }
  return profile;
}

PortServiceList* RTObject_impl::get_ports() {
  const auto portList = ports();
  auto* list = new PortServiceList;
  list->length(static_cast<CORBA::ULong>(portList.size()));
  for (CORBA::ULong i = 0; i < portList.size(); ++i) (*list)[i] = portList[i]->getPortRef();
  return list;
}

// --- SDO
char* RTObject_impl::get_sdo_id() { return CORBA::string_dup(getInstanceName().c_str()); }
char* RTObject_impl::get_sdo_type() { return CORBA::string_dup(getTypeName().c_str()); }

SDOPackage::Configuration_ptr RTObject_impl::get_configuration() {
  // Same fallback as get_context, for the configuration servant.
  PortableServer::POA_var poa = m_pManager->getPOA();
  CORBA::Object_var obj;
  try {
    PortableServer::ObjectId_var id = poa->servant_to_id(m_sdoConfig.get());
    obj = poa->id_to_reference(id.in());
  } catch (const PortableServer::POA::ServantNotActive&) {
    obj = poa->servant_to_reference(m_sdoConfig.get());
  }
  return SDOPackage::Configuration::_narrow(obj.in());
}

}  // namespace RTC
