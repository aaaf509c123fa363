// Every test starts from an empty settings store and a fresh emulated bus
// (flycapture.bus=emulated), and configures only the keys it is about.  Cameras run at
// rate 0 so no test waits for frame times.
#pragma once

#include <FlyCapture2.h>
#include <FlyCapture2Emulation.h>

#include "settings/ProcessSettings.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace flycapture_test {

class BusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    wendrik::platform::clearSettings();
    wendrik::platform::setSetting("flycapture.bus", "emulated");
    FlyCapture2::Emulation::resetBus();
  }
  void TearDown() override {
    wendrik::platform::clearSettings();
    FlyCapture2::Emulation::resetBus();
  }

  // Puts `cameras` cameras on the bus at rate 0, plus the given keys (which may override).
  static void configure(unsigned int cameras,
                        std::initializer_list<std::pair<std::string, std::string>> keys = {}) {
    wendrik::platform::setSetting("flycapture.cameras", std::to_string(cameras));
    for (unsigned int i = 0; i < cameras; ++i)
      wendrik::platform::setSetting("flycapture.camera." + std::to_string(i) + ".rate", "0");
    for (const auto& [key, value] : keys) wendrik::platform::setSetting(key, value);
  }

  static FlyCapture2::PGRGuid guidAt(unsigned int index) {
    FlyCapture2::BusManager bus;
    FlyCapture2::PGRGuid guid;
    EXPECT_EQ(bus.GetCameraFromIndex(index, &guid).GetType(), FlyCapture2::PGRERROR_OK);
    return guid;
  }
};

}  // namespace flycapture_test
