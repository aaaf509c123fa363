// hz and snapshot: the tool connects a port of its own to an output port and
// looks at what arrives.
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <thread>

#include "Commands.h"
#include "ConnectionOptions.h"
#include "ProbeConnection.h"
#include "Session.h"
#include "StopSignal.h"
#include "rtc/ConnectorSettings.h"
#include "settings/Numbers.h"
#include "tesk/Sprintf.h"

namespace wendrik::ctl {
namespace {

using Clock = std::chrono::steady_clock;

// The same set is passed in checkHz and runHz, so checking and running accept the same connection
// options.
const ConnectionOptionSet kHzOptions{false, true};
const ConnectionOptionSet kSnapshotOptions{false, false};
const char* const kHzSynopsis = "hz NAME:PORT [--duration S] [--count N] [connection options]";
const char* const kSnapshotSynopsis =
    "snapshot NAME:PORT FILE.png [--size WxH] [--timeout S] [connection options]";

// Nothing arrived: look again after this long.  Short against any frame period
// worth measuring, long enough to cost nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(1);

struct Size {
  unsigned width = 0;
  unsigned height = 0;
};

// Splits at the first x or X and reads each side as a whole number from 1 to 65535. "640x480"
// gives 640 by 480, while "640x", "x480" or "640" leave a side at 0 and end in a usage error.
Size parseSize(const std::string& text) {
  const auto x = text.find_first_of("xX");
  auto number = [&](const std::string& part) -> unsigned {
    // 0 marks a bad part: a size is at least 1.
    return static_cast<unsigned>(wendrik::platform::readWholeNumber(part, 1, 65535).value_or(0));
  };
  Size size;
  if (x != std::string::npos) {
    size.width = number(text.substr(0, x));
    size.height = number(text.substr(x + 1));
  }
  if (size.width == 0 || size.height == 0) {
    throw usageError("bad value '" + text + "' for --size: expected WIDTHxHEIGHT, e.g. 640x480");
  }
  return size;
}

// Compares the last four characters in lower case, so ".PNG" matches. At least five characters are
// required, so a bare ".png" with no name before it is refused.
bool endsWithPng(const std::string& path) {
  if (path.size() < 5) return false;
  std::string ext = path.substr(path.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png";
}

}  // namespace

// Parses every argument the way runHz will, only for its errors, so bad usage shows up from
// parsing alone, with nothing connected.
void checkHz(const CommandArgs& args) {
  args.expectPositional(1, 1, kHzSynopsis);
  parsePortAddress(args.positional()[0]);
  if (args.has("--duration")) parsePositiveNumber(args.value("--duration"), "--duration");
  if (args.has("--count")) parseCount(args.value("--count"), "--count");
  connectionProperties(args, kHzOptions);
}

int runHz(Session& session, const CommandArgs& args) {
  const PortAddress address = parsePortAddress(args.positional()[0]);
  const double duration =
      args.has("--duration") ? parsePositiveNumber(args.value("--duration"), "--duration") : 0.0;
  // A duration or count of 0 means no limit. With neither, the loop runs until a stop is requested
  // or standard output closes.
  const unsigned long count = args.has("--count") ? parseCount(args.value("--count"), "--count") : 0;
  RemoteComponent component = session.component(address.component);
  const PortInfo port = outputPort(component, address.port);
  // A delivery setting given by the user wins; without one, the connection asks for sync delivery.
  ProbeConnection probe(component, port, withDefault(connectionProperties(args, kHzOptions), "dataport.delivery", "sync"),
                        "wendrik hz");

  const auto start = Clock::now();
  auto lastReport = start;
  unsigned long total = 0;
  unsigned long sinceReport = 0;
  bool done = false;
  while (!done && !stopRequested()) {
    bool readAny = false;
    // Drains every record already waiting before it looks at the clock. With --count the inner
    // loop stops at exactly N records.
    while (probe.poll()) {
      readAny = true;
      ++total;
      ++sinceReport;
      if (count && total >= count) {
        done = true;
        break;
      }
    }
    const auto now = Clock::now();
    // Divides by the time that actually passed, not by a nominal second: 45 records over 1.5 s
    // print 30.00 [FPS].
    const double sinceLast = std::chrono::duration<double>(now - lastReport).count();
    if (sinceLast >= 1.0) {
      std::cout << tesk::sprintf("%.2f [FPS]", sinceReport / sinceLast) << std::endl;
      // Nobody reads any more (a closed pipe): end the measurement in order.
      if (!std::cout) break;
      sinceReport = 0;
      lastReport = now;
    }
    if (duration > 0.0 && std::chrono::duration<double>(now - start).count() >= duration) break;
    // Sleeps only when this pass found nothing, so a steady stream is read without pauses.
    if (!readAny && !done) std::this_thread::sleep_for(kPollInterval);
  }
  // Measured before disconnecting, so the mean leaves out teardown: 300 frames in 10.00 s give a
  // mean of 30.00.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  probe.disconnect();
  std::cout << tesk::sprintf("%lu frames in %.2f s: mean %.2f [FPS]", total, seconds,
                             seconds > 0.0 ? total / seconds : 0.0)
            << std::endl;
  return kExitOk;
}

// The output name must end in .png, because the file is written by cv::imwrite, which picks the
// format from the extension.
void checkSnapshot(const CommandArgs& args) {
  args.expectPositional(2, 2, kSnapshotSynopsis);
  parsePortAddress(args.positional()[0]);
  if (!endsWithPng(args.positional()[1])) {
    throw usageError("snapshot writes PNG files: '" + args.positional()[1] +
                     "' does not end in .png");
  }
  if (args.has("--size")) parseSize(args.value("--size"));
  if (args.has("--timeout")) parsePositiveNumber(args.value("--timeout"), "--timeout");
  connectionProperties(args, kSnapshotOptions);
}

int runSnapshot(Session& session, const CommandArgs& args) {
  const PortAddress address = parsePortAddress(args.positional()[0]);
  const std::string file = args.positional()[1];
  const double timeout =
      args.has("--timeout") ? parsePositiveNumber(args.value("--timeout"), "--timeout") : 5.0;
  RemoteComponent component = session.component(address.component);
  const PortInfo port = outputPort(component, address.port);
  ProbeConnection probe(component, port,
                        withDefault(connectionProperties(args, kSnapshotOptions), "dataport.delivery", "sync"),
                        "wendrik snapshot");

  // The fractional timeout, such as 2.5 s, is converted once into steady-clock ticks, so changes
  // to the wall clock do not shorten or stretch the wait.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeout));
  bool received = false;
  // received takes poll's result inside the condition. The loop ends as soon as one record has
  // been read, and on each empty pass the stop request is checked before the deadline.
  while (!(received = probe.poll())) {
    if (stopRequested()) throw failure("interrupted before a record arrived from " + address.text());
    if (Clock::now() >= deadline) {
      throw failure(tesk::sprintf("no record arrived from %s within %g s (is %s active? see wendrik state %s)",
                                  address.text().c_str(), timeout, component.name().c_str(),
                                  component.name().c_str()));
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Only one record is needed, so the connection is removed before the image is encoded and
  // written.
  probe.disconnect();

  const RTC::CameraImage& record = probe.record();
  // The record's own size wins; --size is consulted only when the record reports a zero width or
  // height.
  Size size{record.width, record.height};
  if (size.width == 0 || size.height == 0) {
    if (!args.has("--size")) {
      throw failure(tesk::sprintf("the record from %s carries no size (width %u, height %u): pass --size WxH",
                                  address.text().c_str(), static_cast<unsigned>(record.width),
                                  static_cast<unsigned>(record.height)));
    }
    size = parseSize(args.value("--size"));
  }
  // 3 bytes per pixel, so 640x480 needs 921600 bytes. Fewer bytes are an error; more are accepted
  // with a note, and only the leading bytes are used.
  const size_t needed = static_cast<size_t>(size.width) * size.height * 3;
  const size_t have = record.pixels.length();
  if (have < needed) {
    throw failure(tesk::sprintf("the record from %s has %zu bytes, a %ux%u BGR image needs %zu (check --size)",
                                address.text().c_str(), have, size.width, size.height, needed));
  }
  if (have > needed) {
    std::cerr << tesk::sprintf("wendrik: note: the record has %zu bytes; the %ux%u image uses the first %zu",
                               have, size.width, size.height, needed)
              << std::endl;
  }
  // The record's bytes are wrapped, not copied: packed BGR rows as OpenCV keeps them.
  const cv::Mat image(static_cast<int>(size.height), static_cast<int>(size.width), CV_8UC3,
                      const_cast<CORBA::Octet*>(record.pixels.get_buffer()));
  // cv::imwrite can either return false or throw. Both end in a failure naming the file, and the
  // picture borrows the probe's record, which lives until the function returns.
  bool written = false;
  try {
    written = cv::imwrite(file, image);
  } catch (const cv::Exception& e) {
    throw failure("cannot write '" + file + "': " + e.what());
  }
  if (!written) throw failure("cannot write '" + file + "': check that its folder exists and is writable");
  // On success the file name and size go to standard output, for example "shot.png 640x480".
  std::cout << file << " " << size.width << "x" << size.height << std::endl;
  return kExitOk;
}

}  // namespace wendrik::ctl
