// Owning handles and error text for the Aravis library's GObject types and GError.
#pragma once

#include <arv.h>

#include <memory>
#include <mutex>
#include <string>

namespace FlyCapture2::detail::genicam {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Another owner of the same object.
template <typename T>
GPtr<T> share(const GPtr<T>& object) {
  return GPtr<T>(object ? static_cast<T*>(g_object_ref(object.get())) : nullptr);
}

// The GError of one Aravis call: pass out(), then test and read it.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { clear(); }

  GError** out() {
    clear();
    return &m_error;
  }
  explicit operator bool() const { return m_error != nullptr; }
  std::string text() const { return m_error ? m_error->message : ""; }
  // The camera did not answer in time: it may be unreachable.
  bool timedOut() const;

 private:
  void clear();
  GError* m_error = nullptr;
};

// Aravis keeps one list of devices for the process: looking at the bus and opening a
// device go through this lock.
std::mutex& deviceListMutex();

}  // namespace FlyCapture2::detail::genicam
