// The connection properties a connect request may carry: each one's values,
// range and default, and the one-line reason for anything else.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rtc/ConnectorSettings.h"

namespace {

using Settings = RTC::ConnectorSettings;

// One row of the property table: a single key and value given to Settings::parse on their own,
// whether parsing must succeed, and then either a predicate the parsed settings must satisfy or a
// fragment the error text must contain. The name becomes the suffix of the generated test, so
// every row needs a distinct name that is usable as a test name.
struct Case {
  const char* name;
  const char* key;
  const char* value;
  bool ok;
  // Accepted: what must hold of the result.  Refused: a part of the reason.
  std::function<bool(const Settings&)> check;
  // Searched for as a substring of the error, so a short part of the message is enough. It is left
  // empty and never read for accepted rows.
  const char* reason;
};

// Builds a property list that holds only this one pair, so each row tests one key with no other
// key beside it. Returns parse's verdict, with out and error filled in by parse.
bool parse(const char* key, const char* value, Settings& out, std::string& error) {
  RTC::NVList properties;
  RTC::setProperty(properties, key, value);
  return Settings::parse(properties, out, error);
}

class ConnectionProperty : public ::testing::TestWithParam<Case> {};

// Both outcomes are checked. An accepted value must leave error empty and satisfy check. A refused
// one must give the reason and name the key in single quotes, for example
// 'dataport.buffer.length'. ASSERT_EQ ends the row when the outcome is wrong, so check never runs
// on a parse that failed. Streaming error prints the message whenever the verdict was not the
// expected one.
TEST_P(ConnectionProperty, IsParsedOrRefusedWithAReason) {
  const Case& c = GetParam();
  Settings settings;
  std::string error;
  ASSERT_EQ(parse(c.key, c.value, settings, error), c.ok) << error;
  if (c.ok) {
    EXPECT_TRUE(c.check(settings));
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("'") + c.key + "'"), std::string::npos) << error;
  }
}

// Predicate that accepts any result. Refused rows use it because check is never called for them.
// Accepted rows use it when the settings have no field that shows the value.
const auto any = [](const Settings&) { return true; };

INSTANTIATE_TEST_SUITE_P(
    Properties, ConnectionProperty,
    ::testing::Values(
        Case{"EndianLittle", "dataport.endian", "little", true,
             [](const Settings& s) { return s.littleEndian; }, ""},
        Case{"EndianBig", "dataport.endian", "big", true,
             [](const Settings& s) { return !s.littleEndian; }, ""},
        Case{"EndianOther", "dataport.endian", "Little", false, any, "expected little or big"},
        Case{"DeliverySync", "dataport.delivery", "sync", true,
             [](const Settings& s) { return !s.async; }, ""},
        Case{"DeliveryAsync", "dataport.delivery", "async", true,
             [](const Settings& s) { return s.async; }, ""},
        Case{"DeliveryOther", "dataport.delivery", "later", false, any, "expected sync or async"},
        Case{"TransportAuto", "dataport.transport", "auto", true,
             [](const Settings& s) { return s.transport == Settings::Transport::Auto; }, ""},
        Case{"TransportShm", "dataport.transport", "shm", true,
             [](const Settings& s) { return s.transport == Settings::Transport::SharedMemory; },
             ""},
        Case{"TransportCorba", "dataport.transport", "corba", true,
             [](const Settings& s) { return s.transport == Settings::Transport::Corba; }, ""},
        Case{"TransportOther", "dataport.transport", "udp", false, any,
             "expected auto, shm or corba"},
        Case{"BufferLowest", "dataport.buffer.length", "1", true,
             [](const Settings& s) { return s.bufferLength == 1; }, ""},
        Case{"BufferHighest", "dataport.buffer.length", "1024", true,
             [](const Settings& s) { return s.bufferLength == 1024; }, ""},
        Case{"BufferZero", "dataport.buffer.length", "0", false, any, "from 1 to 1024"},
        Case{"BufferTooLong", "dataport.buffer.length", "1025", false, any, "from 1 to 1024"},
        Case{"BufferSigned", "dataport.buffer.length", "+4", false, any, "from 1 to 1024"},
        Case{"BufferHuge", "dataport.buffer.length", "99999999999", false, any, "from 1 to 1024"},
        Case{"PolicyOldest", "dataport.buffer.full_policy", "drop_oldest", true,
             [](const Settings& s) { return s.fullPolicy == Settings::FullPolicy::DropOldest; },
             ""},
        Case{"PolicyNewest", "dataport.buffer.full_policy", "drop_newest", true,
             [](const Settings& s) { return s.fullPolicy == Settings::FullPolicy::DropNewest; },
             ""},
        Case{"PolicyOther", "dataport.buffer.full_policy", "block", false, any,
             "expected drop_oldest or drop_newest"},
        Case{"ReadTimeoutZero", "dataport.buffer.read_timeout_ms", "0", true,
             [](const Settings& s) { return s.readTimeoutMs == 0; }, ""},
        Case{"ReadTimeoutHighest", "dataport.buffer.read_timeout_ms", "60000", true,
             [](const Settings& s) { return s.readTimeoutMs == 60000; }, ""},
        Case{"ReadTimeoutTooLong", "dataport.buffer.read_timeout_ms", "60001", false, any,
             "milliseconds from 0 to 60000"},
        Case{"CallTimeout", "dataport.call_timeout_ms", "250", true,
             [](const Settings& s) { return s.callTimeoutMs == 250; }, ""},
        Case{"CallTimeoutHighest", "dataport.call_timeout_ms", "3600000", true,
             [](const Settings& s) { return s.callTimeoutMs == 3600000; }, ""},
        Case{"CallTimeoutTooLong", "dataport.call_timeout_ms", "3600001", false, any,
             "milliseconds from 0 to 3600000"},
        Case{"CallTimeoutEmpty", "dataport.call_timeout_ms", "", false, any,
             "milliseconds from 0 to 3600000"},
        Case{"MaxTimeoutsNever", "dataport.max_timeouts", "0", true,
             [](const Settings& s) { return s.maxTimeouts == 0; }, ""},
        Case{"MaxTimeoutsTooMany", "dataport.max_timeouts", "1001", false, any,
             "from 0 (never lost) to 1000"},
        Case{"UnknownDataportKey", "dataport.bufer.length", "4", false, any,
             "unknown connection property"},
        // Written by the ports themselves while connecting: taken as they come.
        Case{"DataTypeOfThePorts", "dataport.data_type", "anything", true, any, ""},
        Case{"TransportReference", "dataport.corba_cdr.inport_ior", "IOR:00", true, any, ""},
        Case{"ReasonOfARefusal", "dataport.error", "earlier refusal", true, any, ""},
        // Outside dataport.*: not a connection property, left alone.
        Case{"OtherFamily", "port.colour", "blue", true, any, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// An empty list must parse and fill every field, so a caller may use a Settings after a successful
// parse without giving any property. The endian default depends on the host, so it is compared
// with hostIsLittleEndian() and not with a fixed value.
TEST(ConnectionProperties, DefaultsWhenNoneIsGiven) {
  Settings settings;
  std::string error;
  ASSERT_TRUE(Settings::parse(RTC::NVList(), settings, error)) << error;
  EXPECT_EQ(settings.littleEndian, RTC::hostIsLittleEndian());
  EXPECT_FALSE(settings.async);
  EXPECT_EQ(settings.bufferLength, 4u);
  EXPECT_EQ(settings.fullPolicy, Settings::FullPolicy::DropOldest);
  EXPECT_EQ(settings.readTimeoutMs, 0u);
  EXPECT_EQ(settings.callTimeoutMs, 1000u);
  EXPECT_EQ(settings.maxTimeouts, 5u);
  EXPECT_EQ(settings.transport, Settings::Transport::Auto);
}

// Two passes over one list. First, three valid keys given together must all take effect. Then
// buffer.length gets a bad value and max_timeouts, added after it, gets another. The expected
// message names only buffer.length and its value 'x', so the earlier bad entry is the one
// reported.
TEST(ConnectionProperties, SeveralAreTakenTogetherAndTheFirstBadOneIsReported) {
  RTC::NVList properties;
  RTC::setProperty(properties, "dataport.endian", "big");
  RTC::setProperty(properties, "dataport.delivery", "async");
  RTC::setProperty(properties, "dataport.buffer.length", "16");
  Settings settings;
  std::string error;
  ASSERT_TRUE(Settings::parse(properties, settings, error)) << error;
  EXPECT_FALSE(settings.littleEndian);
  EXPECT_TRUE(settings.async);
  EXPECT_EQ(settings.bufferLength, 16u);
  RTC::setProperty(properties, "dataport.buffer.length", "x");
  RTC::setProperty(properties, "dataport.max_timeouts", "-1");
  ASSERT_FALSE(Settings::parse(properties, settings, error));
  EXPECT_NE(error.find("bad value 'x' for connection property 'dataport.buffer.length'"),
            std::string::npos)
      << error;
}

}  // namespace
