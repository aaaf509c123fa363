#include "Pipeline.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BenchUtil.h"
#include "ChildProcess.h"
#include "Components.h"
#include "RTC.hh"
#include "rtc/ConnectorSettings.h"

namespace bench {

PipelineFigures runPipeline(const std::string& programDir, const std::string& size, double rate,
                            double seconds) {
  NameServer names;
  const std::string naming = names.address();

  const std::vector<std::string> common = {"-o", "naming.server=" + naming,
                                           "-o", "exec_cxt.periodic.rate=" + fixed(rate, 0),
                                           "-o", "logger.level=WARN"};
  std::vector<std::string> source = {programDir + "/tobrisk-app", "-o",
                                     "capture.device.0=pattern:" + size + "@0"};
  source.insert(source.end(), common.begin(), common.end());
  std::vector<std::string> display = {programDir + "/wendrik-bench", "display", "--live", "--size",
                                      size};
  display.insert(display.end(), common.begin(), common.end());
  const std::vector<std::pair<std::string, std::string>> offscreen = {
      {"QT_QPA_PLATFORM", "offscreen"}};
  ChildProcess tobrisk(source, offscreen);
  ChildProcess keslow(display, offscreen);
  keslow.expect("ready", 30);

  RTC::RTObject_var src = names.resolve("Tobrisk0", 20);
  RTC::RTObject_var dst = names.resolve("Keslow0", 20);
  RTC::PortService_var out = portNamed(src.in(), "out");
  RTC::PortService_var in = portNamed(dst.in(), "in");
  RTC::ConnectorProfile profile;
  profile.name = "bench";
  profile.ports.length(2);
  profile.ports[0] = RTC::PortService::_duplicate(out.in());
  profile.ports[1] = RTC::PortService::_duplicate(in.in());
  RTC::setProperty(profile.properties, "dataport.delivery", "sync");
  if (out->connect(profile) != RTC::RTC_OK) throw std::runtime_error("the ports did not connect");
  activate(dst.in(), "Keslow0");
  activate(src.in(), "Tobrisk0");

  // A second of warm-up, and frames on the screen, then the measured window.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (const double deadline = monotonicSeconds() + 30;;) {
    keslow.send("report");  // before the first mark: frames shown since the start
    const std::string line = keslow.expect("report", 20);
    if (line.find(" frames=0 ") == std::string::npos) break;
    if (monotonicSeconds() > deadline) {
      throw std::runtime_error("the display showed no frame within 30 s" + keslow.errorOutput() +
                               tobrisk.errorOutput());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  keslow.send("mark");
  keslow.expect("marked", 20);
  const double cpuSource = cpuSecondsOf(tobrisk.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  keslow.send("report");
  const std::string line = keslow.expect("report", 20);
  const double sourceCpu = cpuSecondsOf(tobrisk.pid()) - cpuSource;
  PipelineFigures figures;
  std::istringstream words(line);
  std::string word;
  double frames = 0;
  while (words >> word) {
    if (word.rfind("fps=", 0) == 0) figures.shownFps = std::atof(word.c_str() + 4);
    if (word.rfind("frames=", 0) == 0) frames = std::atof(word.c_str() + 7);
    if (word.rfind("cpu_us=", 0) == 0) figures.displayCpuUs = std::atof(word.c_str() + 7);
  }
  if (frames < 1) throw std::runtime_error("the display showed no frame" + keslow.errorOutput());
  figures.sourceCpuUs = sourceCpu * 1e6 / frames;
  return figures;
}

}  // namespace bench
