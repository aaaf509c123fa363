// Camera forwards to a connection of one bus.  Which bus is settled at Connect: the one
// that issued the guid (so a camera found by a BusManager is reached whatever
// flycapture.bus says by then), or the chosen one for Connect() without a guid and for
// calls on a Camera that never connected.
#include "Driver.h"
#include "emulated/Bus.h"

#include <mutex>

namespace FlyCapture2 {

using Counters = Emulation::Counters;

struct Camera::Impl {
  std::mutex mutex;  // guards the two members, never held while a bus works
  detail::BusDriver* bus = nullptr;
  // Shared so that a call in progress on another thread (a retrieval waiting for its
  // frame) keeps its connection alive while Connect moves this Camera to another bus.
  std::shared_ptr<detail::CameraDriver> driver;

  std::shared_ptr<detail::CameraDriver> current() {
    std::lock_guard<std::mutex> guard(mutex);
    if (!driver) {
      bus = &detail::chosenBus();
      driver = bus->newCamera();
    }
    return driver;
  }
};

Camera::Camera() : m_impl(std::make_unique<Impl>()) {
  // The emulation's counters count Camera objects of every bus.
  detail::Bus::instance().count(&Counters::cameraObjectsAlive);
  detail::Bus::instance().count(&Counters::cameraObjectsCreated);
}

Camera::~Camera() {
  m_impl.reset();
  detail::Bus::instance().count(&Counters::cameraObjectsAlive, -1);
  detail::Bus::instance().count(&Counters::cameraObjectsDestroyed);
}

Error Camera::Connect(PGRGuid* pGuid) {
  detail::BusDriver* target = pGuid ? detail::busThatIssued(*pGuid) : nullptr;
  if (target == nullptr) target = &detail::chosenBus();  // its own answer to an unknown guid
  std::shared_ptr<detail::CameraDriver> connection;
  {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    if (m_impl->bus != target) {
      // Another bus's connection lets its camera go before this one connects.
      m_impl->driver.reset();
      m_impl->bus = target;
      m_impl->driver = target->newCamera();
    }
    connection = m_impl->driver;
  }
  return connection->connect(pGuid);
}

Error Camera::Disconnect() { return m_impl->current()->disconnect(); }

bool Camera::IsConnected() { return m_impl->current()->isConnected(); }

Error Camera::GetCameraInfo(CameraInfo* pCameraInfo) {
  return m_impl->current()->getCameraInfo(pCameraInfo);
}

Error Camera::StartCapture(ImageEventCallback callback, const void* pCallbackData) {
  return m_impl->current()->startCapture(callback, pCallbackData);
}

Error Camera::StopCapture() { return m_impl->current()->stopCapture(); }

Error Camera::RetrieveBuffer(Image* pImage) { return m_impl->current()->retrieveBuffer(pImage); }

}  // namespace FlyCapture2
