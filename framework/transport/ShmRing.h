// The ring of record slots in a shared-memory segment, as both ends of a
// connection see it.
//
//   offset 0                    RingHeader (kHeaderSize bytes)
//   kHeaderSize + i * stride    slot i: SlotHeader, then slotSize bytes of payload
//
// The writer owns the segment and lays it out; the reader maps what it is
// given and trusts none of it: it copies the layout once, checks it against
// the segment's real size (readRingLayout), and checks every slot's length
// before it hands out the payload (slotPayload).  Those two are pure functions
// over a byte span, so that a fuzzer can drive them with arbitrary segments.
//
// Slots move through FREE -> WRITING -> READY -> READING -> FREE.  Only the
// writer takes a FREE slot or (to drop the oldest record) a READY one; only the
// reader takes a READY slot to read it.  Both take by compare-and-swap, so the
// slot the reader is decoding from is never written under it.  There is one
// slot more than the connection may hold: the one being read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace RTC {
namespace shm {

constexpr uint32_t kMagic = 0x4d485357;  // "WSHM" in memory on little-endian hosts
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 128;
constexpr size_t kSlotHeaderSize = 64;
// A connection holds at most 1024 records (dataport.buffer.length): one more is read.
constexpr uint32_t kMaxSlots = 1025;

enum SlotState : uint32_t { kFree = 0, kWriting = 1, kReady = 2, kReading = 3 };

struct RingHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t slotCount;
  uint32_t queueLength;  // READY slots the connection may hold: slotCount - 1
  uint64_t slotSize;     // payload bytes per slot
  uint64_t stride;       // bytes from one slot to the next
  // Futex word: bumped by the writer after every record it makes ready.
  std::atomic<uint32_t> published;
  // Set by a reader about to sleep on `published`: the writer then wakes it.
  std::atomic<uint32_t> sleeping;
  // Set once the writer has moved on to a newer segment (a larger record).
  std::atomic<uint32_t> retired;
  uint32_t reserved0;
  std::atomic<uint64_t> nextSequence;
  // Records the writer dropped to make room (drop_oldest), for the reader's counts.
  std::atomic<uint64_t> dropped;
};
static_assert(sizeof(RingHeader) <= kHeaderSize, "ring header outgrew its space");

struct SlotHeader {
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> length;
  std::atomic<uint64_t> sequence;
};
static_assert(sizeof(SlotHeader) <= kSlotHeaderSize, "slot header outgrew its space");
static_assert(std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free,
              "the ring's atomics must work between processes");

// The layout as the reader copied and checked it: later changes to the
// segment's header by the writer cannot move it.
struct RingLayout {
  uint32_t slotCount = 0;
  uint32_t queueLength = 0;
  uint64_t slotSize = 0;
  uint64_t stride = 0;
};

// The layout a writer gives a ring of `queueLength` records of up to `slotSize` bytes.
RingLayout planRing(uint32_t queueLength, uint64_t slotSize);
// Bytes of a segment holding `layout`.
uint64_t segmentBytes(const RingLayout& layout);
// Lays the ring out in a zeroed segment of segmentBytes(layout) bytes.
void initRing(unsigned char* base, const RingLayout& layout);

// The layout of the segment [data, data + size), or nothing when its header is
// not one this reader understands or does not fit the segment.
std::optional<RingLayout> readRingLayout(const unsigned char* data, size_t size);

// Where slot `index`'s payload of `length` bytes lies in the segment, or null
// when the index or the length is outside what `layout` allows.
const unsigned char* slotPayload(const unsigned char* data, size_t size,
                                 const RingLayout& layout, uint32_t index, uint64_t length);

inline RingHeader* header(unsigned char* base) { return reinterpret_cast<RingHeader*>(base); }
inline SlotHeader* slotHeader(unsigned char* base, const RingLayout& layout, uint32_t index) {
  return reinterpret_cast<SlotHeader*>(base + kHeaderSize + index * layout.stride);
}

// The writer's half.  Result of offering a record to the ring.
enum class Offer { Taken, TakenDroppingOldest, Full };
// Copies `length` bytes into a slot and makes it READY.  Under dropOldest a
// full ring gives up its oldest READY record; otherwise a full ring refuses.
Offer offerRecord(unsigned char* base, const RingLayout& layout, const void* bytes,
                  uint32_t length, bool dropOldest);

// The reader's half.  Index of the oldest READY slot, taken (READING), or -1.
int takeOldest(unsigned char* base, const RingLayout& layout);
// READY slots now.
uint32_t countReady(unsigned char* base, const RingLayout& layout);
// Hands a slot taken by takeOldest back to the writer.
void releaseSlot(unsigned char* base, const RingLayout& layout, uint32_t index);

// Futex on a word of the shared segment: wait while it still holds `seen`, at
// most `timeoutMs`; wake every waiter.
void waitWord(std::atomic<uint32_t>& word, uint32_t seen, unsigned timeoutMs);
void wakeWord(std::atomic<uint32_t>& word);

}  // namespace shm
}  // namespace RTC
