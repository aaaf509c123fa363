#include "cvcompat/GuiThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace wendrik::cvcompat {
namespace {

// How long process exit waits for the GUI thread to close the windows and end.  A toolkit
// that hangs (a display server that stopped answering) must not keep the process alive.
constexpr std::chrono::seconds kExitBound{5};

struct Job {
  const std::function<void()>* task;
  std::exception_ptr error;
  bool done = false;
};

class GuiThread {
 public:
  GuiThread() : m_thread([this] { loop(); }) { m_id = m_thread.get_id(); }

  bool isCurrent() const { return std::this_thread::get_id() == m_id; }

  void run(const std::function<void()>& task) {
    Job job{&task, nullptr, false};
    std::unique_lock<std::mutex> lock(m_mutex);
    m_jobs.push_back(&job);
    m_wake.notify_all();
    m_finished.wait(lock, [&job] { return job.done; });
    lock.unlock();
    if (job.error) std::rethrow_exception(job.error);
  }

  // Runs `last` on the thread, then ends it; waits at most kExitBound.  A thread that does
  // not end in time is left running (detached) rather than waited for.
  void end(const std::function<void()>& last) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_last = &last;
    m_stopping = true;
    m_wake.notify_all();
    if (m_finished.wait_for(lock, kExitBound, [this] { return m_ended; })) {
      lock.unlock();
      m_thread.join();
    } else {
      lock.unlock();
      m_thread.detach();
    }
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      if (m_jobs.empty()) break;  // stopping, nothing left to do
      Job* job = m_jobs.front();
      m_jobs.pop_front();
      lock.unlock();
      try {
        (*job->task)();
      } catch (...) {
        job->error = std::current_exception();
      }
      lock.lock();
      job->done = true;
      m_finished.notify_all();
    }
    const std::function<void()>* last = m_last;
    lock.unlock();
    if (last && *last) {
      try {
        (*last)();
      } catch (...) {
      }
    }
    lock.lock();
    m_ended = true;
    m_finished.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_finished;
  std::deque<Job*> m_jobs;
  const std::function<void()>* m_last = nullptr;
  bool m_stopping = false;
  bool m_ended = false;
  std::thread::id m_id;
  std::thread m_thread;  // last: starts once the members above exist
};

std::mutex g_startMutex;
GuiThread* g_thread = nullptr;  // never deleted: it may outlive the exit handlers
bool g_ended = false;

GuiThread* guiThread() {
  std::lock_guard<std::mutex> guard(g_startMutex);
  if (g_ended) return nullptr;
  if (!g_thread) g_thread = new GuiThread();
  return g_thread;
}

}  // namespace

void runOnGuiThread(const std::function<void()>& task) {
  GuiThread* thread = guiThread();
  if (!thread) return;  // the process is exiting and its windows are closed
  if (thread->isCurrent()) {
    task();
    return;
  }
  thread->run(task);
}

void endGuiThread(const std::function<void()>& last) {
  GuiThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_startMutex);
    thread = g_thread;
    g_ended = true;
  }
  if (thread) thread->end(last);
}

}  // namespace wendrik::cvcompat
