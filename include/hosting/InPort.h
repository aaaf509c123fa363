// Typed input port: polls the first connection and decodes its next record
// straight into the bound record.  Which connection is asked, the statuses and
// the trace lines are the compiled base's (RTC::InPortBase); this template only
// decodes, through the record's codec, and gives the codec's check to the
// receiving ends.
#pragma once

#include <string>

#include "hosting/CdrCodec.h"
#include "rtc/InPortBase.h"

namespace RTC {

template <class DataType>
class InPort : public InPortBase {
 public:
  InPort(const char* name, DataType& value)
      : InPortBase(name, CdrCodec<DataType>::typeName()), m_name(name), m_value(value) {
    setRecordCheck(&CdrCodec<DataType>::decodes);
  }
  ~InPort() override = default;

  // True when one record was read and decoded into the bound record.
  virtual bool read() { return readRecord(&m_value, &decode); }
  virtual const char* portName() { return m_name.c_str(); }
  // True when the first connection holds a record.
  virtual bool isNew() { return hasNewRecord(); }
  // True when there is no connection or the first holds no record.
  virtual bool isEmpty() { return hasNoRecord(); }
  // Reads and forgets the result: the next record, if any, lands in the bound record.
  virtual void refresh() { read(); }

 private:
  static void decode(void* record, cdrStream& in) {
    CdrCodec<DataType>::decode(*static_cast<DataType*>(record), in);
  }

  std::string m_name;
  DataType& m_value;
};

}  // namespace RTC
