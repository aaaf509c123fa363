// How a component's execution context runs once the component has started: on
// a periodic thread of its own, or stepped by hand, one period per
// PeriodicExecutionContext::tick(), for tests that drive a component period by
// period.  Chosen per component when it is created.
#pragma once

namespace RTC {

enum class ExecutionMode { Periodic, Stepped };

}  // namespace RTC
