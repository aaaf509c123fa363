#include "clock/WallClock.h"

#include <ctime>

namespace wendrik::platform {

WallTime wallClock() {
  timespec now{};
  // CLOCK_REALTIME cannot fail with a valid pointer; keep the zero time if it ever did.
  clock_gettime(CLOCK_REALTIME, &now);
  return WallTime{static_cast<long long>(now.tv_sec), static_cast<long>(now.tv_nsec / 1000)};
}

}  // namespace wendrik::platform
