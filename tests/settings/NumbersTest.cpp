/*
 * Checks that readWholeNumber and readDecimalNumber accept a text only when all of it is a plain
 * number inside the given bounds, and return nullopt for anything else: a plus sign, spaces, hex,
 * trailing letters, or values that are out of range or overflow.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "settings/Numbers.h"

namespace {

using wendrik::platform::readDecimalNumber;
using wendrik::platform::readWholeNumber;

struct WholeCase {
  const char* text;
  std::optional<long long> value;  // nullopt: refused
};

TEST(Numbers, WholeNumbersAreTheWholeTextInRange) {
  const WholeCase cases[] = {
      {"0", 0},
      {"42", 42},
      {"-5", -5},
      {"100", 100},
      {"101", {}},
      {"-6", {}},
      {"", {}},
      {"-", {}},
      {" 42", {}},
      {"42 ", {}},
      {"+42", {}},
      {"4.0", {}},
      {"1e3", {}},
      {"12abc", {}},
      {"0x10", {}},
      {"abc", {}},
      {"99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readWholeNumber(c.text, -5, 100), c.value) << '"' << c.text << '"';
  }
  // The bounds are inclusive: with the full long long range, LLONG_MAX itself reads back exactly.
  EXPECT_EQ(readWholeNumber("9223372036854775807", LLONG_MIN, LLONG_MAX), LLONG_MAX);
}

struct DecimalCase {
  const char* text;
  std::optional<double> value;
};

TEST(Numbers, DecimalNumbersAreFiniteWholeTextsInRange) {
  const DecimalCase cases[] = {
      {"30", 30.0},   {"0.5", 0.5}, {".5", 0.5}, {"1e-3", 0.001}, {"1000", 1000.0}, {"-1", -1.0},
      {"1000.5", {}}, {"-1.5", {}}, {"inf", {}}, {"nan", {}},     {"-inf", {}},     {"1,5", {}},
      {"30fps", {}},  {"", {}},     {" 1", {}},  {"+1", {}},      {"1e400", {}},    {".", {}},
  };
  for (const auto& c : cases) {
    // With bounds -1.0 and 1000.0, "1e-3" reads as 0.001, while "1e400", "inf" and "nan" are
    // refused.
    EXPECT_EQ(readDecimalNumber(c.text, -1.0, 1000.0), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
