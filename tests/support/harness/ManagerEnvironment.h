// A GoogleTest environment that starts the test program's manager once, before
// the first test.  A program that needs more at start (a component made from its
// factory, settings of its own) derives and calls ManagerEnvironment::SetUp first.
//
//   const auto* const env = ::testing::AddGlobalTestEnvironment(
//       new wendrik::harness::ManagerEnvironment("ports_tests", {"logger.level=SILENT"}));
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/Manager.h"

namespace wendrik::harness {

class ManagerEnvironment : public ::testing::Environment {
 public:
  ManagerEnvironment(std::string program, std::vector<std::string> settings)
      : m_program(std::move(program)), m_settings(std::move(settings)) {}
  void SetUp() override { m_manager = startManager(m_program, m_settings); }

 protected:
  RTC::Manager* manager() const { return m_manager; }

 private:
  std::string m_program;
  std::vector<std::string> m_settings;
  RTC::Manager* m_manager = nullptr;
};

}  // namespace wendrik::harness
