// Fuzz target of the receive path: bytes as a sending process would put them
// into an input port's transport object -> the input connector's buffer ->
// InPort<CameraImage>::read -> the display's bounded copy.
//
// Input layout (the seeds in corpus/ follow it, see make_corpus.py):
//   byte 0      bit 0: the connection is little-endian (else big-endian)
//               bits 1-2: display size: 0 = 640x480, 1 = 320x240, 2 = 3x2
//               (rows padded to 4 bytes), 3 = 1x1
//   bytes 1..   the encoded record exactly as the transport delivers it
//
// A malformed record must be dropped by the input connector's check (it never
// reaches the port), or, should the check let one pass, end as a CORBA system
// exception out of read() (the execution context turns that into the Error
// state); a record that passes must fit what the bytes hold.  Nothing may read
// or write out of bounds, and no allocation may exceed what the bytes present
// can justify (the fuzzer runs with -malloc_limit_mb).
#include <omniORB4/CORBA.h>
#include <omniORB4/omniORB.h>
#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "CameraImage.hh"
#include "DisplayCopy.h"
#include "hosting/InPort.h"
#include "rtc/ConnectorSettings.h"
#include "transport/InPortConnector.h"
#include "rtc/LogStream.h"

namespace {

// One receiving port with one connection in a fixed byte order.  The bound record
// lives on from one input to the next, as Keslow's does from frame to frame.
struct Receiver {
  explicit Receiver(bool littleEndian) : port("in", record) {
    RTC::ConnectorProfile profile;
    profile.connector_id = littleEndian ? "fuzz-little" : "fuzz-big";
    RTC::ConnectorSettings settings;
    settings.littleEndian = littleEndian;
    settings.bufferLength = 1;
    connector = std::make_shared<RTC::CorbaInPortConnector>(
        profile, settings, RTC::OrbContext(), port.log(),
        &RTC::CdrCodec<RTC::CameraImage>::decodes);
    port.addConnection(profile, connector);
  }
  RTC::CameraImage record;
  RTC::InPort<RTC::CameraImage> port;
  std::shared_ptr<RTC::CorbaInPortConnector> connector;
};

Receiver* g_little = nullptr;
Receiver* g_big = nullptr;
IplImage* g_display[4] = {};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No log text: a malformed record may be logged, but formatting costs fuzzing time.
  RTC::LogStream::setDefaultLevels(RTC::RTL_FATAL, RTC::RTL_SILENT);
  // The ORB's own error lines about malformed data ("invalid zero length string").
  omniORB::setLogFunction([](const char*) {});
  static char name[] = "receive_path_fuzzer";
  static char* argv[] = {name, nullptr};
  int argc = 1;
  CORBA::ORB_init(argc, argv);
  g_little = new Receiver(true);
  g_big = new Receiver(false);
  const CvSize sizes[4] = {cvSize(640, 480), cvSize(320, 240), cvSize(3, 2), cvSize(1, 1)};
  for (int i = 0; i < 4; ++i) g_display[i] = cvCreateImage(sizes[i], IPL_DEPTH_8U, 3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  Receiver& receiver = (flags & 1) ? *g_little : *g_big;
  IplImage* display = g_display[(flags >> 1) & 3];
  const auto length = static_cast<CORBA::ULong>(size - 1);

  // What the ORB hands to the transport object: a sequence owning its bytes.
  Wendrik::CdrData bytes;
  bytes.length(length);
  if (length) std::memcpy(bytes.get_buffer(), data + 1, length);
  receiver.connector->put(bytes);

  if (!receiver.port.isNew()) return 0;
  try {
    receiver.port.read();
  } catch (const CORBA::SystemException&) {
    // Malformed: the execution context logs it and enters the Error state.
    return 0;
  }
  const CORBA::ULong n = receiver.record.pixels.length();
  if (n == 0) return 0;
  keslow::copyIntoDisplay(receiver.record.pixels.get_buffer(), n, display);
  return 0;
}
