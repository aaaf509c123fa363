// Typed input port: polls the first connection and decodes its next record
// straight into the bound record.
#pragma once

#include <omniORB4/CORBA.h>

#include <string>

#include "hosting/OutPort.h"  // toTypename
#include "rtc/InPortBase.h"

namespace RTC {

template <class DataType>
class InPort : public InPortBase {
 public:
  InPort(const char* name, DataType& value)
      : InPortBase(name, toTypename<DataType>()), m_name(name), m_value(value) {}
  ~InPort() override = default;

  virtual bool read() {
    RTC_LOG(m_rtcout, RTL_TRACE, "DataType read()");
    auto connector = m_connectors.front();
    if (!connector) {
      RTC_LOG(m_rtcout, RTL_DEBUG, "no connectors");
      return false;
    }
    cdrMemoryStream cdr(CORBA::ULong(0), false);
    const DataPortStatus::Enum status = connector->read(cdr);
    switch (status) {
      case PORT_OK:
        RTC_LOG(m_rtcout, RTL_DEBUG, "data read succeeded");
        m_value <<= cdr;
        return true;
      case BUFFER_EMPTY:
        RTC_LOG(m_rtcout, RTL_WARN, "buffer empty");
        return false;
      case BUFFER_TIMEOUT:
        RTC_LOG(m_rtcout, RTL_WARN, "buffer read timeout");
        return false;
      default:
        RTC_LOG(m_rtcout, RTL_ERROR, "unknown retern value from buffer.read()");
        return false;
    }
  }

  virtual const char* portName() { return m_name.c_str(); }

  virtual bool isNew() {
    RTC_LOG(m_rtcout, RTL_TRACE, "isNew()");
    auto connector = m_connectors.front();
    if (!connector) {
      RTC_LOG(m_rtcout, RTL_DEBUG, "no connectors");
      return false;
    }
    const CORBA::Long r = connector->readable();
    if (r > 0) {
      RTC_LOG(m_rtcout, RTL_DEBUG, "isNew() = true, readable data: %d", static_cast<int>(r));
      return true;
    }
    RTC_LOG(m_rtcout, RTL_DEBUG, "isNew() = false, no readable data");
    return false;
  }

  virtual bool isEmpty() {
    RTC_LOG(m_rtcout, RTL_TRACE, "isEmpty()");
    auto connector = m_connectors.front();
    if (!connector) {
      RTC_LOG(m_rtcout, RTL_DEBUG, "no connectors");
      return true;
    }
    if (connector->readable() == 0) {
      RTC_LOG(m_rtcout, RTL_DEBUG, "isEmpty() = true, buffer is empty");
      return true;
    }
    RTC_LOG(m_rtcout, RTL_DEBUG, "isEmpty() = false, data exists in the buffer");
    return false;
  }

  virtual void refresh() { read(); }

 private:
  std::string m_name;
  DataType& m_value;
};

}  // namespace RTC
