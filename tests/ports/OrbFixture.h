// Starts the process's manager (and with it the ORB and POA) once for a test program.
#pragma once

#include <gtest/gtest.h>

#include "rtc/LogStream.h"
#include "rtc/Manager.h"

class OrbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static char name[] = "ports_tests";
    static char opt[] = "-o";
    static char level[] = "logger.level=SILENT";
    static char* argv[] = {name, opt, level, nullptr};
    RTC::Manager::init(3, argv);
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
