// Bounded waits.  Every wait of a test has a bound, so that a fault fails the
// test instead of hanging it; the bound only says when to give up, never how
// fast something must happen.
#pragma once

#include <chrono>
#include <functional>

namespace wendrik::harness {

// The bound of every wait unless a test names another: generous for a loaded machine.
constexpr std::chrono::milliseconds kWait{30000};

// Polls `done` until it holds (true) or `bound` has passed (false).
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kWait,
             std::chrono::milliseconds poll = std::chrono::milliseconds(20));

}  // namespace wendrik::harness
