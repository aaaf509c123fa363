// The environment of every program a test starts.  A developer's shell may name
// a name server or omniORB options (WENDRIK_NAMING, ORB... variables, the
// configuration file in OMNIORB_CONFIG); a test must not pick those up, so they
// are taken out and omniORB reads no configuration file.  Everything else
// (sanitizer options, DISPLAY, PATH) passes through.
#pragma once

#include <string>
#include <vector>

namespace wendrik::harness {

// This process's environment, cleaned as above, with `changes` applied in order:
// "NAME=VALUE" sets NAME, a bare "NAME" removes it.
std::vector<std::string> cleanEnvironment(const std::vector<std::string>& changes = {});

// Cleans this process's own environment the same way (before its ORB starts).
void cleanOwnEnvironment();

}  // namespace wendrik::harness
