#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <climits>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "rtc/ConfigAdmin.h"

namespace {

struct ConversionCase {
  const char* text;
  bool converts;
  int value;  // after applyValue: the converted value, or the default when it did not convert
};

// Default 7 rather than 0, so that "fell back to the default" cannot be confused
// with a stream that stores 0 on failure.
const ConversionCase kConversions[] = {
    {"12abc", true, 12},
    {" 640", true, 640},
    {"-5", true, -5},
    {"+8", true, 8},
    {"2147483647", true, INT_MAX},
    {"-2147483648", true, INT_MIN},
    {"abc", false, 7},
    {"", false, 7},
    {"99999999999", false, 7},
    {"-2147483649", false, 7},
    {" ", false, 7},
    {"-", false, 7},
};

TEST(ConfigBinding, ApplyValueConvertsOrFallsBackToTheDefault) {
  for (const ConversionCase& c : kConversions) {
    int variable = -1;
    RTC::Config<int> entry("device_num", variable, "7", RTC::textToValue<int>);
    EXPECT_EQ(entry.applyValue(c.text), c.converts) << '"' << c.text << '"';
    EXPECT_EQ(variable, c.value) << '"' << c.text << '"';

    int direct = -1;
    EXPECT_EQ(RTC::textToValue(direct, c.text), c.converts) << '"' << c.text << '"';
    if (c.converts) {
      EXPECT_EQ(direct, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(ConfigBinding, NullTextConvertsNothing) {
  int variable = 42;
  EXPECT_FALSE(RTC::textToValue(variable, nullptr));
  EXPECT_EQ(variable, 42);
  // applyValue with a null text falls back to the default like any bad text.
  RTC::Config<int> entry("index", variable, "0", RTC::textToValue<int>);
  EXPECT_FALSE(entry.applyValue(nullptr));
  EXPECT_EQ(variable, 0);
}

TEST(ConfigBinding, AddParameterBindsOnceWithTheConvertedDefault) {
  RTC::ConfigAdmin admin;
  int deviceNum = -1;
  EXPECT_TRUE(admin.addParameter("device_num", deviceNum, "0"));
  EXPECT_EQ(deviceNum, 0);
  EXPECT_TRUE(admin.isExist("device_num"));

  // A second binding of the name is refused and leaves the variable alone,
  // whatever default it brings and whichever variable it names.
  deviceNum = 5;
  int other = -1;
  EXPECT_FALSE(admin.addParameter("device_num", deviceNum, "3"));
  EXPECT_FALSE(admin.addParameter("device_num", other, "3"));
  EXPECT_EQ(deviceNum, 5);
  EXPECT_EQ(other, -1);

  // Refusals that create no entry: null name, null default, unconvertible default.
  int unused = -1;
  EXPECT_FALSE(admin.addParameter(nullptr, unused, "1"));
  EXPECT_FALSE(admin.addParameter("index", unused, nullptr));
  EXPECT_FALSE(admin.addParameter("index", unused, "abc"));
  EXPECT_FALSE(admin.isExist("index"));
  EXPECT_FALSE(admin.isExist(nullptr));
  EXPECT_EQ(admin.parameterNames(), (std::vector<std::string>{"device_num"}));

  EXPECT_TRUE(admin.addParameter("image_height", unused, "240"));
  EXPECT_EQ(admin.parameterNames(), (std::vector<std::string>{"device_num", "image_height"}));
}

bool onOff(bool& value, const char* text) {
  if (text == nullptr) return false;
  const std::string word = text;
  if (word != "on" && word != "off") return false;
  value = word == "on";
  return true;
}

TEST(ConfigBinding, CustomConverterIsUsedForDefaultAndValues) {
  const char* const profile[] = {"conf.default.flip", "maybe", ""};
  RTC::ConfigAdmin admin{tesk::Properties(profile)};
  bool flip = false;
  EXPECT_TRUE(admin.addParameter("flip", flip, "on", onOff));
  EXPECT_TRUE(flip);
  EXPECT_EQ(admin.update(), std::vector<std::string>{"flip"});  // "maybe" falls back to "on"
  EXPECT_TRUE(flip);
  const char* const off[] = {"flip", "off", ""};
  admin.setSetValues("default", tesk::Properties(off));
  EXPECT_TRUE(admin.update().empty());
  EXPECT_FALSE(flip);
}

// clang-format off
const char* const kKeslowLikeProfile[] = {
    "type_name", "Keslow",
    "conf.default.image_height", "480",
    "conf.default.image_width", "640",
    "conf.night.image_width", "160",
    "conf.night.image_height", "120",
    "conf.bad.image_width", "wide",
    "conf.", "ignored",   // no set id, no name
    "conf.x", "ignored",  // no name
    "conf.y.", "ignored", // empty name
    ""};
// clang-format on

TEST(ConfigAdminSets, SetsComeFromTheProfileAndUpdateAppliesTheActiveOne) {
  RTC::ConfigAdmin admin{tesk::Properties(kKeslowLikeProfile)};
  EXPECT_EQ(admin.setIds(), (std::vector<std::string>{"default", "night", "bad"}));
  EXPECT_EQ(admin.activeSetId(), "default");
  const tesk::Properties defaults = admin.getSet("default");
  EXPECT_EQ(defaults.propertyNames(), (std::vector<std::string>{"image_height", "image_width"}));
  EXPECT_EQ(defaults.getProperty("image_width"), "640");
  EXPECT_EQ(admin.getSet("absent").size(), 0u);
  EXPECT_TRUE(admin.isChanged());  // the profile's defaults are pending

  int height = -1, width = -1;
  admin.addParameter("image_height", height, "240");
  admin.addParameter("image_width", width, "320");
  EXPECT_EQ(height, 240);
  EXPECT_EQ(width, 320);

  EXPECT_TRUE(admin.update().empty());
  EXPECT_EQ(height, 480);
  EXPECT_EQ(width, 640);
  EXPECT_FALSE(admin.isChanged());

  EXPECT_FALSE(admin.activateSet("absent"));
  EXPECT_EQ(admin.activeSetId(), "default");
  EXPECT_FALSE(admin.isChanged());

  EXPECT_TRUE(admin.activateSet("night"));
  EXPECT_TRUE(admin.isChanged());
  EXPECT_TRUE(admin.update().empty());
  EXPECT_EQ(height, 120);
  EXPECT_EQ(width, 160);

  // Only the names the set holds are applied; a bad text leaves the default.
  EXPECT_TRUE(admin.activateSet("bad"));
  EXPECT_EQ(admin.update(), std::vector<std::string>{"image_width"});
  EXPECT_EQ(height, 120);
  EXPECT_EQ(width, 320);
}

TEST(ConfigAdminSets, SetterMarksAChangeOnlyForTheActiveSet) {
  RTC::ConfigAdmin admin;  // no profile: an empty "default" set, nothing pending
  EXPECT_EQ(admin.setIds(), std::vector<std::string>{"default"});
  EXPECT_FALSE(admin.isChanged());
  int index = -1;
  admin.addParameter("index", index, "0");

  tesk::Properties values;
  values.setProperty("index", "3");
  admin.setSetValues("spare", values);  // created, not active
  EXPECT_TRUE(admin.hasSet("spare"));
  EXPECT_FALSE(admin.isChanged());
  EXPECT_TRUE(admin.update().empty());
  EXPECT_EQ(index, 0);

  admin.setSetValues("default", values);
  EXPECT_TRUE(admin.isChanged());
  admin.update();
  EXPECT_EQ(index, 3);

  tesk::Properties more;
  more.setProperty("other", "x");
  admin.setSetValues("default", more);  // merged, not replaced
  EXPECT_EQ(admin.getSet("default").getProperty("index"), "3");
  EXPECT_EQ(admin.getSet("default").getProperty("other"), "x");
}

// A converter that calls back into the administrator, as a setter on another
// thread would: update() must not hold its lock while converting.
RTC::ConfigAdmin* g_reentrantAdmin = nullptr;
bool convertAndLookAround(int& value, const char* text) {
  if (g_reentrantAdmin != nullptr) {
    tesk::Properties values;
    values.setProperty("seen", "yes");
    g_reentrantAdmin->setSetValues("default", values);
    (void)g_reentrantAdmin->isExist("rate");
  }
  return RTC::textToValue(value, text);
}

TEST(ConfigAdminSets, UpdateConvertsOutsideItsLock) {
  // Leaked on failure: a deadlocked update would still be using it.
  const char* const profile[] = {"conf.default.rate", "25", ""};
  auto* admin = new RTC::ConfigAdmin(tesk::Properties(profile));
  int rate = -1;
  admin->addParameter("rate", rate, "10", convertAndLookAround);
  g_reentrantAdmin = admin;

  auto done = std::make_shared<std::promise<std::vector<std::string>>>();
  std::future<std::vector<std::string>> result = done->get_future();
  std::thread([admin, done] { done->set_value(admin->update()); }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "update() deadlocked: it holds its lock while converting";
  EXPECT_TRUE(result.get().empty());
  EXPECT_EQ(rate, 25);
  // The converter's own change to the active set is pending for the next update.
  EXPECT_TRUE(admin->isChanged());
  g_reentrantAdmin = nullptr;
  delete admin;
}

TEST(ConfigAdminSets, SettersFromOtherThreadsWhileUpdating) {
  RTC::ConfigAdmin admin;
  int value = -1;
  admin.addParameter("value", value, "0");
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; i < 2000; ++i) {
      tesk::Properties values;
      values.setProperty("value", std::to_string(i % 2 == 0 ? 1 : 2));
      admin.setSetValues(i % 3 == 0 ? "other" : "default", values);
      admin.activateSet(i % 5 == 0 ? "other" : "default");
    }
    stop = true;
  });
  while (!stop) {
    EXPECT_TRUE(admin.update().empty());
    EXPECT_TRUE(value >= 0 && value <= 2) << value;
  }
  setter.join();
  admin.activateSet("default");
  admin.update();
  EXPECT_EQ(value, admin.getSet("default").getProperty("value") == "1" ? 1 : 2);
}

struct CheckedChange {
  const char* text;
  RTC::ConfigAdmin::Change::Outcome outcome;
  bool readInPart;
  const char* taken;
};

// A value from outside is checked with the parameter's own conversion before it is
// stored: refused values leave the set and the variable as they were; values the
// conversion reads in part are taken and said to be.
TEST(ConfigAdminSets, ChangeSetChecksEachValueBeforeStoringAny) {
  using Outcome = RTC::ConfigAdmin::Change::Outcome;
  const CheckedChange cases[] = {
      {"640", Outcome::Accepted, false, "640"},      {" 640 ", Outcome::Accepted, false, "640"},
      {"12abc", Outcome::Accepted, true, "12"},      {"1e3", Outcome::Accepted, true, "1"},
      {"abc", Outcome::BadValue, false, ""},         {"", Outcome::BadValue, false, ""},
      {"99999999999", Outcome::BadValue, false, ""},
  };
  RTC::ConfigAdmin admin;
  int width = -1;
  admin.addParameter("image_width", width, "320");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    tesk::Properties before = admin.getSet("default");
    tesk::Properties values;
    values.setProperty("image_width", c.text);
    const RTC::ConfigAdmin::Change change = admin.changeSet("default", values);
    EXPECT_EQ(change.outcome, c.outcome) << change.reason;
    EXPECT_EQ(width, 320);  // nothing reaches the variable before update()
    if (c.outcome != Outcome::Accepted) {
      EXPECT_NE(change.reason.find("value '" + std::string(c.text) +
                                   "' does not convert: "
                                   "image_width takes a whole number from -2147483648 to "
                                   "2147483647"),
                std::string::npos)
          << change.reason;
      EXPECT_EQ(admin.getSet("default"), before);
      continue;
    }
    ASSERT_EQ(change.checks.size(), 1u);
    EXPECT_EQ(change.checks[0].second.readInPart, c.readInPart);
    EXPECT_EQ(change.checks[0].second.taken, c.taken);
    EXPECT_EQ(admin.getSet("default").getProperty("image_width"), c.text);
  }

  // One unknown name refuses the whole change, the other values with it.
  tesk::Properties mixed;
  mixed.setProperty("image_width", "100");
  mixed.setProperty("image_hieght", "100");
  const RTC::ConfigAdmin::Change change = admin.changeSet("night", mixed);
  EXPECT_EQ(change.outcome, Outcome::UnknownParameter);
  EXPECT_EQ(change.reason, "no configuration parameter 'image_hieght' (parameters: image_width)");
  EXPECT_FALSE(admin.hasSet("night"));
  EXPECT_TRUE(admin.changeSet("night", tesk::Properties()).setCreated);
}

TEST(ConfigAdminSets, ACustomConversionDecidesAloneWhatItTakes) {
  RTC::ConfigAdmin admin;
  bool flip = false;
  admin.addParameter("flip", flip, "off", onOff);
  const auto on = admin.checkValue("flip", "on");
  ASSERT_TRUE(on.has_value());
  EXPECT_TRUE(on->converts);
  EXPECT_FALSE(on->readInPart);
  EXPECT_FALSE(admin.checkValue("flip", "maybe")->converts);
  EXPECT_EQ(admin.checkValue("flip", "maybe")->expected, "a value its conversion takes");
  EXPECT_FALSE(admin.checkValue("flop", "on").has_value());
  EXPECT_FALSE(flip);
}

}  // namespace
