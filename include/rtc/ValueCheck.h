// What a configuration value text becomes for a bound parameter, learned with the
// parameter's own conversion on a scratch variable, so that the component's
// variable is never touched: the configuration administrator checks a value
// this way when it is set, long before it is applied on the component's thread.
#pragma once

#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "rtc/ConfigBase.h"

namespace RTC {

struct ValueCheck {
  bool converts = false;    // the conversion takes the text (applyValue would return true)
  bool readInPart = false;  // converts, but text follows the value and is ignored: "12abc" is 12
  std::string taken;        // the value the parameter gets, as text; empty when it does not convert
  std::string expected;     // what the parameter takes, for messages
};

namespace detail {

template <typename T, typename = void>
struct Printable : std::false_type {};
template <typename T>
struct Printable<T,
                 std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

// Whether the stream conversion of textToValue reads all of text but blanks.
template <typename T>
bool readsAll(const char* text) {
  std::stringstream stream(std::ios_base::in | std::ios_base::out);
  stream << text;
  T value{};
  if ((stream >> value).fail()) return false;
  if (stream.eof()) return true;
  stream >> std::ws;
  return stream.eof();
}

template <typename T>
std::string describeType(bool streamConversion) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (streamConversion) {
      return "a whole number from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
             std::to_string(std::numeric_limits<T>::max());
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (streamConversion) return "a number";
  }
  return "a value its conversion takes";
}

}  // namespace detail

// Converts text with trans into a scratch T and says what came of it.  The
// conversion is the component's code: call this outside any lock of the framework.
template <typename T>
ValueCheck checkValueText(bool (*trans)(T&, const char*), const char* text) {
  ValueCheck check;
  const bool streamConversion = trans == &textToValue<T>;
  check.expected = detail::describeType<T>(streamConversion);
  T scratch{};
  check.converts = trans != nullptr && trans(scratch, text);
  if (!check.converts) return check;
  if constexpr (detail::Printable<T>::value) {
    std::ostringstream shown;
    shown << scratch;
    check.taken = shown.str();
  } else {
    check.taken = text;
  }
  // Only the stream conversion is known to stop early; another converter's rule is its own.
  check.readInPart = streamConversion && !detail::readsAll<T>(text);
  return check;
}

}  // namespace RTC
