// The command line every program of the system takes: `-f FILE`, `-o key=value`,
// `-h`/`--help`, and omniORB's own `-ORB<option> <value>` pairs.  Each key and
// value is checked against the registered settings (settings/SettingsRegistry.h).
#pragma once

#include <string>
#include <vector>

#include "tesk/Properties.h"

namespace RTC {

// Largest settings file read; a settings file holds a few hundred short lines.
constexpr long kMaxSettingsFileBytes = 1024 * 1024;

struct ParsedCommandLine {
  tesk::Properties settings;  // files and -o, in the order given (later ones win)
  // Keys no piece had registered yet, kept because the program loads modules that
  // may register them; checked again once the modules are loaded.
  std::vector<std::string> uncheckedKeys;
  std::vector<std::string> orbArgs;  // -ORB options with their values, as given
  bool helpRequested = false;
  std::string error;  // one line; empty when the command line is sound
};

// Reads the command line.  Settings files are read as they appear.
ParsedCommandLine parseCommandLine(int argc, char** argv);

// The endpoints of a corba.endpoint value: comma-separated, blanks around them dropped.
std::vector<std::string> splitEndpoints(const std::string& value);

// The --help text: the options and every registered setting.
std::string helpText(const std::string& program);

}  // namespace RTC
