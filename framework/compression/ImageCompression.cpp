/*
 * Compresses the pixel block of a CDR-encoded CameraImage record into JPEG or PNG for sending, and
 * rebuilds the same record on receipt. pack() reads the header fields, lays an OpenCV matrix over
 * the pixels and encodes them. It then writes a lead of two words, the fields, the pixel count,
 * the packed size and the packed bytes; a record it cannot or should not compress goes out behind
 * an as-is lead instead. unpack() reads the lead and copies as-is records straight through;
 * otherwise it checks sizes and the image header before decoding, then writes the fields and pixel
 * rows back in CDR order.
 */
#include "compression/ImageCompression.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <vector>

#include "CameraImage.hh"
#include "compression/EncodedImageHeader.h"
#include "settings/Numbers.h"

namespace RTC {
namespace {

// The packed form starts with two words: what follows, and a reserved zero.  Eight
// bytes keep a record that follows as it is on the alignment it was encoded with.
enum : CORBA::ULong { kAsItIs = 0, kJpeg = 1, kPng = 2 };
constexpr size_t kLeadBytes = 8;

// PNG's fastest level: the connection trades bytes for time at camera rates, and
// the lower levels cost several times the encoding time for a few per cent.
constexpr int kPngLevel = 1;

// A CameraImage's fields before its pixels, in their CDR order.
struct ImageFields {
  Time stamp{};
  CORBA::UShort width = 0, height = 0, depth = 0;
  CORBA::String_var format;
  CORBA::Double scale = 0;

  // read() and write() must visit the fields in the same order, or a restored record no longer
  // matches the one that was packed.
  void read(cdrStream& in) {
    stamp <<= in;
    width <<= in;
    height <<= in;
    depth <<= in;
    format = in.unmarshalString(0);
    scale <<= in;
  }
  void write(cdrStream& out) const {
    stamp >>= out;
    width >>= out;
    height >>= out;
    depth >>= out;
    out.marshalString(format.in());
    scale >>= out;
  }
};

// Bytes per pixel when `pixels` bytes are exactly a width x height image of 1 or 3
// channels; 0 otherwise (a source that leaves the size at 0, or another layout).
int channelsOf(const ImageFields& fields, CORBA::ULong pixels) {
  // This is computed in 64 bits because 65535 x 65535, and three times that, do not fit in 32. For
  // 640x480 the area is 307200: 307200 bytes give 1 channel and 921600 give 3.
  const unsigned long long area = static_cast<unsigned long long>(fields.width) * fields.height;
  if (area == 0) return 0;
  if (pixels == area) return 1;
  if (pixels == 3 * area) return 3;
  return 0;
}

std::string sizeText(const ImageFields& fields) {
  return std::to_string(fields.width) + "x" + std::to_string(fields.height);
}

class ImageCompression : public RecordFilter {
 public:
  ImageCompression(const CompressionChoice& choice, size_t maxRecordBytes)
      : m_choice(choice), m_maxRecordBytes(maxRecordBytes) {}

  std::string name() const override { return m_choice.text(); }
  bool lossless() const override { return m_choice.kind == CompressionChoice::Kind::Png; }

  void pack(const CORBA::Octet* record, size_t length, bool littleEndian, cdrMemoryStream& wire,
            std::string& note) override {
    note.clear();
    try {
      cdrMemoryStream in(const_cast<CORBA::Octet*>(record), length);
      in.setByteSwapFlag(littleEndian);
      // Stream positions are turned back into offsets in `record` relative to this start, so the
      // matrix points at the pixel bytes inside the caller's buffer.
      const CORBA::ULong start = in.currentInputPtr();
      ImageFields fields;
      fields.read(in);
      CORBA::ULong pixels = 0;
      pixels <<= in;
      // All pixel bytes must lie inside the record before the matrix is laid over them.
      if (!in.checkInputOverrun(1, pixels)) throw CORBA::MARSHAL();
      const int channels = channelsOf(fields, pixels);
      if (channels == 0) {
        note = "pixels of a " + sizeText(fields) + " image in " + std::to_string(pixels) +
               " bytes (not 1 or 3 bytes per pixel) travel uncompressed";
        return asItIs(record, length, littleEndian, wire);
      }
      const cv::Mat image(fields.height, fields.width, channels == 3 ? CV_8UC3 : CV_8UC1,
                          const_cast<CORBA::Octet*>(record) + (in.currentInputPtr() - start));
      std::vector<uchar> packed;
      const bool jpeg = m_choice.kind == CompressionChoice::Kind::Jpeg;
      const std::vector<int> parameters =
          jpeg ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, m_choice.quality}
               : std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, kPngLevel};
      if (!cv::imencode(jpeg ? ".jpg" : ".png", image, packed, parameters)) {
        note = "the " + sizeText(fields) + " image could not be encoded; it travels uncompressed";
        return asItIs(record, length, littleEndian, wire);
      }
      // An image that does not get smaller (noise, through PNG) is not worth unpacking.
      if (packed.size() >= pixels) return asItIs(record, length, littleEndian, wire);
      // The wire layout is: kind, a zero, the image fields, the raw pixel count (which unpack
      // checks against the fields and its bound), the packed byte count, then the packed bytes.
      wire.rewindPtrs();
      wire.setByteSwapFlag(littleEndian);
      CORBA::ULong(jpeg ? kJpeg : kPng) >>= wire;
      CORBA::ULong(0) >>= wire;
      fields.write(wire);
      pixels >>= wire;
      CORBA::ULong(packed.size()) >>= wire;
      wire.put_octet_array(packed.data(), static_cast<int>(packed.size()));
    } catch (const CORBA::SystemException&) {
      note = "a record that is not a camera image travels uncompressed";
      asItIs(record, length, littleEndian, wire);
    } catch (const cv::Exception& e) {
      note =
          std::string("the image could not be encoded (") + e.what() + "); it travels uncompressed";
      asItIs(record, length, littleEndian, wire);
    }
  }

  bool unpack(const CORBA::Octet* wire, size_t length, bool littleEndian, cdrMemoryStream& record,
              std::string& why) override {
    // The output starts empty and is rewound again on every failure below, so a caller never sees
    // half a record.
    record.rewindPtrs();
    record.setByteSwapFlag(littleEndian);
    try {
      cdrMemoryStream in(const_cast<CORBA::Octet*>(wire), length);
      in.setByteSwapFlag(littleEndian);
      const CORBA::ULong start = in.currentInputPtr();
      CORBA::ULong kind = 0, reserved = 0;
      kind <<= in;
      reserved <<= in;
      if (reserved != 0 || (kind != kAsItIs && kind != kJpeg && kind != kPng)) {
        why = "packed record of unknown kind " + std::to_string(kind) + "/" +
              std::to_string(reserved);
        return false;
      }
      if (kind == kAsItIs) {
        // For an as-is record, everything after the two lead words is the original record.
        record.put_octet_array(wire + kLeadBytes, static_cast<int>(length - kLeadBytes));
        return true;
      }
      ImageFields fields;
      fields.read(in);
      CORBA::ULong pixels = 0, packedBytes = 0;
      pixels <<= in;
      packedBytes <<= in;
      // The packed bytes must lie inside the wire record before a pointer is taken to them.
      if (!in.checkInputOverrun(1, packedBytes)) {
        why = "packed image of " + std::to_string(packedBytes) + " bytes in a shorter record";
        return false;
      }
      const int channels = channelsOf(fields, pixels);
      // The restored image must have exactly `pixels` bytes, so checking the count against the
      // bound here refuses an oversized claim before any decoder runs.
      if (channels == 0 || pixels > m_maxRecordBytes) {
        why = "packed " + sizeText(fields) + " image claims " + std::to_string(pixels) +
              " pixel bytes (expected 1 or 3 per pixel, at most " +
              std::to_string(m_maxRecordBytes) + ")";
        return false;
      }
      const uint8_t* packed = wire + (in.currentInputPtr() - start);
      // The size declared in the packed header must match the record's fields, so the decoder
      // never allocates for a larger image than the fields claim.
      const auto declared =
          kind == kJpeg ? peekJpegSize(packed, packedBytes) : peekPngSize(packed, packedBytes);
      if (!declared || declared->width != fields.width || declared->height != fields.height ||
          static_cast<int>(declared->channels) != channels) {
        why = std::string("packed ") + (kind == kJpeg ? "JPEG" : "PNG") +
              " image does not match its " + sizeText(fields) + " record of " +
              std::to_string(channels) + " channel(s)";
        return false;
      }
      const cv::Mat image = cv::imdecode(
          cv::Mat(1, static_cast<int>(packedBytes), CV_8UC1, const_cast<uint8_t*>(packed)),
          cv::IMREAD_UNCHANGED);
      // The decoded matrix is checked again because the header peek covers only declared sizes.
      // Depth must be 8 bits for the rows to be copied as bytes.
      if (image.empty() || image.cols != fields.width || image.rows != fields.height ||
          image.channels() != channels || image.depth() != CV_8U) {
        why = "packed " + sizeText(fields) + " image does not decode";
        return false;
      }
      fields.write(record);
      pixels >>= record;
      // Rows are copied one at a time through ptr(y), which also works when rows are padded. For
      // 640x480 with 3 channels that is 480 rows of 1920 bytes, 921600 in all, equal to `pixels`.
      const size_t row = static_cast<size_t>(fields.width) * channels;
      for (int y = 0; y < image.rows; ++y)
        record.put_octet_array(image.ptr<CORBA::Octet>(y), static_cast<int>(row));
      return true;
    } catch (const CORBA::SystemException&) {
      why = "packed record is truncated or malformed";
    } catch (const cv::Exception& e) {
      why = std::string("packed image does not decode: ") + e.what();
    }
    record.rewindPtrs();
    return false;
  }

 private:
  // The lead is written in the record's byte order, the same flag unpack reads it with.
  static void asItIs(const CORBA::Octet* record, size_t length, bool littleEndian,
                     cdrMemoryStream& wire) {
    wire.rewindPtrs();
    wire.setByteSwapFlag(littleEndian);
    CORBA::ULong(kAsItIs) >>= wire;
    CORBA::ULong(0) >>= wire;
    wire.put_octet_array(record, static_cast<int>(length));
  }

  const CompressionChoice m_choice;
  const size_t m_maxRecordBytes;
};

}  // namespace

// "jpeg" keeps quality 90 and "jpeg:75" sets 75. A "jpeg:" suffix that does not read as a number
// from 1 to 100, or text such as "jpegx", falls through to the error.
std::optional<CompressionChoice> CompressionChoice::parse(const std::string& text,
                                                          std::string& why) {
  CompressionChoice choice;
  if (text == "none") return choice;
  if (text == "png") {
    choice.kind = Kind::Png;
    return choice;
  }
  if (text == "jpeg" || text.rfind("jpeg:", 0) == 0) {
    choice.kind = Kind::Jpeg;
    // Size 4 can only be "jpeg" itself; otherwise the text starts with "jpeg:" and substr(5) is
    // the quality.
    if (text.size() == 4) return choice;
    if (const auto quality = wendrik::platform::readWholeNumber(text.substr(5), 1, 100)) {
      choice.quality = static_cast<int>(*quality);
      return choice;
    }
  }
  why = "'" + text + "' is not none, png, jpeg or jpeg:QUALITY (QUALITY from 1 to 100)";
  return std::nullopt;
}

// Kind::None breaks out of the switch to the return below, so every kind yields text.
std::string CompressionChoice::text() const {
  switch (kind) {
    case Kind::Jpeg:
      return "jpeg:" + std::to_string(quality);
    case Kind::Png:
      return "png";
    case Kind::None:
      break;
  }
  return "none";
}

std::unique_ptr<RecordFilter> makeImageCompression(const CompressionChoice& choice,
                                                   size_t maxRecordBytes) {
  // For none, no filter object is made; the caller gets nullptr and must handle it.
  if (choice.kind == CompressionChoice::Kind::None) return nullptr;
  return std::make_unique<ImageCompression>(choice, maxRecordBytes);
}

}  // namespace RTC
