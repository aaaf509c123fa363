// The component base: the CORBA servant of a component, its lifecycle
// callbacks, ports, configuration and log stream.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Wendrik.hh"
#include "rtc/ConfigAdmin.h"
#include "rtc/CountedServant.h"
#include "rtc/ExecutionMode.h"
#include "rtc/LogStream.h"
#include "tesk/Properties.h"

namespace RTC {

class Manager;
class PortBase;
class OutPortBase;
class InPortBase;
class PeriodicExecutionContext;
class SdoConfiguration;

typedef CORBA::Long UniqueId;

class RTObject_impl : public virtual POA_Wendrik::DataFlowComponent,
                      public virtual CountedServant {
 public:
  explicit RTObject_impl(Manager* manager);
  virtual ~RTObject_impl();
  RTObject_impl(const RTObject_impl&) = delete;
  RTObject_impl& operator=(const RTObject_impl&) = delete;

  // Lifecycle callbacks; the defaults do nothing and succeed.
  virtual ReturnCode_t onInitialize();
  virtual ReturnCode_t onFinalize();
  virtual ReturnCode_t onStartup(UniqueId exec_handle);
  virtual ReturnCode_t onShutdown(UniqueId exec_handle);
  virtual ReturnCode_t onActivated(UniqueId exec_handle);
  virtual ReturnCode_t onDeactivated(UniqueId exec_handle);
  virtual ReturnCode_t onExecute(UniqueId exec_handle);
  virtual ReturnCode_t onAborting(UniqueId exec_handle);
  virtual ReturnCode_t onError(UniqueId exec_handle);
  virtual ReturnCode_t onReset(UniqueId exec_handle);
  virtual ReturnCode_t onStateUpdate(UniqueId exec_handle);
  virtual ReturnCode_t onRateChanged(UniqueId exec_handle);

  // Binds a member variable to configuration parameter param_name; the default
  // text is converted into it at once.  Always true.
  template <typename VarType>
  bool bindParameter(const char* param_name, VarType& var, const char* def_val,
                     bool (*trans)(VarType&, const char*) = textToValue<VarType>) {
    RTC_LOG(m_rtcout, RTL_TRACE, "bindParameter(%s (default: %s))", param_name, def_val);
    m_configsets.addParameter(param_name, var, def_val, trans);
    return true;
  }

  bool registerOutPort(const char* name, OutPortBase& port);
  bool registerInPort(const char* name, InPortBase& port);

  // --- used by the manager -------------------------------------------------
  void setProperties(const tesk::Properties& props);
  const tesk::Properties& getProperties() const { return m_properties; }
  std::string getInstanceName() const;
  void setInstanceName(const std::string& name);
  std::string getTypeName() const;
  // Activates the servants, runs onInitialize, applies the default configuration
  // set and starts the execution context's thread (Periodic) or leaves it to be
  // stepped by hand (Stepped).  RTC_ERROR leaves nothing running.
  // In two steps for a caller that checks the configuration in between, once the
  // parameters are bound: initializeComponent() up to onInitialize, then
  // startExecution().
  ReturnCode_t startUp(ExecutionMode execution = ExecutionMode::Periodic);
  ReturnCode_t initializeComponent();
  ReturnCode_t startExecution(ExecutionMode execution = ExecutionMode::Periodic);
  // Stops execution (deactivating first), runs onFinalize, ends every connection
  // and withdraws every servant.  Safe to call more than once.
  void shutDown();
  // As shutDown, but waits at most `bound` for the execution thread to stop.  False when it
  // did not stop (nothing else is done then, the thread runs on), or when a call from
  // outside still runs in the component or one of its ports after the ORB context's
  // release bound: the component must then never be destroyed.
  bool shutDownWithin(std::chrono::milliseconds bound);
  Wendrik::DataFlowComponent_ptr getObjRef() const;
  PeriodicExecutionContext& executionContext() { return *m_ec; }
  ConfigAdmin& configAdmin() { return m_configsets; }
  LogStream& log() { return m_rtcout; }
  std::vector<PortBase*> ports() const;
  // Applies configuration changes made from outside; called on the execution thread.
  void applyPendingConfiguration();

  // --- CORBA: RTC::ComponentAction (driven by our own execution context only) ---
  ReturnCode_t on_initialize() override;
  ReturnCode_t on_finalize() override;
  ReturnCode_t on_startup(ExecutionContextHandle_t) override;
  ReturnCode_t on_shutdown(ExecutionContextHandle_t) override;
  ReturnCode_t on_activated(ExecutionContextHandle_t) override;
  ReturnCode_t on_deactivated(ExecutionContextHandle_t) override;
  ReturnCode_t on_aborting(ExecutionContextHandle_t) override;
  ReturnCode_t on_error(ExecutionContextHandle_t) override;
  ReturnCode_t on_reset(ExecutionContextHandle_t) override;
  ReturnCode_t on_execute(ExecutionContextHandle_t) override;
  ReturnCode_t on_state_update(ExecutionContextHandle_t) override;
  ReturnCode_t on_rate_changed(ExecutionContextHandle_t) override;
  // --- CORBA: RTC::LightweightRTObject ---
  ReturnCode_t initialize() override;
  ReturnCode_t finalize() override;
  CORBA::Boolean is_alive(ExecutionContext_ptr exec_context) override;
  ReturnCode_t exit() override;
  ExecutionContext_ptr get_context(ExecutionContextHandle_t exec_handle) override;
  ExecutionContextList* get_owned_contexts() override;
  ExecutionContextList* get_participating_contexts() override;
  ExecutionContextHandle_t get_context_handle(ExecutionContext_ptr cxt) override;
  // --- CORBA: RTC::RTObject ---
  ComponentProfile* get_component_profile() override;
  PortServiceList* get_ports() override;
  // --- CORBA: SDOPackage::SDO ---
  char* get_sdo_id() override;
  char* get_sdo_type() override;
  SDOPackage::Configuration_ptr get_configuration() override;

 protected:
  Manager* m_pManager;
  tesk::Properties m_properties;
  LogStream m_rtcout;
  ConfigAdmin m_configsets;

 private:
  // The part of shutDown after the execution thread has stopped; false when a call
  // still runs in one of the servants.
  bool withdraw();
  bool registerPort(const char* name, PortBase& port);
  // Tells a port its owner's current name and reference.
  void introduce(PortBase& port) const;
  // The profile's execution rate, or 1000 Hz (with a warning) when it is out of range.
  double profileRate();

  mutable std::mutex m_mutex;
  std::vector<PortBase*> m_ports;
  std::unique_ptr<PeriodicExecutionContext> m_ec;
  std::unique_ptr<SdoConfiguration> m_sdoConfig;
  PortableServer::ObjectId_var m_objectId;
  Wendrik::DataFlowComponent_var m_objref;
  // Set by the manager's thread, read by the ORB's (is_alive, initialize).
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_shutDown{false};
};

}  // namespace RTC
