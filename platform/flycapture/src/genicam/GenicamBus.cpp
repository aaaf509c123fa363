// The genicam bus behind BusManager: the cameras Aravis finds, looked for once per
// BusManager at its first question and kept in that order for its life.
#include "CameraSettings.h"
#include "Discovery.h"
#include "Driver.h"
#include "GenicamCamera.h"

#include <optional>
#include <string>

namespace FlyCapture2::detail {
namespace {

using genicam::Device;

// One view per BusManager. The device list is discovered at the first question and then fixed, so
// indexes and guids stay consistent for the view's life.
class GenicamView : public BusView {
 public:
  Error numCameras(unsigned int& count) override {
    count = static_cast<unsigned int>(devices().size());
    return Error();
  }

  Error cameraFromIndex(unsigned int index, PGRGuid& guid) override {
    const auto& found = devices();
    if (index >= found.size())
      return Error(PGRERROR_NOT_FOUND, ("no camera at bus index " + std::to_string(index) + " (" +
                                        inventory(found) + ")")
                                           .c_str());
    guid = found[index].guid;
    return Error();
  }

  // Matches only serials whose text is a decimal number below 2^32. A requested 0 never matches,
  // because serialNumberOf also yields 0 for text serials.
  Error cameraFromSerial(unsigned int serialNumber, PGRGuid& guid) override {
    const auto& found = devices();
    for (const Device& device : found) {
      if (serialNumber != 0 && genicam::serialNumberOf(device.serial) == serialNumber) {
        guid = device.guid;
        return Error();
      }
    }
    return Error(PGRERROR_NOT_FOUND,
                 ("no camera with serial number " + std::to_string(serialNumber) + " on the bus (" +
                  inventory(found) + ")")
                     .c_str());
  }

 private:
  // The unread-settings report runs once per view, right after its discovery, with the serial
  // numbers found.
  const std::vector<Device>& devices() {
    if (!m_devices) {
      m_devices = genicam::discoverDevices();
      std::vector<std::string> serials;
      for (const Device& device : *m_devices) serials.push_back(device.serial);
      genicam::reportUnreadSettings(serials);
    }
    return *m_devices;
  }

  // "the bus has 2 cameras: GV01 (GigEVision at 127.0.0.1), ..." for messages.
  static std::string inventory(const std::vector<Device>& found) {
    // Lists each camera as its serial plus where(). The wording switches between "1 camera:" and
    // "N cameras, by serial number:".
    if (found.empty()) return "no GigE Vision or USB3 Vision camera answered on any interface";
    std::string text = "the bus has " + std::to_string(found.size()) +
                       (found.size() == 1 ? " camera: " : " cameras, by serial number: ");
    for (size_t i = 0; i < found.size(); ++i)
      text += (i ? ", " : "") + found[i].serial + " (" + found[i].where() + ")";
    return text;
  }

  std::optional<std::vector<Device>> m_devices;
};

class GenicamBusDriver : public BusDriver {
 public:
  const char* name() const override { return "genicam"; }
  std::unique_ptr<BusView> open() override { return std::make_unique<GenicamView>(); }
  // A guid belongs to this bus when its first word carries the tag that discovery writes, so it is
  // recognised without a registry lookup.
  bool issued(const PGRGuid& guid) const override { return genicam::isGenicamGuid(guid); }
  std::unique_ptr<CameraDriver> newCamera() override {
    return std::make_unique<genicam::GenicamCamera>();
  }
};

}  // namespace

// A single driver instance for the process, created on the first call.
BusDriver& genicamBus() {
  static GenicamBusDriver bus;
  return bus;
}

}  // namespace FlyCapture2::detail
