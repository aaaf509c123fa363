// Input port base: the connection list and the making of receiving ends.
#pragma once

#include "rtc/ConnectorList.h"
#include "transport/InPortConnector.h"
#include "rtc/PortBase.h"

namespace RTC {

class InPortBase : public PortBase {
 public:
  InPortBase(const char* name, const char* dataType);
  ~InPortBase() override;

  ReturnCode_t publishInterfaces(ConnectorProfile& profile) override;
  void unsubscribeInterfaces(const ConnectorProfile& profile) override;

  // The connections, in the order they were made; the port reads the first.
  ConnectorList<InPortConnector> m_connectors;
};

}  // namespace RTC
