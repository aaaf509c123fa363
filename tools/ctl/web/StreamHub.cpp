/*
 * Keeps the watched ports and counts viewers per address and in total. join creates a PortWatch
 * for the first viewer of an address and starts it. A Viewer's destructor calls leave, which stops
 * the watch when its count reaches zero. shutdown stops every watch and refuses later joins.
 */
#include "web/StreamHub.h"

#include <iostream>
#include <vector>

#include "ToolError.h"

namespace wendrik::ctl::web {

StreamHub::StreamHub(Session& session, std::mutex& sessionMutex, size_t maxViewers)
    : m_session(session), m_sessionMutex(sessionMutex), m_maxViewers(maxViewers) {}

StreamHub::~StreamHub() { shutdown(); }

std::unique_ptr<StreamHub::Viewer> StreamHub::join(const std::string& component,
                                                   const std::string& port) {
  const std::string address = component + ":" + port;
  std::shared_ptr<PortWatch> watch;
  size_t viewers = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutDown) throw failure("the server is stopping");
    // The limit counts viewers of all ports together, not per port.
    if (m_viewers >= m_maxViewers) {
      throw failure("too many viewers (" + std::to_string(m_maxViewers) +
                    " pictures are shown at once); close one and try again");
    }
    // operator[] creates the entry on first use; a watch is added only if the entry has none.
    Entry& entry = m_entries[address];
    if (!entry.watch) entry.watch = std::make_shared<PortWatch>(component, port);
    watch = entry.watch;
    viewers = ++entry.viewers;
    ++m_viewers;
  }
  // From here on the viewer counts: a failed start lets it go again.
  auto viewer = std::make_unique<Viewer>(*this, watch);
  watch->start(m_session, m_sessionMutex);
  // Only the viewer that made the count 1 logs the start.
  if (viewers == 1) std::cout << "wendrik web: watching " << address << std::endl;
  return viewer;
}

void StreamHub::leave(const std::shared_ptr<PortWatch>& watch) {
  std::shared_ptr<PortWatch> ended;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_viewers;
    auto it = m_entries.find(watch->address());
    // An entry whose watch was replaced by a newer one is left alone, so an older viewer leaving
    // does not lower the new watch's count.
    if (it == m_entries.end() || it->second.watch != watch) return;
    if (--it->second.viewers > 0) return;
    ended = std::move(it->second.watch);
    m_entries.erase(it);
  }
  // Outside the lock: removing the connection is a call to the component.
  if (ended->stop()) {
    std::cout << "wendrik web: stopped watching " << ended->address() << " (no viewer left)"
              << std::endl;
  }
}

std::optional<StreamHub::PortStats> StreamHub::stats(const std::string& address) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_entries.find(address);
  if (it == m_entries.end()) return std::nullopt;
  return PortStats{it->second.watch->stats(), it->second.viewers};
}

void StreamHub::shutdown() {
  std::vector<std::shared_ptr<PortWatch>> watches;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutDown = true;
    // Shared pointers are copied so the stops run outside the lock. The entries stay, so viewers
    // leaving later still find and count down their own.
    for (auto& e : m_entries) watches.push_back(e.second.watch);
  }
  for (auto& w : watches) w->stop();
}

}  // namespace wendrik::ctl::web
