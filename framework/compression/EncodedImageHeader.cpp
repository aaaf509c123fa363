/*
 * Reads the width, height and channel count a JPEG or PNG declares in its first bytes, without
 * decoding, and returns nullopt for any layout it does not accept. For JPEG it walks the marker
 * segments after the start-of-image marker up to the first start-of-frame segment; for PNG it
 * reads the fixed IHDR fields that follow the signature. Both formats store numbers big-endian,
 * which the two helpers read.
 */
#include "compression/EncodedImageHeader.h"

#include <cstring>

namespace RTC {
namespace {

unsigned bigEndian16(const uint8_t* p) { return (unsigned(p[0]) << 8) | p[1]; }
unsigned long bigEndian32(const uint8_t* p) {
  return (static_cast<unsigned long>(bigEndian16(p)) << 16) | bigEndian16(p + 2);
}

// Start-of-frame markers: 0xC0 to 0xCF but for DHT (C4), JPG (C8) and DAC (CC).
bool startsFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::optional<EncodedImageSize> peekJpegSize(const uint8_t* data, size_t length) {
  if (length < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  size_t at = 2;
  // Each round reads the marker's two bytes and a two-byte length, so this bound keeps the reads
  // at at+2 and at+3 inside the buffer.
  while (at + 4 <= length) {
    if (data[at] != 0xFF) return std::nullopt;
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length field
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end, or scan before a frame
    const unsigned segment = bigEndian16(data + at + 2);
    // The length counts its own two bytes, so a value under 2 is malformed, and a segment running
    // past the buffer is refused.
    if (segment < 2 || at + 2 + segment > length) return std::nullopt;
    if (startsFrame(marker)) {
      if (segment < 8) return std::nullopt;
      const uint8_t* frame = data + at + 4;
      // The frame segment holds precision, height (2 bytes), width (2 bytes) and components. For
      // example, 08 01 E0 02 80 03 gives a 640x480 image of 3 channels. With segment >= 8,
      // frame[5] lies inside the segment.
      const unsigned precision = frame[0], channels = frame[5];
      const EncodedImageSize size{bigEndian16(frame + 3), bigEndian16(frame + 1), channels};
      if (precision != 8 || (channels != 1 && channels != 3)) return std::nullopt;
      return size;
    }
    at += 2 + segment;
  }
  return std::nullopt;
}

std::optional<EncodedImageSize> peekPngSize(const uint8_t* data, size_t length) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Signature, then the IHDR chunk: length, type, width, height, bit depth, colour type.
  if (length < 26 || std::memcmp(data, kSignature, 8) != 0 ||
      std::memcmp(data + 12, "IHDR", 4) != 0)
    return std::nullopt;
  // Width and height are at bytes 16-23, depth at 24 and colour type at 25. Colour 0 (grey) maps
  // to 1 channel and 2 (RGB) to 3.
  const unsigned long width = bigEndian32(data + 16), height = bigEndian32(data + 20);
  const unsigned depth = data[24], colour = data[25];
  if (depth != 8 || (colour != 0 && colour != 2) || width > 0xFFFF || height > 0xFFFF)
    return std::nullopt;
  return EncodedImageSize{static_cast<unsigned>(width), static_cast<unsigned>(height),
                          colour == 0 ? 1u : 3u};
}

}  // namespace RTC
