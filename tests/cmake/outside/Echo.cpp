// Echo: passes what arrives on "in" on to "out" with its own width, and says so in
// its log.  It uses what a component includes from the installed framework: the
// component base, both typed ports, the registration helpers, the log stream, a
// configuration binding and the frame-rate report.
#include <iostream>

#include "CameraImage.hh"
#include "hosting/FrameRateReport.h"
#include "hosting/InPort.h"
#include "hosting/OutPort.h"
#include "hosting/Registration.h"
#include "rtc/DataFlowComponentBase.h"

namespace {

const char* const echo_spec[] = {"implementation_id", "Echo", "type_name", "Echo",
                                 "description", "echo", "version", "1.0.0",
                                 "vendor", "outside", "category", "test",
                                 "activity_type", "PERIODIC", "kind", "DataFlowComponent",
                                 "max_instance", "1", "language", "C++",
                                 "lang_type", "compile", "exec_cxt.periodic.rate", "100.0",
                                 ""};

class Echo : public RTC::DataFlowComponentBase {
 public:
  explicit Echo(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_inPort("in", m_in), m_outPort("out", m_out) {
    registerInPort("in", m_inPort);
    registerOutPort("out", m_outPort);
  }
  RTC::ReturnCode_t onInitialize() override {
    bindParameter("width", m_width, "1");
    RTC_LOG(m_rtcout, RTC::RTL_INFO, "echo bound width %d", m_width);
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    if (m_inPort.isNew() && m_inPort.read()) {
      m_out = m_in;
      m_out.width = static_cast<CORBA::UShort>(m_width);
      m_outPort.write();
      m_report.countFrame();
    }
    return RTC::RTC_OK;
  }

 private:
  RTC::CameraImage m_in{};
  RTC::InPort<RTC::CameraImage> m_inPort;
  RTC::CameraImage m_out{};
  RTC::OutPort<RTC::CameraImage> m_outPort;
  int m_width = 0;
  FrameRateReport m_report{std::cout};
};

}  // namespace

extern "C" void EchoRegister(RTC::Manager* manager) {
  RTC::registerComponent<Echo>(manager, echo_spec);
}
