/*
 * Measures the two-process frame path: a private name server, the test-pattern source program and
 * a display child hosting the counting display, connected source output to display input with
 * synchronous delivery. After a warm-up and a check that frames are arriving, the display is
 * marked, the window elapses, and one report line gives the shown rate and display CPU per frame.
 * The source's CPU per frame comes from its process CPU time across the same window, divided by
 * the frames the display reported.
 */
#include "Pipeline.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BenchUtil.h"
#include "Children.h"
#include "harness/NameServer.h"
#include "harness/Pipeline.h"
#include "harness/ProcessUsage.h"
#include "harness/TempDir.h"

namespace bench {

PipelineFigures runPipeline(const std::string& programDir, const std::string& size, double rate,
                            double framesPerSecond, double seconds) {
  // A name server of our own on a free loopback port, its data in a fresh folder.
  wendrik::harness::TempDir dir("wendrik-bench");
  wendrik::harness::NameServer names(dir);

  // Both programs share the name server, the execution-context rate and the log level, so both
  // components run at `rate` Hz.
  const std::vector<std::string> common = {"-o", names.option(),
                                           "-o", "exec_cxt.periodic.rate=" + fixed(rate, 0),
                                           "-o", "logger.level=WARN"};
  std::vector<std::string> source = {programDir + "/tobrisk-app", "-o",
                                     "capture.device.0=pattern:" + size + "@" +
                                                          fixed(framesPerSecond, 0)};
  source.insert(source.end(), common.begin(), common.end());
  std::vector<std::string> display = {programDir + "/wendrik-bench", "display", "--live", "--size",
                                      size};
  display.insert(display.end(), common.begin(), common.end());
  ChildProcess tobrisk(source, dir / "tobrisk.log", {"QT_QPA_PLATFORM=offscreen"});
  ChildProcess keslow(display, commands({"QT_QPA_PLATFORM=offscreen"}));
  // The display must have printed "ready" before the connection below is made.
  keslow.expect("ready", within(30));

  wendrik::harness::connectPipeline(names.address(), "Tobrisk0:out", "Keslow0:in",
                                    wendrik::harness::Through::Output,
                                    {{"dataport.delivery", "sync"}})
      .activate();

  // A second of warm-up, and frames on the screen, then the measured window.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Polls until a report shows frames: " frames=0 " with both spaces matches only a zero count, so
  // "frames=120 " ends the loop. The deadline is 30 s after the warm-up.
  for (const double deadline = monotonicSeconds() + 30;;) {
    keslow.send("report");  // before the first mark: frames shown since the start
    const std::string line = keslow.expect("report", within(20));
    if (line.find(" frames=0 ") == std::string::npos) break;
    if (monotonicSeconds() > deadline) {
      throw std::runtime_error("the display showed no frame within 30 s" + errorOutput(keslow) +
                               errorOutput(tobrisk));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  keslow.send("mark");
  keslow.expect("marked", within(20));
  // Read right after "marked" so that the source's CPU window starts with the display's counters.
  const double cpuSource = wendrik::harness::usageOf(tobrisk.pid()).cpuSeconds;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  keslow.send("report");
  const std::string line = keslow.expect("report", within(20));
  const double sourceCpu = wendrik::harness::usageOf(tobrisk.pid()).cpuSeconds - cpuSource;
  PipelineFigures figures;
  std::istringstream words(line);
  std::string word;
  double frames = 0;
  while (words >> word) {
    if (word.rfind("fps=", 0) == 0) figures.shownFps = std::atof(word.c_str() + 4);
    if (word.rfind("frames=", 0) == 0) frames = std::atof(word.c_str() + 7);
    if (word.rfind("cpu_us=", 0) == 0) figures.displayCpuUs = std::atof(word.c_str() + 7);
  }
  // With no frames, the per-frame division below would mean nothing, so it throws instead.
  if (frames < 1) throw std::runtime_error("the display showed no frame" + errorOutput(keslow));
  // For example, 0.5 s of source CPU over 300 shown frames gives 0.5 × 1e6 / 300 ≈ 1666.7 µs per
  // frame.
  figures.sourceCpuUs = sourceCpu * 1e6 / frames;
  return figures;
}

}  // namespace bench
