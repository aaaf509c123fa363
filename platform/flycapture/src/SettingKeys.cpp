/*
 * Sorts flycapture.* keys into the bus they configure and builds the message texts about them that
 * the buses report.
 */
#include "SettingKeys.h"

namespace FlyCapture2::detail {

namespace {
// rfind starting at position 0 can only match at the start, so this is a prefix test that never
// scans the rest of the text.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

KeyFamily familyOf(const std::string& key) {
  if (key == kBusKey) return KeyFamily::Bus;
  if (startsWith(key, kGenicamPrefix)) return KeyFamily::Genicam;
  // The count key is an exact match, while per-camera keys go by their prefix alone; whether the
  // rest of the key is valid is checked elsewhere.
  if (key == kEmulatedCountKey || startsWith(key, kEmulatedCameraPrefix))
    return KeyFamily::Emulated;
  return KeyFamily::Unknown;
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string text;
  // The separator goes before every name but the first, so {"a","b"} gives "a|b" and an empty list
  // gives "".
  for (const std::string& name : names) text += (text.empty() ? "" : "|") + name;
  return text;
}

std::string otherBusLine(const std::string& key, const std::string& value, const char* keyBus,
                         const char* chosenBus) {
  return "flycapture: setting " + key + "='" + value + "' belongs to the " + keyBus +
         " bus, but flycapture.bus is " + chosenBus + "; ignored (add -o flycapture.bus=" + keyBus +
         " to use it)";
}

}  // namespace FlyCapture2::detail
