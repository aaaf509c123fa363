// The receiving end of a connection that may use shared memory.  It serves
// the CORBA transport object as well (the sending end decides which it uses,
// and falls back to CORBA where the two cannot share memory), and listens on
// a socket whose name it publishes; once the sending end connects there, the
// records are read from the ring in the segment it hands over.
//
// Nothing in the segment is trusted: its layout is copied and checked against
// its real size once, each slot's length before its bytes are handed out, and
// each record is checked as the port's data type before the component sees it.
// The segment's bytes count against the connection's and the process's byte
// bounds (port.input_buffer_bytes, port.input_total_bytes) while it is mapped.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "transport/InPortConnector.h"
#include "transport/ShmChannel.h"
#include "transport/ShmRing.h"

namespace RTC {

class ShmInPortConnector : public CorbaInPortConnector {
 public:
  // listener: the socket whose name the port publishes for the sending end.
  ShmInPortConnector(const ConnectorProfile& profile, const ConnectorSettings& settings,
                     const OrbContext& context, LogStream& portLog, RecordCheck check,
                     shm::UniqueFd listener);
  ~ShmInPortConnector() override;

  CORBA::Long readable() const override;
  Enum read(cdrMemoryStream& data) override;
  void close() override;
  std::chrono::steady_clock::time_point lastArrival() const override;
  // True once the sending end has connected through shared memory.
  bool usesSharedMemory() const;

 private:
  // Takes the sending end's connection and the segments it has sent.
  void refreshLocked() const;
  void mapNextLocked() const;
  // Ends the shared-memory connection after a fault on the sending side: the
  // sender sees it closed and drops the connection.
  void refuseLocked(const std::string& why) const;
  void releaseReadingLocked();
  size_t budgetFor(uint64_t slotSize) const;

  // Everything below is touched by the component's thread (read, readable)
  // and the sender watch (lastArrival).
  mutable std::mutex m_mutex;
  mutable shm::UniqueFd m_listener;
  mutable shm::UniqueFd m_peer;
  mutable bool m_peerClosed = false;
  mutable std::deque<shm::UniqueFd> m_pending;
  mutable shm::Mapping m_segment;
  mutable shm::RingLayout m_layout;
  mutable size_t m_reserved = 0;
  // The slot the component was last handed, kept from the writer until the next
  // read; in m_left when the writer has since moved to a newer segment.
  mutable int m_readingSlot = -1;
  mutable shm::Mapping m_left;
  mutable size_t m_leftReserved = 0;
  std::chrono::steady_clock::time_point m_lastRecord;
};

}  // namespace RTC
