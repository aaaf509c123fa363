#include "Release.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace FlyCapture2::detail::genicam {
namespace {

// Never destroyed: a release may still run while the process ends, after static
// destructors have begun.
struct State {
  std::mutex mutex;
  std::condition_variable done;
  std::map<std::string, int> running;  // device id -> releases in progress
};
State& state() {
  static State* const instance = new State;
  return *instance;
}

struct Job {
  std::string deviceId;
  GPtr<ArvStream> stream;
  GPtr<ArvCamera> camera;
};

void run(Job& job) {
  job.stream.reset();  // the stream first: it still uses the camera's control channel
  job.camera.reset();
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (--s.running[job.deviceId] == 0) s.running.erase(job.deviceId);
  s.done.notify_all();
}

}  // namespace

void releaseInBackground(const std::string& deviceId, GPtr<ArvStream> stream,
                         GPtr<ArvCamera> camera) {
  {
    std::lock_guard<std::mutex> guard(state().mutex);
    ++state().running[deviceId];
  }
  auto job = std::make_shared<Job>(Job{deviceId, std::move(stream), std::move(camera)});
  try {
    // Detached: a process that ends meanwhile has nothing left to release.
    std::thread([job] { run(*job); }).detach();
  } catch (const std::system_error&) {
    run(*job);  // no thread to be had: the caller waits after all
  }
}

bool awaitRelease(const std::string& deviceId, std::chrono::milliseconds bound) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.done.wait_for(lock, bound, [&] { return s.running.count(deviceId) == 0; });
}

}  // namespace FlyCapture2::detail::genicam
