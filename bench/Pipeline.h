// The real components: tobrisk-app on the test pattern feeding the display
// component in another process, found through a name server of our own.
//
// The display's own "[FPS]" line appears only while 101 frames take longer
// than a second, so it stays silent above ~100 frames/s; the display runs
// here in `wendrik-bench display --live`, which hosts the same component code
// (keslow_objects) and counts the frames it shows.
#pragma once

#include <string>

namespace bench {

struct PipelineFigures {
  double shownFps = 0;     // frames the display showed per second, fed across processes
  double sourceCpuUs = 0;  // CPU time per shown frame of each program
  double displayCpuUs = 0;
};

// Runs the pipeline for `seconds` at frames of `size` ("640x480"), both
// components' execution contexts at `rate` Hz, the test pattern making
// `framesPerSecond`; throws std::runtime_error with a reason when a program
// cannot be started or connected.
PipelineFigures runPipeline(const std::string& programDir, const std::string& size, double rate,
                            double framesPerSecond, double seconds);

}  // namespace bench
