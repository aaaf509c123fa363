#include "transport/ShmInPortConnector.h"

#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "settings/ProcessSettings.h"

namespace RTC {
namespace {

// A sender hands over a new segment only for a record larger than its slots
// (which are a quarter larger than the record that made them); the segments
// wait here while a component that does not read leaves the older ones full.
// Sixteen cover records growing thirty-fold meanwhile; more is not a sender of
// ours, and each would hold a descriptor and the sender's memory.
constexpr size_t kMaxPendingSegments = 16;
// The longest single sleep of a waiting read, so that a sender gone is noticed.
constexpr unsigned kWaitSliceMs = 100;

}  // namespace

ShmInPortConnector::ShmInPortConnector(const ConnectorProfile& profile,
                                       const ConnectorSettings& settings,
                                       const OrbContext& context, LogStream& portLog,
                                       RecordCheck check, shm::UniqueFd listener)
    : CorbaInPortConnector(profile, settings, context, portLog, check),
      m_listener(std::move(listener)),
      m_lastRecord(std::chrono::steady_clock::now()) {}

ShmInPortConnector::~ShmInPortConnector() {
  std::lock_guard<std::mutex> guard(m_mutex);
  releaseReadingLocked();
  InputMemory::process().release(m_reserved);
}

size_t ShmInPortConnector::budgetFor(uint64_t slotSize) const {
  const auto own = static_cast<size_t>(wendrik::platform::wholeSetting("port.input_buffer_bytes"));
  return std::min(CdrBuffer::budgetFor(own, static_cast<size_t>(slotSize)),
                  InputMemory::process().limit());
}

void ShmInPortConnector::refuseLocked(const std::string& why) const {
  RTC_LOG(const_cast<ShmInPortConnector*>(this)->portLog(), RTL_WARN,
          "shared memory of %s refused: %s; the connection ends", id().c_str(), why.c_str());
  if (m_peer.valid()) ::shutdown(m_peer.get(), SHUT_RDWR);
  m_peerClosed = true;
  m_pending.clear();
}

void ShmInPortConnector::refreshLocked() const {
  if (!m_peer.valid() && m_listener.valid()) {
    std::string error;
    m_peer = shm::acceptPeer(m_listener.get(), error);
    if (m_peer.valid()) {
      m_listener.reset();
      RTC_LOG(const_cast<ShmInPortConnector*>(this)->portLog(), RTL_DEBUG,
              "connection %s receives through shared memory", id().c_str());
    } else if (!error.empty()) {
      RTC_LOG(const_cast<ShmInPortConnector*>(this)->portLog(), RTL_WARN,
              "connection %s: a stranger's shared memory refused: %s", id().c_str(),
              error.c_str());
    }
  }
  while (m_peer.valid() && !m_peerClosed) {
    shm::UniqueFd fd;
    const shm::Received got = shm::receiveDescriptor(m_peer.get(), fd);
    if (got == shm::Received::Nothing) break;
    if (got == shm::Received::Closed) {
      m_peerClosed = true;
      break;
    }
    if (m_pending.size() >= kMaxPendingSegments) {
      refuseLocked("the sender handed over " + std::to_string(m_pending.size() + 1) +
                   " segments it never used");
      return;
    }
    m_pending.push_back(std::move(fd));
  }
  if (m_pending.empty()) return;
  if (m_segment.valid()) {
    // The old segment is read to its end first: its records are older.
    auto* h = shm::header(m_segment.data());
    if (h->retired.load(std::memory_order_acquire) == 0 ||
        shm::countReady(m_segment.data(), m_layout) != 0) {
      return;
    }
  }
  mapNextLocked();
}

void ShmInPortConnector::mapNextLocked() const {
  shm::UniqueFd fd = std::move(m_pending.front());
  m_pending.pop_front();
  const size_t limit = InputMemory::process().limit();
  shm::Mapping segment;
  std::string error;
  if (!segment.mapReceived(fd.get(), limit + shm::kHeaderSize, error)) {
    refuseLocked(error);
    return;
  }
  const auto layout = shm::readRingLayout(segment.data(), segment.size());
  if (!layout) {
    refuseLocked("its segment of " + std::to_string(segment.size()) +
                 " bytes does not hold a ring this port understands");
    return;
  }
  if (layout->queueLength > settings().bufferLength) {
    refuseLocked("its ring holds " + std::to_string(layout->queueLength) +
                 " records, more than the connection's " + std::to_string(settings().bufferLength) +
                 " (dataport.buffer.length)");
    return;
  }
  const size_t budget = budgetFor(layout->slotSize);
  if (layout->queueLength * layout->slotSize > budget) {
    refuseLocked("its ring holds " + std::to_string(layout->queueLength * layout->slotSize) +
                 " bytes, more than the connection's " + std::to_string(budget) +
                 " (setting port.input_buffer_bytes)");
    return;
  }
  InputMemory& memory = InputMemory::process();
  if (m_readingSlot >= 0 && m_segment.valid()) {
    // The component may still be decoding from the old segment: it stays
    // mapped until the next read.
    m_left = std::move(m_segment);
    m_leftReserved = m_reserved;
  } else {
    memory.release(m_reserved);
  }
  m_segment.reset();
  m_reserved = 0;
  if (!memory.reserve(segment.size())) {
    refuseLocked("the input connections of this process hold " + std::to_string(memory.held()) +
                 " of at most " + std::to_string(memory.limit()) +
                 " bytes (setting port.input_total_bytes)");
    return;
  }
  m_reserved = segment.size();
  m_segment = std::move(segment);
  m_layout = *layout;
}

void ShmInPortConnector::releaseReadingLocked() {
  if (m_readingSlot < 0) return;
  if (m_left.valid()) {
    m_left.reset();
    InputMemory::process().release(m_leftReserved);
    m_leftReserved = 0;
  } else if (m_segment.valid()) {
    shm::releaseSlot(m_segment.data(), m_layout, m_readingSlot);
  }
  m_readingSlot = -1;
}

bool ShmInPortConnector::usesSharedMemory() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  refreshLocked();
  return m_peer.valid();
}

CORBA::Long ShmInPortConnector::readable() const {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    refreshLocked();
    if (m_peer.valid()) {
      if (!m_segment.valid()) return 0;
      return static_cast<CORBA::Long>(
          std::min(shm::countReady(m_segment.data(), m_layout), m_layout.queueLength));
    }
  }
  return CorbaInPortConnector::readable();
}

DataPortStatus::Enum ShmInPortConnector::read(cdrMemoryStream& data) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(settings().readTimeoutMs);
  std::unique_lock<std::mutex> lock(m_mutex);
  releaseReadingLocked();
  refreshLocked();
  if (!m_peer.valid()) {
    lock.unlock();
    return CorbaInPortConnector::read(data);
  }
  for (;;) {
    if (m_segment.valid()) {
      unsigned char* base = m_segment.data();
      const int slot = shm::takeOldest(base, m_layout);
      if (slot >= 0) {
        const uint32_t length =
            shm::slotHeader(base, m_layout, slot)->length.load(std::memory_order_relaxed);
        const unsigned char* payload =
            shm::slotPayload(base, m_segment.size(), m_layout, slot, length);
        const auto* bytes = reinterpret_cast<const CORBA::Octet*>(payload);
        if (!payload || !decodes(bytes, length)) {
          shm::releaseSlot(base, m_layout, slot);
          reportRejected(length);
          continue;
        }
        // The component decodes straight from the slot, which stays out of the
        // writer's reach until the next read.
        m_readingSlot = slot;
        m_lastRecord = std::chrono::steady_clock::now();
        data = cdrMemoryStream(const_cast<CORBA::Octet*>(bytes), length);
        data.setByteSwapFlag(settings().littleEndian);
        return PORT_OK;
      }
    }
    if (settings().readTimeoutMs == 0) return BUFFER_EMPTY;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || m_peerClosed) return m_peerClosed ? BUFFER_EMPTY : BUFFER_TIMEOUT;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const unsigned slice = static_cast<unsigned>(std::min<long long>(left.count() + 1, kWaitSliceMs));
    unsigned char* base = m_segment.data();
    bool waited = false;
    if (base) {
      shm::RingHeader* h = shm::header(base);
      const uint32_t seen = h->published.load(std::memory_order_seq_cst);
      h->sleeping.store(1, std::memory_order_seq_cst);
      if (shm::countReady(base, m_layout) == 0 && h->retired.load(std::memory_order_acquire) == 0) {
        // The lock is let go so that the sender watch is not held up meanwhile.
        lock.unlock();
        shm::waitWord(h->published, seen, slice);
        lock.lock();
        waited = true;
      }
      // Another thread may have turned to a newer segment in the meantime.
      if (m_segment.data() == base) h->sleeping.store(0, std::memory_order_relaxed);
    }
    if (!waited) {
      // No ring yet, or one the sender has left: its successor is on its way.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 2u)));
      lock.lock();
    }
    refreshLocked();
  }
}

void ShmInPortConnector::close() {
  CorbaInPortConnector::close();
  std::lock_guard<std::mutex> guard(m_mutex);
  // The descriptors stay open (the sender watch may still poll them); the
  // sender sees its end closed and stops.
  if (m_peer.valid()) ::shutdown(m_peer.get(), SHUT_RDWR);
  if (m_listener.valid()) ::shutdown(m_listener.get(), SHUT_RDWR);
  releaseReadingLocked();
}

std::chrono::steady_clock::time_point ShmInPortConnector::lastArrival() const {
  std::chrono::steady_clock::time_point last;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    refreshLocked();
    if (!m_peer.valid()) return CorbaInPortConnector::lastArrival();
    // A sender attached through shared memory is there while its socket is open.
    if (!m_peerClosed && !shm::peerGone(m_peer.get())) return std::chrono::steady_clock::now();
    last = m_lastRecord;
  }
  return std::max(last, CorbaInPortConnector::lastArrival());
}

}  // namespace RTC
