// Tells the other port of a connection that the connection has ended, on a
// thread of its own.  A port that finds a connection lost while a component's
// execution thread writes must not wait there for a peer that may not answer
// for as long as the control time-out allows; it drops the connection at once
// and leaves the telling to this.  Each call is bounded by the control time-out
// of the context it is given; the destructor waits for what is under way.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RTC.hh"
#include "rtc/LogStream.h"
#include "rtc/OrbContext.h"

namespace RTC {

class PeerNotifier {
 public:
  explicit PeerNotifier(LogStream& log);
  ~PeerNotifier();
  PeerNotifier(const PeerNotifier&) = delete;
  PeerNotifier& operator=(const PeerNotifier&) = delete;

  // Calls notify_disconnect(id) on each peer, later, in order.
  void notifyDisconnect(std::vector<PortService_var> peers, const std::string& id,
                        const OrbContext& context);

 private:
  struct Job {
    std::vector<PortService_var> peers;
    std::string id;
    OrbContext context;
  };
  void run();

  LogStream& m_log;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Job> m_jobs;
  bool m_stop = false;
  std::thread m_thread;  // started at the first job
};

// Tells each peer that connection id has ended, each call bounded by the
// context's control time-out; a peer that cannot be told is logged and left.
void tellPeersDisconnected(const std::vector<PortService_var>& peers, const std::string& id,
                           const OrbContext& context, LogStream& log);

}  // namespace RTC
