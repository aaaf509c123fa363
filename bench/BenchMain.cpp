// wendrik-bench: every benchmark figure of the project in one run, with its
// ratio against a baseline measured in the same run.  See BENCH.md.
//
//   wendrik-bench [--quick] [--seconds S] [--pipeline-rate HZ] [--csv FILE] [--only SECTION,...]
//
// Without a mode it is the driver; with one (sink, raw-server, ec, display) it
// is one of the child processes the driver starts (Roles.h).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BenchUtil.h"
#include "CameraImage.hh"
#include "Children.h"
#include "Genicam.h"
#include "InProcess.h"
#include "hosting/OutPort.h"
#include "Pipeline.h"
#include "RawTransport.hh"
#include "Roles.h"
#include "StatsPoller.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/CorbaUtil.h"
#include "rtc/Manager.h"

namespace bench {
namespace {

// Section names accepted by --only; the strings passed to section() in runDriver must match them,
// since a name missing here can never be selected. The usage text and the --only error message
// list the same names by hand.
const char* const kSections[] = {"inprocess", "raw",    "frames",   "connections", "stats",
                                 "ec",        "memory", "pipeline", "genicam"};

// How often the stats poller reads both ends' counters: a hundred times as often
// as the fastest `wendrik stats --watch`, without spinning on a core of its own.
constexpr std::chrono::microseconds kStatsPollInterval{1000};

// Filled by parseOptions; a `seconds` still at 0 afterwards is replaced in runDriver before the
// Driver sees it.
struct Options {
  bool quick = false;
  double seconds = 0;  // 0: 2 s, or 0.2 s for --quick
  // In Hz; it reaches both runPipeline and the display child's exec_cxt.periodic.rate setting.
  double pipelineRate = 1000;
  std::string csv = "out/bench.csv";
  // An empty set means every section, so `--only ""` also runs them all: getline yields no name
  // from an empty string.
  std::set<std::string> only;
  // For example, with only = {"raw"}, wants("raw") is true and wants("frames") is false; with only
  // empty, every name is wanted.
  bool wants(const std::string& section) const { return only.empty() || only.count(section); }
};

// Printed to stdout for -h/--help and to stderr after any parse error.
const char* const kUsage =
    "usage: wendrik-bench [--quick] [--seconds S] [--pipeline-rate HZ] [--csv FILE]\n"
    "                     [--only SECTION,...]\n"
    "  --quick        tiny frames and short runs: checks that everything works (no figures to "
    "keep)\n"
    "  --seconds S    length of each measured run (default 2, quick 0.2; 0.05 to 60)\n"
    "  --pipeline-rate HZ  execution rate of both components in the pipeline figures\n"
    "                 (default 1000, the components' own; above the display's frame rate)\n"
    "  --csv FILE     where the figures go as CSV (default out/bench.csv)\n"
    "  --only LIST    sections to run, comma-separated, of: inprocess raw frames connections\n"
    "                 stats ec pipeline memory genicam (default: all)\n";

// Walks argv left to right and stops at the first bad argument, leaving its text in `error`. A
// repeated option overwrites the earlier value, except --only, whose names accumulate in the set.
// --help ends the process at once, before the ORB is started.
bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argv entry as this option's value by advancing the loop's own index, so the
    // value is not read again as an option. It fails when the option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = "option " + a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--seconds") {
      if (!value(v)) return false;
      char* end = nullptr;
      o.seconds = std::strtod(v.c_str(), &end);
      // strtod leaves `end` on the first character it could not parse, so "2s" fails through
      // `*end`. The negated range test also rejects NaN, because every comparison with NaN is
      // false. For example, "0.01" and "61" fail, while "0.05" and "60" pass.
      if (!end || *end || !(o.seconds >= 0.05 && o.seconds <= 60)) {
        error = "bad value '" + v + "' for --seconds: give a number from 0.05 to 60";
        return false;
      }
    } else if (a == "--pipeline-rate") {
      if (!value(v)) return false;
      char* end = nullptr;
      o.pipelineRate = std::strtod(v.c_str(), &end);
      // Same checks as --seconds, with the range 1 to 1e6 Hz.
      if (!end || *end || !(o.pipelineRate >= 1 && o.pipelineRate <= 1e6)) {
        error = "bad value '" + v + "' for --pipeline-rate: give a rate in Hz from 1 to 1000000";
        return false;
      }
    } else if (a == "--csv") {
      // The path is taken as given; whether it can be written is only found out by writeCsv at the
      // end of the run.
      if (!value(o.csv)) return false;
    } else if (a == "--only") {
      if (!value(v)) return false;
      std::stringstream s(v);
      std::string name;
      // Splits on commas; an empty piece such as the middle of "raw,,ec" is not in kSections and
      // is rejected.
      while (std::getline(s, name, ',')) {
        if (std::find(std::begin(kSections), std::end(kSections), name) == std::end(kSections)) {
          error = "unknown section '" + name +
                  "' for --only: give some of "
                  "inprocess,raw,frames,connections,stats,ec,pipeline,memory,genicam";
          return false;
        }
        o.only.insert(name);
      }
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      error = "unknown option '" + a + "'";
      return false;
    }
  }
  return true;
}

// Turns a child's reply line into key=value pairs, splitting on whitespace. Words without '='
// (such as the reply's leading keyword) are skipped. A word is split at its first '=', and a
// repeated key keeps its last value. For example, "report received=12 cpu=0.4" gives {received:
// "12", cpu: "0.4"}.
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::stringstream s(line);
  std::string word;
  while (s >> word) {
    const auto eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

double number(const std::map<std::string, std::string>& f, const char* key) {
  auto it = f.find(key);
  // A missing key gives 0, and so does text atof cannot read; callers cannot tell either case from
  // a real zero.
  return it == f.end() ? 0.0 : std::atof(it->second.c_str());
}

// The boundary counts as met: a ratio of exactly 0.8 against 0.8 "holds", while 0.79 is "short".
std::string verdictOf(double ratio, double atLeast) { return ratio >= atLeast ? "holds" : "short"; }

// The endpoints a bare-ORB child listens on: loopback tcp, or a unix socket
// with tcp beside it (the ORB of a client on the same host then takes the socket).
std::vector<std::string> rawEndpointArgs(bool unixSocket) {
  // The tcp endpoint names no port after the last colon; the driver learns where the child listens
  // from the IOR the child prints, not from these arguments.
  if (!unixSocket) return {"-ORBendPoint", "giop:tcp:127.0.0.1:"};
  return {"-ORBendPoint", "giop:unix:", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
}

// How the frame path's records travel: CORBA over loopback tcp, CORBA over a
// unix socket, or shared memory.
enum class Path { Tcp, Unix, Shm };
// The text used in section headers, figure subjects and memory row names.
std::string pathName(Path path) {
  return path == Path::Tcp ? "tcp" : path == Path::Unix ? "unix" : "shm";
}

// The same for our programs, through their corba.endpoint setting.
std::vector<std::string> endpointSetting(bool unixSocket) {
  // The same endpoint lists as rawEndpointArgs, given as one comma-separated -o setting for a sink
  // child.
  return {"-o", unixSocket ? "corba.endpoint=giop:unix:,giop:tcp:127.0.0.1:"
                           : "corba.endpoint=giop:tcp:127.0.0.1:"};
}

// ------------------------------------------------------------------ driver

class Driver {
 public:
  // m_sizes drives the per-size loops of inProcess, raw and frames; --quick cuts them to one tiny
  // frame. getORB needs RTC::Manager::init to have run already, which runDriver does before
  // building the Driver.
  Driver(const Options& options, Results& results)
      : m_o(options), m_results(results), m_dir(programDirectory()) {
    if (m_o.quick) {
      m_sizes = {{64, 48}};
    } else {
      m_sizes = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
    }
    m_orb = RTC::Manager::instance().getORB();
  }

  void inProcess() {
    header(
        "In-process (Google Benchmark): one memcpy of a frame, the record's coding, and each\n"
        "side of the port path without the network (receive: received buffer -> InPort::read;\n"
        "write: OutPort::write to a transport object in this process)");
    // The second argument is the shorter 0.01 for --quick; the result is looked up by frame-size
    // name and then by operation name.
    m_inProcess = runInProcess(m_sizes, m_o.quick ? 0.01 : 0.3);
    const char* const what[] = {"memcpy",  "encode",     "decode",
                                "receive", "write sync", "write async"};
    TextTable t({"frame", "memcpy/s", "encode/s", "decode/s", "receive/s", "write sync/s",
                 "write async/s", "memcpy GB/s"});
    for (const auto& size : m_sizes) {
      auto& r = m_inProcess[size.name()];
      std::vector<std::string> cells = {size.name()};
      for (const char* w : what) cells.push_back(fixed(r[w], 0));
      // Bytes per second from the copy rate, for example 1000 copies/s of a 2,000,000-byte frame
      // gives 2.00 GB/s.
      cells.push_back(fixed(r["memcpy"] * static_cast<double>(size.bytes()) / 1e9, 2));
      t.row(cells);
      for (const char* w : what) {
        // With an empty baseline and target, this figure goes only to the CSV; summary() skips
        // figures without a target.
        add({"in-process", size.name(), std::string(w) + "/s", r[w], "1/s", "", 0, "", ""});
      }
    }
    std::cout << t.str();
  }

  // The baseline: bare twoway calls carrying the frame's bytes to another process.
  void raw(bool unixSocket) {
    const std::string transport = unixSocket ? "unix" : "tcp";
    header("Raw omniORB twoway call, sequence<octet> of the frame's size, two processes (" +
           transport + ")");
    // One server child serves every frame size of this call and ends when `server` goes out of
    // scope.
    RawServer server(*this, unixSocket);
    TextTable t({"frame", "calls/s", "client us/call", "server us/call"});
    for (const auto& size : m_sizes) {
      const RawRun r = server.run(size, m_o.seconds);
      t.row({size.name(), fixed(r.rate, 0), fixed(r.clientUs, 1), fixed(r.serverUs, 1)});
      add({"raw call " + transport, size.name(), "calls/s", r.rate, "1/s", "", 0, "", ""});
    }
    std::cout << t.str();
  }

  // Length of one round of an A/B pair.
  double roundSeconds() const { return std::max(m_o.seconds / 4, 0.05); }

  // Our frame path: OutPort in this process -> InPort in a sink process, in
  // rounds that alternate with the raw call and one memcpy of the same frame.
  // Shared-memory rows are taken against the raw call over a unix socket: the
  // fastest the ORB goes between two processes of one host.
  void frames(Path path) {
    const std::string transport = pathName(path);
    // Shared memory still sets up its ORB endpoints with a unix socket, so its raw baseline is the
    // unix-socket call.
    const bool unixSocket = path != Path::Tcp;
    header("Frame path: RTC::OutPort -> RTC::InPort in another process (" + transport +
           "), writing as fast as it can; ratios: median (lowest-highest) of " +
           std::to_string(kRatioPairs) + " alternating rounds of " +
           fixed(roundSeconds(), 2) + " s, raw call" + (unixSocket ? " (unix)" : "") +
           " / ours / memcpy");
    RawServer raw(*this, unixSocket);
    SinkProcess sink(*this, 1, path);
    TextTable t({"frame", "mode", "frames/s", "src us/frame", "sink us/frame", "lat p50 us",
                 "lat p99 us", "lost", "ours/raw", "ours/memcpy"});
    // The unix-socket path is measured only with sync delivery; tcp and shm run both sync and
    // async.
    const std::vector<std::string> modes = path == Path::Unix
                                               ? std::vector<std::string>{"sync"}
                                               : std::vector<std::string>{"sync", "async"};
    for (const auto& size : m_sizes) {
      for (const auto& mode : modes) {
        PairedRatio vsRaw, vsCopy;
        Run total;
        std::vector<double> lat50, lat99;
        // Each round runs the raw call, then our path, then a memcpy for a quarter of a round,
        // back to back. The three figures of one pair therefore see the same machine load.
        for (int round = 0; round < kRatioPairs; ++round) {
          const double rawRate = raw.run(size, roundSeconds()).rate;
          const Run r = sink.run(size, mode, 1, roundSeconds(), 0);
          const double copy = memcpyRate(size.bytes(), roundSeconds() / 4);
          // Rates count frames the sink received, not frames written, so frames lost on the way
          // lower our side of each ratio.
          const double rate = r.received / r.seconds;
          vsRaw.add(rate, rawRate);
          vsCopy.add(rate, copy);
          total.written += r.written;
          total.received += r.received;
          total.seconds += r.seconds;
          total.sourceCpu += r.sourceCpu;
          total.sinkCpu += r.sinkCpu;
          lat50.push_back(r.lat50);
          lat99.push_back(r.lat99);
        }
        // The table's rate is total frames over total measured time, not a median of round rates.
        // For example, 1000 and 1200 frames in two 0.5 s rounds give 2200 frames/s.
        const double rate = total.received / total.seconds;
        // Latencies are the medians of each round's own p50 and p99, as reported by the sink.
        const double p50 = spreadOf(lat50).median, p99 = spreadOf(lat99).median;
        const std::string subject = size.name() + " " + mode + " " + transport;
        // Dividing by `total.received` cannot hit zero: sink.run throws when a round delivers
        // nothing, which ends the section first. CPU per frame is CPU seconds × 1e6 / frames, for
        // example 0.25 s over 5000 frames is 50 us.
        t.row({size.name(), mode, fixed(rate, 0), fixed(total.sourceCpu * 1e6 / total.received, 1),
               fixed(total.sinkCpu * 1e6 / total.received, 1), fixed(p50, 0), fixed(p99, 0),
               std::to_string(total.written - total.received) + " of " +
                   std::to_string(total.written),
               vsRaw.text(3), vsCopy.text(3)});
        add({"frame path", subject, "frames/s", rate, "1/s", "", 0, "", ""});
        add({"frame path", subject, "source cpu/frame", total.sourceCpu * 1e6 / total.received,
             "us", "", 0, "", ""});
        add({"frame path", subject, "sink cpu/frame", total.sinkCpu * 1e6 / total.received, "us",
             "", 0, "", ""});
        add({"frame path", subject, "latency p50", p50, "us", "", 0, "", ""});
        add({"frame path", subject, "latency p99", p99, "us", "", 0, "", ""});
        add({"frame path", subject, "frames lost",
             static_cast<double>(total.written - total.received), "frames", "", 0, "", ""});
        // Only sync over tcp carries a target against the raw call; the other rows record their
        // ratio without a verdict.
        const bool target = mode == "sync" && path == Path::Tcp;
        add(pairedFigure({"frame path", subject, "frames/s", rate, "1/s",
                          std::string("raw omniORB call ") + (unixSocket ? "unix" : "tcp"), 0,
                          target ? ">= 0.8" : "",
                          target ? verdictOf(vsRaw.median(), 0.8) : ""},
                         vsRaw));
        // The memcpy target applies only to shm sync at 640x480, so a quick run, with only 64x48
        // frames, never gets it.
        const bool stretch =
            path == Path::Shm && mode == "sync" && size.width == 640 && size.height == 480;
        add(pairedFigure({"frame path", subject, "frames/s", rate, "1/s", "one memcpy", 0,
                          stretch ? ">= 0.3" : "", stretch ? verdictOf(vsCopy.median(), 0.3) : ""},
                         vsCopy));
      }
    }
    std::cout << t.str();
  }

  // Each count of connections in rounds that alternate with one connection.
  void connections(Path path) {
    const FrameSize size = m_o.quick ? FrameSize{64, 48} : FrameSize{640, 480};
    header("Write with 1, 2, 4, 8 connections (" + size.name() + ", sync, " + pathName(path) +
           ", one sink process); time per write against one connection: median "
           "(lowest-highest) of " + std::to_string(kRatioPairs) + " alternating rounds");
    // The sink is started with 8 input ports, the largest connection count below; connect() sends
    // connection i to port i.
    SinkProcess sink(*this, 8, path);
    TextTable t({"connections", "us/write", "us/write/connection", "vs 1 connection",
                 "linear would be"});
    // Microseconds per write over the measured run, for example 0.5 s for 10000 writes gives 50
    // us.
    auto perWrite = [&](int n) {
      const Run r = sink.run(size, "sync", n, roundSeconds(), 0);
      return r.seconds * 1e6 / static_cast<double>(r.written);
    };
    for (int n : {1, 2, 4, 8}) {
      PairedRatio vsSingle;
      double sum = 0;
      for (int round = 0; round < kRatioPairs; ++round) {
        const double single = perWrite(1);
        // For one connection, the single run is reused as both halves, so each of its rounds has a
        // ratio of exactly 1.
        const double many = n == 1 ? single : perWrite(n);
        vsSingle.add(many, single);
        sum += many;
      }
      // The time column is the mean of the rounds, while the ratio column is their median; the
      // last column is n, what purely linear cost would give.
      const double mean = sum / kRatioPairs;
      t.row({std::to_string(n), fixed(mean, 1), fixed(mean / n, 1), vsSingle.text(2),
             fixed(n, 0)});
      const std::string subject = std::to_string(n) + " connections " + pathName(path);
      add({"connections", subject, "time per write", mean, "us", "", 0, "", ""});
      const bool target = n == 8;
      add(pairedFigure({"connections", subject, "time per write", mean, "us",
                        "time per write with 1 connection", 0, target ? "<= 8" : "",
                        target ? (vsSingle.median() <= 8 ? "holds" : "short") : ""},
                       vsSingle));
    }
    std::cout << t.str();
  }

  // The frame path with a poller reading every connection's counters at both
  // ends all the time, in rounds that alternate with the same path unread.
  void statsReading() {
    const FrameSize size = m_o.quick ? FrameSize{64, 48} : FrameSize{640, 480};
    header("Frame path (" + size.name() + ", sync, tcp) with the connection counters of both "
           "ends read every " + std::to_string(kStatsPollInterval.count()) +
           " us against unread: median (lowest-highest) of " + std::to_string(kRatioPairs) +
           " alternating rounds of " + fixed(roundSeconds(), 2) + " s");
    SinkProcess sink(*this, 1, Path::Tcp);
    PairedRatio vsUnread;
    double unreadSum = 0, readSum = 0, pollsPerSecond = 0;
    // The poller exists only inside this lambda, so unread rounds run with no poller object at
    // all.
    auto readRound = [&] {
      StatsPoller poller(sink.ports(), kStatsPollInterval);
      const Run r = sink.run(size, "sync", 1, roundSeconds(), 0);
      // Each read round adds its poll rate divided by kRatioPairs, so after all pairs the sum is
      // the mean rate per round.
      pollsPerSecond += static_cast<double>(poller.rounds()) / r.seconds / kRatioPairs;
      return r;
    };
    for (int round = 0; round < kRatioPairs; ++round) {
      // Which half of a pair runs first alternates, so that a drift of the load
      // within pairs favours neither.
      Run unread, read;
      if (round % 2 == 0) {
        unread = sink.run(size, "sync", 1, roundSeconds(), 0);
        read = readRound();
      } else {
        read = readRound();
        unread = sink.run(size, "sync", 1, roundSeconds(), 0);
      }
      const double unreadRate = unread.received / unread.seconds;
      const double readRate = read.received / read.seconds;
      // The ratio is read over unread, so a value under 1 means reading the counters slowed the
      // frame path.
      vsUnread.add(readRate, unreadRate);
      unreadSum += unreadRate;
      readSum += readRate;
    }
    TextTable t({"frame", "unread frames/s", "read frames/s", "reads/s", "read/unread"});
    t.row({size.name(), fixed(unreadSum / kRatioPairs, 0), fixed(readSum / kRatioPairs, 0),
           fixed(pollsPerSecond, 0), vsUnread.text(3)});
    std::cout << t.str();
    const std::string subject = size.name() + " sync, counters read";
    add({"stats", subject, "counter reads", pollsPerSecond, "1/s", "", 0, "", ""});
    add(pairedFigure({"stats", subject, "frames/s", readSum / kRatioPairs, "1/s",
                      "frames/s with the counters unread", 0, ">= 0.95",
                      verdictOf(vsUnread.median(), 0.95)},
                     vsUnread));
  }

  void executionContext() {
    header("Execution context at 1000 Hz, idle component");
    // Runs for at least 3 s in a full run, whatever --seconds says; a quick run uses 0.3 s.
    const double seconds = m_o.quick ? 0.3 : std::max(3.0, m_o.seconds);
    ChildProcess ec({m_dir + "/wendrik-bench", "ec", "--rate", "1000", "--seconds",
                     fixed(seconds, 2), "-o", "logger.level=ERROR"},
                    commands());
    // Waits for the child's single result line, allowing 30 s beyond the run. Keys the child
    // leaves out show as empty cells in the table and as 0 in the figures.
    auto f = fields(ec.expect("ec ", within(seconds + 30)));
    const double achieved = number(f, "achieved");
    TextTable t({"requested Hz", "achieved Hz", "achieved/requested", "late p50 us", "late p99 us",
                 "late max us", "periods"});
    // The ratio is achieved over requested, for example 995.3 Hz gives 0.9953, which meets the
    // 0.99 target.
    t.row({"1000", fixed(achieved, 2), fixed(achieved / 1000, 4), f["late50"], f["late99"],
           f["latemax"], f["periods"]});
    std::cout << t.str();
    add({"execution context", "1000 Hz idle", "achieved rate", achieved, "Hz", "requested rate",
         achieved / 1000, ">= 0.99", verdictOf(achieved / 1000, 0.99)});
    add({"execution context", "1000 Hz idle", "wake-up lateness p50", number(f, "late50"), "us", "",
         0, "", ""});
    add({"execution context", "1000 Hz idle", "wake-up lateness p99", number(f, "late99"), "us", "",
         0, "", ""});
    add({"execution context", "1000 Hz idle", "wake-up lateness max", number(f, "latemax"), "us",
         "", 0, "", ""});
  }

  // Rounds that alternate the display alone (frames made in its own process)
  // with the pipeline; the source in each pipeline round makes frames at the
  // rate the display alone reached just before, not faster.
  void pipeline() {
    const std::string size = m_o.quick ? "160x120" : "640x480";
    const std::string rate = fixed(m_o.pipelineRate, 0);
    const double seconds = m_o.quick ? 0.3 : std::max(2.0, m_o.seconds);
    header("Real components: tobrisk-app (pattern:" + size +
           " at the display's rate) -> the display component (offscreen), over the transport "
           "chosen by itself (shared memory on one host), both at "
           "exec_cxt.periodic.rate " + rate + "; median (lowest-highest) of " +
           std::to_string(kRatioPairs) + " alternating rounds of " + fixed(seconds, 1) + " s");
    // Starts a fresh display child with the offscreen Qt platform and waits for it to be ready. It
    // then lets it settle (1 s, or 0.2 s when quick), marks the start, waits the measured time and
    // asks for its report. The child ends when the lambda returns.
    auto displayAlone = [&] {
      ChildProcess display({m_dir + "/wendrik-bench", "display", "--size", size, "-o",
                            "exec_cxt.periodic.rate=" + rate, "-o", "logger.level=WARN"},
                           commands({"QT_QPA_PLATFORM=offscreen"}));
      display.expect("ready", within(30));
      std::this_thread::sleep_for(std::chrono::duration<double>(m_o.quick ? 0.2 : 1.0));
      display.send("mark");
      display.expect("marked", within(20));
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      display.send("report");
      return fields(display.expect("report", within(20)));
    };
    PairedRatio shown;
    double alone = 0, across = 0, aloneCpu = 0, sourceCpu = 0, displayCpu = 0;
    for (int round = 0; round < kRatioPairs; ++round) {
      const auto d = displayAlone();
      const double inProcess = number(d, "fps");
      // The source's frame rate is the rate the display alone just reached, with 1 as the lowest
      // value so that a zero result still gives a usable rate.
      const PipelineFigures p =
          runPipeline(m_dir, size, m_o.pipelineRate, std::max(inProcess, 1.0), seconds);
      // Pairs the pipeline's shown rate with the display-alone rate of the same round.
      shown.add(p.shownFps, inProcess);
      // Each figure is averaged by adding its share, value / kRatioPairs, in every round.
      alone += inProcess / kRatioPairs;
      aloneCpu += number(d, "cpu_us") / kRatioPairs;
      across += p.shownFps / kRatioPairs;
      sourceCpu += p.sourceCpuUs / kRatioPairs;
      displayCpu += p.displayCpuUs / kRatioPairs;
    }
    TextTable t({"display in-process fps", "pipeline fps", "pipeline/in-process",
                 "display us/frame in-process", "source us/frame", "display us/frame"});
    t.row({fixed(alone, 1), fixed(across, 1), shown.text(3), fixed(aloneCpu, 1),
           fixed(sourceCpu, 1), fixed(displayCpu, 1)});
    std::cout << t.str();
    add({"pipeline", size, "display in-process", alone, "frames/s", "", 0, "", ""});
    add(pairedFigure({"pipeline", size, "shown across processes", across, "frames/s",
                      "display in-process", 0, ">= 0.95", verdictOf(shown.median(), 0.95)},
                     shown));
    add({"pipeline", size, "source cpu/shown frame", sourceCpu, "us", "", 0, "", ""});
    add({"pipeline", size, "display cpu/shown frame", displayCpu, "us", "", 0, "", ""});
  }

  void memory(Path path) {
    const FrameSize size = m_o.quick ? FrameSize{64, 48} : FrameSize{160, 120};
    // Warm-up and measured runs are bounded by frame counts, not time; see the 1e9-second limits
    // in SinkProcess::memory.
    const uint64_t warm = m_o.quick ? 200 : 5000;
    const uint64_t frames = m_o.quick ? 2000 : 100000;
    header("Memory and threads: " + std::to_string(frames) + " frames of " + size.name() +
           " after " + std::to_string(warm) + " frames of warm-up (sync, " + pathName(path) + ")");
    SinkProcess sink(*this, 1, path);
    const Memory m = sink.memory(size, warm, frames);
    TextTable t({"process", "RSS after warm-up KiB", "RSS after KiB", "growth KiB",
                 "threads after warm-up", "threads after"});
    t.row({"source (this program)", std::to_string(m.source[0].rssKiB),
           std::to_string(m.source[1].rssKiB),
           std::to_string(m.source[1].rssKiB - m.source[0].rssKiB),
           std::to_string(m.source[0].threads), std::to_string(m.source[1].threads)});
    t.row({"sink", std::to_string(m.sink[0].rssKiB), std::to_string(m.sink[1].rssKiB),
           std::to_string(m.sink[1].rssKiB - m.sink[0].rssKiB), std::to_string(m.sink[0].threads),
           std::to_string(m.sink[1].threads)});
    // `delivered` is the sink's received counter, which counts only the measured frames.
    std::cout << t.str() << "  (" << m.delivered << " of " << frames << " frames delivered)\n";
    const ProcessUsage* sides[2][2] = {{&m.source[0], &m.source[1]}, {&m.sink[0], &m.sink[1]}};
    const std::string names[2] = {"source " + pathName(path), "sink " + pathName(path)};
    for (int i = 0; i < 2; ++i) {
      // Growth is taken after the warm-up, so memory taken while starting up is not counted.
      const long growth = sides[i][1]->rssKiB - sides[i][0]->rssKiB;
      const int threads = sides[i][1]->threads - sides[i][0]->threads;
      // The bound is strict: growth of 1023 KiB holds and 1024 KiB is short.
      add({"memory", names[i], "RSS growth", static_cast<double>(growth), "KiB", "", 0, "< 1024",
           growth < 1024 ? "holds" : "short"});
      // Only an exactly equal thread count holds; a drop in threads is reported as short too.
      add({"memory", names[i], "thread growth", static_cast<double>(threads), "threads", "", 0, "0",
           threads == 0 ? "holds" : "short"});
    }
  }

  void genicam() {
    header(
        "GigE Vision camera simulator (512x512) at full rate: frames/s vandrel-app publishes\n"
        "(read in this process) against a bare Aravis client of the same simulator; ratio:\n"
        "median (lowest-highest) of " + std::to_string(m_o.quick ? 2 : kRatioPairs) +
        " alternating rounds of " + fixed(roundSeconds(), 2) + " s, bare client / Vandrel");
    // A non-empty reason skips the section without adding figures and without counting as a
    // failure.
    const std::string why = genicamUnavailable();
    if (!why.empty()) {
      std::cout << "  skipped: " << why << "\n";
      return;
    }
    TextTable t({"pixel format", "bare client fps", "Vandrel fps", "Vandrel/bare",
                 "vandrel-app us/frame", "simulator cores: bare run", "Vandrel run"});
    for (const char* format : {"Mono8", "BayerRG8"}) {
      // Every round starts vandrel-app anew: a quick run checks two.
      const GenicamFigures g =
          runGenicam(m_dir, format, roundSeconds(), m_o.quick ? 2 : kRatioPairs);
      const PairedRatio& ratio = g.vandrelToBare;
      t.row({format, fixed(g.bareFps, 1), fixed(g.vandrelFps, 1), ratio.text(3),
             fixed(g.vandrelCpuUs, 0), fixed(g.simulatorShareBare, 2),
             fixed(g.simulatorShareVandrel, 2)});
      const std::string subject = std::string(format) + " 512x512";
      add({"genicam", subject, "bare client frames/s", g.bareFps, "1/s", "", 0, "", ""});
      add(pairedFigure({"genicam", subject, "published frames/s", g.vandrelFps, "1/s",
                        "bare Aravis client", 0, ">= 0.9", verdictOf(ratio.median(), 0.9)},
                       ratio));
      add({"genicam", subject, "vandrel-app cpu/frame", g.vandrelCpuUs, "us", "", 0, "", ""});
      add({"genicam", subject, "simulator core share, bare run", g.simulatorShareBare, "cores", "",
           0, "", ""});
      add({"genicam", subject, "simulator core share, Vandrel run", g.simulatorShareVandrel,
           "cores", "", 0, "", ""});
    }
    std::cout << t.str();
  }

  // Lists only figures that carry a target, including those from sections that failed after adding
  // them. The ratio columns show "-" without a baseline, and the range columns show "-" for
  // figures not taken in pairs.
  void summary() {
    header("Targets");
    TextTable t({"section", "subject", "figure", "ratio to", "ratio", "lowest-highest", "pairs",
                 "target", ""});
    for (const auto& f : m_results.figures()) {
      if (f.target.empty()) continue;
      const bool paired = f.pairs > 0;
      t.row({f.section, f.subject, f.metric + " " + fixed(f.value, 1) + " " + f.unit,
             f.baseline.empty() ? "-" : f.baseline, f.baseline.empty() ? "-" : fixed(f.ratio, 3),
             paired ? fixed(f.ratioLow, 3) + "-" + fixed(f.ratioHigh, 3) : "-",
             paired ? std::to_string(f.pairs) : "-", f.target, f.verdict});
    }
    std::cout << t.str();
  }

 private:
  // Calls per second, and client and server CPU in microseconds per call.
  struct RawRun {
    double rate = 0, clientUs = 0, serverUs = 0;
  };

  // A bare-ORB server child and the reference this process calls it through.
  class RawServer {
   public:
    // The child prints its IOR line before "ready", and the expects must read them in that order;
    // substr(4) drops the four characters of the "ior " prefix.
    RawServer(Driver& driver, bool unixSocket) {
      std::vector<std::string> argv = {driver.m_dir + "/wendrik-bench", "raw-server"};
      for (auto& a : rawEndpointArgs(unixSocket)) argv.push_back(a);
      m_child = std::make_unique<ChildProcess>(argv, commands());
      const std::string ior = m_child->expect("ior ", within(20)).substr(4);
      m_child->expect("ready", within(20));
      CORBA::Object_var obj = driver.m_orb->string_to_object(ior.c_str());
      m_sink = WendrikBench::RawSink::_narrow(obj.in());
    }

    // Calls as fast as they come back for `seconds`, after a short warm-up.
    RawRun run(const FrameSize& size, double seconds) {
      // The sequence is built over `bytes` without taking ownership (release false), so `bytes`
      // must outlive `data`, as both locals here do.
      std::vector<CORBA::Octet> bytes(size.bytes(), 0x33);
      const WendrikBench::Octets data(static_cast<CORBA::ULong>(bytes.size()),
                                      static_cast<CORBA::ULong>(bytes.size()), bytes.data(), false);
      // Warm-up lasts a quarter of the run, but at most 0.3 s; it happens before "mark", so the
      // child's counters leave it out.
      const double warm = monotonicSeconds() + std::min(0.3, seconds / 4);
      while (monotonicSeconds() < warm) m_sink->put(data);
      m_child->send("mark");
      m_child->expect("marked", within(10));
      const ProcessUsage before = currentUsage();
      const double start = monotonicSeconds();
      uint64_t calls = 0;
      while (monotonicSeconds() - start < seconds) {
        m_sink->put(data);
        ++calls;
      }
      const double elapsed = monotonicSeconds() - start;
      const double cpu = currentUsage().cpuSeconds - before.cpuSeconds;
      m_child->send("report");
      const auto f = fields(m_child->expect("report", within(20)));
      RawRun r;
      r.rate = static_cast<double>(calls) / elapsed;
      // Both CPU figures are divided by this process's call count; the server's CPU comes from the
      // "cpu" key of the child's report.
      r.clientUs = cpu * 1e6 / static_cast<double>(calls);
      r.serverUs = number(f, "cpu") * 1e6 / static_cast<double>(calls);
      return r;
    }

   private:
    std::unique_ptr<ChildProcess> m_child;
    WendrikBench::RawSink_var m_sink;
  };

  // `written` counts writes made by this process and `received` counts frames the sink counted.
  // Times are in seconds, and the latencies are the sink's p50 and p99.
  struct Run {
    uint64_t written = 0, received = 0;
    double seconds = 0, sourceCpu = 0, sinkCpu = 0, lat50 = 0, lat99 = 0;
  };
  // Index 0 is taken after the warm-up and index 1 after the measured frames.
  struct Memory {
    ProcessUsage source[2], sink[2];
    uint64_t delivered = 0;
  };

  // A sink child process and the output port of this process that feeds it.
  class SinkProcess {
   public:
    // Only Path::Shm selects the "shm" transport; Unix differs from Tcp only in the endpoints the
    // child listens on. The child prints one IOR per port, read in order into m_ports, and then
    // "ready".
    SinkProcess(Driver& driver, int ports, Path path)
        : m_driver(driver), m_transport(path == Path::Shm ? "shm" : "corba") {
      m_port.attach(RTC::Manager::instance().orbContext());
      std::vector<std::string> argv = {
          driver.m_dir + "/wendrik-bench", "sink", "--ports",
          std::to_string(ports),           "-o",   "logger.level=ERROR"};
      for (auto& a : endpointSetting(path != Path::Tcp)) argv.push_back(a);
      m_child = std::make_unique<ChildProcess>(argv, commands());
      for (int i = 0; i < ports; ++i) {
        const std::string ior = m_child->expect("ior ", within(20)).substr(4);
        CORBA::Object_var obj = driver.m_orb->string_to_object(ior.c_str());
        m_ports.push_back(RTC::PortService::_narrow(obj.in()));
      }
      m_child->expect("ready", within(20));
    }
    // Drops every connection of the output port before the members are destroyed.
    ~SinkProcess() { m_port.disconnect_all(); }

    // The two ends of the first connection: this process's output port and the sink's input.
    std::vector<RTC::PortService_var> ports() {
      // _duplicate gives the returned vector its own reference, leaving the one held in m_ports
      // untouched.
      return {m_port.getPortRef(), RTC::PortService::_duplicate(m_ports.at(0).in())};
    }

    // Connects, fills the frame, warms up with unmeasured records, marks the sink, pumps the
    // measured records, reads the report and disconnects. Throws with the child's error output
    // when the sink received nothing. A maxFrames of 0 bounds the run by time alone.
    Run run(const FrameSize& size, const std::string& delivery, int connections, double seconds,
            uint64_t maxFrames) {
      connect(delivery, connections);
      fill(size);
      pump(std::min(0.3, seconds / 4), 0, false);
      mark();
      const ProcessUsage before = currentUsage();
      Run r;
      const double start = monotonicSeconds();
      r.written = pump(seconds, maxFrames, true);
      r.seconds = monotonicSeconds() - start;
      r.sourceCpu = currentUsage().cpuSeconds - before.cpuSeconds;
      const auto f = report();
      r.received = static_cast<uint64_t>(number(f, "received"));
      r.sinkCpu = number(f, "cpu");
      r.lat50 = number(f, "lat50");
      r.lat99 = number(f, "lat99");
      m_port.disconnect_all();
      if (r.received == 0) {
        throw std::runtime_error("no frame of " + size.name() + " " + delivery +
                                 " reached the sink" + errorOutput(*m_child));
      }
      return r;
    }

    // Follows the same order as run(), but bounded by frame counts; the report right after marking
    // gives the sink's baseline RSS and threads.
    Memory memory(const FrameSize& size, uint64_t warm, uint64_t frames) {
      Memory m;
      connect("sync", 1);
      fill(size);
      pump(1e9, warm, false);
      mark();
      auto f = report();
      m.source[0] = currentUsage();
      m.sink[0].rssKiB = static_cast<long>(number(f, "rss_kib"));
      m.sink[0].threads = static_cast<int>(number(f, "threads"));
      pump(1e9, frames, true);
      f = report();
      m.source[1] = currentUsage();
      m.sink[1].rssKiB = static_cast<long>(number(f, "rss_kib"));
      m.sink[1].threads = static_cast<int>(number(f, "threads"));
      m.delivered = static_cast<uint64_t>(number(f, "received"));
      m_port.disconnect_all();
      return m;
    }

   private:
    // Drops earlier connections first, so runs do not stack up connections. Connection i goes to
    // sink port i, so `connections` above the constructor's port count makes at() throw
    // out_of_range.
    void connect(const std::string& delivery, int connections) {
      m_port.disconnect_all();
      for (int i = 0; i < connections; ++i) {
        RTC::ConnectorProfile profile;
        profile.name = "bench";
        profile.ports.length(2);
        profile.ports[0] = m_port.getPortRef();
        profile.ports[1] = RTC::PortService::_duplicate(m_ports.at(static_cast<size_t>(i)).in());
        RTC::setProperty(profile.properties, "dataport.delivery", delivery);
        RTC::setProperty(profile.properties, "dataport.buffer.length", "8");
        RTC::setProperty(profile.properties, "dataport.buffer.read_timeout_ms", "100");
        RTC::setProperty(profile.properties, "dataport.call_timeout_ms", "5000");
        RTC::setProperty(profile.properties, "dataport.transport", m_transport);
        const RTC::ReturnCode_t rc = m_port.connect(profile);
        if (rc != RTC::RTC_OK) {
          throw std::runtime_error("the sink's port refused the connection (code " +
                                   std::to_string(static_cast<int>(rc)) + ")");
        }
      }
    }
    // Refilled at the start of each run, so the frame size can change between runs. Pixel i holds
    // i mod 256, for example byte 300 holds 44.
    void fill(const FrameSize& size) {
      m_image.width = static_cast<CORBA::UShort>(size.width);
      m_image.height = static_cast<CORBA::UShort>(size.height);
      m_image.depth = 8;
      m_image.format = "BGR";
      m_image.pixels.length(static_cast<CORBA::ULong>(size.bytes()));
      for (CORBA::ULong i = 0; i < m_image.pixels.length(); ++i) {
        m_image.pixels[i] = static_cast<CORBA::Octet>(i);
      }
    }
    // Writes for `seconds` or `maxFrames` writes (0: no bound); returns the writes.
    uint64_t pump(double seconds, uint64_t maxFrames, bool measured) {
      // The deadline is fixed once before the loop, so the time a write takes counts against the
      // run.
      const int64_t end = monotonicNs() + static_cast<int64_t>(seconds * 1e9);
      uint64_t n = 0;
      for (;;) {
        const int64_t now = monotonicNs();
        // maxFrames of 0 skips the count test, leaving only the deadline.
        if (now >= end || (maxFrames && n >= maxFrames)) break;
        // The write time goes in the stamp; the sink takes its latency from it.
        m_image.stamp.sec = static_cast<CORBA::ULong>(now / 1000000000LL);
        m_image.stamp.nsec = static_cast<CORBA::ULong>(now % 1000000000LL);
        // The scale numbers the measured records (the sink skips those below 1).
        m_image.scale = measured ? static_cast<double>(n + 1) : 0.0;
        m_port.write();
        ++n;
      }
      return n;
    }
    // Waits for the sink's answer, so its counters start before the first measured write.
    void mark() {
      m_child->send("mark");
      m_child->expect("marked", within(20));
    }
    std::map<std::string, std::string> report() {
      m_child->send("report");
      return fields(m_child->expect("report", within(30)));
    }

    // The enclosing Driver is held by reference, so the Driver must outlive this object.
    Driver& m_driver;
    const std::string m_transport;
    std::unique_ptr<ChildProcess> m_child;
    std::vector<RTC::PortService_var> m_ports;
    RTC::CameraImage m_image{};
    // Declared after m_image because the port is bound to it, and members are built in declaration
    // order.
    RTC::OutPort<RTC::CameraImage> m_port{"out", m_image};
  };

  // Flushes so that the header shows before a section's long runs.
  void header(const std::string& title) { std::cout << "\n" << title << "\n" << std::flush; }
  void add(const Figure& f) { m_results.add(f); }

  // Held by reference, so the Options must outlive the Driver, as they do in runDriver.
  const Options& m_o;
  Results& m_results;
  std::string m_dir;
  std::vector<FrameSize> m_sizes;
  CORBA::ORB_var m_orb;
  InProcessRates m_inProcess;
};

int runDriver(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    std::cerr << "wendrik-bench: " << error << "\n" << kUsage;
    return 2;
  }
  // Fills in the default length only if --seconds was not given, since the parser never accepts 0.
  if (options.seconds == 0) options.seconds = options.quick ? 0.2 : 2.0;
  // Children that end early must not end the driver through a broken pipe.
  signal(SIGPIPE, SIG_IGN);
  // The ORB is started with this fixed argument list, not the user's, so driver options never
  // reach it. `storage` keeps the strings alive behind `margv`, which ends with a null entry.
  std::vector<std::string> storage = {"wendrik-bench", "-o", "logger.level=ERROR"};
  std::vector<char*> margv;
  for (auto& s : storage) margv.push_back(&s[0]);
  margv.push_back(nullptr);
  RTC::Manager::init(static_cast<int>(storage.size()), margv.data());

  Results results;
  Driver driver(options, results);
  int failures = 0;
  // Runs a section only if --only selects it. Standard and CORBA exceptions are caught and
  // counted, so later sections still run after one fails.
  auto section = [&](const char* name, auto&& body) {
    if (!options.wants(name)) return;
    try {
      body();
    } catch (const std::exception& e) {
      ++failures;
      std::cout << "  FAILED: " << e.what() << std::endl;
    } catch (const CORBA::Exception& e) {
      ++failures;
      std::cout << "  FAILED: CORBA exception " << RTC::describeException(e) << std::endl;
    }
  };
  const double start = monotonicSeconds();
  std::cout << "wendrik-bench: " << std::thread::hardware_concurrency() << " cores; "
            << (options.quick ? "quick run (figures not meant to be kept)" : "full run")
            << "; ratios are against baselines measured in this run" << std::endl;
  // Sections run in this fixed order, whatever order --only gives them in.
  section("inprocess", [&] { driver.inProcess(); });
  section("raw", [&] {
    driver.raw(false);
    driver.raw(true);
  });
  section("frames", [&] {
    driver.frames(Path::Tcp);
    driver.frames(Path::Unix);
    driver.frames(Path::Shm);
  });
  section("connections", [&] {
    driver.connections(Path::Tcp);
    driver.connections(Path::Shm);
  });
  section("stats", [&] { driver.statsReading(); });
  section("ec", [&] { driver.executionContext(); });
  section("pipeline", [&] { driver.pipeline(); });
  section("memory", [&] {
    driver.memory(Path::Tcp);
    driver.memory(Path::Shm);
  });
  section("genicam", [&] { driver.genicam(); });
  // Runs even when every section failed or was left out, and then prints a table with no rows.
  driver.summary();

  // A failed CSV write returns 1 through the normal return path, unlike the end of a run that
  // reaches the _Exit below.
  if (!results.writeCsv(options.csv, error)) {
    std::cerr << "wendrik-bench: " << error << std::endl;
    return 1;
  }
  std::cout << "\nfigures written to " << options.csv << " ("
            << fixed(monotonicSeconds() - start, 0) << " s)" << std::endl;
  if (failures) std::cout << failures << " section(s) failed" << std::endl;
  // _Exit runs no destructors and flushes no streams, so output is flushed here first.
  std::cout.flush();
  // The ORB's threads and the children are done with; skip the slow teardown.
  std::_Exit(failures ? 1 : 0);
}

}  // namespace
}  // namespace bench

// The first argument selects a child role. `rest` drops the program name and the mode, so for
// example "wendrik-bench sink --ports 8" passes {"--ports", "8"} to runSink. Any other first
// argument, options included, goes to the driver with the whole argv.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
  if (mode == "sink") return bench::runSink(rest);
  if (mode == "raw-server") return bench::runRawServer(rest);
  if (mode == "ec") return bench::runExecutionContext(rest);
  if (mode == "display") return bench::runDisplay(rest);
  return bench::runDriver(argc, argv);
}
