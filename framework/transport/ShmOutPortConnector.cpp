/*
 * Puts each outgoing record into the shared-memory ring, and makes and hands over a new segment
 * whenever there is none yet or the record outgrows the current slots. write checks the connection
 * first, calls makeRoomFor when needed, and then calls offerRecord. makeRoomFor sizes the ring
 * from the reader's byte bound and sends the segment's descriptor over the socket, and only then
 * retires the old segment. Once m_lost is set, every later write reports a lost connection without
 * touching the socket or the ring.
 */
#include "transport/ShmOutPortConnector.h"

#include <algorithm>

#include "transport/InPortConnector.h"

namespace RTC {
namespace {

constexpr uint64_t kPage = 4096;

}  // namespace

ShmOutPortConnector::ShmOutPortConnector(const ConnectorProfile& profile,
                                         const ConnectorSettings& settings, shm::UniqueFd socket,
                                         uint64_t readerBytes)
    : OutPortConnector(profile, settings.littleEndian),
      m_settings(settings),
      m_readerBytes(readerBytes),
      m_socket(std::move(socket)) {}

ShmOutPortConnector::~ShmOutPortConnector() = default;

bool ShmOutPortConnector::makeRoomFor(unsigned long length, Enum& status) {
  // A quarter more than this record, so that a slowly growing one does not
  // bring a new segment every time.
  uint64_t slotSize = 0, budget = 0, records = 0;
  // The records of slotSize bytes the reader holds, as it counts its budget.
  const auto plan = [&](uint64_t size) {
    slotSize = size;
    budget = CdrBuffer::budgetFor(m_readerBytes, slotSize);
    records = std::min<uint64_t>(m_settings.bufferLength, budget / slotSize);
  };
  // Example: a 10000-byte record gives 12500, rounded up to four pages, 16384 bytes; if the
  // reader's budget holds no record of that size, the exact length is tried before the record is
  // refused.
  plan(std::max<uint64_t>((length + length / 4 + kPage - 1) / kPage * kPage, kPage));
  if (records == 0) plan(std::max<unsigned long>(length, 1));
  if (records == 0) {
    // The warning is logged once per connector; later refusals return SEND_FULL without it.
    if (!m_tooLargeSaid) {
      RTC_LOG(m_rtcout, RTL_WARN,
              "record of %lu bytes refused: the connection holds at most %llu bytes "
              "(setting port.input_buffer_bytes) in the receiving process",
              length, static_cast<unsigned long long>(budget));
      m_tooLargeSaid = true;
    }
    status = SEND_FULL;
    return false;
  }
  const shm::RingLayout layout = shm::planRing(static_cast<uint32_t>(records), slotSize);
  const uint64_t bytes = shm::segmentBytes(layout);
  std::string error;
  shm::UniqueFd fd = shm::makeSegment(bytes, error);
  shm::Mapping segment;
  if (!fd.valid() || !segment.mapOwn(fd.get(), bytes, error)) {
    RTC_LOG(m_rtcout, RTL_ERROR, "record of %lu bytes not sent: %s", length, error.c_str());
    status = PORT_ERROR;
    return false;
  }
  shm::initRing(segment.data(), layout);
  if (!shm::sendDescriptor(m_socket.get(), fd.get(), error)) {
    RTC_LOG(m_rtcout, RTL_WARN, "peer lost: %s", error.c_str());
    m_lost = true;
    status = CONNECTION_LOST;
    return false;
  }
  // Retiring comes after the new descriptor was sent, so the old ring is only marked done once the
  // reader has a new one to turn to; the bump and wake on published rouse a reader sleeping on the
  // old ring.
  if (m_segment.valid()) {
    // The reader reads what is left in the old segment, then turns to the new one.
    shm::RingHeader* old = shm::header(m_segment.data());
    old->retired.store(1, std::memory_order_release);
    old->published.fetch_add(1, std::memory_order_seq_cst);
    shm::wakeWord(old->published);
  }
  RTC_LOG(m_rtcout, RTL_DEBUG, "shared-memory ring of %u slots of %llu bytes (%llu bytes)",
          layout.slotCount, static_cast<unsigned long long>(slotSize),
          static_cast<unsigned long long>(bytes));
  m_segment = std::move(segment);
  m_layout = layout;
  return true;
}

DataPortStatus::Enum ShmOutPortConnector::write(cdrMemoryStream& data) {
  if (m_lost) return CONNECTION_LOST;
  if (shm::peerGone(m_socket.get())) {
    RTC_LOG(m_rtcout, RTL_WARN, "peer lost: the receiving process closed its shared memory");
    m_lost = true;
    return CONNECTION_LOST;
  }
  const unsigned long length = data.bufSize();
  if (!fitsMessageLimit(length)) return PORT_ERROR;
  // Smaller records keep using the current slots; only a record longer than slotSize brings a new
  // segment, and this keeps the length within what offerRecord copies into a slot.
  if (!m_segment.valid() || length > m_layout.slotSize) {
    Enum status = PORT_OK;
    if (!makeRoomFor(length, status)) return status;
  }
  const bool dropOldest = m_settings.fullPolicy == ConnectorSettings::FullPolicy::DropOldest;
  switch (shm::offerRecord(m_segment.data(), m_layout, data.bufPtr(),
                           static_cast<uint32_t>(length), dropOldest)) {
    case shm::Offer::Taken:
    case shm::Offer::TakenDroppingOldest:
      return PORT_OK;
    case shm::Offer::Full:
      break;
  }
  return SEND_FULL;
}

}  // namespace RTC
