/*
 * Implements the ring both ends share: the writer plans, sizes and lays out a segment and fills
 * slots with offerRecord, and the reader checks the segment with readRingLayout and slotPayload,
 * takes slots with takeOldest and gives them back with releaseSlot. Each change of a slot's state
 * goes through a compare-and-swap in claim. A record's age is its sequence number, so both sides
 * find the oldest READY slot by scanning all slots. The published and sleeping words in the
 * header, with waitWord and wakeWord, let a reader sleep until a record arrives.
 */
#include "transport/ShmRing.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <new>

namespace RTC {
namespace shm {
namespace {

constexpr uint64_t kAlign = 64;
// No single record is larger than the message bound allows (at most 2 GiB).
constexpr uint64_t kMaxSlotSize = uint64_t{1} << 31;

// Rounds up to a multiple of 64, e.g. 100 becomes 128 and 128 stays 128.
uint64_t alignUp(uint64_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

}  // namespace

RingLayout planRing(uint32_t queueLength, uint64_t slotSize) {
  RingLayout layout;
  layout.queueLength = queueLength;
  // The extra slot is the one the reader is decoding; e.g. queueLength 4 and slotSize 16384 give 5
  // slots, stride 64 + 16384 = 16448, and segmentBytes 128 + 5 * 16448 = 82368.
  layout.slotCount = queueLength + 1;
  layout.slotSize = slotSize;
  layout.stride = kSlotHeaderSize + alignUp(slotSize);
  return layout;
}

uint64_t segmentBytes(const RingLayout& layout) {
  return kHeaderSize + uint64_t{layout.slotCount} * layout.stride;
}

void initRing(unsigned char* base, const RingLayout& layout) {
  // Value-initialising the header and every slot header zeroes the counters and leaves each slot
  // in state kFree (0).
  auto* h = new (base) RingHeader{};
  h->magic = kMagic;
  h->version = kVersion;
  h->slotCount = layout.slotCount;
  h->queueLength = layout.queueLength;
  h->slotSize = layout.slotSize;
  h->stride = layout.stride;
  for (uint32_t i = 0; i < layout.slotCount; ++i) {
    new (base + kHeaderSize + i * layout.stride) SlotHeader{};
  }
}

std::optional<RingLayout> readRingLayout(const unsigned char* data, size_t size) {
  if (!data || size < kHeaderSize) return std::nullopt;
  // Plain copies of the words: the writer may change them at any time, so
  // each is read once and only the copy is checked and used.
  uint32_t magic, version, slotCount, queueLength;
  uint64_t slotSize, stride;
  std::memcpy(&magic, data + offsetof(RingHeader, magic), sizeof magic);
  std::memcpy(&version, data + offsetof(RingHeader, version), sizeof version);
  std::memcpy(&slotCount, data + offsetof(RingHeader, slotCount), sizeof slotCount);
  std::memcpy(&queueLength, data + offsetof(RingHeader, queueLength), sizeof queueLength);
  std::memcpy(&slotSize, data + offsetof(RingHeader, slotSize), sizeof slotSize);
  std::memcpy(&stride, data + offsetof(RingHeader, stride), sizeof stride);
  if (magic != kMagic || version != kVersion) return std::nullopt;
  // These bounds and the exact stride are what place every slot header and payload the layout
  // names inside the segment.
  if (slotCount < 2 || slotCount > kMaxSlots || queueLength != slotCount - 1) return std::nullopt;
  if (slotSize == 0 || slotSize > kMaxSlotSize) return std::nullopt;
  if (stride != kSlotHeaderSize + alignUp(slotSize)) return std::nullopt;
  // slotCount and stride are bounded above, so the product cannot overflow.
  const uint64_t needed = kHeaderSize + uint64_t{slotCount} * stride;
  if (needed > size) return std::nullopt;
  RingLayout layout;
  layout.slotCount = slotCount;
  layout.queueLength = queueLength;
  layout.slotSize = slotSize;
  layout.stride = stride;
  return layout;
}

const unsigned char* slotPayload(const unsigned char* data, size_t size,
                                 const RingLayout& layout, uint32_t index, uint64_t length) {
  if (!data || index >= layout.slotCount || length > layout.slotSize) return nullptr;
  const uint64_t start = kHeaderSize + uint64_t{index} * layout.stride + kSlotHeaderSize;
  // start is compared with size first, so size - start cannot wrap around.
  if (start > size || length > size - start) return nullptr;
  return data + start;
}

namespace {

// The READY slot holding the oldest record, or -1.
int oldestReady(unsigned char* base, const RingLayout& layout) {
  int oldest = -1;
  uint64_t oldestSequence = std::numeric_limits<uint64_t>::max();
  for (uint32_t i = 0; i < layout.slotCount; ++i) {
    SlotHeader* slot = slotHeader(base, layout, i);
    if (slot->state.load(std::memory_order_acquire) != kReady) continue;
    const uint64_t sequence = slot->sequence.load(std::memory_order_relaxed);
    if (oldest < 0 || sequence < oldestSequence) {
      oldest = static_cast<int>(i);
      oldestSequence = sequence;
    }
  }
  return oldest;
}

// Fails, changing nothing, when the slot is not in state `from`, e.g. when the other end has taken
// it first.
bool claim(SlotHeader* slot, uint32_t from, uint32_t to) {
  uint32_t expected = from;
  return slot->state.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

}  // namespace

uint32_t countReady(unsigned char* base, const RingLayout& layout) {
  uint32_t ready = 0;
  for (uint32_t i = 0; i < layout.slotCount; ++i) {
    if (slotHeader(base, layout, i)->state.load(std::memory_order_acquire) == kReady) ++ready;
  }
  return ready;
}

Offer offerRecord(unsigned char* base, const RingLayout& layout, const void* bytes,
                  uint32_t length, bool dropOldest) {
  Offer result = Offer::Taken;
  SlotHeader* target = nullptr;
  uint32_t index = 0;
  // Each round either takes a slot or sees the reader take one; a reader that
  // misbehaves can only make the record be refused, never hold the writer.
  for (int round = 0; round < 8 && !target; ++round) {
    // A FREE slot is only sought while fewer than queueLength records are READY; the count and the
    // scan are snapshots, so another round may follow.
    if (countReady(base, layout) < layout.queueLength) {
      for (uint32_t i = 0; i < layout.slotCount && !target; ++i) {
        if (claim(slotHeader(base, layout, i), kFree, kWriting)) {
          target = slotHeader(base, layout, i);
          index = i;
        }
      }
      if (target) break;
    }
    if (!dropOldest) return Offer::Full;
    const int oldest = oldestReady(base, layout);
    // A failed claim means the reader took that record first; the next round then looks again.
    if (oldest >= 0 && claim(slotHeader(base, layout, oldest), kReady, kWriting)) {
      target = slotHeader(base, layout, oldest);
      index = static_cast<uint32_t>(oldest);
      header(base)->dropped.fetch_add(1, std::memory_order_relaxed);
      result = Offer::TakenDroppingOldest;
    }
  }
  if (!target) return Offer::Full;
  // The caller keeps length within slotSize; the payload and length are written before the release
  // store of kReady, so a reader that sees READY with acquire also sees them.
  std::memcpy(base + kHeaderSize + index * layout.stride + kSlotHeaderSize, bytes, length);
  target->length.store(length, std::memory_order_relaxed);
  target->sequence.store(header(base)->nextSequence.fetch_add(1, std::memory_order_relaxed),
                         std::memory_order_relaxed);
  target->state.store(kReady, std::memory_order_release);
  RingHeader* h = header(base);
  h->published.fetch_add(1, std::memory_order_seq_cst);
  // The wake call is made only when a reader has set sleeping.
  if (h->sleeping.load(std::memory_order_seq_cst) != 0) wakeWord(h->published);
  return result;
}

int takeOldest(unsigned char* base, const RingLayout& layout) {
  for (int round = 0; round < 8; ++round) {
    const int oldest = oldestReady(base, layout);
    if (oldest < 0) return -1;
    SlotHeader* slot = slotHeader(base, layout, oldest);
    // A failed claim means the writer took that slot to drop its record; the scan is repeated.
    if (!claim(slot, kReady, kReading)) continue;
    // The writer may have dropped that record and put a newer one in the same
    // slot between the scan and the claim: then an older one waits elsewhere.
    const int older = oldestReady(base, layout);
    if (older >= 0 && slotHeader(base, layout, older)->sequence.load(std::memory_order_relaxed) <
                          slot->sequence.load(std::memory_order_relaxed)) {
      slot->state.store(kReady, std::memory_order_release);
      continue;
    }
    return oldest;
  }
  return -1;
}

void releaseSlot(unsigned char* base, const RingLayout& layout, uint32_t index) {
  // Only a slot still in READING is freed; for any other state the call changes nothing.
  claim(slotHeader(base, layout, index), kReading, kFree);
}

void waitWord(std::atomic<uint32_t>& word, uint32_t seen, unsigned timeoutMs) {
  // E.g. 1500 ms becomes 1 s and 500000000 ns; FUTEX_WAIT returns at once when the word no longer
  // holds seen, and its result is not checked, so callers look at the ring again after it.
  timespec timeout{static_cast<time_t>(timeoutMs / 1000),
                   static_cast<long>(timeoutMs % 1000) * 1000000L};
  // Not FUTEX_PRIVATE: the word is shared with another process.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

void wakeWord(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, 1 << 30, nullptr, nullptr,
          0);
}

}  // namespace shm
}  // namespace RTC
