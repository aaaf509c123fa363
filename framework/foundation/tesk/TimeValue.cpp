#include "tesk/TimeValue.h"

namespace tesk {
namespace {
constexpr long kMicrosPerSecond = 1000000L;
}

TimeValue::TimeValue(long sec, long usec) {
  sec += usec / kMicrosPerSecond;
  usec %= kMicrosPerSecond;
  // Give both parts the sign of the whole value.
  if (sec > 0 && usec < 0) {
    --sec;
    usec += kMicrosPerSecond;
  } else if (sec < 0 && usec > 0) {
    ++sec;
    usec -= kMicrosPerSecond;
  }
  // Seconds are 32-bit: a count past 2038 wraps, as the 32-bit field always did.
  m_sec = static_cast<std::int32_t>(sec);
  m_usec = static_cast<std::int32_t>(usec);
}

TimeValue TimeValue::operator-(const TimeValue& other) const {
  return TimeValue(static_cast<long>(m_sec) - other.m_sec,
                   static_cast<long>(m_usec) - other.m_usec);
}

TimeValue TimeValue::operator+(const TimeValue& other) const {
  return TimeValue(static_cast<long>(m_sec) + other.m_sec,
                   static_cast<long>(m_usec) + other.m_usec);
}

bool TimeValue::operator==(const TimeValue& other) const {
  return m_sec == other.m_sec && m_usec == other.m_usec;
}

double TimeValue::toDouble() const {
  return static_cast<double>(m_sec) + static_cast<double>(m_usec) / 1e6;
}

long TimeValue::sec() const { return m_sec; }

long TimeValue::usec() const { return m_usec; }

}  // namespace tesk
