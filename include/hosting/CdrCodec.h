// The CDR coding of one record type, in one place: the type name both ports
// announce, encoding (output port), decoding (input port) and the check that a
// received record decodes (the receiving connector), so that the three cannot
// disagree.  A record type of IDL gets all four from its generated operators;
// RTC::CameraImage has a check of its own that walks the record without copying
// its pixels.
#pragma once

#include <omniORB4/CORBA.h>

#include "CameraImage.hh"

namespace RTC {

template <class DataType>
struct CdrCodec {
  // The name of DataType's CORBA type code ("CameraImage" for RTC::CameraImage).
  // The text belongs to the type code, which lives as long as the program.
  static const char* typeName() {
    CORBA::Any any;
    any <<= DataType();
    CORBA::TypeCode_var tc = any.type();
    return tc->name();
  }

  // Writes the record in the stream's byte order.
  static void encode(const DataType& record, cdrStream& out) { record >>= out; }

  // Reads one record straight into `record`; a malformed or truncated stream
  // raises a CORBA system exception (MARSHAL, BAD_PARAM, ...).
  static void decode(DataType& record, cdrStream& in) { record <<= in; }

  // True when `in` holds a record that decode() takes without an exception.
  // Reads the stream; the caller rewinds it before decoding.
  static bool decodes(cdrMemoryStream& in) {
    try {
      DataType scratch;
      scratch <<= in;
      return true;
    } catch (const CORBA::SystemException&) {
      return false;
    }
  }
};

// The fields of RTC::CameraImage in their order; the pixel bytes are checked to be
// there and skipped, so a frame is not copied to be checked.
template <>
inline bool CdrCodec<CameraImage>::decodes(cdrMemoryStream& in) {
  try {
    Time stamp;
    stamp <<= in;
    CORBA::UShort width, height, depth;
    width <<= in;
    height <<= in;
    depth <<= in;
    CORBA::String_var format = in.unmarshalString(0);
    CORBA::Double scale;
    scale <<= in;
    CORBA::ULong pixels;
    pixels <<= in;
    if (!in.checkInputOverrun(1, pixels)) return false;
    in.skipInput(pixels);
    return true;
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

}  // namespace RTC
