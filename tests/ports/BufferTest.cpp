// The receiving buffer: order, full policies, read time-out, byte bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "transport/InPortConnector.h"

namespace {

using RTC::CdrBuffer;
using RTC::CdrEntry;
using Policy = RTC::ConnectorSettings::FullPolicy;
using Status = RTC::DataPortStatus;

// Builds a record of `length` bytes, every byte set to `value`, so a reader can tell records apart
// by their first byte alone.
CdrEntry entry(CORBA::Octet value, CORBA::ULong length = 1) {
  CORBA::Octet* bytes = Wendrik::CdrData::allocbuf(length);
  std::memset(bytes, value, length);
  return CdrEntry(bytes, length);
}

// Reads without waiting (time-out 0) and expects PORT_OK; yields the first byte, or 0 for an empty
// entry, so a failed read also shows as 0.
CORBA::Octet take(CdrBuffer& buffer) {
  CdrEntry e;
  EXPECT_EQ(buffer.get(e, 0), Status::PORT_OK);
  return e.length() ? e.data()[0] : 0;
}

// With room for two records, all four puts succeed: records 1 and 2 are pushed out (dropped() is
// 2), and the reader finds 3 then 4, then BUFFER_EMPTY.
TEST(CdrBuffer, DropOldestKeepsTheNewest) {
  CdrBuffer buffer(2, Policy::DropOldest);
  for (CORBA::Octet v = 1; v <= 4; ++v) EXPECT_EQ(buffer.put(entry(v)), Status::PORT_OK);
  EXPECT_EQ(buffer.readable(), 2);
  EXPECT_EQ(buffer.dropped(), 2u);
  EXPECT_EQ(take(buffer), 3);
  EXPECT_EQ(take(buffer), 4);
  CdrEntry e;
  EXPECT_EQ(buffer.get(e, 0), Status::BUFFER_EMPTY);
}

// Unlike DropOldest, the held record stays and the new one is reported as BUFFER_FULL.
TEST(CdrBuffer, DropNewestRefusesWhenFull) {
  CdrBuffer buffer(1, Policy::DropNewest);
  EXPECT_EQ(buffer.put(entry(1)), Status::PORT_OK);
  EXPECT_EQ(buffer.put(entry(2)), Status::BUFFER_FULL);
  EXPECT_EQ(take(buffer), 1);
}

// The 20 ms read on an empty buffer times out; the second read waits until the producer's put
// arrives, and the 5000 ms bound only keeps a broken buffer from hanging the test.
TEST(CdrBuffer, ReadWaitsUpToItsTimeOut) {
  CdrBuffer buffer(4, Policy::DropOldest);
  CdrEntry e;
  EXPECT_EQ(buffer.get(e, 20), Status::BUFFER_TIMEOUT);
  std::thread producer([&] { buffer.put(entry(7)); });
  EXPECT_EQ(buffer.get(e, 5000), Status::PORT_OK);
  producer.join();
  EXPECT_EQ(e.data()[0], 7);
}

using Bound = CdrBuffer::Bound;

// Put i is a record of puts[i] bytes, each byte i+1; kept lists the first bytes the reader then
// finds.
struct ByteCase {
  const char* name;
  Policy policy;
  size_t connectionBudget;  // 0: automatic
  size_t processLimit;
  std::vector<CORBA::ULong> puts;  // lengths, each filled with its position 1, 2, ...
  std::vector<Status::Enum> statuses;
  Bound lastBound;
  std::vector<CORBA::Octet> kept;  // what the reader then finds, oldest first
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

class ByteBounds : public ::testing::TestWithParam<ByteCase> {};

// After every put, the buffer stays within its budget and the shared memory within its limit;
// draining must return memory to zero, and the last 10-byte put checks that the buffer's
// destructor gives bytes back.
TEST_P(ByteBounds, HoldNoMoreThanTheirBytesAndSayWhichBoundActed) {
  const ByteCase& c = GetParam();
  RTC::InputMemory memory(c.processLimit);
  {
    CdrBuffer buffer(1024, c.policy, c.connectionBudget, memory);
    Bound bound = Bound::None;
    for (size_t i = 0; i < c.puts.size(); ++i) {
      EXPECT_EQ(buffer.put(entry(static_cast<CORBA::Octet>(i + 1), c.puts[i]), bound),
                c.statuses[i])
          << "put " << i;
      EXPECT_LE(buffer.bytesHeld(), buffer.byteBudget());
      EXPECT_LE(memory.held(), memory.limit());
    }
    EXPECT_EQ(bound, c.lastBound);
    EXPECT_EQ(memory.held(), buffer.bytesHeld());
    std::vector<CORBA::Octet> kept;
    while (buffer.readable() > 0) kept.push_back(take(buffer));
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(memory.held(), 0u);
    buffer.put(entry(9, 10));
  }
  EXPECT_EQ(memory.held(), 0u) << "a buffer gives its bytes back when it goes";
}

constexpr size_t kMiB = size_t{1} << 20;
const auto OK = Status::PORT_OK;
const auto FULL = Status::BUFFER_FULL;

// Capped example: a budget of 1000 under a process limit of 250 holds two 100-byte records, so the
// third evicts record 1. Automatic: 8 MiB records give 4 × 8 = 32 MiB, so the fifth evicts record
// 1; 2 MiB records give 8 MiB, raised to the 16 MiB floor, so eight fit and the ninth evicts
// record 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteBounds,
    ::testing::Values(
        ByteCase{"OwnBudgetDropsOldest", Policy::DropOldest, 250, 1 << 30, {100, 100, 100},
                 {OK, OK, OK}, Bound::Bytes, {2, 3}},
        ByteCase{"OwnBudgetRefusesNewest", Policy::DropNewest, 250, 1 << 30, {100, 100, 100},
                 {OK, OK, FULL}, Bound::Bytes, {1, 2}},
        ByteCase{"ARecordOverTheBudgetIsRefusedAndKeepsTheRest", Policy::DropOldest, 250,
                 1 << 30, {100, 300}, {OK, FULL}, Bound::Bytes, {1}},
        // A connection never holds more than the whole process may.
        ByteCase{"TheBudgetIsCappedByTheProcessBound", Policy::DropOldest, 1000, 250,
                 {100, 100, 100}, {OK, OK, OK}, Bound::Bytes, {2, 3}},
        ByteCase{"ARecordOverTheProcessBoundIsRefused", Policy::DropOldest, 0, 250, {300},
                 {FULL}, Bound::ProcessBytes, {}},
        // Automatic: four times the largest record, at least 16 MiB.
        ByteCase{"AutomaticBudgetFollowsTheLargestRecord", Policy::DropOldest, 0, 1 << 30,
                 {8 * kMiB, 8 * kMiB, 8 * kMiB, 8 * kMiB, 8 * kMiB},
                 {OK, OK, OK, OK, OK}, Bound::Bytes, {2, 3, 4, 5}},
        ByteCase{"AutomaticBudgetHasAFloor", Policy::DropOldest, 0, 1 << 30,
                 std::vector<CORBA::ULong>(9, 2 * kMiB), std::vector<Status::Enum>(9, OK),
                 Bound::Bytes, {2, 3, 4, 5, 6, 7, 8, 9}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(InputMemory, ManyBuffersShareOneBoundAndNoneTakesAnothersBytes) {
  RTC::InputMemory memory(300);
  CdrBuffer a(8, Policy::DropOldest, 0, memory), b(8, Policy::DropOldest, 0, memory),
      c(8, Policy::DropNewest, 0, memory);
  Bound bound;
  // a holds 150 and b 100, 250 of 300; b's next 100 would reach 350, so b evicts its own record 2.
  // After take(b), b holds nothing, and 150 + 200 = 350 leaves both b and c refused, without
  // touching a.
  EXPECT_EQ(a.put(entry(1, 150), bound), Status::PORT_OK);
  EXPECT_EQ(b.put(entry(2, 100), bound), Status::PORT_OK);
  // Under drop_oldest, b makes room from its own records.
  EXPECT_EQ(b.put(entry(3, 100), bound), Status::PORT_OK);
  EXPECT_EQ(bound, Bound::ProcessBytes);
  EXPECT_EQ(take(b), 3);
  // Nothing of its own left to give up: refused, a keeps its record.
  EXPECT_EQ(b.put(entry(4, 200), bound), Status::BUFFER_FULL);
  EXPECT_EQ(bound, Bound::ProcessBytes);
  EXPECT_EQ(c.put(entry(5, 200), bound), Status::BUFFER_FULL);
  EXPECT_EQ(bound, Bound::ProcessBytes);
  EXPECT_EQ(a.readable(), 1);
  EXPECT_EQ(memory.held(), 150u);
}

}  // namespace
