// The size a JPEG or PNG image declares, read from its header without decoding it,
// so that a receiver can refuse an image larger than the record it claims to restore
// before any decoder allocates for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace RTC {

struct EncodedImageSize {
  unsigned width = 0, height = 0, channels = 0;
};

// 8-bit baseline or progressive JPEG, 1 or 3 components; nullopt for anything else.
std::optional<EncodedImageSize> peekJpegSize(const uint8_t* data, size_t length);
// 8-bit grey or RGB PNG; nullopt for anything else.
std::optional<EncodedImageSize> peekPngSize(const uint8_t* data, size_t length);

}  // namespace RTC
