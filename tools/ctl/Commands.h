// The table of commands: names, help texts, options and what runs them.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"

namespace wendrik::ctl {

class Session;

struct Command {
  const char* name;
  const char* synopsis;  // "activate NAME"
  const char* summary;   // one line for the tool's help
  const char* details;   // the rest of `wendrik COMMAND --help`
  std::vector<OptionSpec> options;
  // Checks the arguments before anything is started; throws a usage error.
  void (*check)(const CommandArgs& args);
  int (*run)(Session& session, const CommandArgs& args);
  // Runs until stopped: Ctrl-C (SIGINT) or SIGTERM ends it in order (connections
  // removed, files closed) instead of ending the tool at once.
  bool stopsGracefully = false;
};

const std::vector<Command>& commands();
const Command* findCommand(const std::string& name);
std::string toolHelp();
std::string commandHelp(const Command& command);

// Component commands (ComponentCommands.cpp).
void checkList(const CommandArgs& args);
int runList(Session& session, const CommandArgs& args);
void checkName(const CommandArgs& args);
int runDescribe(Session& session, const CommandArgs& args);
int runActivate(Session& session, const CommandArgs& args);
int runDeactivate(Session& session, const CommandArgs& args);
int runReset(Session& session, const CommandArgs& args);
int runStart(Session& session, const CommandArgs& args);
int runState(Session& session, const CommandArgs& args);
int runExit(Session& session, const CommandArgs& args);
void checkRate(const CommandArgs& args);
int runRate(Session& session, const CommandArgs& args);
void checkConfig(const CommandArgs& args);
int runConfig(Session& session, const CommandArgs& args);

// Connection commands (ConnectionCommands.cpp).
void checkConnect(const CommandArgs& args);
int runConnect(Session& session, const CommandArgs& args);
void checkDisconnect(const CommandArgs& args);
int runDisconnect(Session& session, const CommandArgs& args);

// Measuring commands (ProbeCommands.cpp).
void checkHz(const CommandArgs& args);
int runHz(Session& session, const CommandArgs& args);
void checkSnapshot(const CommandArgs& args);
int runSnapshot(Session& session, const CommandArgs& args);
void checkRecord(const CommandArgs& args);
int runRecord(Session& session, const CommandArgs& args);
// The records record's connection holds unless --buffer says otherwise: room for
// the writer's pauses (a PNG takes a few milliseconds) without losing records.
constexpr const char* kRecordBufferDefault = "32";

// Connection counters (StatsCommand.cpp).
void checkStats(const CommandArgs& args);
int runStats(Session& session, const CommandArgs& args);

// The browser view (WebCommand.cpp).
void checkWeb(const CommandArgs& args);
int runWeb(Session& session, const CommandArgs& args);

}  // namespace wendrik::ctl
