// Every setting the camera buses read, with its default and what it does, in one table:
// for a program's --help and for checking keys.  Not part of the camera SDK's interface.
//
// In a key, <i> stands for a camera's position on the emulated bus and <serial> for a
// camera's serial number on the genicam bus.
#pragma once

#include <vector>

namespace FlyCapture2 {

struct BusSetting {
  const char* key;
  const char* bus;           // "genicam" or "emulated": the bus that reads it; "" for both
  const char* defaultValue;  // as shown to a person
  const char* help;
};

const std::vector<BusSetting>& busSettings();

}  // namespace FlyCapture2
