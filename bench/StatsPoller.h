// A reader of connection counters, as `wendrik stats --watch` is one but much
// more eager: a thread that asks ports for their connection profiles (which
// carry the counters) over and over, so that the frame path can be measured
// with the counters read all the time against without.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "RTC.hh"

namespace bench {

class StatsPoller {
 public:
  // Reads every port's profiles once per `interval` until destroyed.
  StatsPoller(std::vector<RTC::PortService_var> ports, std::chrono::microseconds interval);
  ~StatsPoller();
  StatsPoller(const StatsPoller&) = delete;
  StatsPoller& operator=(const StatsPoller&) = delete;

  // Rounds made so far (one round reads every port).
  uint64_t rounds() const { return m_rounds.load(std::memory_order_relaxed); }

 private:
  void loop();

  const std::vector<RTC::PortService_var> m_ports;
  const std::chrono::microseconds m_interval;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_rounds{0};
  std::thread m_thread;
};

}  // namespace bench
