// stats: what each connection of a component (or of one of its ports) is doing,
// as a table, once or refreshed until Ctrl-C.  The figures are the counters the
// ports list in their connection profiles (stats.*); one call for the
// component's profile reads every port's.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <map>
#include <thread>

#include "Commands.h"
#include "Format.h"
#include "Session.h"
#include "StopSignal.h"
#include "rtc/ConnectionStats.h"
#include "settings/Numbers.h"
#include "tesk/Sprintf.h"

namespace wendrik::ctl {
namespace {

const char* const kStatsSynopsis = "stats NAME[:PORT] [--watch [SECONDS]]";
constexpr double kDefaultWatchSeconds = 1.0;
// How often a waiting --watch looks whether it was asked to stop.
constexpr auto kStopCheck = std::chrono::milliseconds(50);

struct Target {
  std::string component;
  std::string port;  // empty: every port
};

bool isPortWord(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.';
  });
}

// NAME, NAME:PORT, or a stringified reference, which has colons of its own: it
// is taken whole unless what follows its last colon is a port name and what
// precedes it is still a reference ("IOR:...:out", "corbaname::h:2809#Tobrisk0.rtc:out").
Target parseTarget(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return {text, ""};
  const std::string head = text.substr(0, colon);
  const std::string tail = text.substr(colon + 1);
  if (isObjectReference(text)) {
    const bool split = isPortWord(tail) && isObjectReference(head) && head.back() != ':' &&
                       head.find(':') + 1 < head.size();
    return split ? Target{head, tail} : Target{text, ""};
  }
  if (head.empty() || !isPortWord(tail)) {
    throw usageError("bad component or port '" + text +
                     "': expected NAME or NAME:PORT, e.g. Tobrisk0 or Tobrisk0:out");
  }
  return {head, tail};
}

double watchSeconds(const CommandArgs& args) {
  if (args.positional().size() < 2) return kDefaultWatchSeconds;
  const std::string& text = args.positional()[1];
  const auto seconds = wendrik::platform::readDecimalNumber(text, 0.1, 3600.0);
  if (!seconds) {
    throw usageError("bad value '" + text + "' for --watch: expected seconds from 0.1 to 3600");
  }
  return *seconds;
}

// A figure, or "-" where this end of the connection does not count it.
std::string cell(uint64_t value, bool counted) { return counted ? std::to_string(value) : "-"; }

// The full names of the ports a connection joins, output first, kept across
// refreshes: a peer of another component costs one call to learn.
class PeerNames {
 public:
  std::string of(Session& session, const std::vector<PortInfo>& ports,
                 const RTC::ConnectorProfile& c) {
    const std::string id = c.connector_id.in();
    auto found = m_known.find(id);
    if (found != m_known.end()) return found->second;
    std::string names;
    for (CORBA::ULong k = 0; k < c.ports.length(); ++k) {
      names += (k ? " -> " : "") + peerPortName(session, ports, c.ports[k]);
    }
    m_known.emplace(id, names);
    return names;
  }

 private:
  std::map<std::string, std::string> m_known;
};

std::vector<std::vector<std::string>> statsRows(Session& session, RemoteComponent& component,
                                                const Target& target, PeerNames& peers) {
  std::vector<PortInfo> ports = component.ports();
  if (!target.port.empty()) {
    // The same check, and the same line for an unknown port, as every other command.
    const PortInfo chosen = component.port(target.port);
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [&](const PortInfo& p) { return p.fullName != chosen.fullName; }),
                ports.end());
  }
  std::vector<std::vector<std::string>> rows = {{"PORT", "END", "CONNECTION", "JOINS", "WRITTEN",
                                                 "DELIVERED", "DROPPED", "TIMED OUT", "REFUSED",
                                                 "LOST", "QUEUED", "RATE", "LATENCY"}};
  for (const auto& port : ports) {
    for (CORBA::ULong i = 0; i < port.connections.length(); ++i) {
      const RTC::ConnectorProfile& c = port.connections[i];
      RTC::ConnectionStats s;
      const bool known = RTC::readStatsProperties(c.properties, s);
      const bool out = known && s.end == RTC::ConnectionStats::End::Sending;
      const bool in = known && !out;
      rows.push_back({port.name, known ? (out ? "out" : "in") : "?", c.name.in(),
                      peers.of(session, ports, c), cell(s.written, out),
                      cell(s.delivered, known), cell(s.dropped, known),
                      cell(s.timedOut, known), cell(s.refused, known),
                      cell(s.lost, out),
                      cell(static_cast<uint64_t>(std::max<int64_t>(s.queued, 0)), in),
                      known ? tesk::sprintf("%.1f/s", s.rate) : "-",
                      known ? RTC::formatLatency(s.latencyNs) : "-"});
    }
  }
  return rows;
}

std::string statsTable(Session& session, RemoteComponent& component, const Target& target,
                       PeerNames& peers) {
  const auto rows = statsRows(session, component, target, peers);
  const std::string what = target.port.empty() ? component.name() : component.name() + ":" + target.port;
  if (rows.size() == 1) return what + " has no connections\n";
  return formatTable(rows);
}

// The rows of the terminal that `text` takes: a line wider than the terminal
// wraps onto more than one.
size_t terminalRows(const std::string& text) {
  winsize size{};
  const size_t columns =
      ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 0;
  size_t rows = 0, start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    const size_t width = end - start;
    rows += columns && width > columns ? (width + columns - 1) / columns : 1;
    start = end + 1;
  }
  return rows;
}

// Waits `seconds`, or less when asked to stop; true when asked.
bool waitOrStop(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (stopRequested()) return true;
    std::this_thread::sleep_for(kStopCheck);
  }
  return stopRequested();
}

}  // namespace

void checkStats(const CommandArgs& args) {
  const bool watch = args.has("--watch");
  args.expectPositional(1, watch ? 2 : 1, kStatsSynopsis);
  parseTarget(args.positional()[0]);
  if (watch) watchSeconds(args);
}

int runStats(Session& session, const CommandArgs& args) {
  const Target target = parseTarget(args.positional()[0]);
  RemoteComponent component = session.component(target.component);
  PeerNames peers;
  if (!args.has("--watch")) {
    std::cout << statsTable(session, component, target, peers) << std::flush;
    return kExitOk;
  }
  const double seconds = watchSeconds(args);
  // On a terminal each table overwrites the one before; elsewhere (a file, a pipe)
  // they follow each other, a blank line apart.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  size_t rowsShown = 0;  // terminal rows of the table shown last
  bool first = true;
  do {
    const std::string table = statsTable(session, component, target, peers);
    if (terminal) {
      if (rowsShown > 0) std::cout << "\033[" << rowsShown << "A\r\033[J";
      rowsShown = terminalRows(table);
    } else if (!first) {
      std::cout << "\n";
    }
    std::cout << table << std::flush;
    first = false;
  } while (!waitOrStop(seconds));
  return kExitOk;
}

}  // namespace wendrik::ctl
