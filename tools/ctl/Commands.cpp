/*
 * Builds the tool's fixed table of commands, each with a synopsis, summary, help text, option list
 * and its check and run functions, and renders the tool-wide and per-command help from it. The
 * table is built on the first call to commands() and then reused. findCommand and toolHelp walk it
 * in its stored order, which is the order the help lists the commands. Help texts assembled from
 * pieces live in function-local statics, so the const char* pointers kept in the table stay valid
 * for the whole run.
 */
#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "ConnectionOptions.h"

namespace wendrik::ctl {
namespace {

// The options every connecting command shares; bufferDefault is what the
// command uses when --buffer is not given.
std::string connectionOptionHelp(const char* bufferDefault = "4") {
  // Returns the block of connection options that each connecting command appends to its help.
  // bufferDefault is spliced into the --buffer line so that each command shows its own default:
  // record passes kRecordBufferDefault and its help reads "[32]", while connect and hz read "[4]".
  // The text only describes the options; which ones a command accepts comes from its OptionSpec
  // list.
  return std::string(
             "Connection options:\n"
             "  --endian little|big       byte order of the records on this connection [the host's]\n"
             "  --delivery sync|async     sync: each write carries the record to the receiver;\n"
             "                            async: a sender thread does, the newest record wins [sync]\n"
             "  --buffer N                records the receiving side holds, 1..1024 [") +
         bufferDefault +
         "]\n"
         "  --full-policy drop_oldest|drop_newest\n"
         "                            what a full receiving buffer does [drop_oldest]\n"
         "  --read-timeout MS         how long a read waits for a record, 0..60000 [0]\n"
         "  -p dataport.KEY=VALUE     any connection property (repeatable)\n";
}

// Kept as a named constant because the stats entry takes its synopsis from it. Being longer than
// 30 characters, toolHelp shortens it to "stats NAME[:PORT] ...".
const char* const kStatsSynopsisText = "stats NAME[:PORT] [--watch [SECONDS]]";

// The option list of disconnect: a single --all flag that takes no value and is allowed once.
// "disconnect --all Tobrisk0:out" thus leaves the port address as the one positional word.
std::vector<OptionSpec> withAll() { return {{"--all", false, false}}; }

// hz takes the connection options that connectionOptionSpecs returns for its argument, plus
// --duration and --count. Each takes a value and is allowed once, so a second --count is refused
// by CommandArgs before the run function is reached.
std::vector<OptionSpec> hzOptions() {
  auto o = connectionOptionSpecs({false, true});
  o.push_back({"--duration", true, false});
  o.push_back({"--count", true, false});
  return o;
}

// The same as hz plus --rate, which takes a value, and --overwrite, a flag. Their values stay
// strings in CommandArgs until the command reads them.
std::vector<OptionSpec> recordOptions() {
  auto o = connectionOptionSpecs({false, true});
  o.push_back({"--duration", true, false});
  o.push_back({"--count", true, false});
  o.push_back({"--rate", true, false});
  o.push_back({"--overwrite", false, false});
  return o;
}

// snapshot passes connectionOptionSpecs a different argument than hz and record, then adds its own
// --size and --timeout. By its help text, this --timeout is in seconds with a default of 5, unlike
// the millisecond --timeout of connect.
std::vector<OptionSpec> snapshotOptions() {
  auto o = connectionOptionSpecs({false, false});
  o.push_back({"--size", true, false});
  o.push_back({"--timeout", true, false});
  return o;
}

// A plain literal. Unlike the texts built by concatenation, its pointer is valid for the whole run
// without a static string to hold it.
const char* const kStatsDetails =
    "Prints the counters of every connection of the component, or of one port, as a\n"
    "table: each end counts what it sees.  END out is the sending end, in the receiving\n"
    "end.\n"
    "  WRITTEN    out: records the port handed to the connection\n"
    "  DELIVERED  out: records the receiving end took; in: records the component read\n"
    "  DROPPED    records a full buffer dropped (out: as the receiving end answered,\n"
    "             and async records replaced by a newer one before they were sent)\n"
    "  TIMED OUT  out: deliveries that ran out of time; in: reads that found nothing\n"
    "             within dataport.buffer.read_timeout_ms\n"
    "  REFUSED    records refused as malformed\n"
    "  LOST       out: records that never arrived: the peer was gone or the call failed\n"
    "  QUEUED     in: records waiting to be read\n"
    "  RATE       records per second over about the last second (out: written, in: read)\n"
    "  LATENCY    the latest record's time on this end: out, from the write until the\n"
    "             receiving end had taken it; in, from its arrival until it was read\n\n"
    "  --watch [SECONDS]         refresh the table every SECONDS (0.1..3600) [1] until\n"
    "                            Ctrl-C (SIGINT) or SIGTERM\n\n"
    "Example: wendrik stats Keslow0:in --watch\n";

// Built by concatenation, so the result is a temporary. makeCommands keeps it in a static string
// before storing its c_str() in the table. The text ends with the connection options at the
// default buffer of 4.
std::string connectDetails() {
  return std::string(
             "Connects an output port to an input port of the same data type (either may come\n"
             "first) and prints the new connection's id.  A refused connection prints the\n"
             "reason the port gave and exits with status 1.\n\n"
             "  --name NAME               a name for the connection (default: its id)\n"
             "  --timeout MS              bound of one record's delivery [setting port.call_timeout_ms]\n") +
         connectionOptionHelp() +
         "\nExample: wendrik connect Tobrisk0:out Keslow0:in --endian big --delivery async\n";
}

// The hz options come first, then the shared connection block with the default buffer.
std::string hzDetails() {
  return std::string(
             "Connects a port of the tool's own to the output port, prints the received rate\n"
             "once per second (\"30.02 [FPS]\") and, at the end, the number of records, the\n"
             "seconds and the mean rate.  It runs until --duration or --count is reached, or\n"
             "until Ctrl-C (SIGINT) or SIGTERM; the connection is removed in every case.\n\n"
             "  --duration S              stop after S seconds\n"
             "  --count N                 stop after N records\n"
             "  --timeout MS              bound of one record's delivery\n") +
         connectionOptionHelp();
}

// The snapshot options come first, then the shared connection block with the default buffer.
std::string snapshotDetails() {
  return std::string(
             "Connects a port of the tool's own to the output port, waits for the next record\n"
             "and writes its pixels as a PNG image: packed rows of 3 bytes per pixel in the\n"
             "order blue, green, red.  The size comes from the record's width and height, or\n"
             "from --size when the record leaves them 0.  Prints the file and the size.\n\n"
             "  --size WxH                image size when the record carries none\n"
             "  --timeout S               how long to wait for a record [5]\n") +
         connectionOptionHelp();
}

// kRecordBufferDefault is used twice, in the prose and as the --buffer default, so a change to
// that constant keeps both in step.
std::string recordDetails() {
  return std::string(
             "Connects a port of the tool's own to the output port and writes every record it\n"
             "carries, losslessly, so that the recording can be checked frame by frame and\n"
             "played back exactly (tobrisk-app -o capture.device.0=file:FILE):\n"
             "  FILE.avi, FILE.mkv          FFV1 video (even width and height)\n"
             "  frames/img_%04d.png         one PNG per frame, numbered from 0 (%d or %0Nd)\n"
             "A progress line shows the frames written; at the end the file, the number of\n"
             "frames, their size and the frame rate.  It runs until --duration or --count is\n"
             "reached, or until Ctrl-C (SIGINT) or SIGTERM; the file is closed in every case.\n"
             "Records are delivered synchronously into a buffer of ") +
         kRecordBufferDefault +
         " unless told otherwise.\n\n"
         "  --duration S              stop after S seconds\n"
         "  --count N                 stop after N frames\n"
         "  --rate HZ                 the video's frame rate [measured over the first second]\n"
         "  --overwrite               replace an existing FILE (or first image)\n"
         "  --timeout MS              bound of one record's delivery\n" +
         connectionOptionHelp(kRecordBufferDefault) +
         "\nExample: wendrik record Tobrisk0:out run1.avi --duration 10\n";
}

// A literal like kStatsDetails, used directly as the web entry's details.
const char* const kWebDetails =
    "Serves a page that lists the components in the name server with their state and\n"
    "rate, their ports and connections, and shows a live picture (motion JPEG) of any\n"
    "output port with its frame rate.  Read-only: the page changes no component.  A\n"
    "watched port gets one connection from the tool, shared by every browser that\n"
    "watches it and removed when the last one leaves.  Runs until Ctrl-C (SIGINT) or\n"
    "SIGTERM.\n\n"
    "  --listen HOST:PORT        where to listen [127.0.0.1:8080]; port 0 picks a free\n"
    "                            one.  Another address than loopback opens the page to\n"
    "                            everyone who can reach it.\n\n"
    "Example: wendrik web, then open http://127.0.0.1:8080/\n";

// Lists the commands in the order toolHelp shows them. A command with an empty option list accepts
// no option other than -h or --help, because CommandArgs throws for any name not in the list.
// Entries ending in true set stopsGracefully; all others keep the default false.
std::vector<Command> makeCommands() {
  // The four built texts are function-local statics. The table keeps only their c_str() pointers,
  // which would dangle if the strings were locals destroyed on return. Each text is also built
  // only once.
  static const std::string connect = connectDetails();
  static const std::string hz = hzDetails();
  static const std::string snapshot = snapshotDetails();
  static const std::string record = recordDetails();
  // Each initializer follows the field order of Command: name, synopsis, summary, details,
  // options, check, run, then the optional stopsGracefully.
  return {
      {"list", "list", "every component in the name server: name, type, state, rate",
       "Lists the components registered in the name server with their type, state\n"
       "(Inactive, Active, Error) and execution rate.  A component whose process does\n"
       "not answer is listed as \"unreachable\".\n",
       {}, checkList, runList},
      {"describe", "describe NAME",
       "profile, execution context, ports and connections, configuration",
       "Shows everything about one component: its profile (all properties), its\n"
       "execution context (kind, state, rate), its ports with each connection (id, name,\n"
       "the ports it joins, its properties) and its configuration sets with their values\n"
       "(the active one marked with *).\n",
       {}, checkName, runDescribe},
      {"activate", "activate NAME", "start the component's periodic work (Inactive -> Active)",
       "Activates an Inactive component: onActivated runs, then onExecute once per period.\n"
       "When onActivated fails the component goes to the Error state (status 1).\n",
       {}, checkName, runActivate},
      {"deactivate", "deactivate NAME", "stop the periodic work (Active -> Inactive)",
       "Deactivates an Active component: onDeactivated runs and onExecute stops.\n",
       {}, checkName, runDeactivate},
      {"reset", "reset NAME", "bring a component in the Error state back to Inactive",
       "Resets a component in the Error state: onReset runs and the component becomes\n"
       "Inactive.  A component in another state is left as it is (status 1).\n",
       {}, checkName, runReset},
      {"start", "start NAME", "start the component's execution context again after a stop",
       "Starts the execution context of a component whose context was stopped (through\n"
       "the standard RTC::ExecutionContext::stop()).  The component stays in its state,\n"
       "Inactive after a stop; activate it to resume (activate also starts a stopped\n"
       "context).  A context that is running already is left as it is (status 1).\n",
       {}, checkName, runStart},
      {"state", "state NAME", "print Inactive, Active or Error",
       "Prints the component's state: Inactive, Active or Error.\n", {}, checkName, runState},
      {"config", "config NAME [sets | set PARAM VALUE [--set ID] | activate ID]",
       "show or change configuration values and choose the active set",
       "  config NAME                       the active configuration set and its values\n"
       "  config NAME sets                  every set with its values (* marks the active one)\n"
       "  config NAME set PARAM VALUE       change PARAM in the active set (or in set ID\n"
       "         [--set ID]                 with --set; a new ID makes a new set)\n"
       "  config NAME activate ID           make set ID the active one\n\n"
       "The component checks a value with the parameter's own conversion: a value it\n"
       "cannot take is refused (status 1) and the set keeps its old value; a value it\n"
       "reads only in part (12abc is 12) is taken with a warning saying what it became.\n"
       "A change reaches the component on its own thread before its next callback.\n"
       "Example: wendrik config Tobrisk0 set device_num 1\n",
       {{"--set", true, false}}, checkConfig, runConfig},
      {"rate", "rate NAME [HZ]", "print or set the execution rate",
       "Without HZ prints the rate of the component's execution context; with HZ sets it\n"
       "(a rate in Hz from 0.001 to 1000000).\n",
       {}, checkRate, runRate},
      {"exit", "exit NAME", "end the component (its program ends with its last component)",
       "Asks the component to end.  It is deactivated and finalised, its name leaves the\n"
       "name server, and its program ends when no component is left.\n",
       {}, checkName, runExit},
      {"connect", "connect SRC:PORT DST:PORT [options]", "connect an output port to an input port",
       connect.c_str(), connectionOptionSpecs({true, true}), checkConnect, runConnect},
      {"disconnect", "disconnect ID_OR_NAME | SRC:PORT DST:PORT | --all NAME:PORT",
       "remove connections",
       "  disconnect ID_OR_NAME             the connection with that id or name, found on\n"
       "                                    the ports of every component in the name server\n"
       "  disconnect SRC:PORT DST:PORT      every connection between the two ports\n"
       "  disconnect --all NAME:PORT        every connection of the port\n\n"
       "Both ends of a connection are removed.\n",
       withAll(), checkDisconnect, runDisconnect},
      {"hz", "hz NAME:PORT [--duration S] [--count N] [options]",
       "measure the rate at which an output port delivers records", hz.c_str(), hzOptions(),
       checkHz, runHz, true},
      {"snapshot", "snapshot NAME:PORT FILE.png [--size WxH] [--timeout S] [options]",
       "save the next record of an output port as a PNG image", snapshot.c_str(),
       snapshotOptions(), checkSnapshot, runSnapshot, true},
      {"record", "record NAME:PORT FILE [--duration S] [--count N] [options]",
       "write what an output port carries to a lossless video or PNG sequence", record.c_str(),
       recordOptions(), checkRecord, runRecord, true},
      {"stats", kStatsSynopsisText, "counters, rate and latency of each connection", kStatsDetails,
       {{"--watch", false, false}}, checkStats, runStats, true},
      {"web", "web [--listen HOST:PORT]",
       "serve a page with the components and live pictures of their output ports", kWebDetails,
       {{"--listen", true, false}}, checkWeb, runWeb, true},
  };
}

}  // namespace

// Built on the first call and returned from then on. C++ initialises the local static once, even
// with concurrent first calls, and references and pointers into it stay valid for the rest of the
// run.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = makeCommands();
  return table;
}

// Exact, case-sensitive comparison in table order. Returns nullptr when nothing matches, so the
// caller must check before using the result.
const Command* findCommand(const std::string& name) {
  for (const auto& c : commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::string toolHelp() {
  std::ostringstream out;
  out << "Usage: wendrik [OPTIONS] COMMAND [ARGS]\n\n"
         "Finds, inspects, drives, configures and connects the components registered in a\n"
         "name server, from another process.\n\nCommands:\n";
  // One line per command: its synopsis, padded, then its summary.
  for (const auto& c : commands()) {
    // Long forms are cut before their first optional part or alternative.
    std::string synopsis = c.synopsis;
    // A synopsis over 30 characters is cut at the first " [" or " |". npos is the largest value,
    // so std::min picks whichever of the two exists. "hz NAME:PORT [--duration S] ..." becomes "hz
    // NAME:PORT ...", and "disconnect ID_OR_NAME | ..." becomes "disconnect ID_OR_NAME ...". A
    // long synopsis with neither mark keeps its full length and only gains " ...".
    if (synopsis.size() > 30) {
      synopsis = synopsis.substr(0, std::min(synopsis.find(" ["), synopsis.find(" |"))) + " ...";
    }
    // Pads the synopsis to column 32, so "list" gets 28 spaces. A synopsis of 32 characters or
    // more gets a single space.
    out << "  " << synopsis << std::string(synopsis.size() < 32 ? 32 - synopsis.size() : 1, ' ')
        << c.summary << "\n";
  }
  out << "\nNAME is a component's name in the name server (e.g. Tobrisk0) or a stringified\n"
         "object reference (IOR:..., corbaloc:..., corbaname:...); PORT is a port's name\n"
         "(e.g. out).\n\n"
         "Options (they may stand anywhere on the line):\n"
         "  -n HOST:PORT       the name server; the same as -o naming.server=HOST:PORT.  Without\n"
         "                     it (or naming.server, or -ORBInitRef NameService=...) the tool\n"
         "                     reads the environment variable WENDRIK_NAMING=HOST:PORT\n"
         "  -f FILE            read settings from FILE ('key = value' lines), as every program does\n"
         "  -o key=value       one setting, e.g. -o corba.call_timeout_ms=2000\n"
         "  -ORB<option> VALUE omniORB options, e.g. -ORBInitRef NameService=corbaname::HOST:PORT\n"
         "  -h, --help         this text; wendrik COMMAND --help explains a command\n\n"
         "Settings the tool uses (any program's --help lists them all):\n"
         "  naming.server            HOST:PORT of the name server\n"
         "  corba.call_timeout_ms    how long a component may take to answer [5000]\n"
         "  corba.connect_timeout_ms bound of opening a connection, 0: the call's own [0]\n"
         "  corba.endpoint           where the tool listens (hz, snapshot, record and web\n"
         "                           receive records there) [giop:tcp:127.0.0.1:]\n"
         "  corba.max_message_size   largest message [67108864]\n"
         "  logger.level, logger.file  the tool's own log [WARN, standard error]\n\n"
         "Exit status: 0 done; 1 the component refused or failed the operation, did not\n"
         "answer, or cannot be reached; 2 a bad command line, an unknown component, port,\n"
         "parameter, set or connection, or no usable name server.\n";
  return out.str();
}

// Capitalises the summary's first letter and adds a full stop: "print Inactive, Active or Error"
// becomes "Print Inactive, Active or Error.". summary + 1 requires a non-empty summary, which
// every table entry has.
std::string commandHelp(const Command& command) {
  std::ostringstream out;
  out << "Usage: wendrik " << command.synopsis << "\n\n"
      << static_cast<char>(std::toupper(static_cast<unsigned char>(command.summary[0])))
      << command.summary + 1 << ".\n\n"
      << command.details
      << "\nThe tool's options (-n HOST:PORT, -f FILE, -o key=value, -ORB...) work here too;\n"
         "see wendrik --help.\n";
  return out.str();
}

}  // namespace wendrik::ctl
