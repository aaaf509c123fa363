// Input port base: the connections of an input port and the untyped half of
// its isNew, isEmpty and read.  Only the first connection is consulted.  The
// typed port (RTC::InPort<T>) hands readRecord() its record and the function
// that decodes it, and gives the base its record check, which every receiving
// end applies to what arrives.
#pragma once

#include <memory>

#include "rtc/ConnectorList.h"
#include "rtc/PortBase.h"

class cdrStream;
class cdrMemoryStream;

namespace RTC {

class InPortConnector;

class InPortBase : public PortBase {
 public:
  // True when the stream holds one record that decodes as the port's data type.
  using RecordCheck = bool (*)(cdrMemoryStream& in);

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

 private:
  RecordCheck m_recordCheck = nullptr;
};

}  // namespace RTC
