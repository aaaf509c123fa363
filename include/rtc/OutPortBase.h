// Output port base: the connection list and the making of sending ends.
#pragma once

#include "rtc/ConnectorList.h"
#include "transport/OutPortConnector.h"
#include "rtc/PortBase.h"

namespace RTC {

class OutPortBase : public PortBase {
 public:
  OutPortBase(const char* name, const char* dataType);
  ~OutPortBase() override;

  ReturnCode_t subscribeInterfaces(const ConnectorProfile& profile) override;
  void unsubscribeInterfaces(const ConnectorProfile& profile) override;

  // The connections, in the order they were made.
  ConnectorList<OutPortConnector> m_connectors;
};

}  // namespace RTC
