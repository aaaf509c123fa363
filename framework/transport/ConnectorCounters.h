// The counters of one end of a connection: what became of its records, its
// recent rate and the latest record's latency.
//
// They are written on the data path (the component's thread, the ORB's threads,
// a sender thread) and read by whoever asks the port for its connections, so
// every figure is a relaxed atomic: counting a record costs a few uncontended
// atomic additions and no lock, no allocation.  The figures are independent of
// each other; a reader may see one record counted as written and not yet as
// delivered.
//
// The connector bases own one each, and the port bases and the base connectors
// count at the few places where a record is written, delivered, dropped,
// refused, timed out or lost, so a new kind of connector gets them without code
// of its own.  Only what a connector alone knows is counted by the connector:
// the drops of its buffer, a record refused on arrival, the outcome of a
// delivery it makes later on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "rtc/ConnectionStats.h"
#include "rtc/DataPortStatus.h"

namespace RTC {

// Records per second over about the last second, in slots of a quarter second:
// each slot holds its tick (the quarter seconds since `start`) and its count in
// one 64-bit word, so that a count and the slot's reuse are one atomic step.
class RateWindow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kSlot = std::chrono::milliseconds(250);
  // The slot filling now and the four before it.
  static constexpr unsigned kSlots = 5;

  explicit RateWindow(Clock::time_point start) : m_start(start) {}
  void count(Clock::time_point now);
  // The records of the slots still in the window over the time they cover (from
  // the oldest slot's start, or from `start` for a younger window, to now).
  double rate(Clock::time_point now) const;

 private:
  uint32_t tickOf(Clock::time_point now) const;

  const Clock::time_point m_start;
  std::atomic<uint64_t> m_slots[kSlots] = {};
};

class ConnectorCounters {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectorCounters(ConnectionStats::End end, Clock::time_point start = Clock::now());
  ConnectorCounters(const ConnectorCounters&) = delete;
  ConnectorCounters& operator=(const ConnectorCounters&) = delete;

  // The sending end: a record handed to the connection, and what became of it
  // (`took`: from the write to the answer).  The status is the connector's:
  // PORT_OK delivered; BUFFER_FULL or SEND_FULL dropped; BUFFER_TIMEOUT or
  // SEND_TIMEOUT timed out; INVALID_ARGS refused as malformed; any other lost.
  void countWritten(Clock::time_point now);
  void countOutcome(DataPortStatus::Enum status, Clock::duration took);

  // The receiving end: a record handed to the component, and how long it waited
  // between its arrival and the read.
  void countDelivered(Clock::time_point now);
  void noteLatency(Clock::duration latency);

  void countDropped() { m_dropped.fetch_add(1, std::memory_order_relaxed); }
  void countRefused() { m_refused.fetch_add(1, std::memory_order_relaxed); }
  void countTimedOut() { m_timedOut.fetch_add(1, std::memory_order_relaxed); }
  void countLost() { m_lost.fetch_add(1, std::memory_order_relaxed); }

  ConnectionStats read(Clock::time_point now = Clock::now()) const;

 private:
  const ConnectionStats::End m_end;
  RateWindow m_rate;
  std::atomic<uint64_t> m_written{0};
  std::atomic<uint64_t> m_delivered{0};
  std::atomic<uint64_t> m_dropped{0};
  std::atomic<uint64_t> m_timedOut{0};
  std::atomic<uint64_t> m_refused{0};
  std::atomic<uint64_t> m_lost{0};
  std::atomic<int64_t> m_latencyNs{-1};
};

// Adds each connection's stats to its profile in `profiles` (matched by id).
template <class Snapshot>
void addStatsTo(ConnectorProfileList& profiles, const Snapshot& connectors) {
  for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
    for (const auto& connector : *connectors) {
      if (connector->id() == profiles[i].connector_id.in()) {
        setStatsProperties(profiles[i].properties, connector->stats());
        break;
      }
    }
  }
}

}  // namespace RTC
