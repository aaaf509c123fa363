// Lines the camera buses write on standard error for the person running the program:
// setting problems, footage that cannot be opened, frames skipped on an imperfect network.
// The component above reports failures through its own log; these are what the SDK layer
// alone can see.
#pragma once

#include <string>

namespace FlyCapture2::detail {

// Writes the line (a newline is added) in one piece, so lines of several threads never mix.
void reportLine(const std::string& line);
// The same, once per distinct text until forgetReported(): a setting read at every
// activation is not reported again and again.
void reportOnce(const std::string& line);
void forgetReported();

}  // namespace FlyCapture2::detail
