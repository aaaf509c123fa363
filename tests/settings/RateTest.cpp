// The execution rate is checked against one range wherever it is set: set_rate
// through the execution context's CORBA interface here, and a component profile's
// rate; the setting and the tool are checked in the process tests.  A rate such as
// 1e-300 used to overflow the period and make the execution thread spin.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "hosting/Registration.h"
#include "rtc/DataFlowComponentBase.h"
#include "rtc/ExecutionRate.h"
#include "rtc/Manager.h"

namespace {

class Idle : public RTC::DataFlowComponentBase {
 public:
  explicit Idle(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
};

const char* const kPacedProfile[] = {
    "implementation_id",      "Paced", "type_name", "Paced", "max_instance", "1",
    "exec_cxt.periodic.rate", "100.0", ""};
const char* const kHastyProfile[] = {
    "implementation_id",      "Hasty",  "type_name", "Hasty", "max_instance", "1",
    "exec_cxt.periodic.rate", "1e-300", ""};

RTC::ExecutionContext_ptr contextOf(RTC::RTObject_impl& component) {
  RTC::ExecutionContextList_var owned = component.get_owned_contexts();
  return RTC::ExecutionContext::_duplicate(owned[0]);
}

// The process's manager with its ORB (started on first use); components are
// created stepped by hand, so no execution thread outlives the tests.
RTC::Manager& steppedManager() { return RTC::Manager::instance(); }

struct RateCase {
  double hz;
  bool accepted;
};

TEST(ExecutionRate, SetRateTakesOnlyRatesInTheDocumentedRange) {
  RTC::Manager& manager = steppedManager();
  RTC::registerComponent<Idle>(&manager, kPacedProfile);
  RTC::RTObject_impl* paced = manager.createComponent("Paced", RTC::ExecutionMode::Stepped);
  ASSERT_NE(paced, nullptr);
  RTC::ExecutionContext_var ec = contextOf(*paced);
  const RateCase cases[] = {
      {1e-300, false},
      {0.0, false},
      {-30.0, false},
      {RTC::kMinExecutionRate / 2, false},
      {RTC::kMaxExecutionRate * 2, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
      {RTC::kMinExecutionRate, true},
      {RTC::kMaxExecutionRate, true},
      {30.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    const double before = ec->get_rate();
    const RTC::ReturnCode_t result = ec->set_rate(c.hz);
    EXPECT_EQ(result, c.accepted ? RTC::RTC_OK : RTC::BAD_PARAMETER);
    EXPECT_EQ(ec->get_rate(), c.accepted ? c.hz : before);
  }
}

TEST(ExecutionRate, AProfileRateOutOfRangeRunsAt1000HzWithAWarning) {
  std::ostringstream log;
  RTC::LogStream::setDestinationStreamForTest(&log);
  RTC::Manager& manager = steppedManager();
  RTC::registerComponent<Idle>(&manager, kHastyProfile);
  RTC::RTObject_impl* hasty = manager.createComponent("Hasty", RTC::ExecutionMode::Stepped);
  RTC::LogStream::setDestinationStreamForTest(nullptr);
  ASSERT_NE(hasty, nullptr);
  RTC::ExecutionContext_var ec = contextOf(*hasty);
  EXPECT_EQ(ec->get_rate(), 1000.0);
  EXPECT_NE(log.str().find("exec_cxt.periodic.rate '1e-300' is not a rate in Hz from 0.001 to "
                           "1000000; running at 1000 Hz"),
            std::string::npos)
      << log.str();
}

}  // namespace
