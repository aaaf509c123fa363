// Typed output port: publishes the bound record to every connection.
#pragma once

#include <omniORB4/CORBA.h>

#include <string>

#include "rtc/OutPortBase.h"
#include "tesk/Sprintf.h"

namespace RTC {

// The name of DataType's CORBA type code ("CameraImage" for RTC::CameraImage).
// The text belongs to the type code, which lives as long as the program.
template <class DataType>
const char* toTypename() {
  CORBA::Any any;
  any <<= DataType();
  CORBA::TypeCode_var tc = any.type();
  return tc->name();
}

template <class DataType>
class OutPort : public OutPortBase {
 public:
  OutPort(const char* name, DataType& value)
      : OutPortBase(name, toTypename<DataType>()), m_value(value) {}
  ~OutPort() override = default;

  // Writes the bound record.
  bool write() { return write(m_value); }

  // True when there is at least one connection and every connection took the record.
  virtual bool write(DataType& value) {
    RTC_LOG(m_rtcout, RTL_TRACE, "DataType write()");
    // A snapshot: connections lost during the walk never shift positions under it.
    const auto connectors = m_connectors.snapshot();
    const size_t n = connectors->size();
    if (n == 0) return false;
    bool result = true;
    for (size_t i = 0; i < n; ++i) {
      OutPortConnector& connector = *(*connectors)[i];
      RTC_LOG(m_rtcout, RTL_DEBUG, "m_connectors.write called");
      const DataPortStatus::Enum status = connector.write(value);
      if (status == PORT_OK) continue;
      result = false;
      if (status == CONNECTION_LOST) {
        RTC_LOG(m_rtcout, RTL_WARN, "connection_lost id: %s", connector.id().c_str());
        if (hasConnectionLostListener()) {
          ConnectorProfile profile;
          findConnProfile(connector.id().c_str(), profile);
          callConnectionLostListener(profile);
        }
        disconnect(connector.id().c_str());
      }
    }
    return result;
  }

 private:
  DataType& m_value;
};

}  // namespace RTC
