// Encoded CameraImage records, well formed or not, as bytes a sending process
// hands to an input port's transport object.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CameraImage.hh"
#include "Wendrik.hh"

namespace reliability {

using Bytes = std::vector<std::uint8_t>;

// Writes CDR primitives by hand, so that a test can break any of them.
class CdrWriter {
 public:
  explicit CdrWriter(bool littleEndian) : m_little(littleEndian) {}
  CdrWriter& u16(std::uint16_t v) { return put(v, 2); }
  CdrWriter& u32(std::uint32_t v) { return put(v, 4); }
  CdrWriter& f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return put(bits, 8);
  }
  CdrWriter& raw(const std::string& s) {
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    return *this;
  }
  CdrWriter& zeros(size_t n) {
    m_bytes.insert(m_bytes.end(), n, 0);
    return *this;
  }
  const Bytes& bytes() const { return m_bytes; }

 private:
  CdrWriter& put(std::uint64_t v, size_t size) {
    while (m_bytes.size() % size) m_bytes.push_back(0);
    for (size_t i = 0; i < size; ++i) {
      const size_t shift = 8 * (m_little ? i : size - 1 - i);
      m_bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return *this;
  }
  bool m_little;
  Bytes m_bytes;
};

// A record up to its text: stamp, width, height, depth.
inline CdrWriter recordHead(bool little) {
  CdrWriter w(little);
  w.u32(1).u32(2).u16(64).u16(48).u16(24);
  return w;
}

// The well-formed encoding of a record with `pixels` bytes, through the ORB's own coding.
inline Bytes goodRecord(bool little, CORBA::ULong pixels, CORBA::Octet seed = 7) {
  RTC::CameraImage image{};
  image.pixels.length(pixels);
  for (CORBA::ULong i = 0; i < pixels; ++i) image.pixels[i] = static_cast<CORBA::Octet>(seed + i);
  cdrMemoryStream cdr(CORBA::ULong(0), true);
  cdr.setByteSwapFlag(little);
  image >>= cdr;
  const auto* p = static_cast<const std::uint8_t*>(cdr.bufPtr());
  return Bytes(p, p + cdr.bufSize());
}

struct MalformedCase {
  const char* name;
  Bytes bytes;  // for a little-endian connection
};

// The malformed records every receiver must survive; each is sent on a
// little-endian connection.
inline std::vector<MalformedCase> malformedRecords() {
  const bool le = true;
  std::vector<MalformedCase> cases;
  {
    // A pixel count of 0xFFFFFFFF with 16 bytes present.
    CdrWriter w = recordHead(le);
    w.u32(1).zeros(1).f64(1.0).u32(0xFFFFFFFFu).zeros(16);
    cases.push_back({"pixel_count_4G_with_16_bytes", w.bytes()});
  }
  {
    // A text length far beyond the record.
    CdrWriter w = recordHead(le);
    w.u32(0x7FFFFFF0u).raw("BGR").zeros(1).f64(1.0).u32(4).zeros(4);
    cases.push_back({"text_length_beyond_the_record", w.bytes()});
  }
  {
    // A text whose bytes end without the terminating zero.
    CdrWriter w = recordHead(le);
    w.u32(4).raw("BGRX").f64(1.0).u32(4).zeros(4);
    cases.push_back({"text_without_terminating_zero", w.bytes()});
  }
  // A big-endian record on a little-endian connection.
  cases.push_back({"wrong_byte_order", goodRecord(false, 300)});
  {
    Bytes truncated = goodRecord(le, 300);
    truncated.resize(100);
    cases.push_back({"truncated_in_the_pixels", truncated});
    Bytes head = goodRecord(le, 300);
    head.resize(22);
    cases.push_back({"truncated_in_the_text", head});
  }
  return cases;
}

inline Wendrik::CdrData toCdrData(const Bytes& bytes) {
  Wendrik::CdrData data;
  data.length(static_cast<CORBA::ULong>(bytes.size()));
  if (!bytes.empty()) std::memcpy(data.get_buffer(), bytes.data(), bytes.size());
  return data;
}

}  // namespace reliability
