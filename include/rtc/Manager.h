// The process's one manager: ORB and POA, settings, component factories,
// component creation and naming, and the orderly end of the program.
#pragma once

#include <omniORB4/CORBA.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/CountedServant.h"
#include "rtc/ExecutionMode.h"
#include "rtc/LogStream.h"
#include "rtc/OrbContext.h"
#include "tesk/Properties.h"

namespace RTC {

class RTObject_impl;

class Manager {
 public:
  typedef void (*ModuleInitProc)(Manager* manager);
  typedef RTObject_impl* (*RtcNewFunc)(Manager* manager);
  typedef void (*RtcDeleteFunc)(RTObject_impl* rtc);

  // Reads the command line (see --help) into the process's settings
  // (settings/ProcessSettings.h), starts the ORB and returns the manager.  A second
  // call returns the same manager and reads nothing.  A malformed command line or
  // an unknown setting ends the program with one line on standard error and
  // status 2.
  static Manager* init(int argc, char** argv);
  static Manager& instance();
  static bool isInitialized();

  void setModuleInitProc(ModuleInitProc proc);
  // Calls the module-init procedure, then checks what could not be checked before:
  // the settings of loaded modules and the conf.<set>.<name> keys against the
  // parameters of the components created.  A setting refused there ends the program
  // with one line and status 2.  Components created meanwhile are registered in the
  // name server once the checks have passed.
  bool activateManager();
  // Blocks until the manager stops (SIGINT, SIGTERM, terminate(), or the last
  // component's exit), then ends every component and the ORB.
  void runManager(bool no_block = false);
  void terminate();

  bool registerFactory(tesk::Properties& profile, RtcNewFunc new_func, RtcDeleteFunc delete_func);
  // Creates, initialises and starts a component of type_name; null on failure (logged).
  // A test may have its execution context stepped by hand instead of run by a thread.
  // A conf.<set>.<name> value given to the program that the component's parameter
  // cannot take ends the program with one line and status 2.
  RTObject_impl* createComponent(const char* type_name,
                                 ExecutionMode execution = ExecutionMode::Periodic);
  std::vector<RTObject_impl*> getComponents() const;
  std::vector<std::string> getFactoryTypes() const;

  // Loads a module file and calls its registration function; false with a reason.  Only a
  // function named <Component>Register that the module defines and declares with the
  // marker wendrik_add_component emits is called; anything else is refused.
  bool loadModule(const std::string& path, const std::string& initFunction, std::string& error);

  // Called by a component's exit(): the manager ends it on its own thread.
  void requestComponentExit(RTObject_impl* component);

  CORBA::ORB_ptr getORB();
  PortableServer::POA_ptr getPOA();
  // The ORB, POA and control time-out, as handed to ports and connectors.
  const OrbContext& orbContext() const { return m_context; }
  LogStream& log() { return m_rtcout; }
  // Withdraws a servant and waits until no call is running in it.
  // False when a call still runs in the servant after manager.stop_timeout_ms.
  bool deactivateServant(CountedServant* servant, const PortableServer::ObjectId& id);
  // Bounds control calls made through obj by corba.call_timeout_ms.
  void applyControlTimeout(CORBA::Object_ptr obj) const;

 private:
  Manager();
  ~Manager();
  void initOrb(const std::vector<std::string>& orbArgs, const char* program);
  // Registers component in the name server and logs its creation.
  void publishComponent(RTObject_impl* component);
  // Ends the program for a setting refused after the ORB started: the line on
  // standard error, the components ended without a word, status 2.
  [[noreturn]] void refuseSetting(const std::string& line);
  void startSignalThread();
  void shutdownComponents();
  void finishComponent(RTObject_impl* component);
  void bindName(RTObject_impl* component);
  void unbindName(RTObject_impl* component);
  // Registers again every component whose name is gone from the name server, checking
  // every `interval` until runManager ends; runs on a thread of its own.
  void watchNames(std::chrono::milliseconds interval);

  struct Factory {
    tesk::Properties profile;
    RtcNewFunc create;
    RtcDeleteFunc destroy;
    int created = 0;
  };

  std::string m_program;  // the program's name, the start of its one-line errors
  // Keys no piece had registered when the command line was read (see ParsedCommandLine).
  std::vector<std::string> m_uncheckedKeys;
  LogStream m_rtcout;
  OrbContext m_context;
  ModuleInitProc m_initProc = nullptr;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::map<std::string, Factory> m_factories;
  std::vector<RTObject_impl*> m_components;
  std::map<RTObject_impl*, std::string> m_factoryOf;
  std::deque<RTObject_impl*> m_exitRequests;
  bool m_terminate = false;
  bool m_leftBehind = false;  // a component was left behind at its end (finishComponent)
  bool m_stopWatchingNames = false;
  std::mutex m_namingMutex;  // one change of the name server's entries at a time
  bool m_activating = false;                  // inside activateManager()
  std::vector<RTObject_impl*> m_unpublished;  // created while activating
  std::thread m_signalThread;
  std::vector<void*> m_modules;
};

}  // namespace RTC
