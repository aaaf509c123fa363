// A camera record's pixels as an OpenCV picture: packed rows of 3 bytes per
// pixel, blue, green, red, `width` x `height`.  The picture wraps the record's
// bytes (no copy), so it is valid while the record is unchanged.
#pragma once

#include <opencv2/core.hpp>

#include "CameraImage.hh"

namespace wendrik::ctl {

// False when the record cannot be a picture: width or height 0, or fewer pixel
// bytes than the size needs (extra bytes are left out).
bool wrapRecord(const RTC::CameraImage& record, cv::Mat& picture);

}  // namespace wendrik::ctl
