// The GenICam pixel formats this SDK layer converts, and how their frames are handed out.
#pragma once

#include "FlyCapture2.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FlyCapture2::detail::genicam {

struct ConvertibleFormat {
  uint32_t genicam;  // the GenICam pixel format code, as Aravis reports it
  const char* name;  // its GenICam name
  PixelFormat format;
  BayerTileFormat tile;
  unsigned int bytesPerPixel;
};

const std::vector<ConvertibleFormat>& convertibleFormats();
// The entry for a GenICam code; null when this layer cannot convert it.
const ConvertibleFormat* convertibleFormat(uint32_t genicam);
// "Mono8, Mono10, ...": every name the table holds, for messages.
std::string convertibleNames();
// True for formats whose name says they carry colour (Bayer mosaics, RGB, BGR, YUV, ...).
bool isColourFormatName(const std::string& name);

}  // namespace FlyCapture2::detail::genicam
