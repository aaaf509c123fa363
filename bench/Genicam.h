// Vandrel on a GigE Vision camera simulator at full rate, against a bare Aravis client of
// the same simulator in the same run: how many of the frames the camera can deliver the
// component publishes.
#pragma once

#include <string>

#include "BenchUtil.h"

namespace bench {

// Means over the rounds, and the ratio per round pair.
struct GenicamFigures {
  double bareFps = 0;       // complete frames a bare Aravis client receives per second
  double vandrelFps = 0;    // frames Vandrel publishes per second (read in this process)
  PairedRatio vandrelToBare;
  double vandrelCpuUs = 0;  // CPU time of vandrel-app per published frame
  // Share of one core the simulator had while each was measured: the simulator makes its
  // frames with the host's CPU, which a real camera does not, so what the receiving side
  // spends is taken from the camera's rate too.
  double simulatorShareBare = 0, simulatorShareVandrel = 0;
};

// Empty when the section can run here; otherwise why not.
std::string genicamUnavailable();

// Starts the simulator (arv-fake-gv-camera-0.8 on 127.0.0.1) delivering `pixelFormat` as
// fast as it can; then `pairs` rounds of the bare client followed by vandrel-app (from
// programDir, started anew each round: the camera has one controller at a time), each
// measured for `seconds`, so that a drift of the machine's load moves one pair, not the
// ratio.  Throws std::runtime_error with a reason when something cannot be started.
GenicamFigures runGenicam(const std::string& programDir, const std::string& pixelFormat,
                          double seconds, int pairs);

}  // namespace bench
