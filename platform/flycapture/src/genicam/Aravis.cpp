#include "Aravis.h"

#include <cstring>

namespace FlyCapture2::detail::genicam {

bool ErrorSlot::timedOut() const {
  if (m_error == nullptr) return false;
  // Feature access wraps the device's error in text of its own, so the words count too.
  return g_error_matches(m_error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_TIMEOUT) ||
         std::strstr(m_error->message, "timeout") != nullptr;
}

void ErrorSlot::clear() {
  if (m_error != nullptr) g_error_free(m_error);
  m_error = nullptr;
}

std::mutex& deviceListMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace FlyCapture2::detail::genicam
