/*
 * Compares the frames per second the component program delivers from a simulated GigE Vision
 * camera with what a plain Aravis client gets from the same simulator. runGenicam starts the
 * simulator and waits until its control port shows in /proc/net/udp, then runs bareClient and
 * vandrel back to back in each round, so every PairedRatio pair shares one machine state. Both go
 * through measure, which calls the receive function once as a warm-up, then times a second call
 * while sampling CPU time of the simulator and, optionally, of the component process. Averages
 * over the rounds go into GenicamFigures; genicamUnavailable returns why the measurement cannot
 * run, or "" when it can.
 */
#include "Genicam.h"

#include <arv.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "BenchUtil.h"
#include "CameraImage.hh"
#include "Children.h"
#include "harness/Components.h"
#include "harness/NameServer.h"
#include "harness/ProcessUsage.h"
#include "harness/TempDir.h"
#include "harness/Wait.h"
#include "hosting/InPort.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/Manager.h"

namespace bench {
namespace {

double cpuSecondsOf(pid_t pid) { return wendrik::harness::usageOf(pid).cpuSeconds; }

const char* const kSimulator = "arv-fake-gv-camera-0.8";
const char* const kSerial = "BENCH";

// Returns "" when not found; genicamUnavailable tests for that before runGenicam starts the
// program.
std::string simulatorPath() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + kSimulator;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Whether something answers GigE Vision on 127.0.0.1: port 3956 ("0100007F:0F74").
bool controlPortTaken() {
  std::ifstream udp("/proc/net/udp");
  for (std::string line; std::getline(udp, line);)
    if (line.find("0100007F:0F74") != std::string::npos) return true;
  return false;
}

template <typename T>
struct Unref {
  // Null is skipped; Owned drops the GObject reference when it leaves scope, also when an
  // exception is thrown.
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref<T>>;

// What one measured run gives: frames per second of the receiving side, and the share of a
// core the simulator had meanwhile.
struct Run {
  double fps = 0, cpuUs = 0, simulatorShare = 0;
};

// Measures `receive` (which returns the frames it took) over `seconds` after a short
// warm-up; the simulator's CPU share meanwhile, and the CPU time per frame of `pid`
// (0: none).
template <typename Receive>
Run measure(Receive receive, double seconds, pid_t simulator, pid_t pid) {
  // The warm-up lasts at most 0.5 s and is not counted; with seconds = 0.2 it lasts 0.2 s.
  receive(std::min(0.5, seconds));
  const double simulatorBefore = cpuSecondsOf(simulator), before = pid ? cpuSecondsOf(pid) : 0;
  const double start = monotonicSeconds();
  const uint64_t frames = receive(seconds);
  const double elapsed = monotonicSeconds() - start;
  Run run;
  run.fps = static_cast<double>(frames) / elapsed;
  // The simulator's share is CPU seconds per wall second: 0.5 means half a core.
  run.simulatorShare = (cpuSecondsOf(simulator) - simulatorBefore) / elapsed;
  // CPU per frame in microseconds, left 0 without a pid or frames: 0.3 s of CPU over 600 frames
  // gives 500 us.
  if (pid && frames) run.cpuUs = (cpuSecondsOf(pid) - before) * 1e6 / static_cast<double>(frames);
  return run;
}

// A bare Aravis client: the camera's own settings but for the pixel format and the full
// rate, the largest packet the camera takes (what the genicam bus negotiates on
// loopback), packet resend on; complete frames per second.
Run bareClient(const std::string& pixelFormat, double seconds, pid_t simulator) {
  arv_update_device_list();
  std::string id;
  // Finds the simulator by its serial; if several devices match, the last one wins.
  for (unsigned int i = 0; i < arv_get_n_devices(); ++i)
    if (std::string(arv_get_device_serial_nbr(i) ? arv_get_device_serial_nbr(i) : "") == kSerial)
      id = arv_get_device_id(i);
  if (id.empty()) throw std::runtime_error("the bare client did not find the simulator");
  GError* error = nullptr;
  // Builds the exception and clears the GError so it can be filled again; the callers throw what
  // it returns.
  auto fail = [&error](const char* what) {
    const std::string text = std::string("the bare client ") + what + ": " +
                             (error ? error->message : "no reason given");
    g_clear_error(&error);
    return std::runtime_error(text);
  };
  Owned<ArvCamera> camera(arv_camera_new(id.c_str(), &error));
  if (!camera) throw fail("cannot open the simulator");
  // These setters pass no error pointer, so a refused setting goes unreported and the camera keeps
  // its value.
  arv_camera_set_pixel_format_from_string(camera.get(), pixelFormat.c_str(), nullptr);
  double minRate = 0, maxRate = 0;
  arv_camera_get_frame_rate_bounds(camera.get(), &minRate, &maxRate, nullptr);
  arv_camera_set_frame_rate(camera.get(), maxRate, nullptr);
  gint64 minPacket = 0, maxPacket = 0;
  arv_camera_get_integer_bounds(camera.get(), "GevSCPSPacketSize", &minPacket, &maxPacket, nullptr);
  arv_camera_gv_set_packet_size(camera.get(), static_cast<gint>(maxPacket), nullptr);
  Owned<ArvStream> stream(arv_camera_create_stream(camera.get(), nullptr, nullptr, &error));
  if (!stream) throw fail("cannot open the stream");
  g_object_set(stream.get(), "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS, nullptr);
  const guint payload = arv_camera_get_payload(camera.get(), nullptr);
  // 32 buffers of one payload each are queued before acquisition starts; pull pushes every popped
  // buffer back, so all 32 stay in circulation.
  for (int i = 0; i < 32; ++i)
    arv_stream_push_buffer(stream.get(), arv_buffer_new_allocate(payload));
  arv_camera_set_acquisition_mode(camera.get(), ARV_ACQUISITION_MODE_CONTINUOUS, nullptr);
  arv_camera_start_acquisition(camera.get(), nullptr);
  auto pull = [&](double forSeconds) {
    uint64_t complete = 0;
    const double end = monotonicSeconds() + forSeconds;
    while (monotonicSeconds() < end) {
      // Waits at most 100000 us (100 ms), so the end time is checked at least that often; only
      // buffers with status SUCCESS count as frames.
      ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream.get(), 100000);
      if (!buffer) continue;
      if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) ++complete;
      arv_stream_push_buffer(stream.get(), buffer);
    }
    return complete;
  };
  // pid 0: the client runs in this process, so no CPU per frame is taken.
  const Run run = measure(pull, seconds, simulator, 0);
  arv_camera_stop_acquisition(camera.get(), nullptr);
  return run;
}

// vandrel-app on the simulator, its output port read here as fast as records come.
Run vandrel(const std::string& programDir, const std::string& pixelFormat, double seconds,
            pid_t simulator) {
  // Each run gets its own folder, name server and component program, removed in reverse order when
  // the function returns.
  wendrik::harness::TempDir dir("wendrik-bench");
  wendrik::harness::NameServer names(dir);
  const std::string key = std::string("flycapture.genicam.") + kSerial + ".";
  ChildProcess app({programDir + "/vandrel-app", "-o", names.option(), "-o", "logger.level=WARN",
                    "-o", "flycapture.bus=genicam", "-o", key + "pixel_format=" + pixelFormat,
                    "-o", key + "frame_rate=1000"},
                   "");
  RTC::RTObject_var vandrel;
  // waitFor retries the lookup for up to 20 s; the nil check after it decides the outcome.
  wendrik::harness::waitFor(
      [&] {
        vandrel = wendrik::harness::findComponent(names, "Vandrel0");
        return !CORBA::is_nil(vandrel.in());
      },
      within(20));
  if (CORBA::is_nil(vandrel.in()))
    throw std::runtime_error("Vandrel0 did not appear in the name server" + errorOutput(app));
  RTC::PortService_var out = wendrik::harness::findPort(vandrel.in(), "outputImage");

  // A local input port in this process is connected to the program's output port; its 100 ms read
  // time-out bounds each read, so the read loop keeps checking its end time.
  RTC::CameraImage image{};
  RTC::InPort<RTC::CameraImage> in("in", image);
  in.attach(RTC::Manager::instance().orbContext());
  in.activatePort();
  RTC::PortService_var inRef = in.getPortRef();
  RTC::ConnectorProfile profile =
      wendrik::harness::profileFor(out.in(), inRef.in(),
                                   {{"dataport.delivery", "sync"},
                                    {"dataport.buffer.length", "8"},
                                    {"dataport.buffer.read_timeout_ms", "100"}},
                                   "bench");
  // Connecting before activation means the component publishes into an existing connection from
  // its first frame.
  if (out->connect(profile) != RTC::RTC_OK) throw std::runtime_error("the ports did not connect");
  wendrik::harness::activate(vandrel.in(), "Vandrel0");

  auto read = [&](double forSeconds) {
    uint64_t frames = 0;
    const double end = monotonicSeconds() + forSeconds;
    while (monotonicSeconds() < end)
      if (in.read()) ++frames;  // waits up to the read time-out for a record
    return frames;
  };
  const Run run = measure(read, seconds, simulator, app.pid());
  // Deactivating and disconnecting before returning stops publishing while the local port still
  // exists.
  RTC::ExecutionContext_var context = wendrik::harness::contextOf(vandrel.in());
  if (!CORBA::is_nil(context.in())) context->deactivate_component(vandrel.in());
  out->disconnect_all();
  if (run.fps == 0) throw std::runtime_error("Vandrel published no frame" + errorOutput(app));
  return run;
}

}  // namespace

std::string genicamUnavailable() {
  if (simulatorPath().empty())
    return std::string("the GigE Vision camera simulator ") + kSimulator +
           " is not installed (package aravis-tools; scripts/install-deps.sh)";
  if (controlPortTaken())
    return "something already answers GigE Vision on 127.0.0.1 (port 3956): a simulator of "
           "another run?";
  return "";
}

GenicamFigures runGenicam(const std::string& programDir, const std::string& pixelFormat,
                          double seconds, int pairs) {
  ChildProcess simulator({simulatorPath(), "-i", "127.0.0.1", "-s", kSerial}, "");
  // Polls every 20 ms, for up to 20 s, until the simulator's control port appears.
  for (const double deadline = monotonicSeconds() + 20; !controlPortTaken();) {
    if (monotonicSeconds() > deadline)
      throw std::runtime_error("the camera simulator did not start" + errorOutput(simulator));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  GenicamFigures figures;
  double vandrelCpu = 0, vandrelFrames = 0;
  // With pairs = 0 no round runs and every figure stays 0.
  for (int round = 0; round < pairs; ++round) {
    const Run bare = bareClient(pixelFormat, seconds, simulator.pid());
    const Run component = vandrel(programDir, pixelFormat, seconds, simulator.pid());
    figures.vandrelToBare.add(component.fps, bare.fps);
    // Each round adds its share of the mean, so after all rounds these hold averages over the
    // rounds.
    figures.bareFps += bare.fps / pairs;
    figures.vandrelFps += component.fps / pairs;
    figures.simulatorShareBare += bare.simulatorShare / pairs;
    figures.simulatorShareVandrel += component.simulatorShare / pairs;
    // CPU per frame is weighted by frame rate: 100 us at 50 frames/s and 200 us at 150 frames/s
    // give (5000 + 30000) / 200 = 175 us.
    vandrelCpu += component.cpuUs * component.fps;
    vandrelFrames += component.fps;
  }
  figures.vandrelCpuUs = vandrelFrames > 0 ? vandrelCpu / vandrelFrames : 0;
  return figures;
}

}  // namespace bench
