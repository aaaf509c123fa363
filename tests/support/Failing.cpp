// Failing: a test component whose initialisation always fails, so that its
// program shows what the launcher does when a component cannot be created.
#include "hosting/Registration.h"
#include "rtc/DataFlowComponentBase.h"

namespace {

const char* const failing_spec[] = {
    "implementation_id", "Failing", "type_name", "Failing", "description",
    "test component that cannot be created", "version", "1.0.0", "vendor", "test", "category",
    "test", "activity_type", "PERIODIC", "kind", "DataFlowComponent", "max_instance", "1",
    "language", "C++", "lang_type", "compile", "exec_cxt.periodic.rate", "10.0", ""};

class Failing : public RTC::DataFlowComponentBase {
 public:
  explicit Failing(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}

  RTC::ReturnCode_t onInitialize() override {
    RTC_LOG(m_rtcout, RTC::RTL_ERROR, "failing on purpose in onInitialize");
    return RTC::RTC_ERROR;
  }
};

}  // namespace

extern "C" void FailingRegister(RTC::Manager* manager) {
  RTC::registerComponent<Failing>(manager, failing_spec);
}
