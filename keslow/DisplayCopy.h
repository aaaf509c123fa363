// The display's copy of received bytes into its image; shared with the fuzz target
// of the receive path, so that what is fuzzed is what the display runs.
#pragma once

#include <omniORB4/CORBA.h>
#include <opencv2/core/core_c.h>

#include <cstddef>

namespace keslow {

// Copies n received bytes, packed rows of width * 3, into image, whose rows may be
// longer (padded to 4 bytes).  Nothing is written past the image, whatever n is.
void copyIntoDisplay(const CORBA::Octet* bytes, size_t n, IplImage* image);

}  // namespace keslow
