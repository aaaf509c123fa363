// An ORB of the test program's own, without a manager: ports and connectors are
// handed it through an OrbContext, as a component's manager would hand them its own.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "rtc/LogStream.h"
#include "rtc/OrbContext.h"

// Started at the first use; listens on loopback only.
inline const RTC::OrbContext& testOrb() {
  static const RTC::OrbContext context = [] {
    static char name[] = "ports_tests";
    static char endpointOption[] = "-ORBendPoint";
    static char endpoint[] = "giop:tcp:127.0.0.1:";
    static char sizeOption[] = "-ORBgiopMaxMsgSize";
    static char size[] = "67108864";
    static char* argv[] = {name, endpointOption, endpoint, sizeOption, size, nullptr};
    int argc = 5;
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    return RTC::OrbContext::fromOrb(orb.in());
  }();
  return context;
}

class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Quiet, as a program started with logger.level=SILENT; tests raise the levels they read.
    RTC::LogStream::setDefaultLevels(RTC::RTL_FATAL, RTC::RTL_SILENT);
    testOrb();
  }
};

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() { RTC::LogStream::setDestinationStreamForTest(&m_out); }
  ~LogCapture() { RTC::LogStream::setDestinationStreamForTest(nullptr); }
  std::string text() const { return m_out.str(); }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

 private:
  std::ostringstream m_out;
};
