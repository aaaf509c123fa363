// Connection properties that a connect request may carry, with their defaults.
//   dataport.endian               little | big            byte order of the records [host's]
//   dataport.delivery             sync | async            sync: write() carries the record to the
//                                                         peer; async: a sender thread does, newest wins [sync]
//   dataport.buffer.length        1..1024                 records the input side holds [4]
//   dataport.buffer.full_policy   drop_oldest | drop_newest   what a full input buffer does [drop_oldest]
//   dataport.buffer.read_timeout_ms 0..60000              how long a read waits for a record [0]
//   dataport.call_timeout_ms      0..3600000              bound of one delivery [setting port.call_timeout_ms]
//   dataport.max_timeouts         0..1000                 deliveries in a row that may time out before
//                                                         the connection counts as lost and is dropped
//                                                         (0: never) [5]
//   dataport.transport            auto | shm | corba      how records travel: shm through shared
//                                                         memory (both ends on one host, same user),
//                                                         corba through the ORB; auto takes shm
//                                                         where it can [auto]
#pragma once

#include <string>

#include "RTC.hh"

namespace RTC {

struct ConnectorSettings {
  enum class FullPolicy { DropOldest, DropNewest };
  enum class Transport { Auto, SharedMemory, Corba };
  bool littleEndian = true;
  bool async = false;
  unsigned bufferLength = 4;
  FullPolicy fullPolicy = FullPolicy::DropOldest;
  unsigned readTimeoutMs = 0;
  unsigned callTimeoutMs = 1000;
  // A peer that stops answering (host down, link cut) looks like a slow one to
  // the sender; after this many time-outs in a row it is taken for lost.
  unsigned maxTimeouts = 5;
  Transport transport = Transport::Auto;

  // Reads the dataport.* properties; false with a one-line reason for an unknown
  // dataport key or a malformed value.
  static bool parse(const NVList& properties, ConnectorSettings& out, std::string& error);
};

bool hostIsLittleEndian();
// Value of a property, "" when absent.
std::string findProperty(const NVList& properties, const char* name);
void setProperty(NVList& properties, const char* name, const std::string& value);

}  // namespace RTC
