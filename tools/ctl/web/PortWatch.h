// One output port watched for the web page: one connection from the port to a
// port of the tool's own, one thread that receives its records and turns the
// newest into a JPEG picture, and the port's received frame rate.  Every viewer
// of the port shares it, so the component pays for one connection however many
// browsers look.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wendrik::ctl {
class Session;
class RemoteComponent;
class ProbeConnection;
}  // namespace wendrik::ctl

namespace wendrik::ctl::web {

class PortWatch {
 public:
  struct Picture {
    uint64_t number = 0;  // 0: none yet
    std::shared_ptr<const std::vector<unsigned char>> jpeg;
  };
  struct Stats {
    double fps = 0.0;     // records received per second, over the last second
    uint64_t frames = 0;  // records received since the watch started
    int width = 0;
    int height = 0;
    uint64_t unshowable = 0;  // records whose size and pixel bytes do not agree
  };

  PortWatch(std::string component, std::string port);
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  // Connects to the port and starts receiving.  The first call connects; calls
  // made meanwhile wait for it and share its outcome: a ToolError with the
  // reason when the connection could not be made.  Session calls are made under
  // `sessionMutex`.
  void start(Session& session, std::mutex& sessionMutex);
  // Ends the thread and removes the connection; wakes every waiting viewer.
  // True when this call ended a watch that was receiving.
  bool stop();
  bool stopped() const;

  // The newest picture as soon as it is newer than `after`; after `wait` without
  // one, the newest there is (number 0 when none has come yet).  Returns at once
  // when the watch is stopped.
  Picture next(uint64_t after, std::chrono::milliseconds wait);
  Stats stats() const;

  const std::string& address() const { return m_address; }

 private:
  void run();
  void countRecord(std::chrono::steady_clock::time_point now);
  // JPEG of the probe's current record; false when the record cannot be shown.
  bool encode();

  const std::string m_component;
  const std::string m_port;
  const std::string m_address;

  std::mutex m_startMutex;  // held while connecting
  bool m_started = false;
  std::string m_startError;
  std::unique_ptr<RemoteComponent> m_source;
  std::unique_ptr<ProbeConnection> m_probe;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  Picture m_picture;
  Stats m_stats;
  std::chrono::steady_clock::time_point m_windowStart;
  std::chrono::steady_clock::time_point m_lastRecord;
  uint64_t m_windowFrames = 0;
};

}  // namespace wendrik::ctl::web
