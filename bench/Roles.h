// The child processes of the benchmark, each a mode of wendrik-bench:
//   sink [--ports K] [program options]   K input ports that read as fast as records come
//   raw-server [ORB options]              the baseline: a bare omniORB servant of RawSink
//   ec --rate HZ --seconds S              an idle component on the periodic execution context
//   display --size WxH [--live]           the display component (Keslow's code) counting the
//                                         frames it shows: fed in-process, or --live from a
//                                         connection made from outside
// They talk to the driver in lines on standard input and output (see Roles.cpp).
#pragma once

#include <string>
#include <vector>

namespace bench {

int runSink(const std::vector<std::string>& args);
int runRawServer(const std::vector<std::string>& args);
int runExecutionContext(const std::vector<std::string>& args);
int runDisplay(const std::vector<std::string>& args);

// "WxH" into width and height; false for anything else.
bool parseSize(const std::string& text, int& width, int& height);

}  // namespace bench
