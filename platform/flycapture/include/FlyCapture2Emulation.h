// Test hooks of the emulated camera bus: inspect what callers did with the cameras and
// start every test from a clean bus.  Not part of the camera SDK's interface; code that
// must also build against a maker's SDK includes this only in tests.
#pragma once

namespace FlyCapture2::Emulation {

// Counts since the last resetBus().  cameraObjectsAlive and camerasHeld describe the
// present and survive a reset.
struct Counters {
  unsigned int cameraObjectsAlive = 0;  // Camera objects constructed and not yet destroyed
  unsigned int camerasHeld = 0;         // cameras connected by some Camera object now
  unsigned int cameraObjectsCreated = 0;
  unsigned int cameraObjectsDestroyed = 0;
  unsigned int connectCalls = 0;
  unsigned int connects = 0;  // Connect calls that succeeded
  unsigned int disconnectCalls = 0;
  unsigned int disconnects = 0;  // Disconnect calls that released a camera
  unsigned int startCalls = 0;
  unsigned int starts = 0;  // StartCapture calls that succeeded
  unsigned int stopCalls = 0;
  unsigned int stops = 0;  // StopCapture calls that succeeded
  unsigned int retrieveCalls = 0;
  unsigned int framesDelivered = 0;       // RetrieveBuffer calls that delivered a frame
  unsigned int releasedByDestructor = 0;  // connections ended by destroying a Camera object
};

Counters counters();

// Forgets vanished cameras, the counters (but for the two that describe the present)
// and which setting problems were already reported, so the next BusManager or Connect
// reads the settings afresh.  Camera objects still connected keep their camera.
void resetBus();

}  // namespace FlyCapture2::Emulation
