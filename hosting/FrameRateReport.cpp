/*
 * Counts frames and, each time the count passes 100, reads a replaceable clock and prints a rate
 * from the seconds since the previous reading.
 */
#include "hosting/FrameRateReport.h"

#include <cstdint>

#include "clock/WallClock.h"

tesk::TimeValue wallClockNow() {
  const wendrik::platform::WallTime now = wendrik::platform::wallClock();
  // Microseconds since the epoch, split by truncating division (also before 1970).
  const long long micros = now.seconds * 1000000LL + now.microseconds;
  // For example, -1500000 us gives -1 s and -500000 us: both parts keep the sign.
  return tesk::TimeValue(static_cast<std::int32_t>(micros / 1000000LL),
                         static_cast<long>(micros % 1000000LL));
}

FrameRateReport::FrameRateReport(std::ostream& out, Clock clock)
    : m_out(&out), m_clock(clock != nullptr ? clock : &wallClockNow) {}

void FrameRateReport::countFrame() {
  if (frameCount > 100) {
    frameCount = 0;
    const tesk::TimeValue now = m_clock();
    const double elapsed = (now - lastReport).toDouble();
    // An elapsed time of 4.0 s prints "25 [FPS]".
    if (elapsed > 1.0 && elapsed < 1000.0) {
      *m_out << 100.0 / elapsed << " [FPS]" << std::endl;
    }
    lastReport = now;
  }
  ++frameCount;
}
