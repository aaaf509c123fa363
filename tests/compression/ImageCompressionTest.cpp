// The compression a connection may apply to camera images, on records made here:
// what the receiving port gets back, what travels as it is, and what a receiver
// refuses when the packed form lies about itself.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CameraImage.hh"
#include "compression/EncodedImageHeader.h"
#include "compression/ImageCompression.h"

namespace {

// Size limit passed to every filter: 64 << 20 = 67108864 bytes, which the ClaimsAHugeImage case
// goes far beyond.
constexpr size_t kMaxRecordBytes = 64u << 20;

// Strings in a CDR stream go through the ORB's code sets: the ORB must be up.
const CORBA::ORB_var kOrb = [] {
  // The ORB is initialised with no arguments during static initialisation, before any test runs.
  int argc = 0;
  return CORBA::ORB_init(argc, nullptr);
}();

using Bytes = std::vector<CORBA::Octet>;

// A scene with smooth areas, edges and a little text, as a camera might see it.
cv::Mat scene(int width, int height, int channels) {
  // Gradient background: blue follows x and green follows y, with red fixed at 128; at x = 320 of
  // 640, blue = 320 * 255 / 640 = 127.
  cv::Mat image(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(x * 255 / width), static_cast<uchar>(y * 255 / height), 128);
  cv::circle(image, {width / 3, height / 2}, height / 4, {20, 200, 240}, cv::FILLED);
  cv::rectangle(image, {width / 2, height / 5}, {width * 4 / 5, height * 3 / 5}, {240, 60, 30},
                cv::FILLED);
  // The font scale grows with height: 480 rows give 480 / 240.0 + 0.3 = 2.3.
  cv::putText(image, "frame 1234", {width / 10, height * 9 / 10}, cv::FONT_HERSHEY_SIMPLEX,
              height / 240.0 + 0.3, {255, 255, 255}, 2);
  // For one channel, converts the colour scene to grey in place, so both kinds share the same
  // shapes.
  if (channels == 1) cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
  return image;
}

RTC::CameraImage recordOf(const cv::Mat& image) {
  // Stamp and scale are fixed, recognisable values, so the round trip can check that fields other
  // than the pixels come back unchanged.
  RTC::CameraImage record{};
  record.stamp.sec = 1700000000;
  record.stamp.nsec = 123456789;
  record.width = static_cast<CORBA::UShort>(image.cols);
  record.height = static_cast<CORBA::UShort>(image.rows);
  // Bits per pixel: 24 for BGR and 8 for grey, matching the format string.
  record.depth = static_cast<CORBA::UShort>(8 * image.channels());
  record.format = image.channels() == 3 ? "bgr8" : "mono8";
  record.scale = 0.5;
  // memcpy copies total * elemSize bytes from data, so the image must be continuous; both scene()
  // output and the noise Mat are.
  const size_t bytes = image.total() * image.elemSize();
  record.pixels.length(static_cast<CORBA::ULong>(bytes));
  std::memcpy(record.pixels.get_buffer(), image.data, bytes);
  return record;
}

// The flag picks the byte order of the stream, so the cases can cover both orders.
Bytes encode(const RTC::CameraImage& record, bool littleEndian) {
  cdrMemoryStream out;
  out.setByteSwapFlag(littleEndian);
  record >>= out;
  const auto* begin = static_cast<const CORBA::Octet*>(out.bufPtr());
  return Bytes(begin, begin + out.bufSize());
}

Bytes bytesOf(const cdrMemoryStream& stream) {
  const auto* begin = static_cast<const CORBA::Octet*>(stream.bufPtr());
  return Bytes(begin, begin + stream.bufSize());
}

RTC::CameraImage decode(const cdrMemoryStream& stream, bool littleEndian) {
  // Decodes from a local copy of the bytes, which leaves the given stream untouched.
  Bytes copy = bytesOf(stream);
  cdrMemoryStream in(copy.data(), copy.size());
  in.setByteSwapFlag(littleEndian);
  RTC::CameraImage record{};
  record <<= in;
  return record;
}

cv::Mat pixelsOf(const RTC::CameraImage& record, int channels) {
  // Wraps the record's buffer as a Mat, then clones it, so the result does not depend on the
  // record staying alive; const_cast is needed only because this Mat constructor takes a non-const
  // pointer.
  return cv::Mat(record.height, record.width, channels == 3 ? CV_8UC3 : CV_8UC1,
                 const_cast<CORBA::Octet*>(record.pixels.get_buffer()))
      .clone();
}

std::unique_ptr<RTC::RecordFilter> filterFor(const std::string& text) {
  std::string why;
  // On bad text parse returns an empty optional and fills why; EXPECT_TRUE prints that reason.
  const auto choice = RTC::CompressionChoice::parse(text, why);
  EXPECT_TRUE(choice) << why;
  // Returns null for "none", as the CompressionChoice test checks.
  return RTC::makeImageCompression(*choice, kMaxRecordBytes);
}

struct Packed {
  Bytes wire;
  std::string note;
};

// The filter writes the packed bytes into wire and, when it leaves a record as it is, may fill
// note with one line saying why.
Packed pack(RTC::RecordFilter& filter, const Bytes& record, bool littleEndian) {
  cdrMemoryStream wire;
  Packed packed;
  filter.pack(record.data(), record.size(), littleEndian, wire, packed.note);
  packed.wire = bytesOf(wire);
  return packed;
}

// ---------------------------------------------------------------------------------
// What the receiving port gets back: every field as sent, the pixels the same bytes
// through png and close to them through jpeg.  (The encoded records themselves may
// differ in their alignment padding, which carries nothing.)

struct RoundTrip {
  const char* name;
  const char* compression;
  int width, height, channels;
  bool littleEndian;
  double minPsnr;  // 0: must be the same bytes
};

class CompressedRecord : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CompressedRecord, ArrivesAsTheSameRecord) {
  const RoundTrip& c = GetParam();
  const cv::Mat image = scene(c.width, c.height, c.channels);
  const RTC::CameraImage sent = recordOf(image);
  const Bytes record = encode(sent, c.littleEndian);
  auto filter = filterFor(c.compression);
  ASSERT_TRUE(filter);
  // Exactly the cases that require identical bytes (minPsnr 0, the png ones) must use a lossless
  // filter.
  EXPECT_EQ(filter->lossless(), c.minPsnr == 0);

  const Packed packed = pack(*filter, record, c.littleEndian);
  EXPECT_TRUE(packed.note.empty()) << packed.note;
  // The packed record must be under half the raw one; a 640x480 colour record carries 921600 pixel
  // bytes.
  EXPECT_LT(packed.wire.size() * 2, record.size()) << "the picture should at least halve";

  cdrMemoryStream restored;
  std::string why;
  // Unpacking uses the same byte order that the record was encoded and packed with.
  ASSERT_TRUE(filter->unpack(packed.wire.data(), packed.wire.size(), c.littleEndian, restored, why))
      << why;
  const RTC::CameraImage received = decode(restored, c.littleEndian);
  EXPECT_EQ(received.stamp.sec, sent.stamp.sec);
  EXPECT_EQ(received.stamp.nsec, sent.stamp.nsec);
  EXPECT_EQ(received.width, sent.width);
  EXPECT_EQ(received.height, sent.height);
  EXPECT_EQ(received.depth, sent.depth);
  EXPECT_STREQ(received.format.in(), sent.format.in());
  EXPECT_EQ(received.scale, sent.scale);
  ASSERT_EQ(received.pixels.length(), sent.pixels.length());
  // PNG must give identical pixels; JPEG needs only to beat the case's PSNR in dB against the
  // original scene.
  if (c.minPsnr == 0)
    EXPECT_EQ(
        std::memcmp(received.pixels.get_buffer(), sent.pixels.get_buffer(), sent.pixels.length()),
        0);
  else
    EXPECT_GT(cv::PSNR(pixelsOf(received, c.channels), image), c.minPsnr);
}

// The name lambda turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompressedRecord,
    ::testing::Values(RoundTrip{"PngColourLittle", "png", 640, 480, 3, true, 0},
                      RoundTrip{"PngColourBig", "png", 640, 480, 3, false, 0},
                      RoundTrip{"PngGreyOddSize", "png", 333, 77, 1, true, 0},
                      RoundTrip{"Jpeg90Colour", "jpeg:90", 640, 480, 3, true, 35},
                      RoundTrip{"JpegDefaultBig", "jpeg", 640, 480, 3, false, 35},
                      RoundTrip{"Jpeg30Grey", "jpeg:30", 320, 240, 1, true, 28}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------
// Records the filter cannot treat travel as they are, and arrive as they were sent.

struct AsItIs {
  const char* name;
  const char* compression;
  std::function<Bytes()> record;
  bool noted;  // one line says why it was not compressed
};

class UncompressedRecord : public ::testing::TestWithParam<AsItIs> {};

TEST_P(UncompressedRecord, TravelsAndArrivesAsItIs) {
  auto filter = filterFor(GetParam().compression);
  const Bytes record = GetParam().record();
  const Packed packed = pack(*filter, record, true);
  EXPECT_EQ(!packed.note.empty(), GetParam().noted) << packed.note;
  // A record left as it is grows by exactly 8 bytes: the two lead words that sit before it.
  EXPECT_EQ(packed.wire.size(), record.size() + 8);
  cdrMemoryStream restored;
  std::string why;
  ASSERT_TRUE(filter->unpack(packed.wire.data(), packed.wire.size(), true, restored, why)) << why;
  // What arrives must be the original record, byte for byte.
  EXPECT_EQ(bytesOf(restored), record);
}

INSTANTIATE_TEST_SUITE_P(Cases, UncompressedRecord,
                         ::testing::Values(AsItIs{"SizeLeftAtZero", "jpeg:80",
                                                  [] {
                                                    RTC::CameraImage r = recordOf(scene(64, 48, 3));
                                                    // Width and height are zero while the pixels still
                                                    // hold 64 * 48 * 3 bytes, so the filter cannot treat
                                                    // them as an image.
                                                    r.width = r.height = 0;
                                                    return encode(r, true);
                                                  },
                                                  true},
                                           AsItIs{"TwoBytesPerPixel", "jpeg:80",
                                                  [] {
                                                    RTC::CameraImage r = recordOf(scene(64, 48, 3));
                                                    // 6144 bytes = 2 bytes per pixel, which is neither
                                                    // grey nor BGR.
                                                    r.pixels.length(64 * 48 * 2);
                                                    return encode(r, true);
                                                  },
                                                  true},
                                           AsItIs{"NotACameraImage", "png",
                                                  [] {
                                                    // Three bytes are too few to hold a camera image
                                                    // record.
                                                    return Bytes{1, 2, 3};
                                                  },
                                                  true},
                                           AsItIs{"NoiseThatPngCannotShrink", "png",
                                                  [] {
                                                    // Uniform noise does not compress, so PNG cannot
                                                    // shrink it; the record travels as it is, and noted
                                                    // is false because no note is expected.
                                                    cv::Mat noise(48, 64, CV_8UC1);
                                                    cv::randu(noise, 0, 256);
                                                    return encode(recordOf(noise), true);
                                                  },
                                                  false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------
// A packed record comes from another process: one that lies about itself is refused
// with a reason, before any decoder allocates for what it claims.

Bytes packedPng(int width, int height) {
  // Each call makes its own filter, and the record is packed little-endian.
  auto filter = filterFor("png");
  return pack(*filter, encode(recordOf(scene(width, height, 3)), true), true).wire;
}

// Offsets in a packed 64x48 colour record of the fields after the two lead words:
// stamp (8), width, height, depth (2 each), format "bgr8" (4 + 5), padding, scale (8),
// pixel bytes (4), packed bytes (4).
constexpr size_t kWidthAt = 16, kPixelBytesAt = 48, kPackedBytesAt = 52, kImageAt = 56;

// Writes v in host byte order; the packed records here are little-endian, so the values land as
// intended on a little-endian host.
void putU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void putU16(Bytes& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

struct Lie {
  const char* name;
  std::function<void(Bytes&)> tamper;
  const char* reason;  // a piece of the refusal's text
};

class PackedRecordThatLies : public ::testing::TestWithParam<Lie> {};

TEST_P(PackedRecordThatLies, IsRefusedWithAReason) {
  // Checks the layout before tampering, so a wrong offset fails here instead of making a tamper
  // miss its field.
  Bytes wire = packedPng(64, 48);
  {  // the layout the offsets assume
    uint32_t pixels, packed;
    std::memcpy(&pixels, &wire[kPixelBytesAt], 4);
    std::memcpy(&packed, &wire[kPackedBytesAt], 4);
    // 64 * 48 * 3 = 9216 pixel bytes.
    ASSERT_EQ(pixels, 64u * 48 * 3);
    // The packed byte count covers everything from offset 56 to the end.
    ASSERT_EQ(packed, wire.size() - kImageAt);
  }
  GetParam().tamper(wire);
  auto filter = filterFor("png");
  cdrMemoryStream restored;
  std::string why;
  EXPECT_FALSE(filter->unpack(wire.data(), wire.size(), true, restored, why));
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
  // A refused record leaves the output stream empty.
  EXPECT_EQ(restored.bufSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackedRecordThatLies,
    ::testing::Values(
        Lie{"UnknownKind", [](Bytes& b) { putU32(b, 0, 7); }, "unknown kind"},
        Lie{"ReservedWordSet", [](Bytes& b) { putU32(b, 4, 1); }, "unknown kind"},
        Lie{"CutShort", [](Bytes& b) { b.resize(b.size() / 2); }, "shorter record"},
        Lie{"CutInTheFields", [](Bytes& b) { b.resize(30); }, "truncated or malformed"},
        Lie{"PixelBytesDoNotFitTheSize", [](Bytes& b) { putU32(b, kPixelBytesAt, 5); },
            "claims 5 pixel bytes"},
        Lie{"ClaimsAHugeImage",
            [](Bytes& b) {
              // Claims 65535 x 65535 with 4294836225 pixel bytes; that still fits in 32 bits but
              // is far above the 67108864-byte limit.
              putU16(b, kWidthAt, 65535);
              putU16(b, kWidthAt + 2, 65535);
              putU32(b, kPixelBytesAt, 65535u * 65535u);
            },
            "at most"},
        Lie{"ImageLargerThanItsRecord",
            [](Bytes& b) {  // record says 32x24; the PNG inside is 64x48
              // The new pixel count, 32 * 24 * 3 = 2304, fits the new size, so only the 64x48 PNG
              // inside disagrees with the record.
              putU16(b, kWidthAt, 32);
              putU16(b, kWidthAt + 2, 24);
              putU32(b, kPixelBytesAt, 32 * 24 * 3);
            },
            "does not match"},
        Lie{"JpegKindWithPngInside", [](Bytes& b) { putU32(b, 0, 1); }, "does not match"},
        Lie{"DamagedImageData",
            [](Bytes& b) {
              // Overwrites the image data from 40 bytes past its start, so the PNG signature and
              // size header survive and only the decode itself fails.
              for (size_t i = kImageAt + 40; i < b.size(); ++i) b[i] = static_cast<CORBA::Octet>(i);
            },
            "does not decode"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------

TEST(CompressionChoice, ReadsTheConnectionPropertyOrSaysWhy) {
  // readBack is what text() returns for a valid choice; a bare "jpeg" reads back as "jpeg:90".
  struct Case {
    const char* text;
    bool valid;
    const char* readBack;
  };
  for (const Case& c :
       {Case{"none", true, "none"}, Case{"png", true, "png"}, Case{"jpeg", true, "jpeg:90"},
        Case{"jpeg:1", true, "jpeg:1"}, Case{"jpeg:100", true, "jpeg:100"},
        Case{"jpeg:0", false, ""}, Case{"jpeg:101", false, ""}, Case{"jpeg:", false, ""},
        Case{"jpeg:9x", false, ""}, Case{"JPEG", false, ""}, Case{"png:5", false, ""},
        Case{"", false, ""}}) {
    std::string why;
    const auto choice = RTC::CompressionChoice::parse(c.text, why);
    EXPECT_EQ(choice.has_value(), c.valid) << c.text;
    if (choice) {
      EXPECT_EQ(choice->text(), c.readBack);
    } else {
      // The reason quotes the rejected text between single quotes.
      EXPECT_NE(why.find(std::string("'") + c.text + "'"), std::string::npos) << why;
    }
  }
  std::string why;
  // "none" yields no filter at all, whatever the limit.
  EXPECT_EQ(RTC::makeImageCompression(*RTC::CompressionChoice::parse("none", why), 1), nullptr);
}

TEST(EncodedImageHeader, ReadsTheSizeOrNothingFromTruncatedHeaders) {
  const cv::Mat image = scene(40, 30, 3);
  std::vector<uchar> jpeg, png;
  ASSERT_TRUE(cv::imencode(".jpg", image, jpeg));
  ASSERT_TRUE(cv::imencode(".png", image, png));
  // Both peek functions read only the header, giving width, height and channels.
  const auto j = RTC::peekJpegSize(jpeg.data(), jpeg.size());
  const auto p = RTC::peekPngSize(png.data(), png.size());
  ASSERT_TRUE(j && p);
  EXPECT_EQ(std::make_tuple(j->width, j->height, j->channels), std::make_tuple(40u, 30u, 3u));
  EXPECT_EQ(std::make_tuple(p->width, p->height, p->channels), std::make_tuple(40u, 30u, 3u));
  // Every prefix too short to hold the size yields nothing, never a read past it.
  for (size_t n = 0; n < 26; ++n) EXPECT_FALSE(RTC::peekPngSize(png.data(), n)) << n;
  size_t readable = 0;
  // Counts the prefix lengths from which the JPEG size can be read; the full file at least must be
  // one of them.
  for (size_t n = 0; n <= jpeg.size(); ++n) readable += RTC::peekJpegSize(jpeg.data(), n) ? 1 : 0;
  EXPECT_GT(readable, 0u);
  // Each peek rejects data in the other format.
  EXPECT_FALSE(RTC::peekJpegSize(png.data(), png.size()));
  EXPECT_FALSE(RTC::peekPngSize(jpeg.data(), jpeg.size()));
}

}  // namespace
