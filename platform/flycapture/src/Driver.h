// What every camera bus provides behind the SDK's classes: a look at the bus (which
// cameras are there) and a connection to one camera.  BusManager and Camera only
// forward: to the bus that flycapture.bus chooses, or, for a camera found earlier, to the
// bus its guid came from.  Each bus keeps its own locking.
#pragma once

#include "FlyCapture2.h"

#include <memory>

namespace FlyCapture2::detail {

// One connection to one camera.  Destroying it releases the camera, whatever its state.
class CameraDriver {
 public:
  virtual ~CameraDriver() = default;
  virtual Error connect(PGRGuid* guid) = 0;  // null: the first camera on the bus
  virtual Error disconnect() = 0;
  virtual bool isConnected() = 0;
  virtual Error getCameraInfo(CameraInfo* info) = 0;
  virtual Error startCapture(ImageEventCallback callback, const void* data) = 0;
  virtual Error stopCapture() = 0;
  virtual Error retrieveBuffer(Image* image) = 0;
};

// What one BusManager sees of the bus.  BusManager has checked the pointers.
class BusView {
 public:
  virtual ~BusView() = default;
  virtual Error numCameras(unsigned int& count) = 0;
  virtual Error cameraFromIndex(unsigned int index, PGRGuid& guid) = 0;
  virtual Error cameraFromSerial(unsigned int serial, PGRGuid& guid) = 0;
};

class BusDriver {
 public:
  virtual ~BusDriver() = default;
  virtual const char* name() const = 0;  // the flycapture.bus value that chooses it
  // A BusManager is being created: its view of the bus, with the settings read afresh.
  virtual std::unique_ptr<BusView> open() = 0;
  // True for the guids this bus hands out.
  virtual bool issued(const PGRGuid& guid) const = 0;
  virtual std::unique_ptr<CameraDriver> newCamera() = 0;
};

// The bus flycapture.bus chooses now (a bad value is reported once and the default used).
BusDriver& chosenBus();
// The bus that handed out this guid; null when none did.
BusDriver* busThatIssued(const PGRGuid& guid);

// The buses this build has.
BusDriver& emulatedBus();
#ifdef WENDRIK_HAVE_ARAVIS
BusDriver& genicamBus();
#endif

}  // namespace FlyCapture2::detail
