// A long pipeline run: the test pattern as fast as it is asked for -> the display
// without a window, both periodic loops at 100 kHz, counted through the control
// tool.  After a warm-up neither process may grow in memory or threads; in an
// AddressSanitizer build the leak checker runs when both end.
//
// CI runs 20 000 frames (WENDRIK_LONG_RUN_FRAMES overrides it).  The full run:
//   WENDRIK_LONG_RUN_FRAMES=100000 ctest --test-dir BUILD -R LongRun --output-on-failure
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>

#include "harness/ChildProcess.h"
#include "harness/NameServer.h"
#include "harness/Pipeline.h"
#include "harness/ProcessUsage.h"
#include "harness/TempDir.h"
#include "harness/Wait.h"

namespace {

using namespace wendrik::harness;
using namespace std::chrono_literals;

long framesToRun() {
  const char* text = std::getenv("WENDRIK_LONG_RUN_FRAMES");
  const long n = text ? std::atol(text) : 0;
  return n > 0 ? n : 20000;
}

TEST(LongRun, ThePipelineKeepsMemoryAndThreadsFlatAndLeaksNothing) {
  const long frames = framesToRun();
  const bool asan = std::string(SANITIZE) == "address";
  TempDir dir;
  NameServer names(dir);
  // The quarantine of freed memory would look like growth; the leak checker runs at exit.
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
  if (asan) {
    env.push_back(
        "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=1:thread_local_quarantine_size_kb=64");
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS);
  }
  ChildProcess tobrisk({TOBRISK_APP, "-o", names.option(), "-o", "capture.device.0=pattern:64x48@0",
                        "-o", "exec_cxt.periodic.rate=100000"},
                       dir / "tobrisk.log", env);
  ChildProcess keslow({KESLOW_APP, "-o", names.option(), "-o", "exec_cxt.periodic.rate=100000",
                       "-o", "conf.default.image_width=64", "-o", "conf.default.image_height=48"},
                      dir / "keslow.log", env);
  ASSERT_TRUE(tobrisk.waitLog("Tobrisk0 registered")) << tobrisk.log();
  ASSERT_TRUE(keslow.waitLog("Keslow0 registered")) << keslow.log();
  connectPipeline(names.address(), "Tobrisk0:out", "Keslow0:in").activate();

  // Every frame the tool counts went to the display too (one write, both connections).
  ChildProcess hz(
      {TOOL, "-n", names.address(), "hz", "Tobrisk0:out", "--count", std::to_string(frames)},
      dir / "hz.log");
  std::vector<ProcessUsage> sourceUsage, displayUsage;
  while (hz.alive()) {
    sourceUsage.push_back(usageOf(tobrisk.pid()));
    displayUsage.push_back(usageOf(keslow.pid()));
    std::this_thread::sleep_for(250ms);
    ASSERT_LT(sourceUsage.size(), 4u * 3600u) << "the run did not end within an hour";
  }
  ASSERT_EQ(hz.waitExit(), 0) << hz.log();
  std::smatch m;
  const std::string summary = hz.log();
  ASSERT_TRUE(std::regex_search(summary, m, std::regex(R"((\d+) frames in)"))) << summary;
  EXPECT_EQ(std::stol(m[1]), frames);
  ASSERT_GE(sourceUsage.size(), 8u) << "too short a run to see a trend";

  // Warm-up is the first quarter; from there on memory stays within 1 MiB, and the
  // threads come back to their number after warm-up.  Not at every sample: the ORB
  // serves connections from a pool whose idle threads end only after their idle
  // time-out (10 s), so a connection opened late in the run (a control call, a
  // sender reconnecting after a delivery timed out on a loaded machine) leaves one
  // idle thread for a while.  A leaked thread never ends, which the bounded wait sees.
  const std::vector<std::pair<const ChildProcess*, const std::vector<ProcessUsage>*>> watched = {
      {&tobrisk, &sourceUsage}, {&keslow, &displayUsage}};
  for (const auto& [process, usage] : watched) {
    SCOPED_TRACE(process->name());
    const size_t warm = usage->size() / 4;
    long warmRss = 0;
    for (size_t i = warm; i < usage->size() / 2; ++i)
      warmRss = std::max(warmRss, (*usage)[i].rssKiB);
    long endRss = 0;
    for (size_t i = usage->size() * 3 / 4; i < usage->size(); ++i)
      endRss = std::max(endRss, (*usage)[i].rssKiB);
    EXPECT_LT(endRss - warmRss, 1024)
        << "RSS " << warmRss << " KiB after warm-up, " << endRss << " KiB at the end";
    const long warmThreads = (*usage)[warm].threads;
    long threads = 0;
    EXPECT_TRUE(waitFor([&] {
      threads = usageOf(process->pid()).threads;
      return threads <= warmThreads;
    })) << "threads after warm-up " << warmThreads << ", now " << threads;
  }

  // An orderly end; the leak checker (ASan builds) reports into the logs.
  tobrisk.signal(SIGTERM);
  keslow.signal(SIGTERM);
  EXPECT_EQ(tobrisk.waitExit(), 0) << tobrisk.log();
  EXPECT_EQ(keslow.waitExit(), 0) << keslow.log();
  for (const auto* p : {&tobrisk, &keslow}) {
    EXPECT_EQ(p->log().find("LeakSanitizer"), std::string::npos) << p->log();
    EXPECT_EQ(p->log().find("runtime error"), std::string::npos) << p->log();
  }
}

}  // namespace
