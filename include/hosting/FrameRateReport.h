// The frame-rate line of the camera components: once per 101 counted frames the
// wall clock is read and, when the time since the previous reading is plausible
// (more than 1 s and less than 1000 s), "<100 / seconds> [FPS]" is printed.
#pragma once

#include <iostream>

#include "tesk/TimeValue.h"

// Seconds and microseconds since 1970-01-01 00:00:00 UTC; the seconds are 32-bit.
tesk::TimeValue wallClockNow();

class FrameRateReport {
 public:
  using Clock = tesk::TimeValue (*)();
  // A null clock means wallClockNow.
  explicit FrameRateReport(std::ostream& out = std::cout, Clock clock = &wallClockNow);

  // Called once per counted frame.  When frameCount has passed 100 it is reset,
  // the clock is read and measured against lastReport, a line is printed if
  // 1 < elapsed < 1000 seconds, and lastReport becomes the new time; then the
  // count goes up by one.  So the first measurement is on call 102, against the
  // epoch (no line), and lines can follow every 101 calls from call 203 on.
  void countFrame();

  int frameCount = 0;
  tesk::TimeValue lastReport;  // 0 s, 0 us: the epoch, not the first frame's time

 private:
  std::ostream* m_out;
  Clock m_clock;
};
