/*
 * The ORB's threads call CorbaInPortConnector::put, which takes over the received bytes, drops a
 * record that does not decode, and queues the rest in a CdrBuffer; the component's thread takes
 * them out with read. Each CdrBuffer bounds its records and bytes under its own mutex and also
 * reserves every byte in InputMemory, one atomic count shared by all input connections of the
 * process, released when a record is read, dropped or the buffer destroyed. Drops and rejections
 * are counted in the connection's counters and logged.
 */
#include "transport/InPortConnector.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

namespace RTC {
namespace {

constexpr long long kMaxBytes = 1LL << 40;

const wendrik::platform::SettingsRegistration kInputBufferSettings({
    {"port.input_buffer_bytes", "0",
     "bytes one input connection may hold; 0: four times its largest record, at least "
     "16 MiB (never more than port.input_total_bytes)",
     wendrik::platform::wholeNumberIn(0, kMaxBytes, "a number of bytes from 0 to 1099511627776")},
    {"port.input_total_bytes", "268435456",
     "bytes all input connections of the process may hold together",
     wendrik::platform::wholeNumberIn(1 << 20, kMaxBytes,
                                      "a number of bytes from 1048576 to 1099511627776")},
});

size_t connectionBudgetSetting() {
  return static_cast<size_t>(wendrik::platform::wholeSetting("port.input_buffer_bytes"));
}

}  // namespace

// A function-local static, built on the first call from the setting's value at that moment; every
// buffer shares this one bound afterwards.
InputMemory& InputMemory::process() {
  static InputMemory memory(
      static_cast<size_t>(wendrik::platform::wholeSetting("port.input_total_bytes")));
  return memory;
}

// On a lost race compare_exchange_weak reloads held and the bound is tested again. Testing held >
// limit - bytes avoids overflowing held + bytes: limit 100, held 90, bytes 20 gives 90 > 80, so
// false and nothing counted.
bool InputMemory::reserve(size_t bytes) {
  size_t held = m_held.load();
  do {
    if (bytes > m_limit || held > m_limit - bytes) return false;
  } while (!m_held.compare_exchange_weak(held, held + bytes));
  return true;
}

void InputMemory::release(size_t bytes) { m_held.fetch_sub(bytes); }

// A length of 0 becomes 1, so the records loop in put() can always end with room for one record.
CdrBuffer::CdrBuffer(unsigned length, ConnectorSettings::FullPolicy policy, size_t byteBudget,
                     InputMemory& memory, ConnectorCounters* counters)
    : m_length(length ? length : 1),
      m_policy(policy),
      m_ownBudget(byteBudget),
      m_memory(memory),
      m_counters(counters) {}

CdrBuffer::~CdrBuffer() { m_memory.release(m_bytes); }

// With no own budget and a largest record of 10 MiB: max(40 MiB, 16 MiB) = 40 MiB, then capped by
// the process limit. It only grows, as m_largest never falls.
size_t CdrBuffer::byteBudgetLocked() const {
  return std::min(budgetFor(m_ownBudget, m_largest), m_memory.limit());
}

size_t CdrBuffer::byteBudget() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return byteBudgetLocked();
}

size_t CdrBuffer::bytesHeld() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_bytes;
}

void CdrBuffer::dropOldestLocked() {
  const size_t length = m_entries.front().length();
  m_entries.pop_front();
  m_bytes -= length;
  m_memory.release(length);
  countDropLocked();
}

void CdrBuffer::countDropLocked() {
  ++m_dropped;
  if (m_counters) m_counters->countDropped();
}

DataPortStatus::Enum CdrBuffer::put(CdrEntry entry, Bound& limitedBy) {
  const bool dropNewest = m_policy == ConnectorSettings::FullPolicy::DropNewest;
  const size_t length = entry.length();
  limitedBy = Bound::None;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Noted before the budget is taken, so a record larger than any before raises an automatic
    // budget for itself: a first record of 30 MiB gets 120 MiB.
    m_largest = std::max(m_largest, length);
    const size_t budget = byteBudgetLocked();
    // No drop of older records could make room for this one, so it is refused under either policy;
    // the process's bound is named when the record alone passes it.
    if (length > budget) {
      limitedBy = length > m_memory.limit() ? Bound::ProcessBytes : Bound::Bytes;
      countDropLocked();
      return BUFFER_FULL;
    }
    // The connection's own bounds first: records, then bytes.
    while (m_entries.size() >= m_length || m_bytes + length > budget) {
      // Under drop_oldest this ends because length fits the budget: with the deque empty, 0 +
      // length <= budget and 0 < m_length. limitedBy keeps the last bound met.
      limitedBy = m_entries.size() >= m_length ? Bound::Records : Bound::Bytes;
      if (dropNewest) {
        countDropLocked();
        return BUFFER_FULL;
      }
      dropOldestLocked();
    }
    // Then the process's: this connection gives up its own older records for
    // the new one, never another connection's.
    while (!m_memory.reserve(length)) {
      limitedBy = Bound::ProcessBytes;
      if (dropNewest || m_entries.empty()) {
        countDropLocked();
        return BUFFER_FULL;
      }
      dropOldestLocked();
    }
    m_bytes += length;
    m_entries.push_back(std::move(entry));
  }
  // Notified after the lock is released, so the woken reader does not then wait for the mutex.
  m_arrived.notify_one();
  return PORT_OK;
}

DataPortStatus::Enum CdrBuffer::get(CdrEntry& entry, unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_entries.empty()) {
    if (timeoutMs == 0) return BUFFER_EMPTY;
    // The predicate rechecks after spurious wakeups; BUFFER_TIMEOUT only when the buffer is still
    // empty once timeoutMs has passed.
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return !m_entries.empty(); })) {
      return BUFFER_TIMEOUT;
    }
  }
  entry = std::move(m_entries.front());
  m_entries.pop_front();
  m_bytes -= entry.length();
  m_memory.release(entry.length());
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

ConnectionStats InPortConnector::stats() const {
  ConnectionStats stats = m_counters.read();
  stats.queued = readable();
  return stats;
}

// The base class and its counters are built first, so the buffer may keep their address;
// m_lastArrival starts now, so a new connection counts as fresh.
CorbaInPortConnector::CorbaInPortConnector(const ConnectorProfile& profile,
                                           const ConnectorSettings& settings,
                                           const OrbContext& context, LogStream& portLog,
                                           RecordCheck check)
    : InPortConnector(profile),
      m_settings(settings),
      m_context(context),
      m_buffer(settings.bufferLength, settings.fullPolicy, connectionBudgetSetting(),
               InputMemory::process(), &counters()),
      m_portLog(portLog),
      m_check(check),
      m_dataType(findProperty(profile.properties, "dataport.data_type")),
      m_lastArrival(std::chrono::steady_clock::now().time_since_epoch().count()) {}

std::chrono::steady_clock::time_point CorbaInPortConnector::lastArrival() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(m_lastArrival.load(std::memory_order_relaxed)));
}

CorbaInPortConnector::~CorbaInPortConnector() { close(); }

std::string CorbaInPortConnector::activate() {
  m_objectId = m_context.poa->activate_object(this);
  CORBA::Object_var obj = m_context.poa->id_to_reference(m_objectId.in());
  CORBA::String_var ior = m_context.orb->object_to_string(obj.in());
  return ior.in();
}

void CorbaInPortConnector::close() {
  // No id means never activated or already closed; _retn empties m_objectId, so a second close(),
  // as from the destructor, returns here.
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
  // Assigning m_reading freed the previous record's bytes, which is why they stay valid only until
  // the next read.
  counters().noteLatency(CdrEntry::Clock::now() - m_reading.arrived());
  data = cdrMemoryStream(const_cast<CORBA::Octet*>(m_reading.data()), m_reading.length());
  data.setByteSwapFlag(m_settings.littleEndian);
  return PORT_OK;
}

bool CorbaInPortConnector::decodes(const CORBA::Octet* bytes, CORBA::ULong length) const {
  if (!m_check) return true;
  // A read-only view of the bytes, in the connection's byte order, as read() gives them.
  cdrMemoryStream view(const_cast<CORBA::Octet*>(bytes), length);
  view.setByteSwapFlag(m_settings.littleEndian);
  return m_check(view);
}

void CorbaInPortConnector::reportBound(CdrBuffer::Bound bound, Enum status,
                                       unsigned long length) {
  std::string limit;
  // A refusal by a byte bound is said once at warning level: a sender may go on sending.
  std::atomic<bool>* said = nullptr;
  switch (bound) {
    case CdrBuffer::Bound::None:
      return;
    case CdrBuffer::Bound::Records:
      limit = "the connection holds at most " + std::to_string(m_settings.bufferLength) +
              " records (connection property dataport.buffer.length)";
      break;
    case CdrBuffer::Bound::Bytes:
      limit = "the connection holds at most " + std::to_string(m_buffer.byteBudget()) +
              " bytes (setting port.input_buffer_bytes)";
      said = &m_budgetRefusalSaid;
      break;
    case CdrBuffer::Bound::ProcessBytes:
      limit = "the input connections of this process hold " +
              std::to_string(m_buffer.memory().held()) + " of at most " +
              std::to_string(m_buffer.memory().limit()) +
              " bytes (setting port.input_total_bytes)";
      said = &m_totalRefusalSaid;
      break;
  }
  const bool refused = status == BUFFER_FULL;
  // Only the byte bounds have a flag, so a records-bound refusal and every oldest-record drop log
  // at debug; exchange returns the old flag, so only the first byte-bound refusal warns.
  const bool warn = refused && said && !said->exchange(true);
  RTC_LOG(m_portLog, warn ? RTL_WARN : RTL_DEBUG,
          "input buffer full on %s: %s (%lu bytes), %s; %lu dropped so far", id().c_str(),
          refused ? "new record refused" : "oldest record dropped", length, limit.c_str(),
          m_buffer.dropped());
}

void CorbaInPortConnector::reportRejected(unsigned long length) {
  const unsigned long rejected = ++m_rejected;
  counters().countRefused();
  RTC_LOG(m_portLog, RTL_WARN,
          "record dropped on %s: its %lu bytes do not decode as %s (%lu dropped so far)",
          id().c_str(), length, m_dataType.empty() ? "the port's data type" : m_dataType.c_str(),
          rejected);
}

Wendrik::PortStatus CorbaInPortConnector::put(const Wendrik::CdrData& data) {
  const auto arrived = CdrEntry::Clock::now();
  m_lastArrival.store(arrived.time_since_epoch().count(), std::memory_order_relaxed);
  // Take the received buffer over instead of copying it: the sequence is the
  // call's own argument and is not used again after this upcall.
  auto& owned = const_cast<Wendrik::CdrData&>(data);
  const CORBA::ULong length = owned.length();
  // get_buffer(true) hands the buffer over only when the sequence owns it, and gives null
  // otherwise.
  CORBA::Octet* bytes = owned.get_buffer(true);
  if (!bytes) {
    // The ORB lent us its buffer; keep a copy.
    bytes = Wendrik::CdrData::allocbuf(length);
    if (length) std::memcpy(bytes, data.get_buffer(), length);
  }
  CdrEntry entry(bytes, length, arrived);
  // Checked before buffering, so a rejected record never counts against either byte bound; its
  // entry frees the bytes on leaving scope.
  if (!decodes(entry.data(), entry.length())) {
    reportRejected(length);
    return Wendrik::PORT_ERROR;
  }
  CdrBuffer::Bound bound;
  const Enum status = m_buffer.put(std::move(entry), bound);
  if (bound != CdrBuffer::Bound::None) reportBound(bound, status, length);
  // The buffer answers only PORT_OK or BUFFER_FULL, so the sender sees BUFFER_FULL for a refusal
  // by any bound.
  return status == PORT_OK ? Wendrik::PORT_OK : Wendrik::BUFFER_FULL;
}

}  // namespace RTC
