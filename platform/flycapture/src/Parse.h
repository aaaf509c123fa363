// Reading setting values: the whole text must be the number, nothing before or after it.
#pragma once

#include <charconv>
#include <string>

namespace FlyCapture2::detail {

template <typename T>
bool parseWhole(const std::string& text, T& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace FlyCapture2::detail
