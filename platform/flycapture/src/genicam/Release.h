// Letting go of a camera that stopped answering.  Aravis releases a camera by writing to
// it (stop the stream, give up control), and each write to a camera that is gone waits
// out the protocol's retries: about ten seconds in all.  No caller should wait for that,
// so such a camera is released on a thread of its own.
#pragma once

#include "Aravis.h"

#include <chrono>
#include <string>

namespace FlyCapture2::detail::genicam {

// Releases the stream, then the camera, on a thread of its own.
void releaseInBackground(const std::string& deviceId, GPtr<ArvStream> stream,
                         GPtr<ArvCamera> camera);

// Waits up to `bound` until no background release of this device runs; false when one
// still does.  A camera that came back must not be opened while an old handle of it may
// still write to it (it would stop the new stream).
bool awaitRelease(const std::string& deviceId, std::chrono::milliseconds bound);

}  // namespace FlyCapture2::detail::genicam
