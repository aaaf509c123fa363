// The camera image record: CDR layout in both byte orders, round trip, hostile input, copies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CameraImage.hh"
#include "OrbFixture.h"
#include "hosting/OutPort.h"
#include "rtc/ConnectorSettings.h"

namespace {

// Marshals a record into a new growable stream in the byte order chosen by `little` and returns a
// copy of the encoded bytes, so the result outlives the stream.
std::vector<unsigned char> encode(const RTC::CameraImage& record, bool little) {
  // The `true` argument asks the stream to clear its memory, so alignment padding that is never
  // written still reads as zero.
  cdrMemoryStream cdr(CORBA::ULong(0), true);
  cdr.setByteSwapFlag(little);
  record >>= cdr;
  const auto* p = static_cast<const unsigned char*>(cdr.bufPtr());
  return std::vector<unsigned char>(p, p + cdr.bufSize());
}

// Copies the bytes into an empty stream, sets the byte order to read in, then unmarshals.
// Malformed input leaves through the CORBA::SystemException that the hostile-input tests expect.
RTC::CameraImage decode(const std::vector<unsigned char>& bytes, bool little) {
  cdrMemoryStream cdr(CORBA::ULong(0), false);
  cdr.put_octet_array(bytes.data(), static_cast<int>(bytes.size()));
  cdr.setByteSwapFlag(little);
  RTC::CameraImage record;
  record <<= cdr;
  return record;
}

// Builds a 32-bit value from the four bytes at `at` in the given order. For example, bytes 04 03
// 02 01 read little-endian give 0x01020304. The cast on the top byte keeps the shift out of the
// int sign bit.
uint32_t word(const std::vector<unsigned char>& b, size_t at, bool little) {
  return little ? b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24
                : uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The 16-bit counterpart of word(). Bytes 80 02 read little-endian give 0x0280, which is 640.
uint16_t half(const std::vector<unsigned char>& b, size_t at, bool little) {
  return little ? uint16_t(b[at] | b[at + 1] << 8) : uint16_t(b[at] << 8 | b[at + 1]);
}

// The stamp words hold four distinct ascending bytes each, so a reversed or shifted field cannot
// match by chance. Pixel i is i*7 truncated to an octet, so pixel 40 is 280 - 256 = 24. The format
// stays empty.
RTC::CameraImage sample(size_t pixels) {
  RTC::CameraImage r{};
  r.stamp.sec = 0x01020304;
  r.stamp.nsec = 0x05060708;
  r.width = 640;
  r.height = 480;
  r.depth = 24;
  r.scale = 1.5;
  r.pixels.length(static_cast<CORBA::ULong>(pixels));
  for (size_t i = 0; i < pixels; ++i) r.pixels[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(i * 7);
  return r;
}

class RecordTest : public ::testing::TestWithParam<bool> {};

TEST_P(RecordTest, LayoutFollowsTheTable) {
  const bool little = GetParam();
  const auto b = encode(sample(5), little);
  // Layout for an empty text: sec 0-3, nsec 4-7, three 16-bit fields 8-13, padding 14-15, text
  // length 16-19, its zero at 20, padding 21-23, the double at 24-31 (8-aligned), the count at
  // 32-35 and the pixels from 36.
  ASSERT_EQ(b.size(), 36u + 5u);
  EXPECT_EQ(word(b, 0, little), 0x01020304u);
  EXPECT_EQ(word(b, 4, little), 0x05060708u);
  EXPECT_EQ(half(b, 8, little), 640);
  EXPECT_EQ(half(b, 10, little), 480);
  EXPECT_EQ(half(b, 12, little), 24);
  EXPECT_EQ(word(b, 16, little), 1u);  // empty text: its terminating zero
  EXPECT_EQ(b[20], 0);
  unsigned char expected[8];
  const double scale = 1.5;
  std::memcpy(expected, &scale, 8);
  for (int i = 0; i < 8; ++i) {
    // memcpy gives the double's bytes in host order. When the encoding order matches the host they
    // appear unchanged, otherwise reversed, so index i maps to 7 - i.
    EXPECT_EQ(b[24 + i], expected[little == RTC::hostIsLittleEndian() ? i : 7 - i]);
  }
  EXPECT_EQ(word(b, 32, little), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b[36 + i], static_cast<unsigned char>(i * 7));
  // The alignment gaps are zero in what we send.
  EXPECT_EQ(b[14], 0);
  EXPECT_EQ(b[15], 0);
  EXPECT_EQ(b[21] | b[22] | b[23], 0);
}

TEST_P(RecordTest, EmptyRecordIs36Bytes) {
  RTC::CameraImage empty{};
  // Even an empty text costs a length word and its terminating zero, so a record with no pixels
  // still fills the whole 36-byte header.
  EXPECT_EQ(encode(empty, GetParam()).size(), 36u);
}

TEST_P(RecordTest, LongerFormatMovesScaleAndCount) {
  const bool little = GetParam();
  auto r = sample(2);
  r.format = "bgr8";  // length 5 -> text ends at 25, scale at 32, count at 40
  const auto b = encode(r, little);
  EXPECT_EQ(word(b, 16, little), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[20])), "bgr8");
  // The text's 5 bytes end at 25, which rounds up to 32 for the double. The count sits at 40 and
  // the 2 pixels at 44-45, giving 46 bytes.
  EXPECT_EQ(word(b, 40, little), 2u);
  EXPECT_EQ(b.size(), 46u);
}

TEST_P(RecordTest, RoundTrip) {
  const bool little = GetParam();
  auto r = sample(1000);
  r.format = "x";
  // A thousand pixels cross many cache lines and a one-character format, giving a text length of
  // 2, shifts nothing, so this checks the copy rather than the offsets.
  const auto back = decode(encode(r, little), little);
  EXPECT_EQ(back.stamp.sec, r.stamp.sec);
  EXPECT_EQ(back.width, r.width);
  EXPECT_EQ(back.height, r.height);
  EXPECT_EQ(back.depth, r.depth);
  EXPECT_STREQ(back.format.in(), "x");
  EXPECT_EQ(back.scale, r.scale);
  ASSERT_EQ(back.pixels.length(), r.pixels.length());
  EXPECT_EQ(std::memcmp(back.pixels.get_buffer(), r.pixels.get_buffer(), 1000), 0);
}

// One malformed encoding: a label for SCOPED_TRACE and the bytes to decode.
struct Hostile {
  const char* what;
  std::vector<unsigned char> bytes;
};

// Malformed variants of a good encoded record (36 bytes of header, 16 pixels).
std::vector<Hostile> hostileVariants(const std::vector<unsigned char>& good) {
  std::vector<Hostile> cases;
  auto huge = good;  // pixel count 0xFFFFFFFF with 16 bytes present
  // Setting all four bytes to 0xff gives the same count in either byte order.
  huge[32] = huge[33] = huge[34] = huge[35] = 0xff;
  cases.push_back({"pixel count 0xFFFFFFFF", huge});
  auto badText = good;  // text length far past the end
  // 0x7f in bytes 16-17 gives 32639 little-endian or 0x7f7f0000 big-endian. Either way the length
  // runs far past the 52-byte buffer.
  badText[16] = badText[17] = 0x7f;
  cases.push_back({"text length past the end", badText});
  auto noZero = good;  // text without its terminating zero
  noZero[20] = 'A';
  cases.push_back({"text without terminating zero", noZero});
  // Ten bytes end partway through the height field.
  cases.push_back({"truncated in the header", std::vector<unsigned char>(good.begin(), good.begin() + 10)});
  cases.push_back({"truncated in the pixels", std::vector<unsigned char>(good.begin(), good.end() - 3)});
  return cases;
}

TEST_P(RecordTest, HostileInputRaisesInsteadOfReadingPastTheBuffer) {
  const bool little = GetParam();
  // sample(16) has an empty format, so the fixed offsets used inside hostileVariants hold for it.
  for (const auto& c : hostileVariants(encode(sample(16), little))) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(decode(c.bytes, little), CORBA::SystemException);
  }
}

// The receiving connector drops what the codec's check refuses, and the port
// decodes what it lets pass: the two must agree on every input.
TEST_P(RecordTest, TheCodecsCheckAgreesWithTheDecoder) {
  const bool little = GetParam();
  auto record = sample(16);
  record.format = "bgr8";
  const auto good = encode(record, little);
  // The hostile variants come from an empty-format record, while `good` and its prefixes carry
  // "bgr8", so both layouts are covered.
  std::vector<Hostile> cases = hostileVariants(encode(sample(16), little));
  // Every prefix length from 0 up to the full record, which is the one prefix expected to decode.
  for (size_t n = 0; n <= good.size(); ++n) {
    cases.push_back({"first bytes", std::vector<unsigned char>(good.begin(), good.begin() + n)});
  }
  auto emptyText = encode(sample(0), little);  // a text length of 0 lacks even the zero
  emptyText[16] = emptyText[17] = emptyText[18] = emptyText[19] = 0;
  cases.push_back({"text length 0", emptyText});
  auto trailing = good;
  trailing.push_back(1);
  cases.push_back({"a byte after the record", trailing});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes");
    bool decoded = true;
    try {
      decode(c.bytes, little);
    } catch (const CORBA::SystemException&) {
      decoded = false;
    }
    std::vector<unsigned char> bytes = c.bytes;
    // The codec's check runs on a fresh stream over the same bytes, independent of whatever
    // decode() consumed.
    cdrMemoryStream stream(bytes.data(), bytes.size());
    stream.setByteSwapFlag(little);
    // Whatever decode() did for each input, accepting or throwing, decodes() must give the same
    // answer.
    EXPECT_EQ(RTC::CdrCodec<RTC::CameraImage>::decodes(stream), decoded);
  }
}

// Runs every parameterised test once per byte order, named "little" and "big".
INSTANTIATE_TEST_SUITE_P(ByteOrders, RecordTest, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "little" : "big"; });

TEST(Record, OrdersDifferOnlyInTheNumbers) {
  const auto l = encode(sample(8), true);
  const auto b = encode(sample(8), false);
  ASSERT_EQ(l.size(), b.size());
  // Octets and the text's zero have no byte order, while the stamp and the other numbers make the
  // whole encodings differ.
  EXPECT_EQ(std::memcmp(&l[36], &b[36], 8), 0);  // pixel bytes identical
  EXPECT_EQ(l[20], b[20]);                         // the text's zero
  EXPECT_NE(l, b);
}

TEST(Record, CopiesShareNoBuffer) {
  auto original = sample(4);
  // The copy is taken before the original grows to 100 and gets pixel 0 set to 99. The copy must
  // keep length 4 and its own pixel 0, which sample() made 0.
  RTC::CameraImage copy = original;
  original.pixels.length(100);
  original.pixels[0] = 99;
  ASSERT_EQ(copy.pixels.length(), 4u);
  EXPECT_EQ(copy.pixels[0], 0);
  EXPECT_NE(copy.pixels.get_buffer(), original.pixels.get_buffer());
}

TEST(Record, ValueInitialisedRecordIsZeroAndEmpty) {
  RTC::CameraImage r{};
  EXPECT_EQ(r.stamp.sec, 0u);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.scale, 0.0);
  EXPECT_STREQ(r.format.in(), "");
  EXPECT_EQ(r.pixels.length(), 0u);
}

TEST(Record, TypeNameIsCameraImage) {
  // The codec names the type without any module prefix.
  EXPECT_STREQ(RTC::CdrCodec<RTC::CameraImage>::typeName(), "CameraImage");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new OrbEnvironment);
  return RUN_ALL_TESTS();
}
