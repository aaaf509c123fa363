// Input port base: the connections of an input port and the untyped half of
// its isNew, isEmpty and read.  Only the first connection is consulted.  The
// typed port (RTC::InPort<T>) hands readRecord() its record and the function
// that decodes it, and gives the base its record check, which every receiving
// end applies to what arrives.
//
// A connection whose sender is gone would stay first for good and hide every
// later one, so the port watches its senders: a connection on which nothing
// has arrived for kSenderCheckInterval is asked about at its peer port, and it
// is dropped (with a log line) when the peer twice in a row is unreachable or
// no longer holds it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "rtc/ConnectorList.h"
#include "rtc/PortBase.h"

class cdrStream;
class cdrMemoryStream;

namespace RTC {

class InPortConnector;
class SenderWatch;

class InPortBase : public PortBase {
 public:
  // True when the stream holds one record that decodes as the port's data type.
  using RecordCheck = bool (*)(cdrMemoryStream& in);

  static constexpr std::chrono::milliseconds kSenderCheckInterval{500};

  InPortBase(const char* name, const char* dataType);
  ~InPortBase() override;

  ReturnCode_t publishInterfaces(ConnectorProfile& profile) override;
  void unsubscribeInterfaces(const ConnectorProfile& profile) override;

  // A connection made inside this process (a benchmark, a test): its profile and
  // its receiving end.  Nothing is added when the id is taken (BAD_PARAMETER)
  // or the port is at its connection limit (PRECONDITION_NOT_MET).
  ReturnCode_t addConnection(const ConnectorProfile& profile,
                             std::shared_ptr<InPortConnector> connector);
  // The connections, in the order they were made, as they are now.
  ConnectorList<InPortConnector>::Snapshot connectors() const { return m_connectors.snapshot(); }

 protected:
  using Decode = void (*)(void* record, cdrStream& in);
  void setRecordCheck(RecordCheck check) { m_recordCheck = check; }
  // isNew: the first connection holds a record.
  bool hasNewRecord();
  // isEmpty: no connection, or the first holds no record.
  bool hasNoRecord();
  // read: takes the first connection's next record and decodes it into `record`
  // with `decode`; false when there was none.  A record that does not decode
  // raises CORBA::MARSHAL (or the decoder's exception when no record check was
  // given) and leaves `record` as it was.
  bool readRecord(void* record, Decode decode);

  // The connections, in the order they were made; the port reads the first.
  ConnectorList<InPortConnector> m_connectors;

  // Marks each profile with whether the port reads its connection (inport.read).
  void annotateProfiles(ConnectorProfileList& profiles) override;

 private:
  // One round of the sender watch (its own thread).
  void checkSenders();

  RecordCheck m_recordCheck = nullptr;
  std::unique_ptr<SenderWatch> m_senderWatch;
  std::map<std::string, int> m_goneVerdicts;  // only the watch's thread touches it
};

}  // namespace RTC
