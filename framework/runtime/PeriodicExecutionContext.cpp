/*
 * Runs one component's life cycle on its own thread at a set rate, or one period at a time through
 * tick when no thread runs. Activation, deactivation, reset, rate changes and other work go
 * through submit, which queues them under m_mutex for the execution thread to run between periods,
 * so they run in sequence with the periodic callbacks. The thread's loop drains the queue, checks
 * for a stop request, runs one period, then sleeps until the next period or until work or a stop
 * arrives. Each callback into the owner goes through call. The CORBA-facing methods first check
 * that the component given is the owner, then take these same paths.
 */
#include "runtime/PeriodicExecutionContext.h"

#include <exception>
#include <future>

#include "rtc/CorbaUtil.h"
#include "rtc/ExecutionRate.h"
#include "rtc/RTObject_impl.h"

namespace RTC {

// A rate outside the accepted range falls back to 1000 Hz instead of failing construction.
PeriodicExecutionContext::PeriodicExecutionContext(RTObject_impl& owner, double rate)
    : m_owner(owner), m_rate(isExecutionRate(rate) ? rate : 1000.0) {}

// Stopping here joins the thread, so the onShutdown callback in run finishes before the members
// are destroyed.
PeriodicExecutionContext::~PeriodicExecutionContext() { stopThread(); }

// Non-OK results are only logged at debug level. An exception of any kind is logged as an error
// and reported as RTC_ERROR, so one throwing callback does not end the execution thread.
ReturnCode_t PeriodicExecutionContext::call(const char* what,
                                            const std::function<ReturnCode_t()>& callback) {
  try {
    const ReturnCode_t result = callback();
    if (result != RTC_OK) {
      RTC_LOG(m_owner.log(), RTL_DEBUG, "%s returned %d", what, static_cast<int>(result));
    }
    return result;
  } catch (const std::exception& e) {
    RTC_LOG(m_owner.log(), RTL_ERROR, "%s threw %s; handled as RTC_ERROR", what, e.what());
  } catch (const CORBA::Exception& e) {
    RTC_LOG(m_owner.log(), RTL_ERROR, "%s threw CORBA exception %s; handled as RTC_ERROR", what,
            describeException(e).c_str());
  } catch (...) {
    RTC_LOG(m_owner.log(), RTL_ERROR, "%s threw an unknown exception; handled as RTC_ERROR",
            what);
  }
  return RTC_ERROR;
}

void PeriodicExecutionContext::startThread() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_running) return;
  // Every flag is reset so that a context that was stopped starts fresh; clearing
  // m_stoppedFromOutside keeps activate_component from starting it a second time.
  m_running = true;
  m_stopRequested = false;
  m_threadEnded = false;
  m_stoppedFromOutside = false;
  m_started = true;
  // After run returns, the thread sets m_threadEnded under the lock, which is what
  // stopThreadWithin waits for.
  m_thread = std::thread([this] {
    run();
    std::lock_guard<std::mutex> ended(m_mutex);
    m_threadEnded = true;
    m_ended.notify_all();
  });
}

bool PeriodicExecutionContext::threadRunning() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_running;
}

void PeriodicExecutionContext::stopThread() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_running) return;
    m_stopRequested = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> guard(m_mutex);
  // m_running stays true until after the join, so a concurrent startThread returns early instead
  // of assigning over a joinable thread.
  m_running = false;
  m_started = false;
}

bool PeriodicExecutionContext::stopThreadWithin(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_running) return true;
  m_stopRequested = true;
  m_wake.notify_all();
  // wait_for releases the lock while it waits. On time-out the thread is detached and m_running
  // stays true, so later calls still treat the context as running, and false is returned.
  if (!m_ended.wait_for(lock, bound, [this] { return m_threadEnded; })) {
    m_thread.detach();
    return false;
  }
  // The thread has already marked itself ended, so the join only waits for it to return. The lock
  // is released first because its ending step may still hold m_mutex.
  lock.unlock();
  if (m_thread.joinable()) m_thread.join();
  lock.lock();
  m_running = false;
  m_started = false;
  return true;
}

void PeriodicExecutionContext::run() {
  // Recorded so that submit can recognise a request coming from inside a callback.
  m_threadId = std::this_thread::get_id();
  call("onStartup", [this] { return m_owner.onStartup(kHandle); });
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  for (;;) {
    // Queued commands run before the stop check, so work submitted before the stop request is
    // still carried out.
    runQueued();
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_stopRequested) break;
    }
    runPeriod();
    // The period is recomputed on every pass, so a rate change applies from the next wait; at 100
    // Hz it is 10 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / rate()));
    next += period;
    const auto now = Clock::now();
    // After a long callback, skip the missed periods instead of running them in a burst.
    if (next < now - period) next = now;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait ends early when work is queued or a stop is requested, so an activation does not
    // wait out a whole period.
    m_wake.wait_until(lock, next, [this] { return m_stopRequested || !m_queue.empty(); });
  }
  // Orderly end: leave the active state, then shut down.
  if (m_state == ACTIVE_STATE) doDeactivate();
  call("onShutdown", [this] { return m_owner.onShutdown(kHandle); });
  // Runs any command queued after the loop's last drain, so its submitter's future still receives
  // a value.
  runQueued();
}

void PeriodicExecutionContext::runQueued() {
  for (;;) {
    Command command;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_queue.empty()) return;
      command = std::move(m_queue.front());
      m_queue.pop_front();
    }
    command();
  }
}

void PeriodicExecutionContext::runPeriod() {
  // Pending configuration is applied at the start of every period, in any state, before any
  // callback runs.
  m_owner.applyPendingConfiguration();
  switch (m_state) {
    case ACTIVE_STATE:
      // A failing onExecute moves the component to Error and skips onStateUpdate for that period.
      if (call("onExecute", [this] { return m_owner.onExecute(kHandle); }) != RTC_OK) {
        enterError();
      } else {
        call("onStateUpdate", [this] { return m_owner.onStateUpdate(kHandle); });
      }
      break;
    case ERROR_STATE:
      call("onError", [this] { return m_owner.onError(kHandle); });
      break;
    default:
      break;
  }
}

void PeriodicExecutionContext::tick() {
  // Manual stepping only happens when no thread runs; each call runs the queued work, then one
  // period.
  if (threadRunning()) return;
  m_threadId = std::this_thread::get_id();
  runQueued();
  runPeriod();
}

void PeriodicExecutionContext::enterError() {
  RTC_LOG(m_owner.log(), RTL_WARN, "entering the Error state; reset the component to recover");
  call("onAborting", [this] { return m_owner.onAborting(kHandle); });
  // The Error state is entered whatever onAborting returns.
  m_state = ERROR_STATE;
}

ReturnCode_t PeriodicExecutionContext::doActivate() {
  if (m_state != INACTIVE_STATE) return PRECONDITION_NOT_MET;
  // Applied before onActivated so that the callback sees the current values.
  m_owner.applyPendingConfiguration();
  if (call("onActivated", [this] { return m_owner.onActivated(kHandle); }) != RTC_OK) {
    RTC_LOG(m_owner.log(), RTL_WARN, "activation failed");
    enterError();
    return RTC_ERROR;
  }
  m_state = ACTIVE_STATE;
  RTC_LOG(m_owner.log(), RTL_INFO, "activated");
  return RTC_OK;
}

ReturnCode_t PeriodicExecutionContext::doDeactivate() {
  if (m_state != ACTIVE_STATE) return PRECONDITION_NOT_MET;
  if (call("onDeactivated", [this] { return m_owner.onDeactivated(kHandle); }) != RTC_OK) {
    RTC_LOG(m_owner.log(), RTL_WARN, "deactivation reported an error");
    enterError();
    return RTC_ERROR;
  }
  m_state = INACTIVE_STATE;
  RTC_LOG(m_owner.log(), RTL_INFO, "deactivated");
  return RTC_OK;
}

ReturnCode_t PeriodicExecutionContext::doReset() {
  if (m_state != ERROR_STATE) return PRECONDITION_NOT_MET;
  if (call("onReset", [this] { return m_owner.onReset(kHandle); }) != RTC_OK) {
    RTC_LOG(m_owner.log(), RTL_WARN, "reset failed; the component stays in the Error state");
    return RTC_ERROR;
  }
  m_state = INACTIVE_STATE;
  RTC_LOG(m_owner.log(), RTL_INFO, "reset to Inactive");
  return RTC_OK;
}

ReturnCode_t PeriodicExecutionContext::submit(const std::function<ReturnCode_t()>& work) {
  // Work asked for on the execution thread itself (from a callback) runs at once.
  if (std::this_thread::get_id() == m_threadId && threadRunning()) return work();
  // The promise is shared because a std::function must be copyable and a std::promise is
  // move-only.
  auto promise = std::make_shared<std::promise<ReturnCode_t>>();
  auto result = promise->get_future();
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Refused once a stop is requested, since the thread may already have left its loop.
    if (m_stopRequested) return PRECONDITION_NOT_MET;
    m_queue.push_back([promise, work] { promise->set_value(work()); });
  }
  m_wake.notify_all();
  if (!threadRunning()) {
    // Stepped by hand: carry the request out now, on the caller's thread.
    runQueued();
  }
  // Blocks until the command has run and returns its result.
  return result.get();
}

void PeriodicExecutionContext::runOnThread(const std::function<void()>& fn) {
  submit([fn] {
    fn();
    return RTC_OK;
  });
}

LifeCycleState PeriodicExecutionContext::state() const { return m_state.load(); }

double PeriodicExecutionContext::rate() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_rate;
}

ReturnCode_t PeriodicExecutionContext::activate() { return submit([this] { return doActivate(); }); }
ReturnCode_t PeriodicExecutionContext::deactivate() {
  return submit([this] { return doDeactivate(); });
}
ReturnCode_t PeriodicExecutionContext::reset() { return submit([this] { return doReset(); }); }

ReturnCode_t PeriodicExecutionContext::changeRate(double newRate) {
  if (!isExecutionRate(newRate)) {
    RTC_LOG(m_owner.log(), RTL_WARN, "execution rate %g Hz refused: expected %s", newRate,
            executionRateRange().c_str());
    return BAD_PARAMETER;
  }
  return submit([this, newRate] {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_rate = newRate;
    }
    RTC_LOG(m_owner.log(), RTL_INFO, "execution rate set to %g Hz", newRate);
    call("onRateChanged", [this] { return m_owner.onRateChanged(kHandle); });
    return RTC_OK;
  });
}

bool PeriodicExecutionContext::isOwner(LightweightRTObject_ptr comp) {
  if (CORBA::is_nil(comp)) return false;
  try {
    Wendrik::DataFlowComponent_var self = m_owner.getObjRef();
    // Compares object references; any CORBA failure counts as not the owner.
    return comp->_is_equivalent(self.in());
  } catch (const CORBA::Exception&) {
    return false;
  }
}

CORBA::Boolean PeriodicExecutionContext::is_running() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Reports m_started, which stopThreadWithin leaves set when its wait times out.
  return m_started;
}

ReturnCode_t PeriodicExecutionContext::start() {
  if (threadRunning()) return PRECONDITION_NOT_MET;
  startThread();
  RTC_LOG(m_owner.log(), RTL_INFO, "execution context started");
  return RTC_OK;
}

ReturnCode_t PeriodicExecutionContext::stop() {
  if (!threadRunning()) return PRECONDITION_NOT_MET;
  stopThread();
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stoppedFromOutside = true;
  }
  RTC_LOG(m_owner.log(), RTL_INFO,
          "execution context stopped; start() or an activation starts it again");
  return RTC_OK;
}

CORBA::Double PeriodicExecutionContext::get_rate() { return rate(); }
ReturnCode_t PeriodicExecutionContext::set_rate(CORBA::Double r) { return changeRate(r); }

ReturnCode_t PeriodicExecutionContext::activate_component(LightweightRTObject_ptr comp) {
  if (!isOwner(comp)) return BAD_PARAMETER;
  bool stopped = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only a context stopped through stop() restarts here, not one that was never started.
    stopped = m_stoppedFromOutside && !m_running;
  }
  // A context stopped from outside has no thread to run the activated component on:
  // activating it means running again.
  if (stopped) {
    startThread();
    RTC_LOG(m_owner.log(), RTL_INFO, "execution context started again for the activation");
  }
  return activate();
}

ReturnCode_t PeriodicExecutionContext::deactivate_component(LightweightRTObject_ptr comp) {
  if (!isOwner(comp)) return BAD_PARAMETER;
  return deactivate();
}

ReturnCode_t PeriodicExecutionContext::reset_component(LightweightRTObject_ptr comp) {
  if (!isOwner(comp)) return BAD_PARAMETER;
  return reset();
}

LifeCycleState PeriodicExecutionContext::get_component_state(LightweightRTObject_ptr comp) {
  // A component that is not the owner is reported as CREATED_STATE.
  if (!isOwner(comp)) return CREATED_STATE;
  return state();
}

ExecutionKind PeriodicExecutionContext::get_kind() { return PERIODIC; }

}  // namespace RTC
