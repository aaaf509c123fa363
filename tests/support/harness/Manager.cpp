#include "harness/Manager.h"

#include <list>

#include "harness/Environment.h"
#include "rtc/Manager.h"

namespace wendrik::harness {

RTC::Manager* startManager(const std::string& program, const std::vector<std::string>& settings) {
  // The manager may keep argv: each call's text lives as long as the process.
  static std::list<std::vector<std::string>> texts;
  static std::list<std::vector<char*>> argvs;
  std::vector<std::string>& args = texts.emplace_back(std::vector<std::string>{program});
  for (const auto& s : settings) {
    args.push_back("-o");
    args.push_back(s);
  }
  std::vector<char*>& argv = argvs.emplace_back();
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (!RTC::Manager::isInitialized()) cleanOwnEnvironment();
  return RTC::Manager::init(static_cast<int>(args.size()), argv.data());
}

}  // namespace wendrik::harness
