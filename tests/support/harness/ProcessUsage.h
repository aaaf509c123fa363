// What another process uses, from /proc: for tests that watch a long run for
// growth, and for the benchmark's CPU figures.
#pragma once

#include <sys/types.h>

namespace wendrik::harness {

struct ProcessUsage {
  long rssKiB = 0;  // resident memory
  long threads = 0;
  double cpuSeconds = 0;  // user + system time of all its threads so far
};

// Zeros when the process is gone.
ProcessUsage usageOf(pid_t pid);

}  // namespace wendrik::harness
