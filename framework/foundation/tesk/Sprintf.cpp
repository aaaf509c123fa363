#include "tesk/Sprintf.h"

#include <cstdio>

namespace tesk {

std::string vsprintf(const char* fmt, va_list args) {
  if (fmt == nullptr) return std::string();
  // Most trace lines are short: one pass into a stack buffer, a second only when it overflows.
  char small[256];
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, fmt, args);
  if (length < 0) {
    va_end(again);
    return std::string();
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    return std::string(small, static_cast<size_t>(length));
  }
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, fmt, again);
  va_end(again);
  return text;
}

std::string sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vsprintf(fmt, args);
  va_end(args);
  return text;
}

}  // namespace tesk
