// The periodic execution context: one thread per component that runs every
// lifecycle callback of it, one at a time, at a fixed rate.  Requests from
// outside (activate, deactivate, reset, rate, configuration) are queued and
// carried out on that thread between two callbacks.
//
// A test can drive it by hand: without start(), each tick() carries out the
// queued requests and runs one period.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "RTC.hh"
#include "rtc/CountedServant.h"

namespace RTC {

class RTObject_impl;

class PeriodicExecutionContext : public virtual POA_RTC::ExecutionContext,
                                 public virtual CountedServant {
 public:
  // A rate outside rtc/ExecutionRate.h's range gives 1000 Hz.
  PeriodicExecutionContext(RTObject_impl& owner, double rate);
  ~PeriodicExecutionContext() override;

  // C++ side.
  void startThread();
  void stopThread();          // deactivates first when active; runs onShutdown
  // As stopThread, but waits at most `bound` for the thread to end.  False when it did not
  // (a callback that never returns): the thread is then left running on its own, and this
  // context and its component must never be destroyed.
  bool stopThreadWithin(std::chrono::milliseconds bound);
  bool threadRunning() const;
  void tick();                // one period by hand (only while the thread is not running)
  LifeCycleState state() const;
  double rate() const;
  ReturnCode_t activate();    // queued, carried out on the execution thread, waited for
  ReturnCode_t deactivate();
  ReturnCode_t reset();
  // BAD_PARAMETER, with one log line, for a rate outside rtc/ExecutionRate.h's range.
  ReturnCode_t changeRate(double rate);
  // Runs fn on the execution thread between callbacks and waits for it.
  void runOnThread(const std::function<void()>& fn);
  // Handle passed to the callbacks.
  static constexpr CORBA::Long kHandle = 0;

  // RTC::ExecutionContext
  CORBA::Boolean is_running() override;
  ReturnCode_t start() override;
  ReturnCode_t stop() override;
  CORBA::Double get_rate() override;
  ReturnCode_t set_rate(CORBA::Double rate) override;
  ReturnCode_t activate_component(LightweightRTObject_ptr comp) override;
  ReturnCode_t deactivate_component(LightweightRTObject_ptr comp) override;
  ReturnCode_t reset_component(LightweightRTObject_ptr comp) override;
  LifeCycleState get_component_state(LightweightRTObject_ptr comp) override;
  ExecutionKind get_kind() override;

 private:
  using Command = std::function<void()>;
  ReturnCode_t submit(const std::function<ReturnCode_t()>& work);
  void run();
  void runQueued();
  void runPeriod();
  bool isOwner(LightweightRTObject_ptr comp);
  ReturnCode_t doActivate();
  ReturnCode_t doDeactivate();
  ReturnCode_t doReset();
  void enterError();
  // Calls one lifecycle callback; an exception counts as RTC_ERROR and is logged.
  ReturnCode_t call(const char* what, const std::function<ReturnCode_t()>& callback);

  RTObject_impl& m_owner;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Command> m_queue;
  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{};
  bool m_running = false;
  bool m_stopRequested = false;
  bool m_threadEnded = false;  // run() has returned
  bool m_stoppedFromOutside = false;  // by RTC::ExecutionContext::stop(); started again by
                                      // start() or by an activation
  std::condition_variable m_ended;
  bool m_started = false;  // RTC::ExecutionContext::start() state
  double m_rate;
  // Written on the execution thread only, read from any (the ORB's, for
  // `wendrik state` and `list`): atomic, so a reader never races a transition.
  std::atomic<LifeCycleState> m_state{INACTIVE_STATE};
};

}  // namespace RTC
