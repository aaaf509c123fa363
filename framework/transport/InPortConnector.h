// The receiving end of one connection: a bounded buffer of encoded records,
// filled by the ORB's threads and read by the component's thread.
#pragma once

#include <omniORB4/CORBA.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "RTC.hh"
#include "Wendrik.hh"
#include "rtc/ConnectorSettings.h"
#include "rtc/CountedServant.h"
#include "rtc/DataPortStatus.h"
#include "rtc/LogStream.h"
#include "rtc/OrbContext.h"
#include "transport/ConnectorCounters.h"

namespace RTC {

// One encoded record, owning its bytes (an octet buffer taken over from the ORB),
// and when it arrived.
class CdrEntry {
 public:
  using Clock = std::chrono::steady_clock;
  CdrEntry() = default;
  CdrEntry(CORBA::Octet* data, CORBA::ULong length, Clock::time_point arrived = {})
      : m_data(data), m_length(length), m_arrived(arrived) {}
  ~CdrEntry() { release(); }
  CdrEntry(CdrEntry&& other) noexcept
      : m_data(other.m_data), m_length(other.m_length), m_arrived(other.m_arrived) {
    other.m_data = nullptr;
    other.m_length = 0;
  }
  CdrEntry& operator=(CdrEntry&& other) noexcept {
    if (this != &other) {
      release();
      m_data = other.m_data;
      m_length = other.m_length;
      m_arrived = other.m_arrived;
      other.m_data = nullptr;
      other.m_length = 0;
    }
    return *this;
  }
  CdrEntry(const CdrEntry&) = delete;
  CdrEntry& operator=(const CdrEntry&) = delete;
  const CORBA::Octet* data() const { return m_data; }
  CORBA::ULong length() const { return m_length; }
  Clock::time_point arrived() const { return m_arrived; }

 private:
  void release() {
    if (m_data) Wendrik::CdrData::freebuf(m_data);
    m_data = nullptr;
  }
  CORBA::Octet* m_data = nullptr;
  CORBA::ULong m_length = 0;
  Clock::time_point m_arrived;
};

// The bytes held by every input buffer of a process, against one bound, so
// that many connections (read or not) cannot together take the memory.
class InputMemory {
 public:
  explicit InputMemory(size_t limit) : m_limit(limit) {}
  // The process's own, bounded by the setting port.input_total_bytes.
  static InputMemory& process();
  // Counts `bytes` as held; false (and nothing counted) when that passes the bound.
  bool reserve(size_t bytes);
  void release(size_t bytes);
  size_t limit() const { return m_limit; }
  size_t held() const { return m_held.load(); }

 private:
  const size_t m_limit;
  std::atomic<size_t> m_held{0};
};

class CdrBuffer : public DataPortStatus {
 public:
  // The bound that refused a record or made room for one.
  enum class Bound { None, Records, Bytes, ProcessBytes };
  // With no byte budget of its own (0), a connection holds four times its
  // largest record, and never less than kMinimumAutoBudget.
  static constexpr size_t kAutoBudgetRecords = 4;
  static constexpr size_t kMinimumAutoBudget = size_t{16} << 20;
  // The bytes a connection holds: its own budget, or without one (0) the
  // automatic one for records of up to `largestRecord` bytes.  Not yet capped by
  // the process's bound.
  static size_t budgetFor(size_t ownBudget, size_t largestRecord) {
    return ownBudget ? ownBudget
                     : std::max(kAutoBudgetRecords * largestRecord, kMinimumAutoBudget);
  }

  // length: records held; byteBudget: bytes held (0: as above); memory: the
  // process's bound, which every record held counts against; counters: where each
  // record dropped is counted as well (none: only here).
  CdrBuffer(unsigned length, ConnectorSettings::FullPolicy policy, size_t byteBudget = 0,
            InputMemory& memory = InputMemory::process(), ConnectorCounters* counters = nullptr);
  ~CdrBuffer();
  // Under drop_oldest older entries make room; BUFFER_FULL when the entry is
  // refused: the buffer is full under drop_newest, or the entry cannot fit the
  // connection's byte budget or the process's bound.  limitedBy names the bound
  // that refused or made room (None when the entry fitted as it was).
  Enum put(CdrEntry entry, Bound& limitedBy);
  Enum put(CdrEntry entry) {
    Bound ignored;
    return put(std::move(entry), ignored);
  }
  // PORT_OK with the oldest entry; BUFFER_EMPTY, or BUFFER_TIMEOUT after waiting timeoutMs.
  Enum get(CdrEntry& entry, unsigned timeoutMs);
  CORBA::Long readable() const;
  unsigned long dropped() const;
  // Bytes this buffer may hold now, and holds.
  size_t byteBudget() const;
  size_t bytesHeld() const;
  const InputMemory& memory() const { return m_memory; }

 private:
  size_t byteBudgetLocked() const;
  void dropOldestLocked();
  void countDropLocked();

  mutable std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<CdrEntry> m_entries;
  const unsigned m_length;
  const ConnectorSettings::FullPolicy m_policy;
  const size_t m_ownBudget;
  InputMemory& m_memory;
  ConnectorCounters* const m_counters;
  size_t m_bytes = 0;
  size_t m_largest = 0;
  unsigned long m_dropped = 0;
};

// What an input port needs of a connection; tests may script it.
class InPortConnector : public DataPortStatus {
 public:
  explicit InPortConnector(const ConnectorProfile& profile);
  virtual ~InPortConnector();
  InPortConnector(const InPortConnector&) = delete;
  InPortConnector& operator=(const InPortConnector&) = delete;
  const std::string& id() const { return m_id; }
  const ConnectorProfile& profile() const { return m_profile; }
  // Number of records that can be read now.
  virtual CORBA::Long readable() const = 0;
  // Sets data to one encoded record, its byte order set: 0, 4 (empty) or 5 (time-out).
  // The stream may read bytes the connector holds; they stay valid until the next read.
  virtual Enum read(cdrMemoryStream& data) = 0;
  // The connection ends: a receiving end served through the ORB leaves it.
  virtual void close() {}
  // When a record last arrived (or the connection was made).  A connection fed
  // from inside the process is always fresh: its sender cannot die alone.
  virtual std::chrono::steady_clock::time_point lastArrival() const {
    return std::chrono::steady_clock::now();
  }

  ConnectorCounters& counters() { return m_counters; }
  // The counters, with the records waiting to be read.
  ConnectionStats stats() const;

 private:
  const std::string m_id;
  const ConnectorProfile m_profile;
  ConnectorCounters m_counters{ConnectionStats::End::Receiving};
};

// The receiving end over CORBA: serves Wendrik::InPortCdr for the sending side.
// Any process may call put(), so each record is checked as it arrives, with the
// port's record check: one that does not decode as the connection's data type
// is dropped (counted, one log line, PORT_ERROR to the sender) and never reaches
// the component.
class CorbaInPortConnector : public InPortConnector,
                             public virtual POA_Wendrik::InPortCdr,
                             public virtual CountedServant {
 public:
  // True when the stream holds one record that decodes as the port's data type.
  using RecordCheck = bool (*)(cdrMemoryStream& in);

  // check: the port's record check; null takes every record as it comes.
  CorbaInPortConnector(const ConnectorProfile& profile, const ConnectorSettings& settings,
                       const OrbContext& context, LogStream& portLog,
                       RecordCheck check = nullptr);
  ~CorbaInPortConnector() override;

  CORBA::Long readable() const override;
  Enum read(cdrMemoryStream& data) override;
  // Records dropped because the buffer was full.
  unsigned long dropped() const { return m_buffer.dropped(); }
  // Records dropped because they did not decode.
  unsigned long rejected() const { return m_rejected.load(); }

  // Wendrik::InPortCdr
  Wendrik::PortStatus put(const Wendrik::CdrData& data) override;

  // Activates the transport object and returns its stringified reference.
  std::string activate();
  void close() override;
  std::chrono::steady_clock::time_point lastArrival() const override;

 protected:
  // True when the bytes decode as the port's data type (always without a check).
  bool decodes(const CORBA::Octet* bytes, CORBA::ULong length) const;
  // Counts a record that does not decode, with one log line.
  void reportRejected(unsigned long length);
  const ConnectorSettings& settings() const { return m_settings; }
  LogStream& portLog() { return m_portLog; }

 private:
  // One log line for a record a bound refused or made room for.
  void reportBound(CdrBuffer::Bound bound, Enum status, unsigned long length);

  const ConnectorSettings m_settings;
  const OrbContext m_context;
  CdrBuffer m_buffer;
  LogStream& m_portLog;
  const RecordCheck m_check;
  const std::string m_dataType;
  std::atomic<unsigned long> m_rejected{0};
  // Bounds that have refused a record here, each said once at warning level.
  std::atomic<bool> m_budgetRefusalSaid{false}, m_totalRefusalSaid{false};
  std::atomic<std::chrono::steady_clock::rep> m_lastArrival;
  PortableServer::ObjectId_var m_objectId;
  // The record last handed out by read(): the stream given to the reader reads
  // these bytes.  Only the component's thread reads.
  CdrEntry m_reading;
};

}  // namespace RTC
