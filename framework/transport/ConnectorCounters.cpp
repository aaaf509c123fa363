/*
 * Counts one end of a connector with relaxed atomics, so writers on any thread never take a lock.
 * RateWindow keeps a ring of kSlots slots, each packing a tick number in the high 32 bits and that
 * tick's count in the low 32. read loads each counter separately, so its values need not come from
 * one instant.
 */
#include "transport/ConnectorCounters.h"

#include <algorithm>

namespace RTC {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr uint64_t kCountMask = 0xffffffffu;

// Below this a window is too short for its count to say anything about a rate.
constexpr auto kShortestWindow = std::chrono::milliseconds(50);

}  // namespace

uint32_t RateWindow::tickOf(Clock::time_point now) const {
  // Times at or before the start fall in tick 0; later ones count whole kSlot periods since
  // m_start.
  if (now <= m_start) return 0;
  return static_cast<uint32_t>((now - m_start) / kSlot);
}

void RateWindow::count(Clock::time_point now) {
  const uint64_t tick = tickOf(now);
  std::atomic<uint64_t>& slot = m_slots[tick % kSlots];
  uint64_t seen = slot.load(kRelaxed);
  // Retries until the swap succeeds, a failed compare_exchange_weak reloading seen. At tick 7, a
  // slot holding tick 7 with count 3 becomes count 4; one holding an older tick becomes tick 7
  // with count 1.
  for (;;) {
    // A slot last filled in an earlier round starts again from this record.
    const uint64_t next = (seen >> 32) == tick ? seen + 1 : (tick << 32) | 1;
    if (slot.compare_exchange_weak(seen, next, kRelaxed, kRelaxed)) return;
  }
}

double RateWindow::rate(Clock::time_point now) const {
  const uint32_t tick = tickOf(now);
  uint64_t records = 0;
  for (const auto& slot : m_slots) {
    const uint64_t value = slot.load(kRelaxed);
    // Unsigned: a slot of a later tick (a writer ahead of this reader) falls out too.
    if (tick - static_cast<uint32_t>(value >> 32) < kSlots) records += value & kCountMask;
  }
  // The window starts at the oldest tick still in the ring, or at m_start before the ring has
  // filled once, and ends at now.
  const uint32_t oldest = tick >= kSlots - 1 ? tick - (kSlots - 1) : 0;
  const Clock::time_point from = m_start + oldest * kSlot;
  const auto covered = now - from;
  // With under 50 ms covered, as just after the start, the rate is 0.0 however many records were
  // counted.
  if (covered < kShortestWindow) return 0.0;
  return static_cast<double>(records) / std::chrono::duration<double>(covered).count();
}

ConnectorCounters::ConnectorCounters(ConnectionStats::End end, Clock::time_point start)
    : m_end(end), m_rate(start) {}

void ConnectorCounters::countWritten(Clock::time_point now) {
  m_written.fetch_add(1, kRelaxed);
  m_rate.count(now);
}

void ConnectorCounters::countOutcome(DataPortStatus::Enum status, Clock::duration took) {
  // Only PORT_OK records latency; full and timeout count alike for buffer and send, and any status
  // not listed counts as lost. No outcome feeds the rate window.
  switch (status) {
    case DataPortStatus::PORT_OK:
      m_delivered.fetch_add(1, kRelaxed);
      noteLatency(took);
      return;
    case DataPortStatus::BUFFER_FULL:
    case DataPortStatus::SEND_FULL:
      countDropped();
      return;
    case DataPortStatus::BUFFER_TIMEOUT:
    case DataPortStatus::SEND_TIMEOUT:
      countTimedOut();
      return;
    case DataPortStatus::INVALID_ARGS:
      countRefused();
      return;
    default:
      countLost();
      return;
  }
}

void ConnectorCounters::countDelivered(Clock::time_point now) {
  m_delivered.fetch_add(1, kRelaxed);
  m_rate.count(now);
}

void ConnectorCounters::noteLatency(Clock::duration latency) {
  // Only the latest latency is kept, not an average.
  m_latencyNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count(),
                    kRelaxed);
}

ConnectionStats ConnectorCounters::read(Clock::time_point now) const {
  ConnectionStats stats;
  stats.end = m_end;
  stats.written = m_written.load(kRelaxed);
  stats.delivered = m_delivered.load(kRelaxed);
  stats.dropped = m_dropped.load(kRelaxed);
  stats.timedOut = m_timedOut.load(kRelaxed);
  stats.refused = m_refused.load(kRelaxed);
  stats.lost = m_lost.load(kRelaxed);
  stats.rate = m_rate.rate(now);
  stats.latencyNs = m_latencyNs.load(kRelaxed);
  return stats;
}

}  // namespace RTC
