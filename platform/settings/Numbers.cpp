#include "settings/Numbers.h"

#include <charconv>
#include <cmath>

namespace wendrik::platform {
namespace {

// from_chars takes a leading '-' but no '+' and no blanks, which is the rule we want;
// it would also take "inf" and "nan" for doubles, which callers never mean.
bool startsLikeANumber(std::string_view text) {
  if (text.empty()) return false;
  const char first = text[0] == '-' && text.size() > 1 ? text[1] : text[0];
  return (first >= '0' && first <= '9') || first == '.';
}

}  // namespace

std::optional<long long> readWholeNumber(std::string_view text, long long min, long long max) {
  if (!startsLikeANumber(text)) return std::nullopt;
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> readDecimalNumber(std::string_view text, double min, double max) {
  if (!startsLikeANumber(text)) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace wendrik::platform
