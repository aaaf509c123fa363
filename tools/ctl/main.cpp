// wendrik: the command-line control tool.  See TOOL.md and `wendrik --help`.
//
// The command line is checked in full before the ORB starts, so a mistake costs
// nothing and says one line.  The tool then starts the same manager as every
// component program (same settings, ORB options, time-outs and message size
// limit), creates no component, runs the command on its main thread and ends
// the manager in order.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "Session.h"
#include "StopSignal.h"
#include "ToolError.h"
#include "rtc/CorbaUtil.h"
#include "rtc/Manager.h"
#include "rtc/ManagerSettings.h"
#include "settings/SettingsRegistry.h"

namespace {

using namespace wendrik::ctl;

struct ManagerCommandLine {
  std::vector<std::string> args;  // argv[0] first
  std::string namingText;         // how the name server was named; empty: none
};

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return argv;
}

std::string orbInitRefNameService(const std::vector<std::string>& orbArgs) {
  const std::string prefix = "NameService=";
  std::string value;
  for (size_t i = 0; i + 1 < orbArgs.size(); i += 2) {
    if (orbArgs[i] == "-ORBInitRef" && orbArgs[i + 1].rfind(prefix, 0) == 0) {
      value = orbArgs[i + 1].substr(prefix.size());
    }
  }
  return value;
}

// The manager's command line: the tool logs only warnings and errors unless told
// otherwise (its own INFO lines would mix with its output), then the user's -f,
// -o and -ORB options in their order, then WENDRIK_NAMING when nothing else names
// a name server.
ManagerCommandLine managerCommandLine(const std::vector<std::string>& toolOptions) {
  ManagerCommandLine out;
  out.args = {"wendrik", "-o", "logger.level=WARN"};
  out.args.insert(out.args.end(), toolOptions.begin(), toolOptions.end());
  std::vector<char*> argv = argvOf(out.args);
  const RTC::ParsedCommandLine parsed =
      RTC::parseCommandLine(static_cast<int>(out.args.size()), argv.data());
  if (!parsed.error.empty()) throw usageError(parsed.error);

  std::string naming = parsed.settings.getProperty("naming.server");
  const std::string initRef = orbInitRefNameService(parsed.orbArgs);
  if (naming.empty() && initRef.empty()) {
    const char* env = std::getenv("WENDRIK_NAMING");
    if (env && *env) {
      std::string why;
      if (!wendrik::platform::checkSetting("naming.server", env, why)) {
        throw usageError("bad value '" + std::string(env) +
                         "' in WENDRIK_NAMING: expected HOST:PORT, e.g. 127.0.0.1:2809");
      }
      naming = env;
      out.args.push_back("-o");
      out.args.push_back("naming.server=" + naming);
    }
  }
  // An -ORBInitRef NameService=... wins over naming.server, in the manager as here.
  out.namingText = initRef.empty() ? naming : initRef;
  return out;
}

int fail(const ToolError& e) {
  std::cerr << "wendrik: " << e.what() << std::endl;
  return e.status();
}

std::string commandNames() {
  std::string names;
  for (const auto& c : commands()) names += std::string(names.empty() ? "" : ", ") + c.name;
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  ToolCommandLine line;
  const Command* command = nullptr;
  std::vector<std::string> rest;
  try {
    line = splitCommandLine(argc, argv);
    if (line.command.empty()) {
      if (line.helpRequested) {
        std::cout << toolHelp();
        return kExitOk;
      }
      throw usageError("no command given (commands: " + commandNames() + "; see wendrik --help)");
    }
    std::string name = line.command[0];
    rest.assign(line.command.begin() + 1, line.command.end());
    if (name == "help") {
      if (rest.empty()) {
        std::cout << toolHelp();
        return kExitOk;
      }
      name = rest[0];
      line.helpRequested = true;
    }
    command = findCommand(name);
    if (!command) {
      throw usageError("unknown command '" + name + "' (commands: " + commandNames() + ")");
    }
  } catch (const ToolError& e) {
    return fail(e);
  }

  int status = kExitOk;
  RTC::Manager* manager = nullptr;
  static ManagerCommandLine managerLine;  // the manager may keep pointers into argv
  try {
    const CommandArgs args(command->name, rest, command->options);
    if (args.helpRequested() || line.helpRequested) {
      std::cout << commandHelp(*command);
      return kExitOk;
    }
    command->check(args);
    managerLine = managerCommandLine(line.managerArgs);
    static std::vector<char*> managerArgv = argvOf(managerLine.args);
    manager = RTC::Manager::init(static_cast<int>(managerLine.args.size()), managerArgv.data());
    // Creates nothing; refuses settings that only make sense where components are
    // created (conf.<set>.<name>), as every program does.
    manager->activateManager();
    takeStopSignals(command->stopsGracefully);
    Session session(*manager, managerLine.namingText);
    status = command->run(session, args);
  } catch (const ToolError& e) {
    status = fail(e);
  } catch (const CORBA::Exception& e) {
    status = fail(failure("unexpected CORBA error: " + RTC::describeException(e)));
  } catch (const std::exception& e) {
    status = fail(failure(std::string("unexpected error: ") + e.what()));
  }
  if (manager) {
    // No component was created: this only ends the ORB in order.
    manager->terminate();
    manager->runManager(false);
  }
  return status;
}
