/*
 * Copies received bytes into the display image: in one block when rows carry no padding, otherwise
 * row by row at the image's stride.
 */
#include "DisplayCopy.h"

#include <algorithm>
#include <cstring>

namespace keslow {

void copyIntoDisplay(const CORBA::Octet* bytes, size_t n, IplImage* image) {
  const size_t rowBytes = static_cast<size_t>(image->width) * 3;
  const size_t stride = static_cast<size_t>(image->widthStep);
  const size_t capacity = static_cast<size_t>(image->imageSize);
  if (stride == rowBytes) {
    std::memcpy(image->imageData, bytes, std::min(n, capacity));
    return;
  }
  // For width 2 and n=10, row 0 copies 6 bytes and row 1 the remaining 4.
  for (size_t y = 0; y < static_cast<size_t>(image->height) && y * rowBytes < n; ++y) {
    std::memcpy(image->imageData + y * stride, bytes + y * rowBytes,
                std::min(rowBytes, n - y * rowBytes));
  }
}

}  // namespace keslow
