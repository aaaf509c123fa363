// A time or a time span as whole seconds and microseconds, each a 32-bit signed
// number.  Values are kept normalised: both parts carry the sign of the whole
// value and |usec| < 1000000, so (sec, usec) always means sec + usec / 1e6:
// 1.2 s is (1, 200000) and -1.2 s is (-1, -200000).
#pragma once

#include <cstdint>

namespace tesk {

class TimeValue {
 public:
  TimeValue(long sec = 0, long usec = 0);  // any microseconds; normalised here

  TimeValue operator-(const TimeValue& other) const;
  TimeValue operator+(const TimeValue& other) const;
  bool operator==(const TimeValue& other) const;
  bool operator!=(const TimeValue& other) const { return !(*this == other); }

  double toDouble() const;  // seconds, microseconds as the fraction
  explicit operator double() const { return toDouble(); }

  long sec() const;
  long usec() const;

 private:
  std::int32_t m_sec = 0;
  std::int32_t m_usec = 0;
};

}  // namespace tesk
