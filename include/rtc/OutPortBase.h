// Output port base: the connections of an output port and the untyped half of
// its write.  The typed port (RTC::OutPort<T>) hands writeRecord() its record
// and the function that encodes it; the base walks the connections, has each
// one's stream filled in that connection's byte order, sends it, and drops a
// connection that reports itself lost.
#pragma once

#include <memory>

#include "rtc/ConnectorList.h"
#include "rtc/PortBase.h"

class cdrStream;

namespace RTC {

class OutPortConnector;

class OutPortBase : public PortBase {
 public:
  OutPortBase(const char* name, const char* dataType);
  ~OutPortBase() override;

  ReturnCode_t subscribeInterfaces(ConnectorProfile& profile) override;
  void unsubscribeInterfaces(const ConnectorProfile& profile) override;

  // A connection made inside this process (a probe, a benchmark, a test): its
  // profile and its sending end, as a connection request would leave them.
  // Nothing is added when the id is taken (BAD_PARAMETER) or the port is at its
  // connection limit (PRECONDITION_NOT_MET).
  ReturnCode_t addConnection(const ConnectorProfile& profile,
                             std::shared_ptr<OutPortConnector> connector);
  // The connections, in the order they were made, as they are now.
  ConnectorList<OutPortConnector>::Snapshot connectors() const {
    return m_connectors.snapshot();
  }

 protected:
  using Encode = void (*)(const void* record, cdrStream& out);
  // Sends the record to every connection, each encoded by `encode` in its own
  // byte order; true when there is a connection and every one took it.  A
  // connection that answers "lost" is disconnected on the spot.
  bool writeRecord(const void* record, Encode encode);

  // The connections, in the order they were made.
  ConnectorList<OutPortConnector> m_connectors;

  // Adds each connection's counters to its profile (stats.*).
  void annotateProfiles(ConnectorProfileList& profiles) override;

 private:
  void connectionLost(const OutPortConnector& connector);
};

}  // namespace RTC
