#include "StopSignal.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace wendrik::ctl {
namespace {

std::atomic<bool> g_stop{false};

extern "C" void onStopSignal(int) { g_stop.store(true); }

}  // namespace

void takeStopSignals(bool graceful) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a signal must not make the ORB's or the C library's calls on this
  // thread fail half-way.
  action.sa_flags = SA_RESTART;
  action.sa_handler = graceful ? onStopSignal : SIG_DFL;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool stopRequested() { return g_stop.load(); }

}  // namespace wendrik::ctl
