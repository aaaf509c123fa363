// Probe: a small component for the runtime and port tests.  It publishes a
// counter record on "out", reads "in", and behaves as its configuration says:
//   behaviour = normal | fail | throw | hang   what onExecute does (0 to 3)
//   activation = normal | fail            what onActivated does
//   width      = an int the tests change and read back through the log
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "CameraImage.hh"
#include "hosting/InPort.h"
#include "hosting/OutPort.h"
#include "hosting/Registration.h"
#include "rtc/DataFlowComponentBase.h"

namespace {

// Runs a periodic data-flow component whose execute step counts its runs, publishes the count and
// the configured width on "out", and logs each new sample that arrives on "in". probe_spec is a
// flat list of key/value pairs ended by an empty string; ProbeRegister hands it to
// registerComponent, and its conf.default entries give the starting width, behaviour and
// activation. onInitialize binds those three parameters to members, and onActivated and onExecute
// read them on every call. onReset sets behaviour back to 0, so after a reset onExecute takes the
// normal path again.
const char* const probe_spec[] = {
    "implementation_id", "Probe",   "type_name",  "Probe",    "description", "test component",
    "version", "1.0.0", "vendor", "test", "category", "test", "activity_type", "PERIODIC",
    "kind", "DataFlowComponent", "max_instance", "1", "language", "C++", "lang_type", "compile",
    "exec_cxt.periodic.rate", "100.0", "conf.default.width", "7", "conf.default.behaviour", "0",
    "conf.default.activation", "0", ""};

class Probe : public RTC::DataFlowComponentBase {
 public:
  // m_out and m_in are declared before their ports, so each is built before the port that is given
  // it here.
  explicit Probe(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_out(),
        m_outPort("out", m_out),
        m_in(),
        m_inPort("in", m_in) {
    registerOutPort("out", m_outPort);
    registerInPort("in", m_inPort);
  }

  RTC::ReturnCode_t onInitialize() override {
    // Each member follows its configuration parameter, so a test that changes the configuration
    // sees the change here; the last argument is the default as text.
    bindParameter("width", m_width, "1");
    bindParameter("behaviour", m_behaviour, "0");
    bindParameter("activation", m_activation, "0");
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onActivated(RTC::UniqueId) override {
    RTC_LOG(m_rtcout, RTC::RTL_INFO, "probe activated width=%d", m_width);
    // Only activation 1 refuses activation; 0 and every other value activate.
    return m_activation == 1 ? RTC::RTC_ERROR : RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    ++m_count;
    // m_count starts at 0 and is raised first, so this line is logged on runs 1, 51, 101 and so
    // on, not on every period.
    if (m_count % 50 == 1) {
      RTC_LOG(m_rtcout, RTC::RTL_INFO, "probe executing count=%ld width=%d", m_count, m_width);
    }
    // These checks come after the count and the log line, so a run that fails, throws or hangs has
    // still been counted and can still show in the log.
    if (m_behaviour == 1) return RTC::RTC_ERROR;
    if (m_behaviour == 2) throw std::runtime_error("probe failure on purpose");
    if (m_behaviour == 3) {
      RTC_LOG(m_rtcout, RTC::RTL_INFO, "probe hangs on purpose");
      // Never returns: this execute call, and whatever runs it, stays blocked until the process is
      // ended from outside.
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // The int width is narrowed to the unsigned short field of the sample.
    m_out.width = static_cast<CORBA::UShort>(m_width);
    m_out.pixels.length(4);
    // The pixel payload is the first four bytes of m_count, so each published sample carries a
    // changing counter.
    std::memcpy(m_out.pixels.get_buffer(), &m_count, 4);
    m_outPort.write();
    // A sample is read and logged only when a new one has arrived, so the debug line appears once
    // per received sample.
    if (m_inPort.isNew()) {
      m_inPort.read();
      RTC_LOG(m_rtcout, RTC::RTL_DEBUG, "probe received width=%d", static_cast<int>(m_in.width));
    }
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onReset(RTC::UniqueId) override {
    RTC_LOG(m_rtcout, RTC::RTL_INFO, "probe reset");
    // Only behaviour is cleared; width and activation keep their values.
    m_behaviour = 0;
    return RTC::RTC_OK;
  }

 private:
  RTC::CameraImage m_out;
  RTC::OutPort<RTC::CameraImage> m_outPort;
  RTC::CameraImage m_in;
  RTC::InPort<RTC::CameraImage> m_inPort;
  int m_width;
  int m_behaviour;
  int m_activation;
  // Only m_count has an initializer here; the other three ints get their values through
  // bindParameter in onInitialize.
  long m_count = 0;
};

}  // namespace

// extern "C" keeps the symbol name unmangled, so it can be looked up by the plain name
// ProbeRegister.
extern "C" void ProbeRegister(RTC::Manager* manager) {
  RTC::registerComponent<Probe>(manager, probe_spec);
}
