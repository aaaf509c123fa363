#include "rtc/InPortBase.h"

namespace RTC {

InPortBase::InPortBase(const char* name, const char* dataType)
    : PortBase(name, "DataInPort", dataType) {}

InPortBase::~InPortBase() {
  // Withdraw every transport object before the connectors go.
  auto list = m_connectors.snapshot();
  for (const auto& c : *list) {
    if (auto* corba = dynamic_cast<CorbaInPortConnector*>(c.get())) corba->deactivate();
  }
}

ReturnCode_t InPortBase::publishInterfaces(ConnectorProfile& profile) {
  ConnectorSettings settings;
  std::string error;
  if (!ConnectorSettings::parse(profile.properties, settings, error)) {
    RTC_LOG(m_rtcout, RTL_WARN, "connection refused: %s", error.c_str());
    return BAD_PARAMETER;
  }
  auto connector = std::make_shared<CorbaInPortConnector>(profile, settings, context(), m_rtcout);
  setProperty(profile.properties, "dataport.corba_cdr.inport_ior", connector->activate());
  m_connectors.push_back(connector);
  return RTC_OK;
}

void InPortBase::unsubscribeInterfaces(const ConnectorProfile& profile) {
  auto removed = m_connectors.remove(profile.connector_id.in());
  if (auto* corba = dynamic_cast<CorbaInPortConnector*>(removed.get())) corba->deactivate();
}

}  // namespace RTC
