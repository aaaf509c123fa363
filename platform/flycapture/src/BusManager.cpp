/*
 * BusManager takes one BusView from the bus chosen when it is constructed, so a later change to
 * flycapture.bus does not affect an existing object; each query checks its output pointer and
 * forwards to that view.
 */
#include "Driver.h"

namespace FlyCapture2 {

struct BusManager::Impl {
  std::unique_ptr<detail::BusView> view;
};

BusManager::BusManager() : m_impl(new Impl{detail::chosenBus().open()}) {}

BusManager::~BusManager() = default;

Error BusManager::GetNumOfCameras(unsigned int* pNumCameras) {
  // Pointers are checked here because BusView expects them already checked.
  if (pNumCameras == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, "BusManager::GetNumOfCameras: null count pointer");
  return m_impl->view->numCameras(*pNumCameras);
}

Error BusManager::GetCameraFromIndex(unsigned int index, PGRGuid* pGuid) {
  if (pGuid == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER, "BusManager::GetCameraFromIndex: null guid pointer");
  return m_impl->view->cameraFromIndex(index, *pGuid);
}

Error BusManager::GetCameraFromSerialNumber(unsigned int serialNumber, PGRGuid* pGuid) {
  if (pGuid == nullptr)
    return Error(PGRERROR_INVALID_PARAMETER,
                 "BusManager::GetCameraFromSerialNumber: null guid pointer");
  return m_impl->view->cameraFromSerial(serialNumber, *pGuid);
}

}  // namespace FlyCapture2
