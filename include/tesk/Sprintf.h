// printf-style formatting into a std::string.
#pragma once

#include <cstdarg>
#include <string>

namespace tesk {

// The formatted text; "" for a null format or a format the C library rejects.
std::string sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vsprintf(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace tesk
