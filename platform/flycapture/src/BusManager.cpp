#include "Bus.h"

#include <string>

namespace FlyCapture2 {

using detail::Bus;

BusManager::BusManager() { Bus::instance().reload(); }

BusManager::~BusManager() = default;

Error BusManager::GetNumOfCameras(unsigned int* pNumCameras) {
  if (pNumCameras == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, "BusManager::GetNumOfCameras: null count pointer");
  *pNumCameras = static_cast<unsigned int>(Bus::instance().present().size());
  return Error();
}

Error BusManager::GetCameraFromIndex(unsigned int index, PGRGuid* pGuid) {
  if (pGuid == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, "BusManager::GetCameraFromIndex: null guid pointer");
  const auto cameras = Bus::instance().present();
  if (index >= cameras.size())
    return Error(PGRERROR_NOT_FOUND,
                 ("no camera at bus index " + std::to_string(index) + " (the bus has " +
                  std::to_string(cameras.size()) + " camera" + (cameras.size() == 1 ? "" : "s") +
                  "; see flycapture.cameras)")
                     .c_str());
  *pGuid = detail::guidOf(cameras[index].serial);
  return Error();
}

Error BusManager::GetCameraFromSerialNumber(unsigned int serialNumber, PGRGuid* pGuid) {
  if (pGuid == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER,
                 "BusManager::GetCameraFromSerialNumber: null guid pointer");
  for (const auto& camera : Bus::instance().present()) {
    if (camera.serial == serialNumber) {
      *pGuid = detail::guidOf(serialNumber);
      return Error();
    }
  }
  return Error(
      PGRERROR_NOT_FOUND,
      ("no camera with serial number " + std::to_string(serialNumber) + " on the bus").c_str());
}

}  // namespace FlyCapture2
