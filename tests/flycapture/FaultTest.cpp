// Injected faults: which call fails, what state it leaves, and that a faulty camera is
// still released when its Camera object goes.
#include "BusFixture.h"

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

using namespace FlyCapture2;
using flycapture_test::BusFixture;

namespace {

// Tests here share the fixture's setup and only add a suite name.
class Faults : public BusFixture {};

// Runs the whole life of a connection and names the first call that failed ("" if none).
std::string firstFailingCall(Camera& camera, Error& error) {
  PGRGuid guid;
  BusManager bus;
  CameraInfo info;
  Image image;
  // Each step assigns error before comparing, so on return error holds the Error of the failed
  // call, or OK after Disconnect. A failure ends the chain and leaves the camera in whatever state
  // that call left.
  if ((error = bus.GetCameraFromIndex(0, &guid)) != PGRERROR_OK) return "GetCameraFromIndex";
  if ((error = camera.Connect(&guid)) != PGRERROR_OK) return "Connect";
  if ((error = camera.GetCameraInfo(&info)) != PGRERROR_OK) return "GetCameraInfo";
  if ((error = camera.StartCapture()) != PGRERROR_OK) return "StartCapture";
  if ((error = camera.RetrieveBuffer(&image)) != PGRERROR_OK) return "RetrieveBuffer";
  if ((error = camera.StopCapture()) != PGRERROR_OK) return "StopCapture";
  if ((error = camera.Disconnect()) != PGRERROR_OK) return "Disconnect";
  return "";
}

// The setting field is a key suffix under flycapture.camera.0. The failingCall field is the name
// firstFailingCall should return ("" for none), and type is the error type it should carry.
struct FaultCase {
  const char* setting;
  const char* value;
  const char* failingCall;
  ErrorType type;
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << fault.setting << "=" << fault.value;
}

class EachFault : public BusFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EachFault, FailsItsCallAndNamesTheSetting) {
  const FaultCase& fault = GetParam();
  const std::string key = std::string("flycapture.camera.0.") + fault.setting;
  configure(1, {{key, fault.value}});
  Error error;
  {
    Camera camera;
    EXPECT_EQ(firstFailingCall(camera, error), fault.failingCall);
    EXPECT_EQ(error.GetType(), fault.type);
    // Only a failure has a description to check, and it must contain the full key of the setting.
    if (error != PGRERROR_OK) {
      EXPECT_NE(std::strstr(error.GetDescription(), key.c_str()), nullptr)
          << error.GetDescription();
    }
  }
  // Whatever the fault, destroying the object freed the camera for the next one.
  EXPECT_EQ(Emulation::counters().camerasHeld, 0u);
  // With fail_connect still set, every Connect fails, so this case alone skips the reuse check.
  if (std::string(fault.setting) != "fail_connect") {
    Camera next;
    EXPECT_EQ(next.Connect(), PGRERROR_OK);
  }
}

// Boolean faults accept true, yes and on. fail_stop=false is the run without a fault, and
// fail_retrieve_after=0 times out the very first retrieval.
INSTANTIATE_TEST_SUITE_P(
    Faults, EachFault,
    ::testing::Values(FaultCase{"fail_connect", "true", "Connect", PGRERROR_FAILED},
                      FaultCase{"fail_start", "true", "StartCapture", PGRERROR_FAILED},
                      FaultCase{"fail_retrieve_after", "0", "RetrieveBuffer", PGRERROR_TIMEOUT},
                      FaultCase{"fail_stop", "yes", "StopCapture", PGRERROR_FAILED},
                      FaultCase{"fail_disconnect", "on", "Disconnect", PGRERROR_FAILED},
                      FaultCase{"fail_stop", "false", "", PGRERROR_OK}),
    [](const auto& testInfo) {
      // fail_stop appears twice, so the index keeps the generated test names unique.
      return std::string(testInfo.param.setting) + "_" + std::to_string(testInfo.index);
    });

// With a count of 3, frames 0 to 2 arrive and every later retrieval times out while the camera
// stays connected. A stop and a fresh start reset the count.
TEST_F(Faults, RetrievalFailsFromTheFrameAfterTheCountUntilCaptureRestarts) {
  configure(1, {{"flycapture.camera.0.fail_retrieve_after", "3"}});
  Camera camera;
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  Image image;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK) << "frame " << i;
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_TIMEOUT);
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_TIMEOUT);
  EXPECT_TRUE(camera.IsConnected());
  ASSERT_EQ(camera.StopCapture(), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK);
}

TEST_F(Faults, AFailedStopLeavesCaptureRunningAndDisconnectStillEndsIt) {
  configure(1, {{"flycapture.camera.0.fail_stop", "true"}});
  Camera camera;
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  // The failed stop leaves capture running: frames still arrive, and StartCapture finds it already
  // started.
  EXPECT_EQ(camera.StopCapture(), PGRERROR_FAILED);
  Image image;
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK);
  EXPECT_EQ(camera.StartCapture(), PGRERROR_ISOCH_ALREADY_STARTED);
  ASSERT_EQ(camera.Disconnect(), PGRERROR_OK);
  // Disconnect ended the capture and freed the camera, yet stops stays 0, because that counter
  // does not count the capture ended by Disconnect.
  EXPECT_EQ(Emulation::counters().stops, 0u);
  EXPECT_EQ(Emulation::counters().camerasHeld, 0u);
}

TEST_F(Faults, AFailedDisconnectKeepsTheCameraHeldUntilTheObjectIsDestroyed) {
  configure(1, {{"flycapture.camera.0.fail_disconnect", "true"}});
  auto camera = std::make_unique<Camera>();
  ASSERT_EQ(camera->Connect(), PGRERROR_OK);
  ASSERT_EQ(camera->StartCapture(), PGRERROR_OK);
  EXPECT_EQ(camera->Disconnect(), PGRERROR_FAILED);
  EXPECT_TRUE(camera->IsConnected());
  Camera other;
  // The camera is still held, so another object is refused.
  EXPECT_EQ(other.Connect(), PGRERROR_FAILED);
  camera.reset();
  EXPECT_EQ(other.Connect(), PGRERROR_OK);
  // Destroying the object frees the camera despite the failed Disconnect, and this counts as a
  // release by the destructor.
  EXPECT_EQ(Emulation::counters().releasedByDestructor, 1u);
}

TEST_F(Faults, AVanishedCameraLeavesTheBusUntilReset) {
  configure(2, {{"flycapture.camera.0.vanish_after", "2"}});
  // Both GUIDs are taken before the vanish so the bus can be compared afterwards.
  const PGRGuid gone = guidAt(0);
  const PGRGuid stays = guidAt(1);
  Camera camera;
  PGRGuid guid = gone;
  ASSERT_EQ(camera.Connect(&guid), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  Image image;
  ASSERT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK);
  ASSERT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK);

  // The third retrieval finds that the camera left after 2 frames, and the object turns
  // unconnected.
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_NOT_CONNECTED);
  EXPECT_FALSE(camera.IsConnected());
  CameraInfo info;
  EXPECT_EQ(camera.GetCameraInfo(&info), PGRERROR_NOT_CONNECTED);
  {
    BusManager bus;
    unsigned int count = 0;
    ASSERT_EQ(bus.GetNumOfCameras(&count), PGRERROR_OK);
    EXPECT_EQ(count, 1u);
    PGRGuid first, unused;
    ASSERT_EQ(bus.GetCameraFromIndex(0, &first), PGRERROR_OK);
    EXPECT_EQ(first, stays) << "the cameras behind it move up";
    EXPECT_EQ(bus.GetCameraFromIndex(1, &unused), PGRERROR_NOT_FOUND);
    // 10000000 is camera 0's default serial, so lookup by serial fails too.
    EXPECT_EQ(bus.GetCameraFromSerialNumber(10000000, &unused), PGRERROR_NOT_FOUND);
  }
  Camera other;
  // The GUID of the vanished camera cannot be connected by any object.
  EXPECT_EQ(other.Connect(&guid), PGRERROR_NOT_FOUND);

  // The host side can always let go of a camera that is gone.
  EXPECT_EQ(camera.StopCapture(), PGRERROR_OK);
  EXPECT_EQ(camera.Disconnect(), PGRERROR_OK);

  // resetBus rebuilds the configured bus, so the camera is back and can be connected.
  Emulation::resetBus();
  EXPECT_EQ(other.Connect(&guid), PGRERROR_OK);
}

// With vanish_after set to 0, the camera leaves at StartCapture. The first retrieval already
// reports NOT_CONNECTED, and the bus counts no cameras.
TEST_F(Faults, VanishAfterZeroLeavesAtCaptureStart) {
  configure(1, {{"flycapture.camera.0.vanish_after", "0"}});
  Camera camera;
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  Image image;
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_NOT_CONNECTED);
  BusManager bus;
  // The count starts at 1, so a call that left it untouched cannot pass.
  unsigned int count = 1;
  ASSERT_EQ(bus.GetNumOfCameras(&count), PGRERROR_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
