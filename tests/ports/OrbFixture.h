// An ORB of the test program's own, without a manager: ports and connectors are
// handed it through an OrbContext, as a component's manager would hand them its own.
// Log lines are captured with the shared harness's LogCapture.
#pragma once

#include <gtest/gtest.h>

#include "harness/Environment.h"
#include "harness/LogCapture.h"
#include "rtc/LogStream.h"
#include "rtc/OrbContext.h"
#include "rtc/PortBase.h"

// Started at the first use, in an environment cleaned as the children's are;
// listens on loopback only.
inline const RTC::OrbContext& testOrb() {
  static const RTC::OrbContext context = [] {
    wendrik::harness::cleanOwnEnvironment();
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

using wendrik::harness::LogCapture;

// A connection request named `name` joining an output and an input port of this process.
inline RTC::ConnectorProfile joining(RTC::PortBase& out, RTC::PortBase& in, const char* name) {
  RTC::ConnectorProfile profile;
  profile.name = name;
  profile.ports.length(2);
  profile.ports[0] = out.getPortRef();
  profile.ports[1] = in.getPortRef();
  return profile;
}
