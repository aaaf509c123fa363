#include "rtc/OutPortBase.h"

#include "rtc/CorbaUtil.h"

namespace RTC {

OutPortBase::OutPortBase(const char* name, const char* dataType)
    : PortBase(name, "DataOutPort", dataType) {}

OutPortBase::~OutPortBase() = default;

ReturnCode_t OutPortBase::subscribeInterfaces(const ConnectorProfile& profile) {
  ConnectorSettings settings;
  std::string error;
  if (!ConnectorSettings::parse(profile.properties, settings, error)) {
    RTC_LOG(m_rtcout, RTL_WARN, "connection refused: %s", error.c_str());
    return BAD_PARAMETER;
  }
  const std::string ior = findProperty(profile.properties, "dataport.corba_cdr.inport_ior");
  Wendrik::InPortCdr_var transport;
  try {
    CORBA::Object_var obj = context().orb->string_to_object(ior.c_str());
    transport = Wendrik::InPortCdr::_narrow(obj.in());
  } catch (const CORBA::Exception& e) {
    RTC_LOG(m_rtcout, RTL_WARN, "connection refused: bad transport reference (%s)",
            describeException(e).c_str());
    return BAD_PARAMETER;
  }
  if (CORBA::is_nil(transport)) {
    RTC_LOG(m_rtcout, RTL_WARN, "connection refused: the input port gave no transport");
    return BAD_PARAMETER;
  }
  m_connectors.push_back(
      std::make_shared<CorbaOutPortConnector>(profile, settings, transport.in()));
  return RTC_OK;
}

void OutPortBase::unsubscribeInterfaces(const ConnectorProfile& profile) {
  m_connectors.remove(profile.connector_id.in());
}

}  // namespace RTC
