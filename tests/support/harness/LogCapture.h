// The log lines this process writes while the object lives, instead of where the
// settings send them.
//
//   LogCapture log;
//   sender.port.write();
//   EXPECT_TRUE(log.contains("connection_lost id: ")) << log.text();
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace wendrik::harness {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return m_out.str(); }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
  std::vector<std::string> lines() const;

 private:
  std::ostringstream m_out;
};

}  // namespace wendrik::harness
