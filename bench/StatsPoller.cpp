#include "StatsPoller.h"

#include <stdexcept>

#include "rtc/ConnectionStats.h"

namespace bench {

StatsPoller::StatsPoller(std::vector<RTC::PortService_var> ports,
                         std::chrono::microseconds interval)
    : m_ports(std::move(ports)), m_interval(interval), m_thread([this] { loop(); }) {}

StatsPoller::~StatsPoller() {
  m_stop = true;
  m_thread.join();
}

void StatsPoller::loop() {
  while (!m_stop) {
    for (const auto& port : m_ports) {
      try {
        RTC::ConnectorProfileList_var profiles = port->get_connector_profiles();
        // Read them as the tool does, so that nothing of the reading is left out.
        for (CORBA::ULong i = 0; i < profiles->length(); ++i) {
          RTC::ConnectionStats stats;
          RTC::readStatsProperties(profiles[i].properties, stats);
        }
      } catch (const CORBA::Exception&) {
        // A port that does not answer is read again next round; the figure
        // that matters is the frame path's.
      }
    }
    m_rounds.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::sleep_for(m_interval);
  }
}

}  // namespace bench
