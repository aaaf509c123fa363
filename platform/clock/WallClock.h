// The wall clock: the current calendar time, as seconds and microseconds since
// 1970-01-01 00:00:00 UTC.  It follows clock adjustments (it can jump back).
#pragma once

namespace wendrik::platform {

struct WallTime {
  long long seconds;
  long microseconds;  // 0 <= microseconds < 1000000 for times after 1970
};

WallTime wallClock();

}  // namespace wendrik::platform
