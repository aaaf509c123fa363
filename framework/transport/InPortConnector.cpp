#include "transport/InPortConnector.h"

#include <chrono>
#include <cstring>


namespace RTC {

CdrBuffer::CdrBuffer(unsigned length, ConnectorSettings::FullPolicy policy)
    : m_length(length ? length : 1), m_policy(policy) {}

DataPortStatus::Enum CdrBuffer::put(CdrEntry entry) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_entries.size() >= m_length) {
      ++m_dropped;
      if (m_policy == ConnectorSettings::FullPolicy::DropNewest) return BUFFER_FULL;
      m_entries.pop_front();
    }
    m_entries.push_back(std::move(entry));
  }
  m_arrived.notify_one();
  return PORT_OK;
}

DataPortStatus::Enum CdrBuffer::get(CdrEntry& entry, unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_entries.empty()) {
    if (timeoutMs == 0) return BUFFER_EMPTY;
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return !m_entries.empty(); })) {
      return BUFFER_TIMEOUT;
    }
  }
  entry = std::move(m_entries.front());
  m_entries.pop_front();
  return PORT_OK;
}

CORBA::Long CdrBuffer::readable() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return static_cast<CORBA::Long>(m_entries.size());
}

unsigned long CdrBuffer::dropped() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_dropped;
}

InPortConnector::InPortConnector(const ConnectorProfile& profile)
    : m_id(profile.connector_id.in()), m_profile(profile) {}

InPortConnector::~InPortConnector() = default;

CorbaInPortConnector::CorbaInPortConnector(const ConnectorProfile& profile,
                                           const ConnectorSettings& settings,
                                           const OrbContext& context, LogStream& portLog,
                                           RecordCheck check)
    : InPortConnector(profile),
      m_settings(settings),
      m_context(context),
      m_buffer(settings.bufferLength, settings.fullPolicy),
      m_portLog(portLog),
      m_check(check),
      m_dataType(findProperty(profile.properties, "dataport.data_type")) {}

CorbaInPortConnector::~CorbaInPortConnector() { close(); }

std::string CorbaInPortConnector::activate() {
  m_objectId = m_context.poa->activate_object(this);
  CORBA::Object_var obj = m_context.poa->id_to_reference(m_objectId.in());
  CORBA::String_var ior = m_context.orb->object_to_string(obj.in());
  return ior.in();
}

void CorbaInPortConnector::close() {
  if (m_objectId.operator->() == nullptr) return;
  PortableServer::ObjectId_var id = m_objectId._retn();
  m_context.deactivate(this, id.in());
}

CORBA::Long CorbaInPortConnector::readable() const { return m_buffer.readable(); }

DataPortStatus::Enum CorbaInPortConnector::read(cdrMemoryStream& data) {
  CdrEntry entry;
  const Enum status = m_buffer.get(entry, m_settings.readTimeoutMs);
  if (status != PORT_OK) return status;
  // The stream reads the received bytes where they lie instead of a copy of
  // them; they are kept until the next read, by when the caller has decoded.
  m_reading = std::move(entry);
  data = cdrMemoryStream(const_cast<CORBA::Octet*>(m_reading.data()), m_reading.length());
  data.setByteSwapFlag(m_settings.littleEndian);
  return PORT_OK;
}

bool CorbaInPortConnector::decodes(const CdrEntry& entry) const {
  if (!m_check) return true;
  // A read-only view of the bytes, in the connection's byte order, as read() gives them.
  cdrMemoryStream view(const_cast<CORBA::Octet*>(entry.data()), entry.length());
  view.setByteSwapFlag(m_settings.littleEndian);
  return m_check(view);
}

Wendrik::PortStatus CorbaInPortConnector::put(const Wendrik::CdrData& data) {
  // Take the received buffer over instead of copying it: the sequence is the
  // call's own argument and is not used again after this upcall.
  auto& owned = const_cast<Wendrik::CdrData&>(data);
  const CORBA::ULong length = owned.length();
  CORBA::Octet* bytes = owned.get_buffer(true);
  if (!bytes) {
    // The ORB lent us its buffer; keep a copy.
    bytes = Wendrik::CdrData::allocbuf(length);
    if (length) std::memcpy(bytes, data.get_buffer(), length);
  }
  CdrEntry entry(bytes, length);
  if (!decodes(entry)) {
    const unsigned long rejected = ++m_rejected;
    RTC_LOG(m_portLog, RTL_WARN,
            "record dropped on %s: its %lu bytes do not decode as %s (%lu dropped so far)",
            id().c_str(), static_cast<unsigned long>(length),
            m_dataType.empty() ? "the port's data type" : m_dataType.c_str(), rejected);
    return Wendrik::PORT_ERROR;
  }
  const unsigned long droppedBefore = m_buffer.dropped();
  const Enum status = m_buffer.put(std::move(entry));
  if (m_buffer.dropped() != droppedBefore) {
    RTC_LOG(m_portLog, RTL_DEBUG, "input buffer full on %s: %s (%lu dropped so far)", id().c_str(),
            status == BUFFER_FULL ? "new record dropped" : "oldest record dropped",
            m_buffer.dropped());
  }
  return status == PORT_OK ? Wendrik::PORT_OK : Wendrik::BUFFER_FULL;
}

}  // namespace RTC
