// The buses' access to an image's origin: the camera that took a frame, which the
// image's conversion errors name.
#pragma once

#include "FlyCapture2.h"

#include <string>

namespace FlyCapture2::detail {

struct ImageOrigin {
  static void set(Image& image, const std::string& camera) { image.m_origin = camera; }
  static const std::string& of(const Image& image) { return image.m_origin; }
};

}  // namespace FlyCapture2::detail
