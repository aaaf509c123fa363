// The connection options shared by connect, hz and snapshot, turned into the
// dataport.* properties of a connection request.
#pragma once

#include <vector>

#include "CommandLine.h"
#include "RTC.hh"

namespace wendrik::ctl {

struct ConnectionOptionSet {
  bool name;         // --name NAME (connect only)
  bool callTimeout;  // --timeout MS (snapshot uses --timeout for its own wait)
};

std::vector<OptionSpec> connectionOptionSpecs(ConnectionOptionSet set);

// The properties the options ask for, checked as the ports will check them;
// a usage error naming the option and value otherwise.
RTC::NVList connectionProperties(const CommandArgs& args, ConnectionOptionSet set);

}  // namespace wendrik::ctl
