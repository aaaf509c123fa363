/*
 * Tests for the tesk helpers. Properties is built from key/value arrays such as component
 * profiles, which end at "" or a null key, and its set, get, remove, node and merge operations
 * keep keys in order of first insertion. TimeValue keeps seconds and microseconds normalised to
 * one sign through construction, subtraction and addition. sprintf formats into a std::string for
 * both short and long output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesk/Properties.h"
#include "tesk/Sprintf.h"
#include "tesk/TimeValue.h"

namespace {

// Component profiles as the components declare them: 13 and 14 pairs, closed by "".
// clang-format off
const char* const kTobriskProfile[] = {
    "implementation_id", "Tobrisk",
    "type_name", "Tobrisk",
    "description", "Tobrisk component",
    "version", "1.0.0",
    "vendor", "KELM",
    "category", "example",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "exec_cxt.periodic.rate", "1000.0",
    "conf.default.device_num", "0",
    ""};

const char* const kKeslowProfile[] = {
    "implementation_id", "Keslow",
    "type_name", "Keslow",
    "description", "Keslow",
    "version", "1.0.0",
    "vendor", "KELM",
    "category", "Category",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "exec_cxt.periodic.rate", "1000.0",
    "conf.default.image_height", "480",
    "conf.default.image_width", "640",
    ""};
// clang-format on

const std::vector<std::string> kCommonKeys = {
    "implementation_id", "type_name", "description",
    "version",           "vendor",    "category",
    "activity_type",     "kind",      "max_instance",
    "language",          "lang_type", "exec_cxt.periodic.rate"};

TEST(Properties, ProfileArraysGiveExactlyTheirPairsInOrder) {
  // The count is far above 13, so the list's own end stops the reading; hasKey("") checks that the
  // closing "" was not stored as a key.
  const tesk::Properties tobrisk(kTobriskProfile, 2147483647L);
  std::vector<std::string> expected = kCommonKeys;
  expected.push_back("conf.default.device_num");
  EXPECT_EQ(tobrisk.propertyNames(), expected);
  EXPECT_EQ(tobrisk.getProperty("description"), "Tobrisk component");
  EXPECT_EQ(tobrisk.getProperty("conf.default.device_num"), "0");
  EXPECT_FALSE(tobrisk.hasKey(""));

  const tesk::Properties keslow(kKeslowProfile);
  expected = kCommonKeys;
  expected.push_back("conf.default.image_height");
  expected.push_back("conf.default.image_width");
  EXPECT_EQ(keslow.propertyNames(), expected);
  // That is 14 pairs, one more than Tobrisk, because Keslow has two image settings where Tobrisk
  // has one.
  EXPECT_EQ(keslow.size(), 14u);
  EXPECT_EQ(keslow.getProperty("conf.default.image_width"), "640");
  EXPECT_FALSE(keslow.hasKey(""));
}

// The count caps how many pairs are read: 3 gives the first three keys in order, 0 gives none, and
// 14 gives exactly all of Keslow's.
TEST(Properties, CountLimitsThePairsRead) {
  EXPECT_EQ(tesk::Properties(kKeslowProfile, 3).propertyNames(),
            (std::vector<std::string>{"implementation_id", "type_name", "description"}));
  EXPECT_EQ(tesk::Properties(kKeslowProfile, 0).size(), 0u);
  EXPECT_EQ(tesk::Properties(kKeslowProfile, 14).size(), 14u);
  // A null array or key ends the list instead of crashing; a null value reads as "".
  EXPECT_EQ(tesk::Properties(nullptr).size(), 0u);
  // The null value of "a" reads as empty, and the trailing nullptr key ends the list in place of
  // "".
  const char* const withNulls[] = {"a", nullptr, "b", "2", nullptr};
  const tesk::Properties p(withNulls);
  EXPECT_EQ(p.propertyNames(), (std::vector<std::string>{"a", "b"}));
  // The fallback applies only to a missing key; a present key whose value was null returns "".
  EXPECT_EQ(p.getProperty("a", "unset"), "");
}

TEST(Properties, SetGetRemoveKeepFirstPlace) {
  tesk::Properties p;
  p.setProperty("b", "1");
  p.setProperty("a", "2");
  p.setProperty("b", "3");  // replaces the value, keeps the place
  EXPECT_EQ(p.propertyNames(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(p.getProperty("b"), "3");
  EXPECT_EQ(p.getProperty("missing"), "");
  EXPECT_EQ(p.getProperty("missing", "fallback"), "fallback");
  // removeProperty reports whether the key was there, so a second removal returns false.
  EXPECT_TRUE(p.removeProperty("b"));
  EXPECT_FALSE(p.removeProperty("b"));
  EXPECT_EQ(p.propertyNames(), (std::vector<std::string>{"a"}));
}

// node(prefix) keeps only keys that start with the prefix plus a dot, with that part cut off, so
// "conf.default" itself and "conf.defaultx.b" are left out. Nodes nest, so
// node("conf").node("default") equals node("conf.default"), and an empty prefix returns the whole
// set.
TEST(Properties, NodeTakesKeysUnderThePrefixOnly) {
  tesk::Properties p;
  p.setProperty("conf.default.a", "1");
  p.setProperty("conf.defaultx.b", "2");  // not under "conf.default."
  p.setProperty("conf.default", "3");     // the prefix itself has no name below it
  p.setProperty("conf.default.c.d", "4");
  p.setProperty("other", "5");
  const tesk::Properties node = p.node("conf.default");
  EXPECT_EQ(node.propertyNames(), (std::vector<std::string>{"a", "c.d"}));
  EXPECT_EQ(node.getProperty("c.d"), "4");
  EXPECT_EQ(p.node("conf").node("default"), node);
  EXPECT_EQ(p.node(""), p);
  EXPECT_EQ(p.node("nothing").size(), 0u);
}

TEST(Properties, MergeOverwritesAndAppends) {
  tesk::Properties base;
  base.setProperty("a", "1");
  base.setProperty("b", "2");
  tesk::Properties other;
  other.setProperty("c", "30");
  other.setProperty("a", "10");
  // Keys that base already has take the other set's values in place, and new keys are appended in
  // the other set's order, giving a, b, c.
  base.merge(other).merge(base);  // merging itself changes nothing
  EXPECT_EQ(base.propertyNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(base.getProperty("a"), "10");
  EXPECT_EQ(base.getProperty("b"), "2");
  EXPECT_EQ(base.getProperty("c"), "30");
}

// Each case pairs the sec/usec given to the constructor with the values expected after
// normalisation.
struct TimeCase {
  long sec, usec;    // given
  long nsec, nusec;  // normalised
};

TEST(TimeValue, ConstructionNormalisesWithOneSign) {
  const TimeCase cases[] = {
      {1, 1500000, 2, 500000},    {2, -300000, 1, 700000},
      {0, -1500000, -1, -500000}, {-2, 300000, -1, -700000},
      {0, 999999, 0, 999999},     {5, 0, 5, 0},
      {-1, -2000000, -3, 0},      {0, 0, 0, 0},
  };
  for (const TimeCase& c : cases) {
    const tesk::TimeValue t(c.sec, c.usec);
    EXPECT_EQ(t.sec(), c.nsec) << c.sec << "," << c.usec;
    EXPECT_EQ(t.usec(), c.nusec) << c.sec << "," << c.usec;
    EXPECT_DOUBLE_EQ(t.toDouble(), c.sec + c.usec / 1e6) << c.sec << "," << c.usec;
  }
}

TEST(TimeValue, DifferenceAndSum) {
  const tesk::TimeValue later(5, 100000), earlier(3, 900000);
  EXPECT_EQ(later - earlier, tesk::TimeValue(1, 200000));
  EXPECT_EQ((later - earlier).usec(), 200000);
  const tesk::TimeValue back = earlier - later;
  EXPECT_EQ(back.sec(), -1);
  EXPECT_EQ(back.usec(), -200000);
  EXPECT_DOUBLE_EQ(back.toDouble(), -1.2);
  EXPECT_DOUBLE_EQ(static_cast<double>(tesk::TimeValue(3, 400000)), 3.4);
  EXPECT_EQ(tesk::TimeValue(1, 600000) + tesk::TimeValue(2, 700000), tesk::TimeValue(4, 300000));
  EXPECT_EQ(tesk::TimeValue(1, 600000) + tesk::TimeValue(-2, -700000),
            tesk::TimeValue(-1, -100000));
  // A time-of-day in 2026 minus the epoch.
  EXPECT_DOUBLE_EQ((tesk::TimeValue(1796000000, 250000) - tesk::TimeValue()).toDouble(),
                   1796000000.25);
}

// The 1000-character argument checks that long output comes back whole, and the empty argument
// checks that empty output is "".
TEST(Sprintf, FormatsShortAndLongTexts) {
  EXPECT_EQ(tesk::sprintf("bindParameter(%s (default: %s))", "device_num", "0"),
            "bindParameter(device_num (default: 0))");
  EXPECT_EQ(tesk::sprintf("isNew() = true, readable data: %d", 3),
            "isNew() = true, readable data: 3");
  const std::string big(1000, 'y');
  EXPECT_EQ(tesk::sprintf("<%s>", big.c_str()), "<" + big + ">");
  EXPECT_EQ(tesk::sprintf("%s", ""), "");
}

}  // namespace
