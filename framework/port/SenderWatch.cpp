/*
 * A worker thread waits one interval on the condition variable, runs the check with the mutex
 * released, and repeats until stop() sets the flag and wakes it.
 */
#include "port/SenderWatch.h"

namespace RTC {

SenderWatch::SenderWatch(std::chrono::milliseconds interval, std::function<void()> check)
    : m_interval(interval), m_check(std::move(check)) {}

SenderWatch::~SenderWatch() { stop(); }

void SenderWatch::start() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Once stopped, start() never spawns the thread again.
  if (m_stop || m_thread.joinable()) return;
  m_thread = std::thread([this] { run(); });
}

void SenderWatch::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stop = true;
    // Joined outside the lock, since run() relocks the mutex between checks.
    thread = std::move(m_thread);
  }
  m_wake.notify_all();
  if (thread.joinable()) thread.join();
}

void SenderWatch::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_wake.wait_for(lock, m_interval, [this] { return m_stop; })) return;
    lock.unlock();
    m_check();
    lock.lock();
  }
}

}  // namespace RTC
