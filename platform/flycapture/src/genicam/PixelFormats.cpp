/*
 * Maps the GenICam pixel format codes that Aravis reports to this SDK's pixel format, Bayer tile
 * and bytes per pixel, all kept in one static table built on first use. Lookup by code and the
 * name list for messages both read that table, and a name-prefix test picks out colour formats.
 */
#include "PixelFormats.h"

#include <arv.h>

namespace FlyCapture2::detail::genicam {

const std::vector<ConvertibleFormat>& convertibleFormats() {
  // A GenICam Bayer name gives the tile read from the top-left pixel, row by row, as
  // BayerTileFormat does: BayerRG8 has red at (0,0) and blue at (1,1).
  static const std::vector<ConvertibleFormat> formats = {
      {ARV_PIXEL_FORMAT_MONO_8, "Mono8", PIXEL_FORMAT_MONO8, NONE, 1},
      {ARV_PIXEL_FORMAT_MONO_10, "Mono10", PIXEL_FORMAT_MONO10, NONE, 2},
      {ARV_PIXEL_FORMAT_MONO_12, "Mono12", PIXEL_FORMAT_MONO12, NONE, 2},
      {ARV_PIXEL_FORMAT_MONO_16, "Mono16", PIXEL_FORMAT_MONO16, NONE, 2},
      {ARV_PIXEL_FORMAT_RGB_8_PACKED, "RGB8", PIXEL_FORMAT_RGB8, NONE, 3},
      {ARV_PIXEL_FORMAT_BGR_8_PACKED, "BGR8", PIXEL_FORMAT_BGR, NONE, 3},
      {ARV_PIXEL_FORMAT_BAYER_RG_8, "BayerRG8", PIXEL_FORMAT_RAW8, RGGB, 1},
      {ARV_PIXEL_FORMAT_BAYER_GR_8, "BayerGR8", PIXEL_FORMAT_RAW8, GRBG, 1},
      {ARV_PIXEL_FORMAT_BAYER_GB_8, "BayerGB8", PIXEL_FORMAT_RAW8, GBRG, 1},
      {ARV_PIXEL_FORMAT_BAYER_BG_8, "BayerBG8", PIXEL_FORMAT_RAW8, BGGR, 1},
  };
  // The same static table is returned on every call, so pointers from convertibleFormat stay valid
  // for the whole process.
  return formats;
}

// A linear scan of the table; the first entry whose code matches wins.
const ConvertibleFormat* convertibleFormat(uint32_t genicam) {
  for (const ConvertibleFormat& format : convertibleFormats())
    if (format.genicam == genicam) return &format;
  return nullptr;
}

std::string convertibleNames() {
  std::string names;
  for (const ConvertibleFormat& format : convertibleFormats())
    names += (names.empty() ? "" : ", ") + std::string(format.name);
  return names;
}

bool isColourFormatName(const std::string& name) {
  // rfind at position 0 matches only a prefix, and case must match: "BayerRG8" matches "Bayer",
  // while "bayerRG8" matches nothing.
  for (const char* prefix : {"Bayer", "RGB", "BGR", "YUV", "YCbCr", "RGBa", "BGRa"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace FlyCapture2::detail::genicam
