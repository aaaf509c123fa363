// Child-process modes of wendrik-bench.  Protocol of sink and raw-server: they
// print "ior <reference>" lines and "ready", then answer commands on standard
// input: "mark" (start of a measured window: counters and CPU time start
// again; answer "marked") and "report" (after the window: waits until what
// is still in flight has been read, then prints one "report key=value ..."
// line).  End of input ends them.
#include "Roles.h"

#include <omniORB4/CORBA.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "BenchUtil.h"
#include "CameraImage.hh"
#include "hosting/InPort.h"
#include "Keslow.h"
#include "RawTransport.hh"
#include "hosting/Registration.h"
#include "rtc/DataFlowComponentBase.h"
#include "rtc/Manager.h"
#include "runtime/PeriodicExecutionContext.h"
#include "transport/InPortConnector.h"

namespace bench {
namespace {

// Manager::init takes a program name and the program options.
RTC::Manager* initManager(const char* role, const std::vector<std::string>& options) {
  static std::vector<std::string> storage;
  storage.assign(1, std::string("wendrik-bench-") + role);
  storage.insert(storage.end(), options.begin(), options.end());
  static std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  return RTC::Manager::init(static_cast<int>(storage.size()), argv.data());
}

std::string take(std::vector<std::string>& args, const std::string& option,
                 const std::string& fallback) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) {
      std::string value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return value;
    }
  }
  return fallback;
}

void say(const std::string& line) {
  std::cout << line << std::endl;  // endl: the driver waits for whole lines
}

// Runs the command loop of sink and raw-server until end of input.
template <class Mark, class Report>
void commandLoop(Mark mark, Report report) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "mark") {
      mark();
      say("marked");
    } else if (line == "report") {
      say(report());
    }
  }
}

std::string usageFields(const ProcessUsage& start) {
  const ProcessUsage now = currentUsage();
  return " cpu=" + fixed(now.cpuSeconds - start.cpuSeconds, 6) +
         " rss_kib=" + std::to_string(now.rssKiB) + " threads=" + std::to_string(now.threads);
}

// ---------------------------------------------------------------- sink

struct SinkState {
  std::mutex mutex;
  std::vector<uint64_t> received;  // measured records per port
  LatencyHistogram latency;        // of port 0
  ProcessUsage start;
};

}  // namespace

int runSink(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  const int ports = std::atoi(take(args, "--ports", "1").c_str());
  if (ports < 1 || ports > 64) {
    std::cerr << "sink: bad --ports value; give 1 to 64" << std::endl;
    return 2;
  }
  RTC::Manager* manager = initManager("sink", args);
  CORBA::ORB_var orb = manager->getORB();

  struct Port {
    RTC::CameraImage image{};
    std::unique_ptr<RTC::InPort<RTC::CameraImage>> port;
  };
  std::vector<std::unique_ptr<Port>> inputs;
  SinkState state;
  state.received.assign(static_cast<size_t>(ports), 0);
  for (int i = 0; i < ports; ++i) {
    auto p = std::make_unique<Port>();
    const std::string name = "in" + std::to_string(i);
    p->port = std::make_unique<RTC::InPort<RTC::CameraImage>>(name.c_str(), p->image);
    p->port->attach(manager->orbContext());
    RTC::PortService_var ref = p->port->getPortRef();
    CORBA::String_var ior = orb->object_to_string(ref.in());
    say(std::string("ior ") + ior.in());
    inputs.push_back(std::move(p));
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < ports; ++i) {
    readers.emplace_back([&, i] {
      Port& p = *inputs[static_cast<size_t>(i)];
      while (!stop) {
        if (p.port->connectors()->empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        // Waits up to the connection's read time-out for a record.
        if (!p.port->read()) continue;
        const int64_t now = monotonicNs();
        // Records of the warm-up carry a scale below 1.
        if (p.image.scale < 1.0) continue;
        const int64_t sent = static_cast<int64_t>(p.image.stamp.sec) * 1000000000LL +
                             static_cast<int64_t>(p.image.stamp.nsec);
        std::lock_guard<std::mutex> guard(state.mutex);
        ++state.received[static_cast<size_t>(i)];
        if (i == 0) state.latency.add(now - sent);
      }
    });
  }
  say("ready");

  auto total = [&] {
    std::lock_guard<std::mutex> guard(state.mutex);
    uint64_t sum = 0;
    for (auto r : state.received) sum += r;
    return sum;
  };
  commandLoop(
      [&] {
        std::lock_guard<std::mutex> guard(state.mutex);
        std::fill(state.received.begin(), state.received.end(), 0);
        state.latency.clear();
        state.start = currentUsage();
      },
      [&] {
        // What is still on its way (an async sender's last record, records in
        // the input buffers) is read before the figures are taken.
        uint64_t seen = total();
        for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 200; ++rounds) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          bool buffered = false;
          for (auto& p : inputs) {
            const auto connectors = p->port->connectors();
            if (!connectors->empty() && connectors->front()->readable() > 0) buffered = true;
          }
          const uint64_t now = total();
          quiet = (now == seen && !buffered) ? quiet + 1 : 0;
          seen = now;
        }
        std::lock_guard<std::mutex> guard(state.mutex);
        uint64_t all = 0;
        for (auto r : state.received) all += r;
        return "report received=" + std::to_string(state.received[0]) +
               " received_all=" + std::to_string(all) +
               " lat50=" + fixed(state.latency.quantileMicros(0.5), 0) +
               " lat99=" + fixed(state.latency.quantileMicros(0.99), 0) + usageFields(state.start);
      });
  // End of input: the readers may be waiting in a read; nothing of theirs is
  // needed any more.
  stop = true;
  std::_Exit(0);
}

// ---------------------------------------------------------------- raw-server

namespace {
class RawSinkServant : public POA_WendrikBench::RawSink {
 public:
  CORBA::Long put(const WendrikBench::Octets& data) override {
    return static_cast<CORBA::Long>(data.length());
  }
};
}  // namespace

int runRawServer(const std::vector<std::string>& args) {
  std::vector<std::string> storage = {"wendrik-bench-raw", "-ORBgiopMaxMsgSize", "67108864"};
  bool endpoint = false;
  for (const auto& a : args) endpoint = endpoint || a == "-ORBendPoint";
  if (!endpoint) storage.insert(storage.end(), {"-ORBendPoint", "giop:tcp:127.0.0.1:"});
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv.data());
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj.in());
  auto* servant = new RawSinkServant;
  PortableServer::ObjectId_var id = poa->activate_object(servant);
  CORBA::Object_var ref = poa->id_to_reference(id.in());
  PortableServer::POAManager_var pm = poa->the_POAManager();
  pm->activate();
  CORBA::String_var ior = orb->object_to_string(ref.in());
  say(std::string("ior ") + ior.in());
  say("ready");
  ProcessUsage start;
  commandLoop([&] { start = currentUsage(); }, [&] { return "report" + usageFields(start); });
  std::_Exit(0);
}

// ---------------------------------------------------------------- ec

namespace {

// Does nothing but note when each period began.
class IdleComponent : public RTC::DataFlowComponentBase {
 public:
  explicit IdleComponent(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    if (used < wakeups.size()) wakeups[used++] = monotonicNs();
    return RTC::RTC_OK;
  }
  std::vector<int64_t> wakeups;
  size_t used = 0;
};

}  // namespace

int runExecutionContext(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  const double rate = std::atof(take(args, "--rate", "1000").c_str());
  const double seconds = std::atof(take(args, "--seconds", "3").c_str());
  if (!(rate > 0) || !(seconds > 0)) {
    std::cerr << "ec: --rate and --seconds must be positive numbers" << std::endl;
    return 2;
  }
  args.push_back("-o");
  args.push_back("exec_cxt.periodic.rate=" + fixed(rate, 3));
  RTC::Manager* manager = initManager("ec", args);
  const char* const spec[] = {
      "implementation_id", "BenchIdle",    "type_name", "BenchIdle", "activity_type",
      "PERIODIC",          "max_instance", "1",         ""};
  RTC::registerComponent<IdleComponent>(manager, spec);
  auto* component = dynamic_cast<IdleComponent*>(manager->createComponent("BenchIdle"));
  if (!component) {
    std::cerr << "ec: the idle component could not be created" << std::endl;
    return 1;
  }
  // Filled on the execution thread only once the component is active.
  component->executionContext().runOnThread(
      [&] { component->wakeups.assign(static_cast<size_t>(rate * seconds * 1.2) + 100, 0); });
  component->executionContext().activate();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  component->executionContext().deactivate();
  const size_t n = component->used;
  const auto& t = component->wakeups;
  if (n < 3) {
    say("ec periods=" + std::to_string(n));
    std::_Exit(1);
  }
  // The deadlines the context aims at, rebuilt the way it keeps them: one
  // period after the previous deadline, or "now" after a period was missed
  // whole.  The first period is taken as on time; should a later one start
  // earlier than that grid allows, the grid moves so that none is early.
  const double period = 1e9 / rate;
  std::vector<double> late(n, 0.0);
  double deadline = static_cast<double>(t[0]);
  double earliest = 0;
  for (size_t i = 1; i < n; ++i) {
    deadline += period;
    const double previous = static_cast<double>(t[i - 1]);
    if (deadline < previous - period) deadline = previous;
    late[i] = static_cast<double>(t[i]) - deadline;
    earliest = std::min(earliest, late[i]);
  }
  for (auto& l : late) l = (l - earliest) / 1e3;
  const Spread s = spreadOf(late);
  const double achieved =
      static_cast<double>(n - 1) / (static_cast<double>(t[n - 1] - t[0]) * 1e-9);
  say("ec periods=" + std::to_string(n) + " achieved=" + fixed(achieved, 3) + " late50=" +
      fixed(s.median, 1) + " late99=" + fixed(s.p99, 1) + " latemax=" + fixed(s.max, 1));
  std::_Exit(0);
}

// ---------------------------------------------------------------- display

namespace {

// Hands out the same encoded record at every read, as if one always waited.
class EndlessConnector : public RTC::InPortConnector {
 public:
  EndlessConnector(std::vector<CORBA::Octet> record, bool little)
      : InPortConnector(makeProfile()), m_record(std::move(record)), m_little(little) {}
  CORBA::Long readable() const override { return 1; }
  Enum read(cdrMemoryStream& data) override {
    // A read-only view of the record, as the transport's connector gives.
    data = cdrMemoryStream(m_record.data(), m_record.size());
    data.setByteSwapFlag(m_little);
    return PORT_OK;
  }

 private:
  static RTC::ConnectorProfile makeProfile() {
    RTC::ConnectorProfile profile;
    profile.name = "in-process";
    profile.connector_id = "in-process";
    return profile;
  }
  std::vector<CORBA::Octet> m_record;
  bool m_little;
};

}  // namespace

bool parseSize(const std::string& text, int& width, int& height) {
  char x = 0;
  char rest = 0;
  return std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &rest) == 3 && x == 'x' &&
         width > 0 && height > 0 && width <= 8192 && height <= 8192;
}

namespace {

// The display component itself, counting the frames it shows: a period that
// found a new record and went through the display's onExecute without error.
class CountingKeslow : public Keslow {
 public:
  explicit CountingKeslow(RTC::Manager* manager) : Keslow(manager) {}
  RTC::ReturnCode_t onExecute(RTC::UniqueId id) override {
    const bool fresh = m_imageIn.isNew();
    const RTC::ReturnCode_t result = Keslow::onExecute(id);
    if (fresh && result == RTC::RTC_OK) ++shown;
    return result;
  }
  RTC::InPortBase& input() { return m_imageIn; }
  std::atomic<uint64_t> shown{0};
};

}  // namespace

int runDisplay(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  int width = 0, height = 0;
  const std::string size = take(args, "--size", "640x480");
  if (!parseSize(size, width, height)) {
    std::cerr << "display: bad --size '" << size << "'; give WIDTHxHEIGHT" << std::endl;
    return 2;
  }
  // --live: frames come from another process through a connection made from
  // outside; otherwise every period finds a frame made in this process.
  bool live = false;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == "--live") {
      live = true;
      args.erase(it);
      break;
    }
  }
  args.insert(args.end(), {"-o", "conf.default.image_width=" + std::to_string(width), "-o",
                           "conf.default.image_height=" + std::to_string(height)});
  RTC::Manager* manager = initManager("display", args);
  // The display's own profile, with the counting class in place of the display's.
  const char* const spec[] = {"implementation_id",
                              "Keslow",
                              "type_name",
                              "Keslow",
                              "activity_type",
                              "PERIODIC",
                              "kind",
                              "DataFlowComponent",
                              "max_instance",
                              "1",
                              "exec_cxt.periodic.rate",
                              "1000.0",
                              ""};
  RTC::registerComponent<CountingKeslow>(manager, spec);
  auto* component = dynamic_cast<CountingKeslow*>(manager->createComponent("Keslow"));
  if (!component) {
    std::cerr << "display: the display component could not be created" << std::endl;
    return 1;
  }
  if (!live) {
    RTC::CameraImage frame{};
    frame.width = static_cast<CORBA::UShort>(width);
    frame.height = static_cast<CORBA::UShort>(height);
    frame.pixels.length(static_cast<CORBA::ULong>(width * height * 3));
    for (CORBA::ULong i = 0; i < frame.pixels.length(); ++i) {
      frame.pixels[i] = static_cast<CORBA::Octet>(i * 7);
    }
    cdrMemoryStream encoded;
    encoded.setByteSwapFlag(true);
    frame >>= encoded;
    const auto* bytes = static_cast<const CORBA::Octet*>(encoded.bufPtr());
    auto connector = std::make_shared<EndlessConnector>(
        std::vector<CORBA::Octet>(bytes, bytes + encoded.bufSize()), true);
    component->input().addConnection(connector->profile(), connector);
    if (component->executionContext().activate() != RTC::RTC_OK) {
      std::cerr << "display: the display did not activate (see its log above)" << std::endl;
      return 1;
    }
  }
  say("ready");
  uint64_t shownAtMark = 0;
  double timeAtMark = 0;
  ProcessUsage usageAtMark;
  commandLoop(
      [&] {
        shownAtMark = component->shown;
        timeAtMark = monotonicSeconds();
        usageAtMark = currentUsage();
      },
      [&] {
        const uint64_t frames = component->shown - shownAtMark;
        const double elapsed = monotonicSeconds() - timeAtMark;
        const double cpu = currentUsage().cpuSeconds - usageAtMark.cpuSeconds;
        return "report frames=" + std::to_string(frames) + " fps=" + fixed(frames / elapsed, 2) +
               " cpu_us=" +
               fixed(cpu * 1e6 / static_cast<double>(std::max<uint64_t>(1, frames)), 1);
      });
  std::_Exit(0);
}

}  // namespace bench
