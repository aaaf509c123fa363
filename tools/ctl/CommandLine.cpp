/*
 * Splits the tool's argv into arguments for the manager, a help flag and the command words. It
 * then parses one command's words against that command's option list into positional words and
 * name/value pairs, and turns option values into checked numbers and port addresses.
 * splitCommandLine runs first, over the whole line. The command words it collects are what a
 * CommandArgs later reads, with a "--" kept so that the command's parser stops there too. Each
 * failure throws a usage error naming the option or argument.
 */
#include "CommandLine.h"

#include <cctype>
#include <cfloat>

#include "ToolError.h"
#include "settings/Numbers.h"
#include "settings/SettingsRegistry.h"

namespace wendrik::ctl {

// One pass from index 1, so tool options count before or after the command word. Once "--" is
// seen, every later word goes to command unchanged.
ToolCommandLine splitCommandLine(int argc, char** argv) {
  ToolCommandLine out;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (optionsEnded) {
      out.command.push_back(arg);
      continue;
    }
    // Takes the next word as the option's value and moves i past it, so that word is never read as
    // a command word. An option given as the last word throws instead.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw usageError("option " + arg + " needs a value (see wendrik --help)");
      return argv[++i];
    };
    // A "--" before any command word only ends the tool's options and is dropped: "wendrik --
    // list" gives command {"list"}.
    if (arg == "--") {
      optionsEnded = true;
      // After the command word it also ends the command's own options.
      if (!out.command.empty()) out.command.push_back(arg);
    } else if (arg == "-h" || arg == "--help") {
      out.helpRequested = true;
    } else if (arg == "-n") {
      const std::string server = value();
      std::string why;
      // An empty value is refused even when the naming.server setting check accepts it.
      if (!wendrik::platform::checkSetting("naming.server", server, why) || server.empty()) {
        throw usageError("bad value '" + server + "' for -n: expected HOST:PORT, e.g. 127.0.0.1:2809");
      }
      out.managerArgs.push_back("-o");
      out.managerArgs.push_back("naming.server=" + server);
    } else if (arg == "-f" || arg == "-o" || (arg.rfind("-ORB", 0) == 0 && arg.size() > 4)) {
      const std::string v = value();
      out.managerArgs.push_back(arg);
      out.managerArgs.push_back(v);
    } else {
      // Options that only a command knows, such as "--all", are left for the command's own parser.
      out.command.push_back(arg);
    }
  }
  return out;
}

namespace {

// True for "-5" and "-.5"; false for "-", "-x" and "--5".
bool looksLikeNumber(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' &&
         (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

}  // namespace

CommandArgs::CommandArgs(const std::string& command, const std::vector<std::string>& args,
                         const std::vector<OptionSpec>& options)
    : m_command(command) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-" || looksLikeNumber(arg)) {
      m_positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      m_help = true;
      continue;
    }
    std::string name = arg;
    std::string inlineValue;
    bool hasInlineValue = false;
    // Only words starting with "--" split at '=': "--endian=big" gives name "--endian" and value
    // "big". "-p=x" is looked up whole and fails as unknown.
    const auto eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
      hasInlineValue = true;
    }
    const OptionSpec* spec = nullptr;
    for (const auto& o : options) {
      if (name == o.name) spec = &o;
    }
    if (!spec) {
      std::string known;
      for (const auto& o : options) known += std::string(known.empty() ? "" : ", ") + o.name;
      throw usageError("unknown option '" + name + "' for " + command +
                       (known.empty() ? " (it takes none)" : " (options: " + known + ")"));
    }
    // has() sees only the options stored so far, so the second occurrence is the one that throws.
    if (!spec->repeatable && has(name)) {
      throw usageError("option " + name + " given twice for " + command);
    }
    std::string optionValue;
    if (spec->takesValue) {
      if (hasInlineValue) {
        optionValue = inlineValue;
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, so "--rate -1" yields "-1".
        optionValue = args[++i];
      } else {
        throw usageError("option " + name + " of " + command + " needs a value");
      }
    } else if (hasInlineValue) {
      throw usageError("option " + name + " of " + command + " takes no value");
    }
    m_options.emplace_back(name, optionValue);
  }
}

bool CommandArgs::has(const std::string& option) const {
  for (const auto& o : m_options) {
    if (o.first == option) return true;
  }
  return false;
}

std::string CommandArgs::value(const std::string& option, const std::string& fallback) const {
  for (const auto& o : m_options) {
    if (o.first == option) return o.second;
  }
  return fallback;
}

std::vector<std::string> CommandArgs::values(const std::string& option) const {
  std::vector<std::string> out;
  for (const auto& o : m_options) {
    if (o.first == option) out.push_back(o.second);
  }
  return out;
}

// With min 1, max 2 and three positional words, the error names the third, m_positional[max].
void CommandArgs::expectPositional(size_t min, size_t max, const char* synopsis) const {
  if (m_positional.size() < min) {
    throw usageError("missing arguments: usage: wendrik " + std::string(synopsis));
  }
  if (m_positional.size() > max) {
    throw usageError("unexpected argument '" + m_positional[max] +
                     "': usage: wendrik " + std::string(synopsis));
  }
}

// The range passed to readDecimalNumber starts at 0, so it is this test that refuses 0 itself.
double parsePositiveNumber(const std::string& text, const std::string& what) {
  const auto value = wendrik::platform::readDecimalNumber(text, 0.0, DBL_MAX);
  if (!value || !(*value > 0.0)) {
    throw usageError("bad value '" + text + "' for " + what + ": expected a number greater than 0");
  }
  return *value;
}

unsigned long parseCount(const std::string& text, const std::string& what) {
  const auto value = wendrik::platform::readWholeNumber(text, 1, 999999999);
  if (!value) {
    throw usageError("bad value '" + text + "' for " + what +
                     ": expected a whole number from 1 to 999999999");
  }
  return static_cast<unsigned long>(*value);
}

// "Probe0:out" gives {"Probe0", "out"}. A word with no colon, ":out", "Probe0:", or a '/' after
// the last colon is refused.
PortAddress parsePortAddress(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() ||
      text.find('/', colon) != std::string::npos) {
    throw usageError("bad port '" + text + "': expected NAME:PORT, e.g. Probe0:out");
  }
  return PortAddress{text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace wendrik::ctl
