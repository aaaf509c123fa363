#include "port/PeerNotifier.h"

#include "rtc/CorbaUtil.h"

namespace RTC {

void tellPeersDisconnected(const std::vector<PortService_var>& peers, const std::string& id,
                           const OrbContext& context, LogStream& log) {
  for (const auto& peer : peers) {
    try {
      context.applyControlTimeout(peer.in());
      peer->notify_disconnect(id.c_str());
    } catch (const CORBA::Exception& e) {
      // The peer may be gone; this side is ended all the same.
      RTC_LOG(log, RTL_DEBUG, "peer not told of disconnection %s: %s", id.c_str(),
              describeException(e).c_str());
    }
  }
}

PeerNotifier::PeerNotifier(LogStream& log) : m_log(log) {}

PeerNotifier::~PeerNotifier() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void PeerNotifier::notifyDisconnect(std::vector<PortService_var> peers, const std::string& id,
                                    const OrbContext& context) {
  if (peers.empty()) return;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_jobs.push_back(Job{std::move(peers), id, context});
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
  }
  m_wake.notify_one();
}

void PeerNotifier::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
    // What is queued is still told when the port goes: the peers would
    // otherwise keep connections to nothing.
    if (m_jobs.empty()) return;
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    tellPeersDisconnected(job.peers, job.id, job.context, m_log);
    lock.lock();
  }
}

}  // namespace RTC
