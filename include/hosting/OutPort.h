// Typed output port: publishes the bound record to every connection.  The walk
// over the connections, their statuses and the handling of a lost one are the
// compiled base's (RTC::OutPortBase); this template only encodes, through the
// record's codec.
#pragma once

#include "hosting/CdrCodec.h"
#include "rtc/OutPortBase.h"

namespace RTC {

template <class DataType>
class OutPort : public OutPortBase {
 public:
  OutPort(const char* name, DataType& value)
      : OutPortBase(name, CdrCodec<DataType>::typeName()), m_value(value) {}
  ~OutPort() override = default;

  // Writes the bound record.
  bool write() { return write(m_value); }

  // True when there is at least one connection and every connection took the record.
  virtual bool write(DataType& value) { return writeRecord(&value, &encode); }

 private:
  static void encode(const void* record, cdrStream& out) {
    CdrCodec<DataType>::encode(*static_cast<const DataType*>(record), out);
  }

  DataType& m_value;
};

}  // namespace RTC
