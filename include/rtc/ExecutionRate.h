// The rates a periodic execution context runs at, in Hz.  Every place that sets a
// rate checks it against this one range: the setting exec_cxt.periodic.rate, a
// component's profile, set_rate over CORBA and the tool's `rate` command.
//
// The bounds keep the period a sound duration: above the top the period is
// shorter than the context can keep; below the bottom (a period of more than a
// quarter of an hour) nobody means it, and a rate such as 1e-300 would overflow
// the clock's duration and make the thread spin.
#pragma once

#include <string>

namespace RTC {

constexpr double kMinExecutionRate = 0.001;
constexpr double kMaxExecutionRate = 1000000.0;

// False for NaN and infinities too.
inline bool isExecutionRate(double hz) {
  return hz >= kMinExecutionRate && hz <= kMaxExecutionRate;
}

// What a rate must be, for messages.
inline std::string executionRateRange() { return "a rate in Hz from 0.001 to 1000000"; }

}  // namespace RTC
