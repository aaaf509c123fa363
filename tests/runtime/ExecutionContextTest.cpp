// The execution context's state machine, stepped by hand in this process: every
// request (activate, deactivate, reset, rate change, a period) from every state,
// with callbacks that succeed, fail or throw.  No thread, no ORB, no manager.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rtc/RTObject_impl.h"
#include "runtime/PeriodicExecutionContext.h"

namespace {

using RTC::ReturnCode_t;

// How a scripted callback responds: Ok returns RTC_OK, Error returns RTC_ERROR, and Throw raises
// std::runtime_error so the context's handling of an exception can be checked.
enum class Answer { Ok, Error, Throw };

// A component whose callbacks answer as the test says and are recorded in order.
class Scripted : public RTC::RTObject_impl {
 public:
  Scripted() : RTC::RTObject_impl(nullptr) {}
  ReturnCode_t onStartup(RTC::UniqueId) override { return answer("onStartup"); }
  ReturnCode_t onShutdown(RTC::UniqueId) override { return answer("onShutdown"); }
  ReturnCode_t onActivated(RTC::UniqueId) override { return answer("onActivated"); }
  ReturnCode_t onDeactivated(RTC::UniqueId) override { return answer("onDeactivated"); }
  ReturnCode_t onExecute(RTC::UniqueId) override { return answer("onExecute"); }
  ReturnCode_t onAborting(RTC::UniqueId) override { return answer("onAborting"); }
  ReturnCode_t onError(RTC::UniqueId) override { return answer("onError"); }
  ReturnCode_t onReset(RTC::UniqueId) override { return answer("onReset"); }
  ReturnCode_t onStateUpdate(RTC::UniqueId) override { return answer("onStateUpdate"); }
  ReturnCode_t onRateChanged(RTC::UniqueId) override { return answer("onRateChanged"); }

  // Callback name to answer for the next request; a name absent here answers Ok.
  std::map<std::string, Answer> answers;  // absent: Ok
  // Every callback the context invoked, in order, including those that failed or threw; tests
  // compare the whole vector.
  std::vector<std::string> calls;

 private:
  // The name is recorded before the answer is chosen, so a throwing callback still shows in calls.
  // answers[name] inserts a value-initialised entry for an absent name, which is Answer::Ok, the
  // first enumerator.
  ReturnCode_t answer(const char* name) {
    calls.push_back(name);
    switch (answers[name]) {
      case Answer::Error:
        return RTC::RTC_ERROR;
      case Answer::Throw:
        throw std::runtime_error(std::string(name) + " failed on purpose");
      case Answer::Ok:
        break;
    }
    return RTC::RTC_OK;
  }
};

// Period steps one period by hand through tick(). Rate50 is an accepted rate; RateZero (0 Hz) and
// RateTooHigh (2e6 Hz) are rejected with BAD_PARAMETER.
enum class Request { Activate, Deactivate, Reset, Period, Rate50, RateZero, RateTooHigh };

// One row of the table: the answers apply only to the request under test, because reach() clears
// them; calls is the exact callback sequence that request must produce.
struct Case {
  const char* name;
  RTC::LifeCycleState from;
  Request request;
  std::map<std::string, Answer> answers;
  ReturnCode_t result;  // of the request; RTC_OK for a period
  RTC::LifeCycleState to;
  std::vector<std::string> calls;
};

class ExecutionContextStates : public ::testing::TestWithParam<Case> {};

// Brings a fresh context to `state` through its own requests.
void reach(RTC::PeriodicExecutionContext& ec, Scripted& component, RTC::LifeCycleState state) {
  // A new context already counts as Inactive, so no request is needed.
  if (state == RTC::INACTIVE_STATE) return;
  // Error is reached through a failing onActivated, which the ActivateFails row shows leads to
  // ERROR_STATE; Active is reached through a plain activate().
  if (state == RTC::ERROR_STATE) component.answers["onActivated"] = Answer::Error;
  ec.activate();
  // Clearing here keeps the onActivated and onAborting calls made while reaching the start state
  // out of the sequence the case compares.
  component.answers.clear();
  component.calls.clear();
  ASSERT_EQ(ec.state(), state);
}

TEST_P(ExecutionContextStates, RequestFromState) {
  const Case& c = GetParam();
  Scripted component;
  // Silenced so that rows which fail or throw on purpose print nothing.
  component.log().setLevel(RTC::RTL_SILENT);
  // Rate 100 Hz; the check at the end expects 100 after every request except Rate50, so a rejected
  // rate change must leave the rate as it was.
  RTC::PeriodicExecutionContext ec(component, 100.0);
  reach(ec, component, c.from);
  component.answers = c.answers;
  // Preset to RTC_OK because tick() returns nothing, and Period rows expect OK.
  ReturnCode_t result = RTC::RTC_OK;
  switch (c.request) {
    case Request::Activate: result = ec.activate(); break;
    case Request::Deactivate: result = ec.deactivate(); break;
    case Request::Reset: result = ec.reset(); break;
    case Request::Period: ec.tick(); break;
    case Request::Rate50: result = ec.changeRate(50.0); break;
    case Request::RateZero: result = ec.changeRate(0.0); break;
    case Request::RateTooHigh: result = ec.changeRate(2.0e6); break;
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(ec.state(), c.to);
  EXPECT_EQ(component.calls, c.calls);
  EXPECT_EQ(ec.rate(), c.request == Request::Rate50 ? 50.0 : 100.0);
}

// Short names keep each Case row compact.
const auto I = RTC::INACTIVE_STATE;
const auto A = RTC::ACTIVE_STATE;
const auto E = RTC::ERROR_STATE;
const auto OK = RTC::RTC_OK;
const auto ERR = RTC::RTC_ERROR;
const auto NOT_NOW = RTC::PRECONDITION_NOT_MET;
const auto BAD = RTC::BAD_PARAMETER;

// Rules shown by the rows: a failing or throwing onActivated, onDeactivated or onExecute adds
// onAborting and moves to Error; a failing reset stays in Error without onAborting; a failing
// onStateUpdate changes nothing; a throwing onRateChanged still answers OK; a period while
// Inactive calls nothing. Each row's name becomes the test name, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Requests, ExecutionContextStates,
    ::testing::Values(
        Case{"ActivateInactive", I, Request::Activate, {}, OK, A, {"onActivated"}},
        Case{"ActivateFails", I, Request::Activate, {{"onActivated", Answer::Error}}, ERR, E,
             {"onActivated", "onAborting"}},
        Case{"ActivateThrows", I, Request::Activate, {{"onActivated", Answer::Throw}}, ERR, E,
             {"onActivated", "onAborting"}},
        Case{"ActivateActive", A, Request::Activate, {}, NOT_NOW, A, {}},
        Case{"ActivateInError", E, Request::Activate, {}, NOT_NOW, E, {}},
        Case{"DeactivateActive", A, Request::Deactivate, {}, OK, I, {"onDeactivated"}},
        Case{"DeactivateFails", A, Request::Deactivate, {{"onDeactivated", Answer::Error}}, ERR,
             E, {"onDeactivated", "onAborting"}},
        Case{"DeactivateThrows", A, Request::Deactivate, {{"onDeactivated", Answer::Throw}}, ERR,
             E, {"onDeactivated", "onAborting"}},
        Case{"DeactivateInactive", I, Request::Deactivate, {}, NOT_NOW, I, {}},
        Case{"DeactivateInError", E, Request::Deactivate, {}, NOT_NOW, E, {}},
        Case{"ResetInError", E, Request::Reset, {}, OK, I, {"onReset"}},
        Case{"ResetFails", E, Request::Reset, {{"onReset", Answer::Error}}, ERR, E, {"onReset"}},
        Case{"ResetThrows", E, Request::Reset, {{"onReset", Answer::Throw}}, ERR, E, {"onReset"}},
        Case{"ResetInactive", I, Request::Reset, {}, NOT_NOW, I, {}},
        Case{"ResetActive", A, Request::Reset, {}, NOT_NOW, A, {}},
        Case{"PeriodActive", A, Request::Period, {}, OK, A, {"onExecute", "onStateUpdate"}},
        Case{"PeriodFails", A, Request::Period, {{"onExecute", Answer::Error}}, OK, E,
             {"onExecute", "onAborting"}},
        Case{"PeriodThrows", A, Request::Period, {{"onExecute", Answer::Throw}}, OK, E,
             {"onExecute", "onAborting"}},
        Case{"PeriodStateUpdateFails", A, Request::Period, {{"onStateUpdate", Answer::Error}}, OK,
             A, {"onExecute", "onStateUpdate"}},
        Case{"PeriodInError", E, Request::Period, {}, OK, E, {"onError"}},
        Case{"PeriodInactive", I, Request::Period, {}, OK, I, {}},
        Case{"RateChange", A, Request::Rate50, {}, OK, A, {"onRateChanged"}},
        Case{"RateChangeCallbackFails", I, Request::Rate50, {{"onRateChanged", Answer::Throw}},
             OK, I, {"onRateChanged"}},
        Case{"RateZero", A, Request::RateZero, {}, BAD, A, {}},
        Case{"RateTooHigh", I, Request::RateTooHigh, {}, BAD, I, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// A callback that throws is logged with what it threw; the process goes on.
TEST(ExecutionContext, AThrowingCallbackIsLoggedAndHandledAsAnError) {
  Scripted component;
  std::ostringstream captured;
  // Log lines go to captured instead of the usual destination, so the handled exception's message
  // can be searched.
  RTC::LogStream::setDestinationStreamForTest(&captured);
  component.log().setLevels(RTC::RTL_FATAL, RTC::RTL_TRACE, RTC::RTL_ERROR);
  RTC::PeriodicExecutionContext ec(component, 100.0);
  component.answers["onActivated"] = Answer::Throw;
  EXPECT_EQ(ec.activate(), RTC::RTC_ERROR);
  // captured is a local, so the destination is set back to nullptr before the test ends and the
  // stream is not left pointing at it.
  RTC::LogStream::setDestinationStreamForTest(nullptr);
  EXPECT_NE(captured.str().find("onActivated threw onActivated failed on purpose; handled as "
                                "RTC_ERROR"),
            std::string::npos)
      << captured.str();
}

// The real periodic thread: callbacks run on it, and stopping it deactivates an
// active component before onShutdown.
TEST(ExecutionContext, ThePeriodicThreadRunsPeriodsAndEndsInOrder) {
  Scripted component;
  component.log().setLevel(RTC::RTL_SILENT);
  // At 1000 Hz a period comes about every millisecond, so three executions should arrive well
  // within the polling bound below.
  RTC::PeriodicExecutionContext ec(component, 1000.0);
  // Starting the thread is what calls onStartup, which must be the first recorded call.
  ec.startThread();
  ASSERT_EQ(ec.activate(), RTC::RTC_OK);
  long executions = 0;
  // At most 2000 polls of 1 ms each, about two seconds, stopping once three onExecute calls are
  // seen.
  for (int i = 0; i < 2000 && executions < 3; ++i) {
    // The periodic thread appends to calls, so the count is taken through runOnThread instead of
    // reading the vector directly from this thread.
    ec.runOnThread([&] {
      // Recounted from zero each pass because the whole vector is scanned again.
      executions = 0;
      for (const auto& call : component.calls) executions += call == "onExecute";
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(executions, 3);
  // Stopping with the component still active must call onDeactivated and then onShutdown as the
  // last two calls, leaving the state Inactive.
  ec.stopThread();
  ASSERT_GE(component.calls.size(), 2u);
  EXPECT_EQ(component.calls.front(), "onStartup");
  const std::vector<std::string> last(component.calls.end() - 2, component.calls.end());
  EXPECT_EQ(last, (std::vector<std::string>{"onDeactivated", "onShutdown"}));
  EXPECT_EQ(ec.state(), RTC::INACTIVE_STATE);
}

}  // namespace
