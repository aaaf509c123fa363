/*
 * Watches one output port: a probe connection with async delivery feeds a thread that polls
 * records, counts the frame rate and encodes the newest record as JPEG, at most about 30 times a
 * second. Viewers wait in next on a condition variable that encode and stop signal. start connects
 * once and launches run. stop ends the thread before the connection is removed, because run uses
 * the probe.
 */
#include "web/PortWatch.h"

#include <opencv2/imgcodecs.hpp>

#include "ProbeConnection.h"
#include "RecordPicture.h"
#include "RemoteComponent.h"
#include "Session.h"
#include "ToolError.h"
#include "rtc/ConnectorSettings.h"

namespace wendrik::ctl::web {
namespace {

using Clock = std::chrono::steady_clock;

// A browser shows no more than this; encoding more would only cost the tool.
constexpr auto kPictureInterval = std::chrono::microseconds(1000000 / 30);
// Nothing arrived: look again after this long.
constexpr auto kPollInterval = std::chrono::milliseconds(2);
// A port that has sent nothing for this long is shown at 0 fps.
constexpr auto kSilence = std::chrono::seconds(2);
// JPEG quality on OpenCV's 0 to 100 scale.
constexpr int kJpegQuality = 90;

// The watch must never hold up the component: records go through the
// component's sender thread (the newest wins), and the tool keeps two.
RTC::NVList watchProperties() {
  RTC::NVList properties;
  RTC::setProperty(properties, "dataport.delivery", "async");
  RTC::setProperty(properties, "dataport.buffer.length", "2");
  RTC::setProperty(properties, "dataport.buffer.full_policy", "drop_oldest");
  return properties;
}

}  // namespace

// m_address reads m_component after it has been moved into, which works because the members are
// declared, and so initialized, in that order.
PortWatch::PortWatch(std::string component, std::string port)
    : m_component(std::move(component)),
      m_port(std::move(port)),
      m_address(m_component + ":" + m_port) {}

PortWatch::~PortWatch() { stop(); }

void PortWatch::start(Session& session, std::mutex& sessionMutex) {
  std::lock_guard<std::mutex> startLock(m_startMutex);
  // A failed first start keeps its message, so later callers get the same reason without
  // connecting again.
  if (m_started) return;
  if (!m_startError.empty()) throw failure(m_startError);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once stopped, a watch cannot be started again.
    if (m_stop) throw failure("the watch of " + m_address + " has ended");
  }
  try {
    // The session mutex is held only while asking the component, not while the thread runs.
    std::lock_guard<std::mutex> lock(sessionMutex);
    m_source = std::make_unique<RemoteComponent>(session.component(m_component));
    const PortInfo port = m_source->port(m_port);
    m_probe = std::make_unique<ProbeConnection>(*m_source, port, watchProperties(), "wendrik web");
  } catch (const ToolError& e) {
    m_startError = e.what();
    m_probe.reset();
    m_source.reset();
    throw;
  }
  // The rate window opens before the thread starts, so the first fps is measured from the
  // connection.
  m_windowStart = Clock::now();
  m_thread = std::thread([this] { run(); });
  m_started = true;
}

// m_stop is set under m_mutex and then notified, so waiters in next return. Taking m_startMutex
// next makes stop wait for a start in progress.
bool PortWatch::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  std::lock_guard<std::mutex> startLock(m_startMutex);
  // The thread is not joinable when it was never started or a stop has already joined it, so only
  // the first stop of a running watch returns true.
  const bool wasReceiving = m_thread.joinable();
  if (wasReceiving) m_thread.join();
  if (m_probe) m_probe->disconnect();
  m_probe.reset();
  m_source.reset();
  return wasReceiving;
}

bool PortWatch::stopped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stop;
}

PortWatch::Picture PortWatch::next(uint64_t after, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // With after 0 and no picture yet, this waits the whole wait and returns number 0 with no JPEG.
  m_changed.wait_for(lock, wait, [&] { return m_stop || m_picture.number > after; });
  return m_picture;
}

PortWatch::Stats PortWatch::stats() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  Stats out = m_stats;
  // fps is only updated when records arrive, so a port silent for more than 2 s reads 0 here.
  if (out.frames == 0 || Clock::now() - m_lastRecord > kSilence) out.fps = 0.0;
  return out;
}

void PortWatch::countRecord(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_stats.frames;
  ++m_windowFrames;
  m_lastRecord = now;
  const double seconds = std::chrono::duration<double>(now - m_windowStart).count();
  // A window closes once it spans a second: 45 records over 1.5 s give 30 fps, and counting
  // restarts at now.
  if (seconds >= 1.0) {
    m_stats.fps = m_windowFrames / seconds;
    m_windowFrames = 0;
    m_windowStart = now;
  }
}

bool PortWatch::encode() {
  cv::Mat image;
  std::vector<unsigned char> jpeg;
  bool encoded = false;
  // A record that cannot be wrapped, or that imencode rejects or throws on, counts as unshowable
  // and leaves the last picture in place.
  if (wrapRecord(m_probe->record(), image)) {
    try {
      encoded = cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality});
    } catch (const cv::Exception&) {
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!encoded) {
      ++m_stats.unshowable;
      return false;
    }
    // A new buffer is used each time, so viewers still sending the previous one keep their own
    // reference to it.
    m_picture.jpeg = std::make_shared<const std::vector<unsigned char>>(std::move(jpeg));
    ++m_picture.number;
    m_stats.width = image.cols;
    m_stats.height = image.rows;
  }
  m_changed.notify_all();
  return true;
}

void PortWatch::run() {
  bool pending = false;  // the probe holds a record not yet shown
  Clock::time_point lastPicture{};
  while (!stopped()) {
    bool received = false;
    // Every queued record is drained and counted first, so only the newest is encoded.
    while (m_probe->poll()) {
      received = true;
      pending = true;
      countRecord(Clock::now());
    }
    const auto now = Clock::now();
    // kPictureInterval is 33333 µs. Records at 100/s are all counted, but a picture is made only
    // once 33.3 ms have passed, about 30 a second.
    if (pending && now - lastPicture >= kPictureInterval) {
      encode();
      pending = false;
      lastPicture = now;
    }
    // It sleeps only when nothing came in, so a busy port is polled again at once.
    if (!received) std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace wendrik::ctl::web
