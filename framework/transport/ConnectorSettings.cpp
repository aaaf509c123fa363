/*
 * Reads a connection's dataport.* properties into ConnectorSettings, starting from the host's byte
 * order and the process's call time-out, and registers the two process settings behind those
 * defaults and the message bound. findProperty and setProperty look a name up in a property list
 * by exact match, the first match winning. parse stops at the first unknown dataport.* name or bad
 * value and says why in error; names outside dataport.* pass without checks.
 */
#include "rtc/ConnectorSettings.h"

#include <cstring>

#include "settings/Numbers.h"
#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

namespace RTC {
namespace {

// The bound of both the process setting and the dataport.call_timeout_ms property, so a connection
// can ask for no longer a time-out than the process may be given.
constexpr unsigned kMaxCallTimeoutMs = 3600000;

// The default of the per-connection delivery time-out, and the bound of one message,
// which the manager gives its ORB and a sending connector checks records against
// (ports and connectors also work without a manager).
const wendrik::platform::SettingsRegistration kPortSettings({
    {"corba.max_message_size", "67108864",
     "largest message in bytes that is sent or accepted (a 4K BGR frame is 24883200)",
     wendrik::platform::wholeNumberIn(8192, 2147483647,
                                      "a number of bytes from 8192 to 2147483647")},
    {"port.call_timeout_ms", "1000",
     "default time-out in ms of one record's delivery to another process; a connection "
     "property may set its own",
     wendrik::platform::wholeNumberIn(0, kMaxCallTimeoutMs, "milliseconds from 0 to 3600000")},
});

// Sets out only when readWholeNumber accepts the text within [low, high]; on failure out keeps its
// earlier value.
bool parseNumber(const std::string& text, unsigned low, unsigned high, unsigned& out) {
  const auto value = wendrik::platform::readWholeNumber(text, low, high);
  if (!value) return false;
  out = static_cast<unsigned>(*value);
  return true;
}

}  // namespace

// The low-order byte of 1 lies at the lowest address only on a little-endian host, so the first
// byte copied is 1 there and 0 on a big-endian one; memcpy reads it without an aliasing cast.
bool hostIsLittleEndian() {
  const unsigned one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

std::string findProperty(const NVList& properties, const char* name) {
  for (CORBA::ULong i = 0; i < properties.length(); ++i) {
    if (std::strcmp(properties[i].name.in(), name) == 0) return properties[i].value.in();
  }
  return "";
}

// Overwrites the first property with this name, or appends one when none has it, so two calls with
// one name never add a duplicate.
void setProperty(NVList& properties, const char* name, const std::string& value) {
  for (CORBA::ULong i = 0; i < properties.length(); ++i) {
    if (std::strcmp(properties[i].name.in(), name) == 0) {
      properties[i].value = value.c_str();
      return;
    }
  }
  const CORBA::ULong n = properties.length();
  properties.length(n + 1);
  properties[n].name = name;
  properties[n].value = value.c_str();
}

bool ConnectorSettings::parse(const NVList& properties, ConnectorSettings& out,
                              std::string& error) {
  // Starting from a fresh value keeps nothing from an earlier parse; a property given twice takes
  // its last value, since each match overwrites the field.
  out = ConnectorSettings();
  out.littleEndian = hostIsLittleEndian();
  out.callTimeoutMs =
      static_cast<unsigned>(wendrik::platform::wholeSetting("port.call_timeout_ms"));
  for (CORBA::ULong i = 0; i < properties.length(); ++i) {
    const std::string name = properties[i].name.in();
    const std::string value = properties[i].value.in();
    if (name.rfind("dataport.", 0) != 0) continue;
    bool ok = true;
    const char* expected = "";
    if (name == "dataport.endian") {
      ok = value == "little" || value == "big";
      out.littleEndian = value == "little";
      expected = "little or big";
    } else if (name == "dataport.delivery") {
      ok = value == "sync" || value == "async";
      out.async = value == "async";
      expected = "sync or async";
    } else if (name == "dataport.buffer.length") {
      // For example "0" fails the low bound of 1 and gives "bad value '0' for connection property
      // 'dataport.buffer.length': expected a number from 1 to 1024".
      ok = parseNumber(value, 1, 1024, out.bufferLength);
      expected = "a number from 1 to 1024";
    } else if (name == "dataport.buffer.full_policy") {
      ok = value == "drop_oldest" || value == "drop_newest";
      out.fullPolicy = value == "drop_newest" ? FullPolicy::DropNewest : FullPolicy::DropOldest;
      expected = "drop_oldest or drop_newest";
    } else if (name == "dataport.buffer.read_timeout_ms") {
      ok = parseNumber(value, 0, 60000, out.readTimeoutMs);
      expected = "milliseconds from 0 to 60000";
    } else if (name == "dataport.call_timeout_ms") {
      ok = parseNumber(value, 0, kMaxCallTimeoutMs, out.callTimeoutMs);
      expected = "milliseconds from 0 to 3600000";
    } else if (name == "dataport.max_timeouts") {
      ok = parseNumber(value, 0, 1000, out.maxTimeouts);
      expected = "a number from 0 (never lost) to 1000";
    } else if (name == "dataport.transport") {
      ok = value == "auto" || value == "shm" || value == "corba";
      out.transport = value == "shm"     ? Transport::SharedMemory
                      : value == "corba" ? Transport::Corba
                                         : Transport::Auto;
      expected = "auto, shm or corba";
    } else if (name == "dataport.data_type" || name == "dataport.corba_cdr.inport_ior" ||
               name == "dataport.error" || name == "dataport.transport.in_use" ||
               name.rfind("dataport.shm.", 0) == 0) {
      continue;  // set by the ports themselves
    } else {
      // A misspelled dataport name fails the connection here instead of quietly leaving the
      // default in force.
      error = "unknown connection property '" + name +
              "' (known: dataport.endian, dataport.delivery, dataport.buffer.length, "
              "dataport.buffer.full_policy, dataport.buffer.read_timeout_ms, "
              "dataport.call_timeout_ms, dataport.max_timeouts, dataport.transport)";
      return false;
    }
    if (!ok) {
      error = "bad value '" + value + "' for connection property '" + name + "': expected " +
              expected;
      return false;
    }
  }
  return true;
}

}  // namespace RTC
