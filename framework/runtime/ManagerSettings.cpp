#include "rtc/ManagerSettings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "rtc/ExecutionRate.h"
#include "rtc/LogStream.h"

namespace RTC {
namespace {

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

bool isFamily(const SettingInfo& info) {
  const std::string key = info.key;
  return !key.empty() && key.back() == '.';
}

const SettingInfo* findSetting(const std::string& key) {
  for (const auto& info : knownSettings()) {
    const std::string known = info.key;
    if (isFamily(info) ? key.compare(0, known.size(), known) == 0 && key.size() > known.size()
                       : key == known) {
      return &info;
    }
  }
  return nullptr;
}

bool parseUnsigned(const std::string& text, unsigned long long maxValue, unsigned long long& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  out = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 && out <= maxValue;
}

bool parseRate(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return errno == 0 && end && *end == '\0' && isExecutionRate(out);
}

bool splitHostPort(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  unsigned long long port = 0;
  return parseUnsigned(text.substr(colon + 1), 65535, port) && port > 0;
}

}  // namespace

const std::vector<SettingInfo>& knownSettings() {
  static const std::vector<SettingInfo> settings = {
      {"naming.server", "",
       "HOST:PORT of the name server in which components are registered and looked up "
       "(empty: none; -ORBInitRef NameService=... works as well)"},
      {"corba.endpoint", "giop:tcp:127.0.0.1:",
       "where the program listens and what its object references publish; loopback by "
       "default, e.g. giop:tcp:192.168.1.20: to open it to a network; several separated by "
       "commas, e.g. giop:unix:,giop:tcp:127.0.0.1: (senders on the same host then use the "
       "unix socket)"},
      {"corba.max_message_size", "67108864",
       "largest message in bytes that is sent or accepted (a 4K BGR frame is 24883200)"},
      {"corba.call_timeout_ms", "5000",
       "time-out in ms of control calls to other processes (0: none)"},
      // The ORB bounds a call that must first open a connection by this instead of the
      // call's own time-out; 0 leaves every call bounded by its own time-out, so that a
      // stalled peer never holds a delivery longer than port.call_timeout_ms.
      {"corba.connect_timeout_ms", "0",
       "time-out in ms of a call that must first open a connection, in place of the call's "
       "own time-out (0: the call's own time-out, corba.call_timeout_ms or "
       "port.call_timeout_ms, covers opening the connection too)"},
      {"port.call_timeout_ms", "1000",
       "default time-out in ms of one record's delivery to another process; a connection "
       "property may set its own"},
      {"logger.level", "INFO",
       "most detailed log level written: SILENT, FATAL, ERROR, WARN, INFO, DEBUG, TRACE or 0-6"},
      {"logger.file", "", "log destination file (appended); empty: standard error"},
      {"exec_cxt.periodic.rate", "",
       "rate in Hz of the components' periodic execution, 0.001 to 1000000; empty: the "
       "component profile's"},
      {"manager.modules.load", "",
       "module host only: comma-separated module files to load"},
      {"manager.components.create", "",
       "module host only: comma-separated component types to create after loading"},
      {"conf.", "",
       "conf.SET.NAME=VALUE: value of configuration parameter NAME in configuration set SET "
       "of the created component (conf.default.NAME changes a default)"},
      {"capture.", "", "camera capture sources of the camera-device source (see README)"},
      {"flycapture.", "", "the emulated industrial-camera bus (see README)"},
  };
  return settings;
}

bool checkSetting(const std::string& key, const std::string& value, std::string& error) {
  const SettingInfo* info = findSetting(key);
  if (!info) {
    error = "unknown setting '" + key + "' (see --help for the list)";
    return false;
  }
  unsigned long long number = 0;
  double rate = 0.0;
  int level = 0;
  bool ok = true;
  std::string expected;
  if (key == "corba.max_message_size") {
    ok = parseUnsigned(value, 2147483647ULL, number) && number >= 8192;
    expected = "a number of bytes from 8192 to 2147483647";
  } else if (key == "corba.call_timeout_ms" || key == "corba.connect_timeout_ms" ||
             key == "port.call_timeout_ms") {
    ok = parseUnsigned(value, 3600000ULL, number);
    expected = "milliseconds from 0 to 3600000";
  } else if (key == "logger.level") {
    ok = parseLogLevel(value, level);
    expected = "SILENT, FATAL, ERROR, WARN, INFO, DEBUG, TRACE or 0-6";
  } else if (key == "exec_cxt.periodic.rate") {
    ok = value.empty() || parseRate(value, rate);
    expected = executionRateRange();
  } else if (key == "naming.server") {
    ok = value.empty() || splitHostPort(value);
    expected = "HOST:PORT";
  } else if (key == "corba.endpoint") {
    const auto endpoints = splitEndpoints(value);
    ok = !endpoints.empty();
    for (const auto& e : endpoints) ok = ok && e.rfind("giop:", 0) == 0;
    expected = "an omniORB endpoint such as giop:tcp:127.0.0.1:, or several separated by commas";
  }
  if (!ok) {
    error = "bad value '" + value + "' for setting '" + key + "': expected " + expected;
  }
  return ok;
}

std::vector<std::string> splitEndpoints(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const auto comma = value.find(',', start);
    out.push_back(trim(value.substr(start, comma == std::string::npos ? comma : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool readSettingsFile(const std::string& path, tesk::Properties& props, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read settings file '" + path + "'";
    return false;
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    auto sep = line.find('=');
    if (sep == std::string::npos) sep = line.find(':');
    if (sep == std::string::npos || trim(line.substr(0, sep)).empty()) {
      error = path + ":" + std::to_string(lineNo) + ": expected 'key = value', got '" + line + "'";
      return false;
    }
    const std::string key = trim(line.substr(0, sep));
    const std::string value = trim(line.substr(sep + 1));
    std::string why;
    if (!checkSetting(key, value, why)) {
      error = path + ":" + std::to_string(lineNo) + ": " + why;
      return false;
    }
    props.setProperty(key, value);
  }
  return true;
}

ParsedCommandLine parseCommandLine(int argc, char** argv) {
  ParsedCommandLine out;
  for (const auto& info : knownSettings()) {
    if (!isFamily(info) && info.defaultValue[0] != '\0') {
      out.settings.setProperty(info.key, info.defaultValue);
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    auto needValue = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        out.error = "option " + arg + " needs " + what;
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      out.helpRequested = true;
    } else if (arg == "-f") {
      const char* path = needValue("a settings file");
      if (!path) return out;
      if (!readSettingsFile(path, out.settings, out.error)) return out;
    } else if (arg == "-o") {
      const char* kv = needValue("key=value");
      if (!kv) return out;
      const std::string text = kv;
      const auto eq = text.find('=');
      if (eq == std::string::npos || eq == 0) {
        out.error = "malformed setting '" + text + "' for -o: expected key=value";
        return out;
      }
      const std::string key = trim(text.substr(0, eq));
      const std::string value = trim(text.substr(eq + 1));
      if (!checkSetting(key, value, out.error)) return out;
      out.settings.setProperty(key, value);
    } else if (arg.rfind("-ORB", 0) == 0 && arg.size() > 4) {
      const char* value = needValue("a value");
      if (!value) return out;
      out.orbArgs.push_back(arg);
      out.orbArgs.push_back(value);
    } else {
      out.error = "unknown option '" + arg + "' (see --help)";
      return out;
    }
  }
  return out;
}

std::string helpText(const std::string& program) {
  std::ostringstream help;
  help << "Usage: " << program << " [-f FILE] [-o key=value]... [-ORB<option> <value>]...\n\n"
       << "  -f FILE        read settings from FILE ('key = value' lines, '#' comments)\n"
       << "  -o key=value   set one setting (later ones win)\n"
       << "  -ORB...        omniORB options, e.g. -ORBInitRef NameService=corbaname::HOST:PORT\n"
       << "  -h, --help     this text\n\nSettings (default in brackets):\n";
  for (const auto& info : knownSettings()) {
    std::string key = info.key;
    if (isFamily(info)) key += "*";
    help << "  " << key;
    if (info.defaultValue[0] != '\0') help << " [" << info.defaultValue << "]";
    help << "\n      " << info.meaning << "\n";
  }
  return help.str();
}

}  // namespace RTC
