// The one way numbers are read from settings, connection properties and the
// tool's command line: the whole text must be the number, written in decimal
// with an optional leading '-', and lie in the given range.  No blanks, no '+',
// no trailing text, no "inf" or "nan": a text that is not exactly a number is
// refused rather than read in part.
//
// (Configuration parameters are converted by their binding's own conversion,
// which reads a leading number and ignores the rest; that is a different,
// deliberate rule.)
#pragma once

#include <optional>
#include <string_view>

namespace wendrik::platform {

// A whole number in [min, max]: "42", "-5"; not "4.0", "1e3", " 42", "+42".
std::optional<long long> readWholeNumber(std::string_view text, long long min, long long max);

// A finite decimal number in [min, max]: "30", "0.5", ".5", "1e-3"; not "inf", "1,5", "30fps".
std::optional<double> readDecimalNumber(std::string_view text, double min, double max);

}  // namespace wendrik::platform
