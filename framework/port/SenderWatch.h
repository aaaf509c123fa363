// Runs a port's check of its senders on a thread of its own, every interval,
// from the first connection on.  An input port cannot otherwise learn that the
// process feeding one of its connections died: nothing arrives any more, and
// nothing tells it.  The check itself (which may wait on a peer for as long as
// the control time-out allows) belongs to the port; this only paces it and
// stops it before the port goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace RTC {

class SenderWatch {
 public:
  SenderWatch(std::chrono::milliseconds interval, std::function<void()> check);
  ~SenderWatch();
  SenderWatch(const SenderWatch&) = delete;
  SenderWatch& operator=(const SenderWatch&) = delete;

  // Starts the thread (once); later calls do nothing.
  void start();
  // Ends the thread and waits for a check under way; the check is not called again.
  void stop();

 private:
  void run();

  const std::chrono::milliseconds m_interval;
  const std::function<void()> m_check;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace RTC
