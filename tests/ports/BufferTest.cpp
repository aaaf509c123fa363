// The receiving buffer: order, full policies, read time-out.
#include <gtest/gtest.h>

#include <thread>

#include "transport/InPortConnector.h"

namespace {

using RTC::CdrBuffer;
using RTC::CdrEntry;
using Policy = RTC::ConnectorSettings::FullPolicy;
using Status = RTC::DataPortStatus;

CdrEntry entry(CORBA::Octet value) {
  CORBA::Octet* bytes = Wendrik::CdrData::allocbuf(1);
  bytes[0] = value;
  return CdrEntry(bytes, 1);
}

CORBA::Octet take(CdrBuffer& buffer) {
  CdrEntry e;
  EXPECT_EQ(buffer.get(e, 0), Status::PORT_OK);
  return e.length() ? e.data()[0] : 0;
}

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

TEST(CdrBuffer, DropNewestRefusesWhenFull) {
  CdrBuffer buffer(1, Policy::DropNewest);
  EXPECT_EQ(buffer.put(entry(1)), Status::PORT_OK);
  EXPECT_EQ(buffer.put(entry(2)), Status::BUFFER_FULL);
  EXPECT_EQ(take(buffer), 1);
}

TEST(CdrBuffer, ReadWaitsUpToItsTimeOut) {
  CdrBuffer buffer(4, Policy::DropOldest);
  CdrEntry e;
  EXPECT_EQ(buffer.get(e, 20), Status::BUFFER_TIMEOUT);
  std::thread producer([&] { buffer.put(entry(7)); });
  EXPECT_EQ(buffer.get(e, 5000), Status::PORT_OK);
  producer.join();
  EXPECT_EQ(e.data()[0], 7);
}

}  // namespace
