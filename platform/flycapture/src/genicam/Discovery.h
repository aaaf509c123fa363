// The GigE Vision and USB3 Vision cameras Aravis finds, in a stable order, and the guids
// this SDK layer hands out for them.
#pragma once

#include "FlyCapture2.h"

#include <optional>
#include <string>
#include <vector>

namespace FlyCapture2::detail::genicam {

struct Device {
  std::string id;  // Aravis's device id: what opens it
  std::string serial;
  std::string vendor;
  std::string model;
  std::string protocol;  // "GigEVision" or "USB3Vision"
  std::string address;   // IP address of a GigE Vision camera; the bus address of a USB one
  PGRGuid guid;
  unsigned int index = 0;  // position on the bus when it was last looked for

  // "camera GV01 (index 0)": how every message names it.
  std::string name() const { return "camera " + serial + " (index " + std::to_string(index) + ")"; }
  // "GigEVision at 127.0.0.1, Aravis Fake"
  std::string where() const;
};

// Asks every interface for its cameras (GigE Vision discovery waits about a second for
// answers) and returns them ordered by serial number: numbers by value, others by text.
std::vector<Device> discoverDevices();

// The device a guid was handed out for by an earlier discovery in this process.
std::optional<Device> deviceWithGuid(const PGRGuid& guid);
bool isGenicamGuid(const PGRGuid& guid);

// The serial number as CameraInfo::serialNumber holds it: its value when it is a decimal
// number below 2^32, otherwise 0 (the text serial is then in CameraInfo::sensorInfo).
unsigned int serialNumberOf(const std::string& serial);
// True when serial a comes before serial b on the bus.
bool serialBefore(const std::string& a, const std::string& b);

}  // namespace FlyCapture2::detail::genicam
