// The process's settings: one store of key -> text for the whole process.  The
// manager fills it from the command line and settings files after checking each
// key and value against the registered settings (SettingsRegistry.h); every piece
// reads its own keys here, so pieces below the framework (capture sources, the
// emulated camera bus) need no manager.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace wendrik::platform {

void setSetting(const std::string& key, const std::string& value);
std::optional<std::string> getSetting(const std::string& key);
// Every setting whose key starts with prefix, keyed by the full key.
std::map<std::string, std::string> settingsWithPrefix(const std::string& prefix);
// Every setting that was given, keyed by key.
std::map<std::string, std::string> allSettings();
// Forgets every setting; for tests.
void clearSettings();

// Typed getters of registered settings: the value given, or else the registered
// default.  A value stored without the registry's check (tests may do that) that
// does not read as the type falls back to the default too.  A key that is not
// registered, or whose default does not read either, is a fault of the program:
// std::logic_error.
std::string textSetting(const std::string& key);
long long wholeSetting(const std::string& key);
double decimalSetting(const std::string& key);

}  // namespace wendrik::platform
