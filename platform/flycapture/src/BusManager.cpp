#include "Driver.h"

namespace FlyCapture2 {

struct BusManager::Impl {
  std::unique_ptr<detail::BusView> view;
};

BusManager::BusManager() : m_impl(new Impl{detail::chosenBus().open()}) {}

BusManager::~BusManager() = default;

Error BusManager::GetNumOfCameras(unsigned int* pNumCameras) {
  return m_impl->view->numCameras(pNumCameras);
}

Error BusManager::GetCameraFromIndex(unsigned int index, PGRGuid* pGuid) {
  return m_impl->view->cameraFromIndex(index, pGuid);
}

Error BusManager::GetCameraFromSerialNumber(unsigned int serialNumber, PGRGuid* pGuid) {
  return m_impl->view->cameraFromSerial(serialNumber, pGuid);
}

}  // namespace FlyCapture2
