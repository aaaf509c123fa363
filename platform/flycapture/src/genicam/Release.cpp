#include "Release.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace FlyCapture2::detail::genicam {
namespace {

std::mutex g_mutex;
std::condition_variable g_done;
std::map<std::string, int> g_running;  // device id -> releases in progress

struct Job {
  std::string deviceId;
  GPtr<ArvStream> stream;
  GPtr<ArvCamera> camera;
};

void run(Job& job) {
  job.stream.reset();  // the stream first: it still uses the camera's control channel
  job.camera.reset();
  std::lock_guard<std::mutex> guard(g_mutex);
  if (--g_running[job.deviceId] == 0) g_running.erase(job.deviceId);
  g_done.notify_all();
}

}  // namespace

void releaseInBackground(const std::string& deviceId, GPtr<ArvStream> stream,
                         GPtr<ArvCamera> camera) {
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    ++g_running[deviceId];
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
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_done.wait_for(lock, bound, [&] { return g_running.count(deviceId) == 0; });
}

}  // namespace FlyCapture2::detail::genicam
