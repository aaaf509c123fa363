// The genicam bus (flycapture.bus=genicam) against GigE Vision camera simulators on
// loopback, speaking the real protocol: discovery and camera information, one holder per
// camera, features from settings, and a camera that vanishes and comes back.  Frames
// under packet loss are Vandrel's tests' (tests/vandrel/VandrelGenicamTest.cpp).
#include <FlyCapture2.h>
#include <FlyCapture2Emulation.h>
#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "SimulatorTest.h"
#include "settings/ProcessSettings.h"

using namespace FlyCapture2;
using genicam_test::GigeSimulator;

namespace {

// Each test starts with an empty settings store and flycapture.bus=genicam, and is skipped rather
// than failed when the simulator cannot run here; TearDown empties the store again so no setting
// outlives its test.
class GenicamBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = genicam_test::simulatorMissing();
    // GTEST_SKIP in SetUp keeps the test body from running, so nothing after it is needed for a
    // skipped test.
    if (!missing.empty()) GTEST_SKIP() << missing;
    wendrik::platform::clearSettings();
    set("flycapture.bus", "genicam");
    Emulation::resetBus();  // forgets which setting problems were reported
  }
  void TearDown() override { wendrik::platform::clearSettings(); }

  static void set(const std::string& key, const std::string& value) {
    wendrik::platform::setSetting(key, value);
  }

  // Looks the camera up through a fresh BusManager, so each call discovers the bus anew. It uses
  // EXPECT rather than ASSERT because ASSERT only works in functions returning void; on failure a
  // default PGRGuid comes back.
  static PGRGuid guidAt(unsigned int index) {
    BusManager bus;
    PGRGuid guid;
    EXPECT_EQ(bus.GetCameraFromIndex(index, &guid), PGRERROR_OK);
    return guid;
  }

  // Substring test on the error's description, so a message is checked by its parts rather than as
  // a whole.
  static bool has(const Error& error, const std::string& text) {
    return std::string(error.GetDescription()).find(text) != std::string::npos;
  }
};

TEST_F(GenicamBus, FindsCamerasInSerialOrderAndDescribesThem) {
  // Serial numbers that are numbers go by value: 3 before 20, though "20" < "3" as text.
  std::vector<std::unique_ptr<GigeSimulator>> sims;
  sims.push_back(genicam_test::startSimulator("20"));
  if (genicam_test::inPrivateNetwork())
    sims.push_back(genicam_test::startSimulator("3", "127.0.0.2"));
  // The expected serial at each bus index: {3, 20} with two cameras, {20} with one.
  const std::vector<unsigned int> serials =
      sims.size() == 2 ? std::vector<unsigned int>{3, 20} : std::vector<unsigned int>{20};

  BusManager bus;
  unsigned int count = 0;
  ASSERT_EQ(bus.GetNumOfCameras(&count), PGRERROR_OK);
  // The count must equal the simulators started here, so any other GigE Vision device that answers
  // discovery on this network makes it fail.
  ASSERT_EQ(count, serials.size());
  for (unsigned int i = 0; i < count; ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    PGRGuid byIndex, bySerial;
    ASSERT_EQ(bus.GetCameraFromIndex(i, &byIndex), PGRERROR_OK);
    ASSERT_EQ(bus.GetCameraFromSerialNumber(serials[i], &bySerial), PGRERROR_OK);
    EXPECT_EQ(byIndex, bySerial);
    Camera camera;
    ASSERT_EQ(camera.Connect(&byIndex), PGRERROR_OK);
    CameraInfo info;
    ASSERT_EQ(camera.GetCameraInfo(&info), PGRERROR_OK);
    EXPECT_EQ(info.serialNumber, serials[i]);
    // The values the simulator reports for itself: vendor, model and a 2048x2048 sensor.
    EXPECT_STREQ(info.vendorName, "Aravis");
    EXPECT_STREQ(info.modelName, "Fake");
    EXPECT_STREQ(info.sensorResolution, "2048x2048");
    EXPECT_EQ(info.maximumWidth, 2048u);
    EXPECT_EQ(info.maximumHeight, 2048u);
    EXPECT_TRUE(info.isColorCamera) << "it offers Bayer and RGB formats";
    EXPECT_NE(std::string(info.sensorInfo).find("serial " + std::to_string(serials[i])),
              std::string::npos)
        << info.sensorInfo;
  }
  PGRGuid none;
  // Index count is one past the last camera: NOT_FOUND, with a description that names the index
  // asked for and lists the cameras found with their addresses.
  const Error past = bus.GetCameraFromIndex(count, &none);
  EXPECT_EQ(past, PGRERROR_NOT_FOUND);
  EXPECT_TRUE(has(past, "no camera at bus index " + std::to_string(count)))
      << past.GetDescription();
  EXPECT_TRUE(has(past, "20 (GigEVision at 127.0.0.1")) << past.GetDescription();
  // 99 is no simulator's serial.
  EXPECT_EQ(bus.GetCameraFromSerialNumber(99, &none), PGRERROR_NOT_FOUND);
}

// A second Camera object is refused with PGRERROR_FAILED while the first holds the camera, and
// gets it once the first disconnects.
TEST_F(GenicamBus, ACameraHasOneHolderAtATime) {
  auto sim = genicam_test::startSimulator("GV01");
  const PGRGuid guid = guidAt(0);
  Camera first, second;
  // Connect takes a non-const pointer, hence the const_cast on the shared guid.
  ASSERT_EQ(first.Connect(const_cast<PGRGuid*>(&guid)), PGRERROR_OK);
  const Error busy = second.Connect(const_cast<PGRGuid*>(&guid));
  EXPECT_EQ(busy, PGRERROR_FAILED);
  EXPECT_TRUE(has(busy, "camera GV01 (index 0) is connected by another Camera object"))
      << busy.GetDescription();
  ASSERT_EQ(first.Disconnect(), PGRERROR_OK);
  EXPECT_FALSE(first.IsConnected());
  ASSERT_EQ(second.Connect(const_cast<PGRGuid*>(&guid)), PGRERROR_OK);
  EXPECT_TRUE(second.IsConnected());
}

// A feature set through flycapture.genicam.<serial>.<feature>: taken, or refused by
// StartCapture with one line naming the key, the value and what the camera allows.
struct FeatureCase {
  // The key's last part after flycapture.genicam.GV01., such as region.
  const char* feature;
  const char* value;
  const char* refusal;  // part of the line; null when the camera takes it
};

// Lets gtest print a case as feature=value, such as region=4000x3000, in failure messages instead
// of raw bytes.
void PrintTo(const FeatureCase& c, std::ostream* out) { *out << c.feature << "=" << c.value; }

class Features : public GenicamBus, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(Features, AreTakenOrRefusedWithWhatTheCameraAllows) {
  const FeatureCase& c = GetParam();
  auto sim = genicam_test::startSimulator("GV01");
  const std::string key = std::string("flycapture.genicam.GV01.") + c.feature;
  set(key, c.value);
  Camera camera;
  PGRGuid guid = guidAt(0);
  ASSERT_EQ(camera.Connect(&guid), PGRERROR_OK);
  // Settings are checked when capture starts: Connect above succeeds even for a value the camera
  // refuses.
  const Error started = camera.StartCapture();
  if (c.refusal) {
    EXPECT_EQ(started, PGRERROR_INVALID_PARAMETER);
    const std::string text = started.GetDescription();
    EXPECT_NE(text.find("camera GV01 (index 0)"), std::string::npos) << text;
    EXPECT_NE(text.find(key), std::string::npos) << text;
    EXPECT_NE(text.find(c.value), std::string::npos) << text;
    EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    return;
  }
  ASSERT_EQ(started, PGRERROR_OK) << started.GetDescription();
  Image image;
  ASSERT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK);
  // 320x240+16+8 asks for a 320 by 240 region at offset 16,8; only the size can be seen in the
  // frame.
  if (std::string(c.feature) == "region") {
    EXPECT_EQ(image.GetCols(), 320u);
    EXPECT_EQ(image.GetRows(), 240u);
  }
  if (std::string(c.feature) == "pixel_format") {
    EXPECT_EQ(image.GetPixelFormat(), PIXEL_FORMAT_MONO16);
  }
  EXPECT_EQ(camera.StopCapture(), PGRERROR_OK);
}

// Seven values the simulator takes, then eight it refuses, each paired with the part of the
// refusal that names what the camera allows.
INSTANTIATE_TEST_SUITE_P(
    GenicamBus, Features,
    ::testing::Values(
        FeatureCase{"pixel_format", "Mono16", nullptr},
        FeatureCase{"region", "320x240+16+8", nullptr}, FeatureCase{"frame_rate", "50", nullptr},
        FeatureCase{"exposure_us", "5000", nullptr}, FeatureCase{"gain_db", "2", nullptr},
        FeatureCase{"packet_size", "1500", nullptr}, FeatureCase{"timeout_ms", "3000", nullptr},
        FeatureCase{"pixel_format", "YUV422_8", "it offers BayerBG8, "},
        FeatureCase{"region", "4000x3000", "it allows widths 1 to 2048"},
        FeatureCase{"region", "2000x100+100+0", "inside its 2048x2048 sensor"},
        FeatureCase{"region", "640by480", "expected WIDTHxHEIGHT"},
        FeatureCase{"frame_rate", "5000", "it allows 0.1 to 1000 frames per second"},
        FeatureCase{"gain_db", "99", "it allows 0 to 10 dB of gain"},
        FeatureCase{"packet_size", "100", "it allows 220 to 16404 in steps of 4"},
        FeatureCase{"timeout_ms", "0", "expected milliseconds from 1"}),
    [](const auto& testInfo) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_': region with 320x240+16+8 is named region_320x240_16_8. The resulting names must stay
      // distinct across cases.
      std::string name = std::string(testInfo.param.feature) + "_" + testInfo.param.value;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Four kinds of setting the genicam bus does not use: a misspelt feature, a camera not on the bus,
// an emulated-bus setting and an unknown key. Two BusManagers discover the bus, yet each problem
// must reach stderr once.
TEST_F(GenicamBus, SettingsItDoesNotReadAreReportedOnce) {
  auto sim = genicam_test::startSimulator("GV01");
  set("flycapture.genicam.GV01.gian_db", "1");
  set("flycapture.genicam.GV99.gain_db", "1");
  set("flycapture.cameras", "2");
  set("flycapture.camra", "x");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    BusManager bus;
    unsigned int count = 0;
    EXPECT_EQ(bus.GetNumOfCameras(&count), PGRERROR_OK);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const char* line :
       {"unknown setting flycapture.genicam.GV01.gian_db='1'",
        "setting flycapture.genicam.GV99.gain_db='1' is for the camera with serial GV99, which is "
        "not on the bus (cameras found: GV01)",
        "setting flycapture.cameras='2' belongs to the emulated bus, but flycapture.bus is genicam",
        "unknown setting flycapture.camra='x'"}) {
    const auto at = err.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << err;
    // find equal to rfind means the line occurs exactly once.
    EXPECT_EQ(at, err.rfind(line)) << "reported twice: " << line;
  }
  // Four newlines: the four reports and nothing else on stderr.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
}

// A camera left in a format the bus cannot convert is refused at StartCapture with
// IMAGE_CONVERSION_FAILED, and the description lists the formats that convert and those the camera
// offers.
TEST_F(GenicamBus, AFormatThatCannotBeConvertedFailsStartWithTheFormatsThatCan) {
  auto sim = genicam_test::startSimulator("GV01");
  {
    // Another client leaves the camera set to a packed 12-bit format, which its own
    // description does not even name.
    arv_update_device_list();
    GError* error = nullptr;
    ArvCamera* other = arv_camera_new(arv_get_device_id(0), &error);
    ASSERT_NE(other, nullptr) << (error ? error->message : "");
    // A raw register write sets the format without going through the camera's feature description.
    arv_device_write_register(arv_camera_get_device(other), ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT,
                              ARV_PIXEL_FORMAT_MONO_12_PACKED, &error);
    // error stays null on success; its message is read only when the assertion fails.
    ASSERT_EQ(error, nullptr) << error->message;
    // Releases this client's camera object before the bus under test connects.
    g_object_unref(other);
  }
  Camera camera;
  PGRGuid guid = guidAt(0);
  ASSERT_EQ(camera.Connect(&guid), PGRERROR_OK);
  const Error refused = camera.StartCapture();
  EXPECT_EQ(refused, PGRERROR_IMAGE_CONVERSION_FAILED);
  for (const char* part :
       {"camera GV01 (index 0): delivers pixel format 0x010C0006, which cannot be converted",
        "convertible: Mono8, Mono10, Mono12, Mono16, RGB8, BGR8, BayerRG8",
        "set flycapture.genicam.GV01.pixel_format to one it offers: BayerBG8, BayerGB8, BayerGR8, "
        "BayerRG8, Mono8, RGB8, Mono16"})
    EXPECT_TRUE(has(refused, part)) << refused.GetDescription();
}

// An unknown bus name falls back to genicam with one line on stderr, even though two BusManagers
// are constructed.
TEST_F(GenicamBus, ABadBusNameIsReportedAndTheDefaultBusUsed) {
  set("flycapture.bus", "firewire");
  ::testing::internal::CaptureStderr();
  {
    BusManager first, second;
    // Starting at 99 makes sure the zero checked below was written by GetNumOfCameras.
    unsigned int count = 99;
    EXPECT_EQ(first.GetNumOfCameras(&count), PGRERROR_OK);
    if (genicam_test::inPrivateNetwork()) {
      EXPECT_EQ(count, 0u) << "no camera on this network";
    }
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Exact match: that single line is all the stderr output.
  EXPECT_EQ(err,
            "flycapture: setting flycapture.bus='firewire' is malformed (expected genicam or "
            "emulated); using genicam\n");
}

// The 1500 ms timeout set below bounds how long each RetrieveBuffer waits once the simulator is
// gone, which keeps the drain loop short.
TEST_F(GenicamBus, ACameraThatVanishesFailsRetrievalAndIsFoundAgainOnceBack) {
  auto sim = genicam_test::startSimulator("GV01");
  set("flycapture.genicam.GV01.timeout_ms", "1500");
  // Connects the first camera found, starts capture and takes one frame.
  auto capture = [](Camera& camera, Image& image) {
    PGRGuid guid = guidAt(0);
    ASSERT_EQ(camera.Connect(&guid), PGRERROR_OK);
    ASSERT_EQ(camera.StartCapture(), PGRERROR_OK);
    ASSERT_EQ(camera.RetrieveBuffer(&image), PGRERROR_OK);
  };
  {
    Camera camera;
    Image image;
    // An ASSERT inside the lambda returns only from the lambda; ASSERT_NO_FATAL_FAILURE stops the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(capture(camera, image));

    sim->kill();
    Error error;
    // Drains the frames still buffered; the loop ends on the first error, and that error is the
    // one checked.
    while ((error = camera.RetrieveBuffer(&image)) == PGRERROR_OK) {
      // frames already on their way when it went
    }
    // Either a timeout or a lost connection is accepted.
    EXPECT_TRUE(error == PGRERROR_TIMEOUT || error == PGRERROR_NOT_CONNECTED) << error.GetType();
    EXPECT_TRUE(has(error, "camera GV01 (index 0)")) << error.GetDescription();
    // Releasing a camera that no longer answers neither fails nor waits on it.
    EXPECT_EQ(camera.StopCapture(), PGRERROR_OK);
    EXPECT_EQ(camera.Disconnect(), PGRERROR_OK);
  }
  // Same serial and address; on failure the simulator's log is printed.
  ASSERT_TRUE(sim->restart()) << sim->output();
  Camera camera;
  Image image;
  // A new Camera finds it again through a fresh discovery in guidAt; a failure inside capture
  // still fails the test.
  capture(camera, image);
}

}  // namespace

int main(int argc, char** argv) {
  genicam_test::isolateNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
