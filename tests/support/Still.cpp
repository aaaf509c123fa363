// Still: a test component that publishes the same small picture on "out" every
// period, so that a receiver can check every pixel.  The picture is 3x2 pixels of
// packed BGR bytes; byte i holds (i * 37 + 11) mod 256.
#include "CameraImage.hh"
#include "hosting/OutPort.h"
#include "hosting/Registration.h"
#include "rtc/DataFlowComponentBase.h"

namespace {

const char* const still_spec[] = {
    "implementation_id", "Still", "type_name", "Still", "description",
    "test component publishing a fixed picture", "version", "1.0.0", "vendor", "test",
    "category", "test", "activity_type", "PERIODIC", "kind", "DataFlowComponent", "max_instance",
    "1", "language", "C++", "lang_type", "compile", "exec_cxt.periodic.rate", "50.0", ""};

class Still : public RTC::DataFlowComponentBase {
 public:
  explicit Still(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_out(), m_outPort("out", m_out) {
    registerOutPort("out", m_outPort);
  }

  RTC::ReturnCode_t onInitialize() override {
    m_out.width = 3;
    m_out.height = 2;
    m_out.depth = 24;
    m_out.format = "BGR";
    m_out.pixels.length(3 * 2 * 3);
    for (CORBA::ULong i = 0; i < m_out.pixels.length(); ++i) {
      m_out.pixels[i] = static_cast<CORBA::Octet>((i * 37 + 11) % 256);
    }
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    m_outPort.write();
    return RTC::RTC_OK;
  }

 private:
  RTC::CameraImage m_out;
  RTC::OutPort<RTC::CameraImage> m_outPort;
};

}  // namespace

extern "C" void StillRegister(RTC::Manager* manager) {
  RTC::registerComponent<Still>(manager, still_spec);
}
