// The bus description read from the process settings: which cameras are on the bus, in
// bus order, with their picture and their injected faults.
#pragma once

#include "FlyCapture2.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace FlyCapture2::detail {

struct CameraConfig {
  unsigned int busIndex = 0;  // position in the configured bus, before any camera vanished
  unsigned int serial = 0;    // 0 while reading: no serial given, a default follows
  std::string model;
  int width = 640;
  int height = 480;
  PixelFormat format = PIXEL_FORMAT_RGB8;
  BayerTileFormat tile = NONE;
  double rate = 30.0;       // frames per second; 0 = deliver as fast as asked
  std::string footagePath;  // empty: the test pattern
  std::optional<uint32_t> failRetrieveAfter;
  std::optional<uint32_t> vanishAfter;
  bool failStop = false;
  bool failDisconnect = false;
  bool failConnect = false;
  bool failStart = false;

  // Text of one setting key of this camera, e.g. "flycapture.camera.0.rate".
  std::string key(const char* name) const;
};

// Reads the bus from the settings.  Every malformed value or unknown key is passed to
// `report` as one line and replaced by its default.
std::vector<CameraConfig> readBusConfig(const std::function<void(const std::string&)>& report);

PGRGuid guidOf(unsigned int serial);
// True for the guids guidOf makes.
bool isEmulatedGuid(const PGRGuid& guid);

// "mono8", "rgb8", "raw8:rggb", ...
std::string formatName(PixelFormat format, BayerTileFormat tile);

}  // namespace FlyCapture2::detail
