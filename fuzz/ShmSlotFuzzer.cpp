// Fuzz target of the shared-memory reader: the bytes are a whole segment as a
// hostile or crashed writer could leave it.  The reader checks the ring's
// layout against the segment's size, then takes every ready slot as the
// input connector does (oldest first), checks its length against the slot
// and the record's encoding against the port's data type, and hands it back.
//
// Input layout (the seeds in shm_corpus/ follow it, see make_corpus.py):
//   byte 0      bit 0: the connection is little-endian (else big-endian)
//   bytes 1..   the segment: ring header, then the slots (transport/ShmRing.h)
//
// Nothing may read or write outside the segment, whatever its words say.
#include <omniORB4/CORBA.h>
#include <omniORB4/omniORB.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "CameraImage.hh"
#include "hosting/CdrCodec.h"
#include "transport/ShmRing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  omniORB::setLogFunction([](const char*) {});
  static char name[] = "shm_slot_fuzzer";
  static char* argv[] = {name, nullptr};
  int argc = 1;
  CORBA::ORB_init(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool little = data[0] & 1;
  const size_t length = size - 1;
  // A mapped segment starts on a page: aligned for the ring's atomic words.
  std::unique_ptr<uint64_t[]> storage(new uint64_t[length / 8 + 1]);
  auto* segment = reinterpret_cast<unsigned char*>(storage.get());
  std::memcpy(segment, data + 1, length);

  const auto layout = RTC::shm::readRingLayout(segment, length);
  if (!layout) return 0;
  RTC::shm::countReady(segment, *layout);
  for (uint32_t taken = 0; taken <= layout->slotCount; ++taken) {
    const int slot = RTC::shm::takeOldest(segment, *layout);
    if (slot < 0) break;
    const uint32_t bytes =
        RTC::shm::slotHeader(segment, *layout, slot)->length.load(std::memory_order_relaxed);
    const unsigned char* payload =
        RTC::shm::slotPayload(segment, length, *layout, static_cast<uint32_t>(slot), bytes);
    if (payload) {
      cdrMemoryStream in(const_cast<unsigned char*>(payload), bytes);
      in.setByteSwapFlag(little);
      if (RTC::CdrCodec<RTC::CameraImage>::decodes(in)) {
        RTC::CameraImage record;
        in.rewindInputPtr();
        record <<= in;
      }
    }
    RTC::shm::releaseSlot(segment, *layout, static_cast<uint32_t>(slot));
  }
  return 0;
}
