// Vandrel on the emulated camera bus, stepped by hand: which camera it connects, what it
// does with the camera on activation and deactivation, how faults show, and the exact
// bytes that arrive at a connected input port.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "VandrelFixture.h"
#include "testpattern/TestPattern.h"

namespace {

using FlyCapture2::Emulation::counters;
using vandrel_test::VandrelFixture;

class VandrelComponent : public VandrelFixture {};

// Collects what the process writes to standard output and standard error while it lives.
class OutputCapture {
 public:
  OutputCapture() : m_file(std::tmpfile()) {
    std::fflush(stdout);
    std::fflush(stderr);
    m_out = dup(1);
    m_err = dup(2);
    dup2(fileno(m_file), 1);
    dup2(fileno(m_file), 2);
  }
  ~OutputCapture() {
    restore();
    std::fclose(m_file);
  }
  std::string text() {
    restore();
    std::string all;
    std::rewind(m_file);
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;) all.append(buffer, n);
    return all;
  }

 private:
  void restore() {
    if (m_out < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(m_out, 1);
    dup2(m_err, 2);
    close(m_out);
    close(m_err);
    m_out = m_err = -1;
  }
  std::FILE* m_file;
  int m_out = -1, m_err = -1;
};

std::vector<unsigned char> bytes(const RTC::CameraImage& image) {
  const unsigned char* data = image.pixels.get_buffer();
  return std::vector<unsigned char>(data, data + image.pixels.length());
}

// The counter drawn into a received w x h frame; fails the test when it cannot be read.
uint32_t counterOf(const RTC::CameraImage& image, int w, int h) {
  uint32_t index = 0xffffffffu;
  EXPECT_EQ(image.pixels.length(), static_cast<CORBA::ULong>(w * h * 3));
  if (image.pixels.length() == static_cast<CORBA::ULong>(w * h * 3)) {
    EXPECT_TRUE(wendrik::testpattern::decodeCounter(image.pixels.get_buffer(), w, h,
                                                    static_cast<size_t>(w) * 3, index));
  }
  return index;
}

TEST_F(VandrelComponent, NoCameraAtIndexFailsActivationAndPrintsNothing) {
  struct Case {
    unsigned int cameras;
    const char* index;
  };
  for (const Case& c : {Case{0, "0"}, Case{2, "2"}, Case{2, "-1"}}) {
    SCOPED_TRACE(std::to_string(c.cameras) + " cameras, index " + c.index);
    freshBus();
    configure(c.cameras);
    start(c.index);
    OutputCapture output;
    EXPECT_EQ(ec().activate(), RTC::RTC_ERROR);
    EXPECT_EQ(ec().state(), RTC::ERROR_STATE);
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(counters().connectCalls, 0u);
    EXPECT_EQ(counters().camerasHeld, 0u);
  }
}

TEST_F(VandrelComponent, IndexChoosesTheCameraInBusOrder) {
  configure(2, {{"flycapture.camera.1.size", "320x240"}});
  struct Case {
    const char* index;
    int width, height;
  };
  for (const Case& c : {Case{"0", 640, 480}, Case{"1", 320, 240}}) {
    SCOPED_TRACE(std::string("index ") + c.index);
    start(c.index);
    ASSERT_EQ(ec().activate(), RTC::RTC_OK);
    ec().tick();
    ASSERT_TRUE(receive());
    EXPECT_EQ(counterOf(m_received, c.width, c.height), 0u);
    stop();
  }
}

TEST_F(VandrelComponent, IndexChangedWhileActiveIsUsedFromTheNextActivation) {
  configure(2, {{"flycapture.camera.1.size", "320x240"}});
  start("0");
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  ec().tick();
  ASSERT_TRUE(receive());
  setIndex("1");
  for (uint32_t frame = 1; frame <= 2; ++frame) {  // the new value reaches m_index at once
    ec().tick();
    ASSERT_TRUE(receive());
    EXPECT_EQ(counterOf(m_received, 640, 480), frame);
  }
  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  ec().tick();
  ASSERT_TRUE(receive());
  EXPECT_EQ(counterOf(m_received, 320, 240), 0u);
}

TEST_F(VandrelComponent, DeactivationReleasesTheCameraWhateverStopAndDisconnectSay) {
  struct Case {
    const char* fault;  // switched on for camera 0, "" for none
    RTC::ReturnCode_t result;
    unsigned int stopCalls, disconnectCalls, releasedByDestructor;
  };
  const Case cases[] = {
      {"", RTC::RTC_OK, 1, 1, 0},
      {"fail_stop", RTC::RTC_ERROR, 1, 0, 1},  // Disconnect is not called after a failed stop
      {"fail_disconnect", RTC::RTC_ERROR, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.fault ? c.fault : "no fault");
    freshBus();
    configure(1);
    if (*c.fault) set(std::string("flycapture.camera.0.") + c.fault, "true");
    start();
    ASSERT_EQ(ec().activate(), RTC::RTC_OK);
    ec().tick();
    ASSERT_TRUE(receive());

    EXPECT_EQ(ec().deactivate(), c.result);
    EXPECT_EQ(ec().state(), c.result == RTC::RTC_OK ? RTC::INACTIVE_STATE : RTC::ERROR_STATE);
    const auto after = counters();
    EXPECT_EQ(after.stopCalls, c.stopCalls);
    EXPECT_EQ(after.disconnectCalls, c.disconnectCalls);
    EXPECT_EQ(after.releasedByDestructor, c.releasedByDestructor);
    EXPECT_EQ(after.cameraObjectsAlive, 0u);
    EXPECT_EQ(after.camerasHeld, 0u);

    // The camera is free: after a reset the next activation connects it again.
    if (c.result != RTC::RTC_OK) {
      ASSERT_EQ(ec().reset(), RTC::RTC_OK);
    }
    ASSERT_EQ(ec().activate(), RTC::RTC_OK);
    ec().tick();
    ASSERT_TRUE(receive());
    EXPECT_EQ(counterOf(m_received, 640, 480), 0u);
    stop();
  }
}

TEST_F(VandrelComponent, CameraLeftByAFailedActivationIsReleasedBeforeTheNext) {
  // connect: the object never held the camera; start: it holds it, connected.
  for (const char* fault : {"fail_connect", "fail_start"}) {
    SCOPED_TRACE(fault);
    freshBus();
    configure(1, {{std::string("flycapture.camera.0.") + fault, "true"}});
    start();
    ASSERT_EQ(ec().activate(), RTC::RTC_ERROR);
    ASSERT_EQ(ec().reset(), RTC::RTC_OK);

    set(std::string("flycapture.camera.0.") + fault, "false");
    ASSERT_EQ(ec().activate(), RTC::RTC_OK);
    ec().tick();
    ASSERT_TRUE(receive());
    EXPECT_EQ(counterOf(m_received, 640, 480), 0u);
    const auto now = counters();
    EXPECT_EQ(now.cameraObjectsCreated, 2u);
    EXPECT_EQ(now.cameraObjectsAlive, 1u);
    EXPECT_EQ(now.camerasHeld, 1u);
    stop();
    EXPECT_EQ(counters().cameraObjectsAlive, 0u);
  }
}

TEST_F(VandrelComponent, FailedRetrievalPublishesNothingAndKeepsThePreviousFrame) {
  struct Case {
    const char* fault;
    RTC::ReturnCode_t nextActivation;  // after a reset
  };
  // fail_retrieve_after lasts for one capture; a vanished camera stays gone.
  for (const Case& c : {Case{"fail_retrieve_after", RTC::RTC_OK}, Case{"vanish_after", RTC::RTC_ERROR}}) {
    SCOPED_TRACE(c.fault);
    freshBus();
    configure(1, {{std::string("flycapture.camera.0.") + c.fault, "2"}});
    start();
    ASSERT_EQ(ec().activate(), RTC::RTC_OK);
    for (uint32_t frame = 0; frame < 2; ++frame) {
      ec().tick();
      ASSERT_TRUE(receive());
      EXPECT_EQ(counterOf(m_received, 640, 480), frame);
    }
    const std::vector<unsigned char> last = bytes(m_received);

    OutputCapture output;
    ec().tick();
    EXPECT_EQ(ec().state(), RTC::ERROR_STATE);
    EXPECT_EQ(output.text(), "");
    EXPECT_FALSE(m_in->isNew());
    EXPECT_EQ(bytes(m_comp->record()), last);
    EXPECT_EQ(counters().framesDelivered, 2u);

    ASSERT_EQ(ec().reset(), RTC::RTC_OK);
    EXPECT_EQ(ec().activate(), c.nextActivation);
    stop();
  }
}

// Each case: a camera's size and format.  The component's index 0 and a twin at index 1
// that the test reads itself show the same frames, so every published frame can be
// compared with the SDK's own RGB conversion of it.
struct FrameCase {
  int width, height;
  const char* format;
  CORBA::ULong bytes;
};

void PrintTo(const FrameCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << " " << c.format;
}

class Frames : public VandrelFixture, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Frames, ArriveAsTheSdkRgbWithRedAndBlueExchanged) {
  const FrameCase& c = GetParam();
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  configure(2, {{"flycapture.camera.0.size", size},
                {"flycapture.camera.1.size", size},
                {"flycapture.camera.0.format", c.format},
                {"flycapture.camera.1.format", c.format}});
  FlyCapture2::BusManager bus;
  FlyCapture2::PGRGuid twinGuid;
  ASSERT_EQ(bus.GetCameraFromIndex(1, &twinGuid), FlyCapture2::PGRERROR_OK);
  FlyCapture2::Camera twin;
  ASSERT_EQ(twin.Connect(&twinGuid), FlyCapture2::PGRERROR_OK);
  ASSERT_EQ(twin.StartCapture(), FlyCapture2::PGRERROR_OK);

  start();
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  for (uint32_t frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    ec().tick();
    ASSERT_TRUE(receive());
    ASSERT_EQ(m_received.pixels.length(), c.bytes);

    FlyCapture2::Image raw, rgb;
    ASSERT_EQ(twin.RetrieveBuffer(&raw), FlyCapture2::PGRERROR_OK);
    ASSERT_EQ(raw.Convert(FlyCapture2::PIXEL_FORMAT_RGB8, &rgb), FlyCapture2::PGRERROR_OK);
    const unsigned char* sdk = rgb.GetData();
    const unsigned char* got = m_received.pixels.get_buffer();
    size_t wrong = 0, firstWrong = 0;
    for (size_t p = 0; p < c.bytes / 3; ++p) {
      if (got[3 * p] != sdk[3 * p + 2] || got[3 * p + 1] != sdk[3 * p + 1] ||
          got[3 * p + 2] != sdk[3 * p]) {
        if (wrong++ == 0) firstWrong = p;
      }
    }
    EXPECT_EQ(wrong, 0u) << "first at x=" << firstWrong % c.width << " y=" << firstWrong / c.width;

    // The RGB camera's frames are the test pattern's own BGR picture, byte for byte.
    if (std::string(c.format) == "rgb8") {
      cv::Mat expected;
      wendrik::testpattern::render(expected, c.width, c.height, frame);
      ASSERT_TRUE(expected.isContinuous());
      EXPECT_EQ(std::memcmp(got, expected.data, c.bytes), 0);
    }
    // Nothing but the pixels is ever written.
    EXPECT_EQ(m_received.width, 0u);
    EXPECT_EQ(m_received.height, 0u);
    EXPECT_EQ(m_received.depth, 0u);
    EXPECT_EQ(std::string(m_received.format.in()), "");
    EXPECT_EQ(m_received.stamp.sec, 0u);
    EXPECT_EQ(m_received.stamp.nsec, 0u);
  }
}

// Widths whose rows of width x 3 bytes are not a multiple of four (322, 321, 65) are where
// a channel exchange over padded rows would shear the picture.
INSTANTIATE_TEST_SUITE_P(
    SizesAndFormats, Frames,
    ::testing::Values(FrameCase{640, 480, "rgb8", 921600}, FrameCase{322, 240, "rgb8", 231840},
                      FrameCase{321, 241, "rgb8", 232083}, FrameCase{65, 48, "rgb8", 9360},
                      FrameCase{322, 240, "mono8", 231840}, FrameCase{640, 480, "raw8:rggb", 921600},
                      FrameCase{322, 240, "raw8:gbrg", 231840}),
    [](const auto& p) {
      std::string name = std::to_string(p.param.width) + "x" + std::to_string(p.param.height) +
                         "_" + p.param.format;
      for (char& ch : name)
        if (ch == ':') ch = '_';
      return name;
    });

TEST_F(VandrelComponent, PixelBufferIsReusedAndGrowsOnlyForALargerFrame) {
  configure(2, {{"flycapture.camera.0.size", "320x240"}});  // camera 1: 640x480
  start("0");
  const auto& pixels = m_comp->record().pixels;

  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  ec().tick();
  ASSERT_EQ(pixels.length(), 230400u);
  const CORBA::Octet* small = pixels.get_buffer();
  ec().tick();
  EXPECT_EQ(pixels.get_buffer(), small);

  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);
  setIndex("1");
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  ec().tick();
  ASSERT_EQ(pixels.length(), 921600u);
  const CORBA::Octet* large = pixels.get_buffer();
  ec().tick();
  EXPECT_EQ(pixels.get_buffer(), large);

  // Back to the smaller camera: the length shrinks, the buffer stays.
  ASSERT_EQ(ec().deactivate(), RTC::RTC_OK);
  setIndex("0");
  ASSERT_EQ(ec().activate(), RTC::RTC_OK);
  ec().tick();
  EXPECT_EQ(pixels.length(), 230400u);
  EXPECT_EQ(pixels.get_buffer(), large);
  EXPECT_GE(pixels.maximum(), 921600u);
  while (receive()) {
  }
  EXPECT_EQ(counterOf(m_received, 320, 240), 0u);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vandrel_test::ManagerEnvironment);
  return RUN_ALL_TESTS();
}
