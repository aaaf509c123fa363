// The sending end of one connection.  It moves octets only: it owns the CDR
// stream a record is encoded into (reused from one record to the next), sets
// that stream to the connection's byte order, and sends what was put into it.
// Which record and how it is encoded is the port's business.
#pragma once

#include <omniORB4/CORBA.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RTC.hh"
#include "Wendrik.hh"
#include "rtc/ConnectorSettings.h"
#include "rtc/DataPortStatus.h"
#include "rtc/LogStream.h"
#include "transport/ConnectorCounters.h"

namespace RTC {

class OutPortConnector : public DataPortStatus {
 public:
  OutPortConnector(const ConnectorProfile& profile, bool littleEndian);
  virtual ~OutPortConnector();
  OutPortConnector(const OutPortConnector&) = delete;
  OutPortConnector& operator=(const OutPortConnector&) = delete;

  const std::string& id() const { return m_id; }
  const ConnectorProfile& profile() const { return m_profile; }
  bool isLittleEndian() const { return m_littleEndian; }
  LogStream& log() { return m_rtcout; }

  // The stream the next record is to be encoded into: rewound to empty (its
  // buffer kept) and set to this connection's byte order.
  cdrMemoryStream& startRecord();
  // Traces the byte order of a record this connection is given encoded
  // already (by another connection of the same byte order).
  void noteEncodedRecord();
  // True when write() keeps the stream it was handed past the call (so it may
  // not be handed to another connection's write in the meantime).
  virtual bool keepsStream() const { return false; }
  // True when write() only hands the record over and it is delivered (and its
  // outcome counted) later, on a thread of the connector's own.
  virtual bool deliversLater() const { return false; }

  ConnectorCounters& counters() { return m_counters; }
  ConnectionStats stats() const { return m_counters.read(); }

  // Sends the encoded record in data; returns its status (0 sent, 12 lost, other: failed).
  virtual Enum write(cdrMemoryStream& data) = 0;

 protected:
  // False, with one log line, when a record of `length` bytes passes the
  // message bound (setting corba.max_message_size).
  bool fitsMessageLimit(unsigned long length);

  // The stream the next record is encoded into.  A connector that keeps
  // records beyond write() hands out streams of its own, so as not to copy them.
  virtual cdrMemoryStream& encodingStream() { return m_cdr; }

  LogStream m_rtcout;

 private:
  const std::string m_id;
  const ConnectorProfile m_profile;
  const bool m_littleEndian;
  const unsigned long m_maxMessage;
  cdrMemoryStream m_cdr;
  ConnectorCounters m_counters{ConnectionStats::End::Sending};
};

// Delivers through the input port's transport object (Wendrik::InPortCdr).
// sync: write() makes the call; async: a sender thread makes it and write()
// only leaves the newest record for it.
class CorbaOutPortConnector : public OutPortConnector {
 public:
  CorbaOutPortConnector(const ConnectorProfile& profile, const ConnectorSettings& settings,
                        Wendrik::InPortCdr_ptr transport);
  ~CorbaOutPortConnector() override;

  Enum write(cdrMemoryStream& data) override;
  bool keepsStream() const override { return m_settings.async; }
  bool deliversLater() const override { return m_settings.async; }

 protected:
  cdrMemoryStream& encodingStream() override;

 private:
  Enum send(const CORBA::Octet* bytes, CORBA::ULong length);
  void senderLoop();

  Wendrik::InPortCdr_var m_transport;
  const ConnectorSettings m_settings;
  // Time-outs in a row; only send() touches it, and only one thread sends
  // (the writer in sync delivery, the sender thread in async delivery).
  unsigned m_timeoutsInARow = 0;
  // async delivery
  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Three streams take turns, none copied: the writer encodes into m_filling,
  // write() swaps it with m_pending, the sender thread swaps that with m_sending.
  std::unique_ptr<cdrMemoryStream> m_filling;
  std::unique_ptr<cdrMemoryStream> m_pending;
  std::unique_ptr<cdrMemoryStream> m_sending;
  bool m_hasPending = false;
  // When the pending and the sending record were handed to write().
  ConnectorCounters::Clock::time_point m_pendingSince, m_sendingSince;
  bool m_stop = false;
  bool m_lost = false;
  std::thread m_sender;
};

}  // namespace RTC
