// The sending end of one connection.  It owns one CDR stream that is reused for
// every record, encodes in the connection's byte order and hands the bytes on.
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

  // Sends the encoded record in data; returns its status (0 sent, 12 lost, other: failed).
  virtual Enum write(cdrMemoryStream& data) = 0;

  // Encodes record in this connection's byte order into the reused stream and sends it.
  template <class DataType>
  Enum write(const DataType& record) {
    m_cdr.rewindPtrs();
    RTC_LOG(m_rtcout, RTL_TRACE, "connector endian: %s", m_littleEndian ? "little" : "big");
    m_cdr.setByteSwapFlag(m_littleEndian);
    record >>= m_cdr;
    return write(m_cdr);
  }

 protected:
  LogStream m_rtcout;

 private:
  const std::string m_id;
  const ConnectorProfile m_profile;
  const bool m_littleEndian;
  cdrMemoryStream m_cdr;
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

 private:
  Enum send(const CORBA::Octet* bytes, CORBA::ULong length);
  void senderLoop();

  Wendrik::InPortCdr_var m_transport;
  const ConnectorSettings m_settings;
  const unsigned long m_maxMessage;
  // Time-outs in a row; only send() touches it, and only one thread sends
  // (the writer in sync delivery, the sender thread in async delivery).
  unsigned m_timeoutsInARow = 0;
  // async delivery
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<CORBA::Octet> m_pending;
  std::vector<CORBA::Octet> m_sending;
  bool m_hasPending = false;
  bool m_stop = false;
  bool m_lost = false;
  std::thread m_sender;
};

}  // namespace RTC
