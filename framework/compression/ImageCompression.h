// Compressed camera images on a connection: the pixels of each RTC::CameraImage
// record travel as JPEG or PNG and are restored to the same layout before the
// receiving port decodes the record, so components and their records never see
// the difference.  The record's other fields travel as they are.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "transport/RecordFilter.h"

namespace RTC {

// The value of a connection's dataport.compression property.
struct CompressionChoice {
  enum class Kind { None, Jpeg, Png };
  static constexpr int kDefaultJpegQuality = 90;

  Kind kind = Kind::None;
  int quality = kDefaultJpegQuality;  // jpeg only: 1 (smallest) to 100 (best)

  // "none", "jpeg", "jpeg:QUALITY" or "png"; nullopt with a one-line reason otherwise.
  static std::optional<CompressionChoice> parse(const std::string& text, std::string& why);
  // The form parse() reads back: "none", "jpeg:90", "png".
  std::string text() const;
};

// The filter that compresses CameraImage pixels as `choice` says (nullptr for none).
// A record whose restored pixels would exceed maxRecordBytes is refused by unpack(),
// whatever its packed size: the bound a peer cannot talk the receiver past.
std::unique_ptr<RecordFilter> makeImageCompression(const CompressionChoice& choice,
                                                   size_t maxRecordBytes);

}  // namespace RTC
