/*
 * Builds the environment of child programs and cleans this process's own: variables that could
 * point at another name server or ORB set-up are dropped and OMNIORB_CONFIG is set to /dev/null.
 * The caller's changes are applied last, in order, so they can override even that.
 */
#include "harness/Environment.h"

#include <stdlib.h>

#include <algorithm>

extern char** environ;

namespace wendrik::harness {

namespace {

// An entry with no '=' is all name.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Names that would point a program at a name server or an ORB set-up other than the test's.
bool leaksSetUp(const std::string& name) {
  // The prefix test is case-sensitive: ORBInitRef is dropped, orbTrace is kept.
  return name == "WENDRIK_NAMING" || name == "OMNIORB_CONFIG" || name.rfind("ORB", 0) == 0;
}

void apply(std::vector<std::string>& environment, const std::string& change) {
  const std::string name = nameOf(change);
  // Every entry of that name is removed, so duplicates go too, before a "NAME=VALUE" change is
  // added once.
  environment.erase(std::remove_if(environment.begin(), environment.end(),
                                   [&](const std::string& e) { return nameOf(e) == name; }),
                    environment.end());
  if (change.find('=') != std::string::npos) environment.push_back(change);
}

}  // namespace

std::vector<std::string> cleanEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!leaksSetUp(nameOf(*e))) environment.emplace_back(*e);
  }
  environment.emplace_back("OMNIORB_CONFIG=/dev/null");
  for (const auto& change : changes) apply(environment, change);
  return environment;
}

void cleanOwnEnvironment() {
  // Names are gathered first because unsetenv changes environ while it is being walked.
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    if (leaksSetUp(nameOf(*e))) names.push_back(nameOf(*e));
  }
  for (const auto& name : names) unsetenv(name.c_str());
  setenv("OMNIORB_CONFIG", "/dev/null", 1);
}

}  // namespace wendrik::harness
