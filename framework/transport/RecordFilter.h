// What a connection may do to an encoded record between the two ports: the sending
// connector packs each record the port encoded into what travels, the receiving one
// unpacks what arrived into the record the port decodes.  Both ends of a connection
// use the same filter (agreed in its profile); the ports and their records never see
// the packed form.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <string>

namespace RTC {

class RecordFilter {
 public:
  virtual ~RecordFilter() = default;

  // The filter's name as the connection property spells it, e.g. "jpeg:90".
  virtual std::string name() const = 0;
  // False when what unpack() returns may differ from what pack() was given.
  virtual bool lossless() const = 0;

  // Packs the encoded record (in the connection's byte order) into `wire`, which it
  // rewinds first.  Never fails: a record the filter cannot treat travels as it is.
  // `note` is set to a one-line reason when that happened, empty otherwise.
  virtual void pack(const CORBA::Octet* record, size_t length, bool littleEndian,
                    cdrMemoryStream& wire, std::string& note) = 0;

  // Unpacks what arrived into `record` (rewound first, in the same byte order).  False
  // with a one-line reason when `wire` is not what pack() makes: every length, size and
  // kind in it is checked, since it comes from another process.
  virtual bool unpack(const CORBA::Octet* wire, size_t length, bool littleEndian,
                      cdrMemoryStream& record, std::string& why) = 0;
};

}  // namespace RTC
