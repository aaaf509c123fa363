// This test process's own manager, and with it the ORB and POA: started once,
// with a program name and settings, in an environment cleaned as the children's
// are (Environment.h).
//
//   RTC::Manager* manager = startManager("keslow_tests", {"logger.level=ERROR"});
//
// A GoogleTest program starts it from an environment (ManagerEnvironment.h).
#pragma once

#include <string>
#include <vector>

namespace RTC {
class Manager;
}

namespace wendrik::harness {

// Manager::init with "-o KEY=VALUE" for each setting.  A second call returns the
// manager of the first and reads nothing.
RTC::Manager* startManager(const std::string& program, const std::vector<std::string>& settings);

}  // namespace wendrik::harness
