// One bound configuration parameter, and the default text-to-value conversion.
#pragma once

#include <sstream>

namespace RTC {

// The names are not copied: both texts must outlive the entry (callers pass literals).
struct ConfigBase {
  ConfigBase(const char* name_, const char* def_val);
  virtual ~ConfigBase();
  ConfigBase(const ConfigBase&) = delete;
  ConfigBase& operator=(const ConfigBase&) = delete;

  // Converts `value` into the bound variable; false when it did not convert.
  virtual bool applyValue(const char* value) = 0;

  const char* name;
  const char* defaultValue;
};

// Formatted extraction from a string stream: leading blanks are skipped and
// reading stops at the first character that cannot continue the value, so
// "12abc" gives 12.  False for a null text, a text with no value ("", "abc")
// and, for numbers, a value out of the type's range.
template <typename T>
bool textToValue(T& value, const char* text) {
  if (text == nullptr) return false;
  std::stringstream stream(std::ios_base::in | std::ios_base::out);
  if ((stream << text).fail()) return false;
  if ((stream >> value).fail()) return false;
  return true;
}

}  // namespace RTC
