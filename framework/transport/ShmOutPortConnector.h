// The sending end of a connection through shared memory: each record is put
// into a slot of a ring in a segment this end makes and hands to the
// receiving process once; a record is then delivered without any call to that
// process.  Putting a record never waits on the reader, so neither delivery
// mode nor the call time-out has anything to bound: sync and async both put
// the record at once, and a stopped reader only fills its ring (drop_oldest
// then gives up its oldest record, drop_newest refuses the new one).
//
// A record larger than the ring's slots brings a new, larger segment; the
// reader finishes the old one first.  The reader gone (its end of the socket
// closed, also when its process was killed) is reported as a lost connection.
#pragma once

#include <string>

#include "transport/OutPortConnector.h"
#include "transport/ShmChannel.h"
#include "transport/ShmRing.h"

namespace RTC {

class ShmOutPortConnector : public OutPortConnector {
 public:
  // socket: connected to the receiving end; readerBytes: the bytes one of its
  // connections may hold (0: four times its largest record, at least 16 MiB).
  ShmOutPortConnector(const ConnectorProfile& profile, const ConnectorSettings& settings,
                      shm::UniqueFd socket, uint64_t readerBytes);
  ~ShmOutPortConnector() override;

  Enum write(cdrMemoryStream& data) override;

 private:
  // A segment whose slots take `length` bytes, handed to the reader; false
  // with the status to return when there is none.
  bool makeRoomFor(unsigned long length, Enum& status);

  const ConnectorSettings m_settings;
  const uint64_t m_readerBytes;
  shm::UniqueFd m_socket;
  shm::Mapping m_segment;
  shm::RingLayout m_layout;
  bool m_lost = false;
  bool m_tooLargeSaid = false;
};

}  // namespace RTC
