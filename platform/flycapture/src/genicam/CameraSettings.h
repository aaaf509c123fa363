// The camera features a user sets for one camera of the genicam bus, keyed by its serial
// number: flycapture.genicam.<serial>.<feature> (the table is in CameraSettings.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/SettingsRegistry.h"

namespace FlyCapture2::detail::genicam {

struct Region {
  int width = 0, height = 0;
  int x = 0, y = 0;  // offset of the top-left corner on the sensor
};

struct CameraSettings {
  std::string serial;
  std::optional<std::string> pixelFormat;
  std::optional<Region> region;
  std::optional<double> frameRate;
  std::optional<double> exposureUs;
  std::optional<double> gainDb;
  std::optional<unsigned int> packetSize;
  std::optional<unsigned int> timeoutMs;

  // "flycapture.genicam.<serial>.<feature>"
  std::string key(const char* feature) const;
};

// The keys of the features, their help lines and checks, for the settings registry.
std::vector<wendrik::platform::SettingSpec> featureSettings();

// Reads the settings of the camera with this serial number.  A malformed value makes it
// false, with one line in `error` naming the key, the value and what is expected.
bool readCameraSettings(const std::string& serial, CameraSettings& settings, std::string& error);

// Reports (once each) the flycapture.* settings this bus does not read: unknown
// features, serial numbers of cameras that are not on the bus, settings of the emulated
// bus, and unknown keys.  `serials`: the serial numbers found on the bus.
void reportUnreadSettings(const std::vector<std::string>& serials);

}  // namespace FlyCapture2::detail::genicam
