#include "rtc/ManagerSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "rtc/ExecutionRate.h"
#include "settings/Numbers.h"
#include "settings/SettingsRegistry.h"

namespace RTC {
namespace {

using wendrik::platform::acceptedIf;
using wendrik::platform::decimalNumberIn;
using wendrik::platform::quoted;
using wendrik::platform::readWholeNumber;
using wendrik::platform::SettingsRegistration;
using wendrik::platform::wholeNumberIn;

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

bool isHostPort(const std::string& text) {
  const auto colon = text.rfind(':');
  return colon != std::string::npos && colon != 0 &&
         readWholeNumber(text.substr(colon + 1), 1, 65535).has_value();
}

bool isEndpointList(const std::string& value) {
  const auto endpoints = splitEndpoints(value);
  for (const auto& e : endpoints) {
    if (e.rfind("giop:", 0) != 0) return false;
  }
  return !endpoints.empty();
}

// The settings of the manager itself: the ORB (its message bound is the transport's,
// registered there), the name server, the execution rate
// and the configuration values it hands to the components it creates.
const SettingsRegistration kManagerSettings({
    {"naming.server", "",
     "HOST:PORT of the name server in which components are registered and looked up "
     "(empty: none; -ORBInitRef NameService=... works as well)",
     acceptedIf([](const std::string& v) { return v.empty() || isHostPort(v); }, "HOST:PORT")},
    {"naming.check_interval_ms", "5000",
     "how often, in ms, a program checks that its components' names are still in the name "
     "server and registers them again if not (a name server restarted without its data); "
     "0: never",
     acceptedIf(
         [](const std::string& v) {
           return readWholeNumber(v, 0, 0).has_value() || readWholeNumber(v, 100, 86400000);
         },
         "0, or milliseconds from 100 to 86400000")},
    {"corba.endpoint", "giop:tcp:127.0.0.1:",
     "where the program listens and what its object references publish; loopback by "
     "default, e.g. giop:tcp:192.168.1.20: to open it to a network; several separated by "
     "commas, e.g. giop:unix:,giop:tcp:127.0.0.1: (senders on the same host then use the "
     "unix socket)",
     acceptedIf(isEndpointList,
                "an omniORB endpoint such as giop:tcp:127.0.0.1:, or several separated by "
                "commas")},
    {"corba.call_timeout_ms", "5000",
     "time-out in ms of control calls to other processes (0: none)",
     wholeNumberIn(0, 3600000, "milliseconds from 0 to 3600000")},
    // The ORB bounds a call that must first open a connection by this instead of the
    // call's own time-out; 0 leaves every call bounded by its own time-out, so that a
    // stalled peer never holds a delivery longer than port.call_timeout_ms.
    {"corba.connect_timeout_ms", "0",
     "time-out in ms of a call that must first open a connection, in place of the call's "
     "own time-out (0: the call's own time-out, corba.call_timeout_ms or "
     "port.call_timeout_ms, covers opening the connection too)",
     wholeNumberIn(0, 3600000, "milliseconds from 0 to 3600000")},
    {"manager.stop_timeout_ms", "10000",
     "time in ms the end of a component waits for its execution thread to stop and for "
     "calls into it to end; a component still busy then is left behind undeleted, with a "
     "log line, so that the program can end",
     wholeNumberIn(100, 3600000, "milliseconds from 100 to 3600000")},
    {"exec_cxt.periodic.rate", "",
     "rate in Hz of the components' periodic execution, 0.001 to 1000000; empty: the "
     "component profile's",
     acceptedIf(
         [](const std::string& v) {
           return v.empty() ||
                  wendrik::platform::readDecimalNumber(v, kMinExecutionRate, kMaxExecutionRate);
         },
         executionRateRange())},
    // Which parameters exist is known once the components have bound them; the
    // manager checks these keys then (Manager::activateManager).
    {"conf.<SET>.<NAME>",
     "",
     "value of configuration parameter NAME in configuration set SET of the created "
     "components (conf.default.NAME changes a default)",
     {}},
});

const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string errnoText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

// The whole of a settings file: a regular file (a folder, a FIFO or a device would
// read as nothing, block, or never end) of bounded size.
bool readSettingsText(const std::string& path, std::string& text, std::string& error) {
  const std::string file = "settings file " + quoted(path);
  // Non-blocking, so that opening a FIFO without a writer does not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + file + ": " + errnoText(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = "cannot read " + file + ": " + errnoText(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "cannot read " + file + ": it is " + fileKind(info.st_mode) +
            "; give a file of 'key = value' lines";
    return false;
  }
  const std::string tooLarge = "cannot read " + file + ": it is larger than " +
                               std::to_string(kMaxSettingsFileBytes) +
                               " bytes, which no settings file needs; is it the right file?";
  if (info.st_size > kMaxSettingsFileBytes) {
    error = tooLarge;
    return false;
  }
  // The file may grow while it is read: stop one chunk past the bound at the latest.
  text.clear();
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + file + ": " + errnoText(errno);
      return false;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
    if (text.size() > static_cast<size_t>(kMaxSettingsFileBytes)) {
      error = tooLarge;
      return false;
    }
  }
  // A byte-order mark that some editors put first is not part of the first key.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return true;
}

// Takes one setting for out: checked now, or kept for later when no piece knows the
// key yet but a module loaded later may register it.
bool takeSetting(const std::string& key, const std::string& value, bool modulesMayRegister,
                 ParsedCommandLine& out, std::string& error) {
  if (modulesMayRegister && !wendrik::platform::findSetting(key)) {
    out.uncheckedKeys.push_back(key);
  } else if (!wendrik::platform::checkSetting(key, value, error)) {
    return false;
  }
  out.settings.setProperty(key, value);
  return true;
}

bool readSettingsFile(const std::string& path, bool modulesMayRegister, ParsedCommandLine& out) {
  std::string text;
  if (!readSettingsText(path, text, out.error)) return false;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    const std::string where = path + ":" + std::to_string(lineNo) + ": ";
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    auto sep = line.find('=');
    if (sep == std::string::npos) sep = line.find(':');
    if (sep == std::string::npos || trim(line.substr(0, sep)).empty()) {
      out.error = where + "expected 'key = value', got " + quoted(line);
      return false;
    }
    std::string why;
    if (!takeSetting(trim(line.substr(0, sep)), trim(line.substr(sep + 1)), modulesMayRegister, out,
                     why)) {
      out.error = where + why;
      return false;
    }
  }
  return true;
}

}  // namespace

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

ParsedCommandLine parseCommandLine(int argc, char** argv) {
  ParsedCommandLine out;
  // A program that loads modules (the module host) learns their settings only
  // once it has loaded them.
  const bool modulesMayRegister =
      wendrik::platform::findSetting("manager.modules.load").has_value();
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
      if (!readSettingsFile(path, modulesMayRegister, out)) return out;
    } else if (arg == "-o") {
      const char* kv = needValue("key=value");
      if (!kv) return out;
      const std::string text = kv;
      const auto eq = text.find('=');
      if (eq == std::string::npos || eq == 0) {
        out.error = "malformed setting " + quoted(text) + " for -o: expected key=value";
        return out;
      }
      if (!takeSetting(trim(text.substr(0, eq)), trim(text.substr(eq + 1)), modulesMayRegister, out,
                       out.error)) {
        return out;
      }
    } else if (arg.rfind("-ORB", 0) == 0 && arg.size() > 4) {
      const char* value = needValue("a value");
      if (!value) return out;
      out.orbArgs.push_back(arg);
      out.orbArgs.push_back(value);
    } else {
      out.error = "unknown option " + quoted(arg) + " (see --help)";
      return out;
    }
  }
  return out;
}

std::string helpText(const std::string& program) {
  std::ostringstream help;
  help << "Usage: " << program << " [-f FILE] [-o key=value]... [-ORB<option> <value>]...\n\n"
       << "  -f FILE        read settings from FILE ('key = value' lines, '#' comments; a\n"
       << "                 regular file of at most " << kMaxSettingsFileBytes << " bytes)\n"
       << "  -o key=value   set one setting (later ones win)\n"
       << "  -ORB...        omniORB options, e.g. -ORBInitRef NameService=corbaname::HOST:PORT\n"
       << "  -h, --help     this text\n\n"
       << "Settings of this program (default in brackets; <N> is 0, 1, 2, ...):\n";
  for (const auto& spec : wendrik::platform::registeredSettings()) {
    help << "  " << spec.key;
    if (!spec.defaultValue.empty()) help << " [" << spec.defaultValue << "]";
    help << "\n      " << spec.help << "\n";
  }
  if (wendrik::platform::findSetting("manager.modules.load")) {
    help << "\nThe modules loaded add their own settings, checked once they are loaded.\n";
  }
  return help.str();
}

}  // namespace RTC
