// Process-wide settings as key → text.  The manager fills them from the command
// line and settings files; pieces below the framework (capture sources, the
// emulated camera bus) read their own keys here, so they need no manager.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace wendrik::platform {

void setSetting(const std::string& key, const std::string& value);
std::optional<std::string> getSetting(const std::string& key);
// Every setting whose key starts with prefix, keyed by the full key.
std::map<std::string, std::string> settingsWithPrefix(const std::string& prefix);
// Forgets every setting; for tests.
void clearSettings();

}  // namespace wendrik::platform
