// The ports tests' manager (and with it the ORB and POA), started once per test
// program, and their capture of log lines: the shared harness's.
#pragma once

#include "harness/LogCapture.h"
#include "harness/ManagerEnvironment.h"

class OrbEnvironment : public wendrik::harness::ManagerEnvironment {
 public:
  OrbEnvironment() : ManagerEnvironment("ports_tests", {"logger.level=SILENT"}) {}
};

using wendrik::harness::LogCapture;
