// Discovery, the camera state rules, ownership of cameras, counters and how the bus
// reads its settings.
#include "BusFixture.h"

#include "testpattern/TestPattern.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace FlyCapture2;
using flycapture_test::BusFixture;

namespace {

// Tests here share the fixture's setup and only add a suite name; it adds nothing to BusFixture.
class Bus : public BusFixture {};

// Camera 1 gets every descriptive setting while camera 0 gets none, so one test checks both that
// configured values reach CameraInfo and that an unconfigured camera falls back to serial 10000000
// and model "Emulated Camera".
TEST_F(Bus, TwoCamerasAreFoundByIndexAndSerialAndDescribeThemselves) {
  configure(2, {{"flycapture.camera.1.serial", "4242"},
                {"flycapture.camera.1.model", "Side Cam"},
                {"flycapture.camera.1.size", "320x240"},
                {"flycapture.camera.1.format", "mono8"}});
  BusManager bus;
  unsigned int count = 0;
  ASSERT_EQ(bus.GetNumOfCameras(&count), PGRERROR_OK);
  EXPECT_EQ(count, 2u);

  PGRGuid first, second, bySerial, unused;
  ASSERT_EQ(bus.GetCameraFromIndex(0, &first), PGRERROR_OK);
  ASSERT_EQ(bus.GetCameraFromIndex(1, &second), PGRERROR_OK);
  EXPECT_NE(first, second);
  // An index equal to the count and the largest unsigned value both lie past the end, and both
  // must report NOT_FOUND.
  EXPECT_EQ(bus.GetCameraFromIndex(2, &unused), PGRERROR_NOT_FOUND);
  EXPECT_EQ(bus.GetCameraFromIndex(0xFFFFFFFFu, &unused), PGRERROR_NOT_FOUND);
  // The lookup by the configured serial 4242 must give the same GUID that index 1 gave.
  ASSERT_EQ(bus.GetCameraFromSerialNumber(4242, &bySerial), PGRERROR_OK);
  EXPECT_EQ(bySerial, second);
  EXPECT_EQ(bus.GetCameraFromSerialNumber(999, &unused), PGRERROR_NOT_FOUND);
  // A null output pointer is rejected as INVALID_PARAMETER even for an index that exists.
  EXPECT_EQ(bus.GetCameraFromIndex(0, nullptr), PGRERROR_INVALID_PARAMETER);

  Camera camera;
  ASSERT_EQ(camera.Connect(&second), PGRERROR_OK);
  CameraInfo info;
  ASSERT_EQ(camera.GetCameraInfo(&info), PGRERROR_OK);
  EXPECT_EQ(info.serialNumber, 4242u);
  EXPECT_STREQ(info.modelName, "Side Cam");
  EXPECT_STREQ(info.sensorResolution, "320x240");
  // The mono8 format makes the camera report that it is not a color camera.
  EXPECT_FALSE(info.isColorCamera);

  Camera other;
  ASSERT_EQ(other.Connect(&first), PGRERROR_OK);
  ASSERT_EQ(other.GetCameraInfo(&info), PGRERROR_OK);
  EXPECT_EQ(info.serialNumber, 10000000u);
  EXPECT_STREQ(info.modelName, "Emulated Camera");
}

// Only flycapture.bus is set here, so this test pins the defaults: one camera with 640x480 RGB8
// frames.
TEST_F(Bus, WithoutSettingsOneRgbCameraDeliversVgaFrames) {
  // The default rate is 30 fps, but frame 0 is due at once.
  Camera camera;
  // Connect without a GUID takes the first camera on the bus.
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  Image image;
  ASSERT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK);
  EXPECT_EQ(image.GetPixelFormat(), PIXEL_FORMAT_RGB8);
  EXPECT_EQ(image.GetCols(), 640u);
  EXPECT_EQ(image.GetRows(), 480u);
  // A stride of 640 * 3 = 1920 bytes means rows carry no padding, so the data size is 1920 * 480 =
  // 921600 bytes.
  EXPECT_EQ(image.GetStride(), 640u * 3);
  EXPECT_EQ(image.GetDataSize(), 640u * 480 * 3);
}

// Walks one Camera through the unconnected, connected, capturing, stopped and
// disconnected-while-capturing states, and checks the error each call returns in each state.
TEST_F(Bus, CameraStateRulesHold) {
  configure(1);
  Camera camera;
  Image image;
  CameraInfo info;
  EXPECT_FALSE(camera.IsConnected());
  EXPECT_EQ(camera.GetCameraInfo(&info), PGRERROR_NOT_CONNECTED);
  EXPECT_EQ(camera.StartCapture(), PGRERROR_NOT_CONNECTED);
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_NOT_CONNECTED);
  // StopCapture on an unconnected camera reports ISOCH_NOT_STARTED, not NOT_CONNECTED.
  EXPECT_EQ(camera.StopCapture(), PGRERROR_ISOCH_NOT_STARTED);

  PGRGuid nowhere;  // all zero: never on the bus
  // The next line checks that a failed Connect leaves the object unconnected.
  EXPECT_EQ(camera.Connect(&nowhere), PGRERROR_NOT_FOUND);
  EXPECT_FALSE(camera.IsConnected());

  PGRGuid guid = guidAt(0);
  ASSERT_EQ(camera.Connect(&guid), PGRERROR_OK);
  EXPECT_TRUE(camera.IsConnected());
  // Connected but not started: retrieval reports ISOCH_NOT_STARTED.
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_ISOCH_NOT_STARTED);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  // A second start is an error, and the running capture goes on, as the successful retrieval two
  // lines down shows.
  EXPECT_EQ(camera.StartCapture(), PGRERROR_ISOCH_ALREADY_STARTED);
  // A null image is rejected even while capturing.
  EXPECT_EQ(camera.RetrieveBuffer(nullptr), PGRERROR_INVALID_PARAMETER);
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK);
  ASSERT_EQ(camera.StopCapture(), PGRERROR_OK);
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_ISOCH_NOT_STARTED);
  // A second stop reports ISOCH_NOT_STARTED, like a stop that never had a start.
  EXPECT_EQ(camera.StopCapture(), PGRERROR_ISOCH_NOT_STARTED);

  // Disconnect while capturing stops the capture: after reconnecting, nothing runs.
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  ASSERT_EQ(camera.Disconnect(), PGRERROR_OK);
  EXPECT_FALSE(camera.IsConnected());
  EXPECT_EQ(camera.GetCameraInfo(&info), PGRERROR_NOT_CONNECTED);
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_NOT_CONNECTED);
  ASSERT_EQ(camera.Connect(&guid), PGRERROR_OK);
  // Reconnecting does not resume the capture that Disconnect ended, so StartCapture must succeed
  // again.
  EXPECT_EQ(camera.RetrieveBuffer(&image), PGRERROR_ISOCH_NOT_STARTED);
  EXPECT_EQ(camera.StartCapture(), PGRERROR_OK);

  // The callback form of StartCapture is not offered and must return NOT_IMPLEMENTED.
  EXPECT_EQ(camera.StartCapture([](Image*, const void*) {}, nullptr), PGRERROR_NOT_IMPLEMENTED);
}

TEST_F(Bus, ACameraIsHeldByOneCameraObjectUntilReleasedOrDestroyed) {
  configure(2);
  PGRGuid guid = guidAt(0);
  Camera first;
  ASSERT_EQ(first.Connect(&guid), PGRERROR_OK);

  auto second = std::make_unique<Camera>();
  Error busy = second->Connect(&guid);
  // A camera held by another Camera object is refused with FAILED, and the description must
  // contain "another Camera object".
  EXPECT_EQ(busy, PGRERROR_FAILED);
  EXPECT_NE(std::strstr(busy.GetDescription(), "another Camera object"), nullptr)
      << busy.GetDescription();
  PGRGuid otherGuid = guidAt(1);
  // Holding is per camera, so the second object can take camera 1 while the first holds camera 0.
  EXPECT_EQ(second->Connect(&otherGuid), PGRERROR_OK) << "the other camera is free";

  ASSERT_EQ(first.Disconnect(), PGRERROR_OK);
  // The second object still holds camera 1; connecting it to camera 0 gives up camera 1 first.
  ASSERT_EQ(second->Connect(&guid), PGRERROR_OK) << "reconnecting releases camera 1 first";
  ASSERT_EQ(second->StartCapture(), PGRERROR_OK);

  // A camera object destroyed while connected and capturing frees its camera.
  second.reset();
  // Destroying the second object freed camera 0 without any Disconnect, so the first object can
  // take it and capture.
  EXPECT_EQ(first.Connect(&guid), PGRERROR_OK);
  EXPECT_EQ(first.StartCapture(), PGRERROR_OK);
  Camera third;
  EXPECT_EQ(third.Connect(&otherGuid), PGRERROR_OK);
}

TEST_F(Bus, CountersFollowCameraObjectsAndCalls) {
  configure(1);
  const unsigned int aliveBefore = Emulation::counters().cameraObjectsAlive;
  {
    Camera kept;
    auto camera = std::make_unique<Camera>();
    ASSERT_EQ(camera->Connect(), PGRERROR_OK);
    ASSERT_EQ(camera->StartCapture(), PGRERROR_OK);
    EXPECT_EQ(camera->StopCapture(), PGRERROR_OK);
    EXPECT_EQ(camera->StopCapture(), PGRERROR_ISOCH_NOT_STARTED);
    ASSERT_EQ(camera->StartCapture(), PGRERROR_OK);

    Emulation::Counters c = Emulation::counters();
    EXPECT_EQ(c.cameraObjectsAlive, aliveBefore + 2);
    // Created counts start from zero at the fixture's resetBus, so the two objects made in this
    // block give 2.
    EXPECT_EQ(c.cameraObjectsCreated, 2u);
    EXPECT_EQ(c.camerasHeld, 1u);
    EXPECT_EQ(c.connects, 1u);
    // startCalls and stopCalls count every call, while stops counts only the one stop that ended a
    // capture, not the one that failed.
    EXPECT_EQ(c.startCalls, 2u);
    EXPECT_EQ(c.stopCalls, 2u);
    EXPECT_EQ(c.stops, 1u);

    camera.reset();  // still connected and capturing
    c = Emulation::counters();
    EXPECT_EQ(c.cameraObjectsAlive, aliveBefore + 1);
    EXPECT_EQ(c.cameraObjectsDestroyed, 1u);
    // A release by the destructor is counted under releasedByDestructor and not as a Disconnect
    // call.
    EXPECT_EQ(c.releasedByDestructor, 1u);
    EXPECT_EQ(c.disconnectCalls, 0u);
    EXPECT_EQ(c.camerasHeld, 0u);

    ASSERT_EQ(kept.Connect(), PGRERROR_OK);
    // The bus is reset while kept still holds a camera.
    Emulation::resetBus();
    c = Emulation::counters();
    EXPECT_EQ(c.connects, 0u) << "reset forgets the calls";
    EXPECT_EQ(c.cameraObjectsAlive, aliveBefore + 1) << "but not the objects alive";
    // The hold survives the reset, so camerasHeld is still 1.
    EXPECT_EQ(c.camerasHeld, 1u);
    EXPECT_EQ(kept.Disconnect(), PGRERROR_OK);
    EXPECT_EQ(kept.Disconnect(), PGRERROR_OK) << "nothing left to release is no error";
    c = Emulation::counters();
    // disconnectCalls counts both calls, while disconnects counts only the one that released a
    // camera.
    EXPECT_EQ(c.disconnectCalls, 2u);
    EXPECT_EQ(c.disconnects, 1u);
  }
  // Leaving the block destroys kept, which brings the alive count back to the baseline.
  EXPECT_EQ(Emulation::counters().cameraObjectsAlive, aliveBefore);
}

// Pattern frames carry a counter that decodeCounter reads back from the BGR conversion; the
// counter restarts at 0 on each StartCapture.
TEST_F(Bus, PatternFramesCountFromEachCaptureStart) {
  configure(1, {{"flycapture.camera.0.size", "320x240"}});
  Camera camera;
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  Image raw, bgr;
  auto nextCounter = [&]() -> uint32_t {
    EXPECT_EQ(camera.RetrieveBuffer(&raw), PGRERROR_OK);
    EXPECT_EQ(raw.Convert(PIXEL_FORMAT_BGR, &bgr), PGRERROR_OK);
    // The start value differs from every expected counter, so a frame that fails to decode cannot
    // pass as frame 0.
    uint32_t counter = 0xFFFFFFFFu;
    EXPECT_TRUE(
        wendrik::testpattern::decodeCounter(bgr.GetData(), 320, 240, bgr.GetStride(), counter));
    return counter;
  };
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  EXPECT_EQ(nextCounter(), 0u);
  EXPECT_EQ(nextCounter(), 1u);
  EXPECT_EQ(nextCounter(), 2u);
  ASSERT_EQ(camera.StopCapture(), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  EXPECT_EQ(nextCounter(), 0u);
}

TEST_F(Bus, StopCaptureEndsARetrievalWaitingForItsFrame) {
  // At 0.1 fps frame 1 is due ten seconds after the start; stopping must not wait for it.
  configure(1, {{"flycapture.camera.0.rate", "0.1"}});
  Camera camera;
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  Image image;
  // Frame 0 is due at once, so this retrieval returns and the next one blocks on frame 1.
  ASSERT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK);
  Error waited;
  // The thread blocks in RetrieveBuffer until StopCapture on this thread wakes it; the woken call
  // reports ISOCH_NOT_STARTED.
  std::thread retriever([&] { waited = camera.RetrieveBuffer(&image); });
  ASSERT_EQ(camera.StopCapture(), PGRERROR_OK);
  retriever.join();
  EXPECT_EQ(waited, PGRERROR_ISOCH_NOT_STARTED);
}

// Camera 0 claims 10000002 first, so camera 2's identical value is reported and dropped. The
// expected serials fit defaults of 10000000 plus the index, moved past taken serials: camera 1
// gets 10000001, and camera 2 gets 10000003 because its default 10000002 is held.
TEST_F(Bus, ASerialGivenTwiceIsKeptByTheFirstCameraAndDefaultsAvoidTakenSerials) {
  configure(
      3, {{"flycapture.camera.0.serial", "10000002"}, {"flycapture.camera.2.serial", "10000002"}});
  ::testing::internal::CaptureStderr();
  // Settings are read and checked when a BusManager is built, so stderr is captured around the
  // construction.
  BusManager bus;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      err.find("flycapture.camera.2.serial='10000002' is already the serial of another camera"),
      std::string::npos)
      << err;
  // A single newline means exactly one warning line, with no second report for the duplicate.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  std::vector<unsigned int> serials;
  for (unsigned int i = 0; i < 3; ++i) {
    Camera camera;
    PGRGuid guid = guidAt(i);
    ASSERT_EQ(camera.Connect(&guid), PGRERROR_OK);
    CameraInfo info;
    ASSERT_EQ(camera.GetCameraInfo(&info), PGRERROR_OK);
    serials.push_back(info.serialNumber);
  }
  EXPECT_EQ(serials, (std::vector<unsigned int>{10000002, 10000001, 10000003}));
}

struct BadSetting {
  const char* key;
  const char* value;
  const char* expected;  // part of the warning line
};

// gtest prints each parameter as key='value' in test output instead of its raw bytes.
void PrintTo(const BadSetting& bad, std::ostream* out) {
  *out << bad.key << "='" << bad.value << "'";
}

// Each instance combines the fresh bus of BusFixture with one BadSetting.
class MalformedSetting : public BusFixture, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(MalformedSetting, IsReportedOnceAndTheDefaultIsUsed) {
  const BadSetting& bad = GetParam();
  configure(1, {{bad.key, bad.value}});
  ::testing::internal::CaptureStderr();
  {
    BusManager first;
    BusManager second;  // the same problem is not repeated
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The warning must quote the key and value exactly in the key='value' form.
  const std::string quoted = std::string(bad.key) + "='" + bad.value + "'";
  ASSERT_NE(err.find(quoted), std::string::npos) << err;
  EXPECT_NE(err.find(bad.expected), std::string::npos) << err;
  // The first and last positions of the quote match only if it appears once, even though two
  // BusManagers were built.
  EXPECT_EQ(err.find(quoted), err.rfind(quoted)) << "reported twice:\n" << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  // The bus still works with the defaults in place of the bad value.
  BusManager bus;
  unsigned int count = 0;
  ASSERT_EQ(bus.GetNumOfCameras(&count), PGRERROR_OK);
  // A bad count falls back to the default, so at least one camera must be there.
  EXPECT_GE(count, 1u);
  Camera camera;
  ASSERT_EQ(camera.Connect(), PGRERROR_OK);
  CameraInfo info;
  ASSERT_EQ(camera.GetCameraInfo(&info), PGRERROR_OK);
  // The default serial and size show that the bad value was ignored.
  EXPECT_EQ(info.serialNumber, 10000000u);
  EXPECT_STREQ(info.sensorResolution, "640x480");
  ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
  Image image;
  ASSERT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK);
  EXPECT_EQ(image.GetPixelFormat(), PIXEL_FORMAT_RGB8);
  EXPECT_EQ(camera.StopCapture(), PGRERROR_OK);
}

// The cases cover unparsable text, out-of-range values (a count of 65, a size of 0x0 or 99999
// wide, a serial of 0), case in format names, a raw8 without a mosaic suffix, and mistyped keys. A
// camera index past flycapture.cameras gets its own hint about raising the count.
INSTANTIATE_TEST_SUITE_P(
    Bus, MalformedSetting,
    ::testing::Values(
        BadSetting{"flycapture.cameras", "two", "expected a camera count"},
        BadSetting{"flycapture.cameras", "65", "expected a camera count"},
        BadSetting{"flycapture.camera.0.serial", "0", "expected a whole number"},
        BadSetting{"flycapture.camera.0.serial", "12ab", "expected a whole number"},
        BadSetting{"flycapture.camera.0.model", "", "expected a name"},
        BadSetting{"flycapture.camera.0.size", "640by480", "expected WIDTHxHEIGHT"},
        BadSetting{"flycapture.camera.0.size", "0x0", "expected WIDTHxHEIGHT"},
        BadSetting{"flycapture.camera.0.size", "99999x480", "expected WIDTHxHEIGHT"},
        BadSetting{"flycapture.camera.0.format", "raw8", "raw8:rggb"},
        BadSetting{"flycapture.camera.0.format", "RGB8", "expected mono8, rgb8"},
        BadSetting{"flycapture.camera.0.rate", "-5", "expected frames per second"},
        BadSetting{"flycapture.camera.0.rate", "fast", "expected frames per second"},
        BadSetting{"flycapture.camera.0.content", "movie.avi", "expected pattern or file:PATH"},
        BadSetting{"flycapture.camera.0.content", "file:", "expected pattern or file:PATH"},
        BadSetting{"flycapture.camera.0.fail_retrieve_after", "-1", "expected a frame count"},
        BadSetting{"flycapture.camera.0.vanish_after", "soon", "expected a frame count"},
        BadSetting{"flycapture.camera.0.fail_stop", "maybe", "expected true or false"},
        BadSetting{"flycapture.camera.0.fromat", "mono8", "unknown setting"},
        BadSetting{"flycapture.camera.00.model", "x", "unknown setting"},
        BadSetting{"flycapture.camera.7.model", "x", "raise flycapture.cameras"},
        BadSetting{"flycapture.camra.0.model", "x", "unknown setting"}));

}  // namespace
