// record: what an output port carries, written to a lossless video file or a
// numbered PNG sequence, with a progress line.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "Commands.h"
#include "ConnectionOptions.h"
#include "ProbeConnection.h"
#include "RecordPicture.h"
#include "RecordingFile.h"
#include "Session.h"
#include "StopSignal.h"
#include "tesk/Sprintf.h"

namespace wendrik::ctl {
namespace {

using Clock = std::chrono::steady_clock;

// The same set is passed in checkRecord and runRecord, so both accept the same connection options.
const ConnectionOptionSet kRecordOptions{false, true};
const char* const kRecordSynopsis =
    "record NAME:PORT FILE [--duration S] [--count N] [--rate HZ] [--overwrite] [connection options]";
constexpr auto kPollInterval = std::chrono::milliseconds(1);
constexpr auto kProgressInterval = std::chrono::seconds(1);

struct Limits {
  double seconds = 0.0;     // 0: none
  unsigned long count = 0;  // 0: none
  double rate = 0.0;        // 0: measured
};

// Each limit is parsed only when it is given. --rate must also lie between 0.1 and 1000, the range
// RecordingWriter clamps a measured rate to.
Limits parseLimits(const CommandArgs& args) {
  Limits limits;
  if (args.has("--duration")) limits.seconds = parsePositiveNumber(args.value("--duration"), "--duration");
  if (args.has("--count")) limits.count = parseCount(args.value("--count"), "--count");
  if (args.has("--rate")) {
    limits.rate = parsePositiveNumber(args.value("--rate"), "--rate");
    if (limits.rate < 0.1 || limits.rate > 1000.0) {
      throw usageError("bad value '" + args.value("--rate") +
                       "' for --rate: expected frames per second from 0.1 to 1000");
    }
  }
  return limits;
}

// The first file the recording would write must not hold an earlier recording.
void refuseToOverwrite(const RecordingTarget& target) {
  // Only the first file is checked: for a video that is the path itself, for a sequence the file
  // of frame 0. With the error_code overload, a failed check counts as absent.
  const std::string first = target.fileOf(0);
  std::error_code error;
  if (std::filesystem::exists(first, error)) {
    throw usageError("'" + first + "' exists: pass --overwrite to replace it, or choose another name");
  }
}

// Prints one progress line per call. On a terminal the line is rewritten in place, with a carriage
// return and an erase to the end of the line, and the last call ends it with a newline. Elsewhere
// each interim call prints its own line and the last prints nothing, leaving the summary to
// runRecord.
class Progress {
 public:
  explicit Progress(std::string what) : m_what(std::move(what)), m_tty(::isatty(STDOUT_FILENO) == 1) {}

  void show(uint64_t frames, double seconds, bool last) {
    const std::string line = tesk::sprintf("%s: %llu frames, %.1f s, %.1f fps", m_what.c_str(),
                                           static_cast<unsigned long long>(frames), seconds,
                                           seconds > 0.0 ? frames / seconds : 0.0);
    if (m_tty) {
      std::cout << "\r" << line << "\033[K" << (last ? "\n" : "") << std::flush;
    } else if (!last) {
      std::cout << line << std::endl;
    }
  }

 private:
  std::string m_what;
  bool m_tty;
};

}  // namespace

void checkRecord(const CommandArgs& args) {
  args.expectPositional(2, 2, kRecordSynopsis);
  parsePortAddress(args.positional()[0]);
  parseRecordingTarget(args.positional()[1]);
  parseLimits(args);
  connectionProperties(args, kRecordOptions);
}

int runRecord(Session& session, const CommandArgs& args) {
  const PortAddress address = parsePortAddress(args.positional()[0]);
  const RecordingTarget target = parseRecordingTarget(args.positional()[1]);
  const Limits limits = parseLimits(args);
  // Checked before connecting, so an existing recording stops the command with nothing connected.
  if (!args.has("--overwrite")) refuseToOverwrite(target);
  RemoteComponent component = session.component(address.component);
  const PortInfo port = outputPort(component, address.port);
  RTC::NVList properties = connectionProperties(args, kRecordOptions);
  properties = withDefault(properties, "dataport.delivery", "sync");
  // The buffer length takes the record default unless the user set one.
  properties = withDefault(properties, "dataport.buffer.length", kRecordBufferDefault);
  ProbeConnection probe(component, port, properties, "wendrik record");

  RecordingWriter writer(target, limits.rate);
  Progress progress("recording " + address.text() + " to " + target.path);
  uint64_t unusable = 0;
  const auto start = Clock::now();
  auto lastProgress = start;
  bool done = false;
  while (!done && !stopRequested()) {
    bool readAny = false;
    // done is tested before poll, so with --count no record is read after the N-th.
    while (!done && probe.poll()) {
      readAny = true;
      cv::Mat picture;
      // wrapRecord borrows the record's bytes. add writes the picture or clones it straight away,
      // so nothing depends on the record after the next poll.
      if (wrapRecord(probe.record(), picture)) {
        writer.add(picture, Clock::now());
      } else {
        ++unusable;
      }
      // taken counts frames both written and held, so a video still measuring its rate also stops
      // at N.
      done = limits.count && writer.taken() >= limits.count;
    }
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    if (limits.seconds > 0.0 && seconds >= limits.seconds) break;
    // Interim progress shows the frames taken so far; the final line, after finish, shows the
    // frames written.
    if (now - lastProgress >= kProgressInterval) {
      progress.show(writer.taken(), seconds, false);
      lastProgress = now;
    }
    if (!readAny) std::this_thread::sleep_for(kPollInterval);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Disconnecting comes before finish, which then writes any frames still held while the rate was
  // being measured.
  probe.disconnect();
  writer.finish();
  progress.show(writer.written(), seconds, true);

  // Fails when nothing was written, even if records arrived and were all left out.
  if (writer.written() == 0) {
    throw failure(tesk::sprintf("no frame came from %s in %.1f s (is %s active? see wendrik state %s)",
                                address.text().c_str(), seconds, component.name().c_str(),
                                component.name().c_str()));
  }
  std::string summary = tesk::sprintf("%s: %llu frames of %dx%d", target.path.c_str(),
                                      static_cast<unsigned long long>(writer.written()),
                                      writer.size().width, writer.size().height);
  if (writer.rate() > 0.0) summary += tesk::sprintf(" at %.2f fps", writer.rate());
  summary += std::string(", ") + target.format() + " (lossless)";
  std::cout << summary << std::endl;
  // The note splits the count by cause: 3 of another size and 2 unusable print as 5 records left
  // out.
  if (writer.leftOut() || unusable) {
    std::cerr << tesk::sprintf("wendrik: note: %llu records were left out: %llu of another size "
                               "than the first, %llu whose size and pixel bytes do not agree",
                               static_cast<unsigned long long>(writer.leftOut() + unusable),
                               static_cast<unsigned long long>(writer.leftOut()),
                               static_cast<unsigned long long>(unusable))
              << std::endl;
  }
  return kExitOk;
}

}  // namespace wendrik::ctl
