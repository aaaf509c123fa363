// Every camera failure of Vandrel leaves one line in its log that names the camera (its
// serial number and bus index) and carries the SDK's own account of what went wrong.
// On the emulated bus (flycapture.bus=emulated), whose faults can be switched on.
#include <sstream>
#include <string>
#include <vector>

#include "VandrelFixture.h"

namespace {

using vandrel_test::VandrelFixture;

// Where the failure shows: activation, a period, or deactivation.
enum class Step { Activate, Execute, Deactivate };

// One failure scenario: the camera count of the emulated bus, the bus index the component is
// started on, the fault settings switched on, the step where the failure must show, and what its
// one ERROR line must say.
struct FailureCase {
  const char* name;
  unsigned int cameras;
  const char* index;
  std::vector<std::pair<std::string, std::string>> settings;
  Step step;
  const char* call;                      // "<call> failed: " starts the account
  std::vector<const char*> mustContain;  // the camera and the SDK's words
};

// The parameter prints as its name in failure messages, matching the test names the generator
// below gives.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureLine : public VandrelFixture, public ::testing::WithParamInterface<FailureCase> {};

// Capture of the log begins only after start, so lines written while starting are not examined.
TEST_P(FailureLine, NamesTheCameraAndCarriesTheSdkText) {
  const FailureCase& c = GetParam();
  configure(c.cameras);
  for (const auto& [key, value] : c.settings) set(key, value);
  start(c.index);
  std::ostringstream log;
  RTC::LogStream::setDestinationStreamForTest(&log);
  m_comp->log().setLevel(RTC::RTL_WARN);

  // An activation failure must come back as RTC_ERROR. For the other steps activation must
  // succeed, and one period runs first; the retrieve and vanish faults are set to strike after one
  // frame, so that period still delivers.
  const RTC::ReturnCode_t activated = ec().activate();
  if (c.step == Step::Activate) {
    EXPECT_EQ(activated, RTC::RTC_ERROR);
  } else {
    ASSERT_EQ(activated, RTC::RTC_OK) << log.str();
    ec().tick();  // one good frame first
    if (c.step == Step::Execute) {
      // The index is changed after activation, so a line that named the configured camera instead
      // of the open one would show index 1 and fail the check.
      setIndex("1");  // the line must still name the camera of this activation
      ec().tick();
      EXPECT_EQ(ec().state(), RTC::ERROR_STATE);
    } else {
      // A fault in stopping or disconnecting must surface as RTC_ERROR from deactivate.
      EXPECT_EQ(ec().deactivate(), RTC::RTC_ERROR);
    }
  }
  // The destination is reset before the lines are read, so later tests log as usual.
  RTC::LogStream::setDestinationStreamForTest(nullptr);

  // Only lines containing " ERROR " count, and there must be exactly one, so a failure reported
  // twice fails the test.
  std::vector<std::string> failures;
  std::istringstream lines(log.str());
  for (std::string line; std::getline(lines, line);)
    if (line.find(" ERROR ") != std::string::npos) failures.push_back(line);
  ASSERT_EQ(failures.size(), 1u) << log.str();
  const std::string& line = failures.front();
  // The account must follow a closing bracket, e.g. "] Connect failed: " for the connect_refused
  // case.
  EXPECT_NE(line.find("] " + std::string(c.call) + " failed: "), std::string::npos) << line;
  for (const char* part : c.mustContain) EXPECT_NE(line.find(part), std::string::npos) << line;
}

// The expected serials are 10000000 plus the bus index: camera 0 is 10000000 and camera 1 is
// 10000001. In no_camera_at_index, index 2 is asked of a one-camera bus, so the line must give
// both the index and the bus size. In start_refused, the text must also name the setting that
// caused the fault.
INSTANTIATE_TEST_SUITE_P(
    EmulatedBus, FailureLine,
    ::testing::Values(FailureCase{"no_camera_at_index",
                                  1,
                                  "2",
                                  {},
                                  Step::Activate,
                                  "GetCameraFromIndex",
                                  {"no camera at bus index 2", "the bus has 1 camera"}},
                      FailureCase{"connect_refused",
                                  1,
                                  "0",
                                  {{"flycapture.camera.0.fail_connect", "true"}},
                                  Step::Activate,
                                  "Connect",
                                  {"camera 10000000 (index 0)", "refuses the connection"}},
                      FailureCase{"start_refused",
                                  2,
                                  "1",
                                  {{"flycapture.camera.1.fail_start", "true"}},
                                  Step::Activate,
                                  "StartCapture",
                                  {"camera 10000001 (index 1)", "refuses to start capture",
                                   "flycapture.camera.1.fail_start"}},
                      FailureCase{"retrieve_fails",
                                  2,
                                  "0",
                                  {{"flycapture.camera.0.fail_retrieve_after", "1"}},
                                  Step::Execute,
                                  "RetrieveBuffer",
                                  {"camera 10000000 (index 0)", "delivers no frame"}},
                      FailureCase{"camera_vanished",
                                  2,
                                  "0",
                                  {{"flycapture.camera.0.vanish_after", "1"}},
                                  Step::Execute,
                                  "RetrieveBuffer",
                                  {"camera 10000000 (index 0)", "has gone from the bus"}},
                      FailureCase{"stop_refused",
                                  1,
                                  "0",
                                  {{"flycapture.camera.0.fail_stop", "true"}},
                                  Step::Deactivate,
                                  "StopCapture",
                                  {"camera 10000000 (index 0)", "refuses to stop capture"}},
                      FailureCase{"disconnect_refused",
                                  1,
                                  "0",
                                  {{"flycapture.camera.0.fail_disconnect", "true"}},
                                  Step::Deactivate,
                                  "Disconnect",
                                  {"camera 10000000 (index 0)", "refuses to disconnect"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
