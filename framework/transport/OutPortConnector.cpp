#include "transport/OutPortConnector.h"

#include <cstring>

#include "rtc/CorbaUtil.h"
#include "settings/ProcessSettings.h"

namespace RTC {

OutPortConnector::OutPortConnector(const ConnectorProfile& profile, bool littleEndian)
    : m_rtcout(std::string("connector ") + profile.connector_id.in()),
      m_id(profile.connector_id.in()),
      m_profile(profile),
      m_littleEndian(littleEndian),
      m_maxMessage(
          static_cast<unsigned long>(wendrik::platform::wholeSetting("corba.max_message_size"))),
      // Zeroed memory: the alignment gaps of every record are sent as zeros.
      m_cdr(CORBA::ULong(0), true) {}

OutPortConnector::~OutPortConnector() = default;

cdrMemoryStream& OutPortConnector::startRecord() {
  cdrMemoryStream& cdr = encodingStream();
  cdr.rewindPtrs();
  noteEncodedRecord();
  cdr.setByteSwapFlag(m_littleEndian);
  return cdr;
}

bool OutPortConnector::fitsMessageLimit(unsigned long length) {
  // Leave room for the message header around the record.
  if (length + 256UL <= m_maxMessage) return true;
  RTC_LOG(m_rtcout, RTL_ERROR,
          "record of %lu bytes exceeds the message size limit of %lu bytes "
          "(setting corba.max_message_size)",
          length, m_maxMessage);
  return false;
}

void OutPortConnector::noteEncodedRecord() {
  RTC_LOG(m_rtcout, RTL_TRACE, "connector endian: %s", m_littleEndian ? "little" : "big");
}

CorbaOutPortConnector::CorbaOutPortConnector(const ConnectorProfile& profile,
                                             const ConnectorSettings& settings,
                                             Wendrik::InPortCdr_ptr transport)
    : OutPortConnector(profile, settings.littleEndian),
      m_transport(Wendrik::InPortCdr::_duplicate(transport)),
      m_settings(settings) {
  setCallTimeout(m_transport.in(), settings.callTimeoutMs);
  if (settings.async) {
    // Zeroed memory, as the base's stream: alignment gaps are sent as zeros.
    m_filling = std::make_unique<cdrMemoryStream>(CORBA::ULong(0), true);
    m_pending = std::make_unique<cdrMemoryStream>(CORBA::ULong(0), true);
    m_sending = std::make_unique<cdrMemoryStream>(CORBA::ULong(0), true);
    m_sender = std::thread([this] { senderLoop(); });
  }
}

CorbaOutPortConnector::~CorbaOutPortConnector() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_sender.joinable()) m_sender.join();
}

DataPortStatus::Enum CorbaOutPortConnector::send(const CORBA::Octet* bytes, CORBA::ULong length) {
  if (!fitsMessageLimit(length)) return PORT_ERROR;
  try {
    // The sequence borrows the bytes: no copy on the way out.
    const Wendrik::CdrData data(length, length, const_cast<CORBA::Octet*>(bytes), false);
    const Wendrik::PortStatus answer = m_transport->put(data);
    // Any answer, even "buffer full", shows the peer is there.
    m_timeoutsInARow = 0;
    switch (answer) {
      case Wendrik::PORT_OK:
        return PORT_OK;
      case Wendrik::BUFFER_FULL:
        return SEND_FULL;
      case Wendrik::BUFFER_TIMEOUT:
        return SEND_TIMEOUT;
      case Wendrik::PORT_ERROR:
        // The receiving end refused the record: it does not decode as the port's type.
        return INVALID_ARGS;
      default:
        return PORT_ERROR;
    }
  } catch (const CORBA::Exception& e) {
    if (isTimeout(e)) {
      ++m_timeoutsInARow;
      if (m_settings.maxTimeouts != 0 && m_timeoutsInARow >= m_settings.maxTimeouts) {
        RTC_LOG(m_rtcout, RTL_WARN,
                "peer lost: %u deliveries in a row timed out after %u ms "
                "(connection property dataport.max_timeouts)",
                m_timeoutsInARow, m_settings.callTimeoutMs);
        return CONNECTION_LOST;
      }
      RTC_LOG(m_rtcout, RTL_WARN, "delivery timed out after %u ms", m_settings.callTimeoutMs);
      return SEND_TIMEOUT;
    }
    if (isPeerLost(e)) {
      RTC_LOG(m_rtcout, RTL_WARN, "peer lost: %s", describeException(e).c_str());
      return CONNECTION_LOST;
    }
    RTC_LOG(m_rtcout, RTL_ERROR, "delivery failed: %s", describeException(e).c_str());
    return PORT_ERROR;
  }
}

cdrMemoryStream& CorbaOutPortConnector::encodingStream() {
  // Only the writer touches m_filling; write() trades it under the lock.
  return m_settings.async ? *m_filling : OutPortConnector::encodingStream();
}

DataPortStatus::Enum CorbaOutPortConnector::write(cdrMemoryStream& data) {
  const auto* bytes = static_cast<const CORBA::Octet*>(data.bufPtr());
  const auto length = static_cast<CORBA::ULong>(data.bufSize());
  if (!m_settings.async) return send(bytes, length);
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_lost) return CONNECTION_LOST;
  // The newest record wins: an unsent one is replaced.
  if (m_hasPending) counters().countDropped();
  m_pendingSince = ConnectorCounters::Clock::now();
  if (&data == m_filling.get()) {
    std::swap(m_filling, m_pending);
  } else {
    // A stream of the caller's, not ours to keep: a copy.
    m_pending->rewindPtrs();
    m_pending->put_octet_array(bytes, static_cast<int>(length));
  }
  m_hasPending = true;
  m_wake.notify_one();
  return PORT_OK;
}

void CorbaOutPortConnector::senderLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || m_hasPending; });
    // A lost peer gets nothing more: a record left pending would cost one more time-out.
    if (m_lost && m_hasPending) counters().countLost();
    if (m_stop || m_lost) return;
    std::swap(m_sending, m_pending);
    m_sendingSince = m_pendingSince;
    m_hasPending = false;
    lock.unlock();
    const Enum status = send(static_cast<const CORBA::Octet*>(m_sending->bufPtr()),
                             static_cast<CORBA::ULong>(m_sending->bufSize()));
    counters().countOutcome(status, ConnectorCounters::Clock::now() - m_sendingSince);
    lock.lock();
    if (status == CONNECTION_LOST) m_lost = true;
  }
}

}  // namespace RTC
