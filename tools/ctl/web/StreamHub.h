// The watched ports of `wendrik web` and their viewers.  The first viewer of a
// port starts its watch (one connection to the component); later viewers share
// it; the watch stops, and its connection goes, when its last viewer leaves.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "web/PortWatch.h"

namespace wendrik::ctl::web {

class StreamHub {
 public:
  // A viewer's share of a watch; leaving the hub when it is destroyed.
  class Viewer {
   public:
    Viewer(StreamHub& hub, std::shared_ptr<PortWatch> watch)
        : m_hub(hub), m_watch(std::move(watch)) {}
    ~Viewer() { m_hub.leave(m_watch); }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    PortWatch& watch() { return *m_watch; }

   private:
    StreamHub& m_hub;
    std::shared_ptr<PortWatch> m_watch;
  };

  // maxViewers: viewers of all ports together; each holds a thread of the server.
  StreamHub(Session& session, std::mutex& sessionMutex, size_t maxViewers);
  ~StreamHub();
  StreamHub(const StreamHub&) = delete;
  StreamHub& operator=(const StreamHub&) = delete;

  // A new viewer of component:port.  ToolError when the hub is full, shut down,
  // or the port's watch cannot start (the reason the component gave).
  std::unique_ptr<Viewer> join(const std::string& component, const std::string& port);

  struct PortStats {
    PortWatch::Stats stats;
    size_t viewers = 0;
  };
  // Nothing when nobody watches the port.
  std::optional<PortStats> stats(const std::string& address) const;
  // Every watch stops and every viewer is let go; no one joins any more.
  void shutdown();

 private:
  void leave(const std::shared_ptr<PortWatch>& watch);

  struct Entry {
    std::shared_ptr<PortWatch> watch;
    size_t viewers = 0;
  };

  Session& m_session;
  std::mutex& m_sessionMutex;
  const size_t m_maxViewers;
  mutable std::mutex m_mutex;
  std::map<std::string, Entry> m_entries;  // by "component:port"
  size_t m_viewers = 0;
  bool m_shutDown = false;
};

}  // namespace wendrik::ctl::web
