// Sets the features a user asked for (CameraSettings) on a connected camera, checking each
// value against what the camera allows first, so that a refusal says what it allows.
#pragma once

#include "Aravis.h"
#include "CameraSettings.h"

#include <string>
#include <vector>

namespace FlyCapture2::detail::genicam {

// The camera's pixel formats by GenICam name; empty when it does not say.
std::vector<std::string> availablePixelFormats(ArvCamera* camera);

// Pixel format, region, frame rate, exposure and gain, in the order a camera needs them
// (the frame rate a camera allows depends on the format and region).  "" when every value
// was taken; otherwise what the camera refused, naming the feature, the value and what
// the camera allows: "refuses frame_rate=5000 (flycapture.genicam.GV01.frame_rate): it
// allows 0.1 to 1000 frames per second".
std::string applyFeatures(ArvCamera* camera, const CameraSettings& settings);

// The GigE Vision stream packet size: the one set, or else the largest the path to the
// camera at `address` passes (the camera's own test packets where it has them, otherwise
// the route's MTU).  "" or what the camera refused.
std::string applyPacketSize(ArvCamera* camera, const CameraSettings& settings,
                            const std::string& address);

}  // namespace FlyCapture2::detail::genicam
