// The settings every program of the system takes: `-f FILE`, `-o key=value`,
// `-h`/`--help`, and omniORB's own `-ORB<option> <value>` pairs.
#pragma once

#include <string>
#include <vector>

#include "tesk/Properties.h"

namespace RTC {

struct SettingInfo {
  const char* key;           // a full key, or a family ending in '.' ("conf.")
  const char* defaultValue;  // "" when there is none
  const char* meaning;
};

// Every documented setting, in the order --help lists them.
const std::vector<SettingInfo>& knownSettings();

struct ParsedCommandLine {
  tesk::Properties settings;          // defaults, then files, then -o, in that order
  std::vector<std::string> orbArgs;   // -ORB options with their values, as given
  bool helpRequested = false;
  std::string error;                  // one line; empty when the command line is sound
};

// Reads the command line.  Settings files are read as they appear.
ParsedCommandLine parseCommandLine(int argc, char** argv);

// Reads "key = value" lines ('#' starts a comment) into props; false with a reason in error.
bool readSettingsFile(const std::string& path, tesk::Properties& props, std::string& error);

// Checks that key is a documented setting (or in a documented family) and that its
// value has the right form; false with a one-line reason.
bool checkSetting(const std::string& key, const std::string& value, std::string& error);

// The endpoints of a corba.endpoint value: comma-separated, blanks around them dropped.
std::vector<std::string> splitEndpoints(const std::string& value);

// The --help text.
std::string helpText(const std::string& program);

}  // namespace RTC
