// One Vandrel driven by hand on the emulated camera bus (flycapture.bus=emulated), with an input port of the test
// connected to its "outputImage": every tick runs one period, and what the component
// published can be read back as it arrived at a real port.
#pragma once

#include <FlyCapture2.h>
#include <FlyCapture2Emulation.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "CameraImage.hh"
#include "harness/ManagerEnvironment.h"
#include "hosting/InPort.h"
#include "Vandrel.h"
#include "rtc/ConnectorSettings.h"
#include "rtc/Manager.h"
#include "runtime/PeriodicExecutionContext.h"
#include "settings/ProcessSettings.h"

namespace vandrel_test {

// Starts the process's manager once; the fixture's components are stepped by hand.
class ManagerEnvironment : public wendrik::harness::ManagerEnvironment {
 public:
  ManagerEnvironment()
      : wendrik::harness::ManagerEnvironment("vandrel_tests", {"logger.level=SILENT"}) {}
};

// Vandrel with a view of its record.  The component's own destructor leaves a camera
// object that it still holds (after a failed activation, or in the Error state); this one
// lets it go so that the next test finds every camera of the bus free.
class VandrelUnderTest : public Vandrel {
 public:
  using Vandrel::Vandrel;
  ~VandrelUnderTest() override { delete m_camera; }
  const RTC::CameraImage& record() const { return m_image; }
};

class VandrelFixture : public ::testing::Test {
 protected:
  void SetUp() override { freshBus(); }

  void TearDown() override {
    stop();
    freshBus();
  }

  // Forgets every setting and what the bus counted, for the next case of a table.
  static void freshBus() {
    wendrik::platform::clearSettings();
    wendrik::platform::setSetting("flycapture.bus", "emulated");
    FlyCapture2::Emulation::resetBus();
  }

  // Puts `cameras` cameras on the bus at rate 0, plus the given keys (which may override).
  static void configure(unsigned int cameras,
                        std::initializer_list<std::pair<std::string, std::string>> keys = {}) {
    wendrik::platform::setSetting("flycapture.cameras", std::to_string(cameras));
    for (unsigned int i = 0; i < cameras; ++i)
      wendrik::platform::setSetting("flycapture.camera." + std::to_string(i) + ".rate", "0");
    for (const auto& [key, value] : keys) wendrik::platform::setSetting(key, value);
  }
  static void set(const std::string& key, const std::string& value) {
    wendrik::platform::setSetting(key, value);
  }

  // Creates and initialises the component with `index` as its configured camera, and
  // connects the test's input port to its output port.
  void start(const std::string& index = "0") {
    stop();
    m_comp.reset(new VandrelUnderTest(&RTC::Manager::instance()));
    tesk::Properties props;
    props.setProperty("type_name", "Vandrel");
    props.setProperty("instance_name", "Vandrel0");
    props.setProperty("conf.default.index", index);
    m_comp->setProperties(props);
    ASSERT_EQ(m_comp->startUp(RTC::ExecutionMode::Stepped), RTC::RTC_OK);

    m_received = RTC::CameraImage();
    m_in.reset(new RTC::InPort<RTC::CameraImage>("in", m_received));
    m_in->attach(RTC::Manager::instance().orbContext());
    m_in->activatePort();
    RTC::ConnectorProfile profile;
    profile.name = "vandrel-test";
    profile.ports.length(2);
    profile.ports[0] = m_comp->ports().at(0)->getPortRef();
    profile.ports[1] = m_in->getPortRef();
    RTC::setProperty(profile.properties, "dataport.buffer.length", "8");
    ASSERT_EQ(m_comp->ports().at(0)->connect(profile), RTC::RTC_OK);
  }

  // Ends the component the way the manager does (an active one is deactivated first).
  void stop() {
    if (!m_comp) return;
    if (ec().state() == RTC::ACTIVE_STATE) ec().deactivate();
    m_comp->shutDown();
    m_comp.reset();
    m_in.reset();
  }

  // Changes `index` from outside, as a configuration tool does.
  void setIndex(const std::string& index) {
    tesk::Properties values;
    values.setProperty("index", index);
    m_comp->configAdmin().setSetValues("default", values);
  }

  RTC::PeriodicExecutionContext& ec() { return m_comp->executionContext(); }

  // True when a record arrived since the last call; it is then in m_received.
  bool receive() { return m_in->isNew() && m_in->read(); }

  std::unique_ptr<VandrelUnderTest> m_comp;
  RTC::CameraImage m_received;
  std::unique_ptr<RTC::InPort<RTC::CameraImage>> m_in;
};

}  // namespace vandrel_test
