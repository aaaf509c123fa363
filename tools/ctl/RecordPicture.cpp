/*
 * Checks a record's size against its count of pixel bytes, then wraps those bytes, without
 * copying, as an 8-bit, 3-channel picture.
 */
#include "RecordPicture.h"

namespace wendrik::ctl {

bool wrapRecord(const RTC::CameraImage& record, cv::Mat& picture) {
  const int width = record.width;
  const int height = record.height;
  if (width == 0 || height == 0) return false;
  if (record.pixels.length() < static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    return false;
  }
  picture = cv::Mat(height, width, CV_8UC3, const_cast<CORBA::Octet*>(record.pixels.get_buffer()));
  return true;
}

}  // namespace wendrik::ctl
