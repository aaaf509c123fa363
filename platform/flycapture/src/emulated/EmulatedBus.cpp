// The emulated bus behind BusManager: its cameras as the settings describe them, less
// those that vanished.  Unlike a real bus it answers from the present state at each
// question, so a camera that vanishes leaves every BusManager's view at once.
#include "Bus.h"
#include "Driver.h"
#include "EmulatedCamera.h"

#include <string>

namespace FlyCapture2::detail {
namespace {

class EmulatedView : public BusView {
 public:
  Error numCameras(unsigned int& count) override {
    count = static_cast<unsigned int>(Bus::instance().present().size());
    return Error();
  }

  Error cameraFromIndex(unsigned int index, PGRGuid& guid) override {
    const auto cameras = Bus::instance().present();
    if (index >= cameras.size())
      return Error(PGRERROR_NOT_FOUND,
                   ("no camera at bus index " + std::to_string(index) + " (the bus has " +
                    std::to_string(cameras.size()) + " camera" + (cameras.size() == 1 ? "" : "s") +
                    "; see flycapture.cameras)")
                       .c_str());
    guid = guidOf(cameras[index].serial);
    return Error();
  }

  Error cameraFromSerial(unsigned int serialNumber, PGRGuid& guid) override {
    for (const auto& camera : Bus::instance().present()) {
      if (camera.serial == serialNumber) {
        guid = guidOf(serialNumber);
        return Error();
      }
    }
    return Error(
        PGRERROR_NOT_FOUND,
        ("no camera with serial number " + std::to_string(serialNumber) + " on the bus").c_str());
  }
};

class EmulatedBusDriver : public BusDriver {
 public:
  const char* name() const override { return "emulated"; }
  std::unique_ptr<BusView> open() override {
    Bus::instance().reload();
    return std::make_unique<EmulatedView>();
  }
  bool issued(const PGRGuid& guid) const override { return isEmulatedGuid(guid); }
  std::unique_ptr<CameraDriver> newCamera() override { return std::make_unique<EmulatedCamera>(); }
};

}  // namespace

BusDriver& emulatedBus() {
  static EmulatedBusDriver bus;
  return bus;
}

}  // namespace FlyCapture2::detail
