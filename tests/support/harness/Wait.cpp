/*
 * Calls done, sleeping poll between tries, until it holds or the deadline passes.
 */
#include "harness/Wait.h"

#include <thread>

namespace wendrik::harness {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound,
             std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    // done always runs at least once, even with a zero bound.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace wendrik::harness
