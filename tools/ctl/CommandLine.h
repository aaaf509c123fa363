// The tool's command line: its own options (which may stand anywhere, as in
// `wendrik -n host:2809 list` or `wendrik list -n host:2809`) and the arguments
// of the chosen command.
#pragma once

#include <string>
#include <vector>

namespace wendrik::ctl {

struct ToolCommandLine {
  // -f, -o and -ORB options in the order given, -n turned into -o naming.server=...;
  // handed to RTC::Manager::init as they are.
  std::vector<std::string> managerArgs;
  bool helpRequested = false;
  // COMMAND and its arguments; empty when no command was given.
  std::vector<std::string> command;
};

// Separates the tool's options from the command.  "--" ends option processing:
// it is kept in `command` so that the command's own parser stops there too.
// Throws ToolError (usage) for an option without its value or a malformed -n.
ToolCommandLine splitCommandLine(int argc, char** argv);

struct OptionSpec {
  const char* name;  // "--endian", "-p"
  bool takesValue;
  bool repeatable;
};

// The arguments of one command: positional ones and the options it knows.
// Accepts "--opt value" and "--opt=value"; a word that starts with '-' followed by
// a digit (a negative number) is positional.
class CommandArgs {
 public:
  CommandArgs(const std::string& command, const std::vector<std::string>& args,
              const std::vector<OptionSpec>& options);

  const std::string& command() const { return m_command; }
  const std::vector<std::string>& positional() const { return m_positional; }
  bool helpRequested() const { return m_help; }
  bool has(const std::string& option) const;
  std::string value(const std::string& option, const std::string& fallback = "") const;
  // Every value of a repeatable option, in order.
  std::vector<std::string> values(const std::string& option) const;
  // Usage error unless the number of positional arguments lies in [min, max].
  void expectPositional(size_t min, size_t max, const char* synopsis) const;

 private:
  std::string m_command;
  std::vector<std::string> m_positional;
  std::vector<std::pair<std::string, std::string>> m_options;
  bool m_help = false;
};

// Parsers for option values; each throws a usage error naming the option and the value.
double parsePositiveNumber(const std::string& text, const std::string& what);
unsigned long parseCount(const std::string& text, const std::string& what);

// "NAME:PORT" split at its last ':' (so that object references keep their colons).
struct PortAddress {
  std::string component;
  std::string port;
  std::string text() const { return component + ":" + port; }
};
PortAddress parsePortAddress(const std::string& text);

}  // namespace wendrik::ctl
