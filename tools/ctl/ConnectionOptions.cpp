/*
 * Turns the command line's connection options into dataport.* properties. connectionOptionSpecs
 * declares which options the parser accepts, and connectionProperties reads the same kMappings
 * table back, adds any -p dataport.KEY=VALUE pairs, and runs ConnectorSettings::parse over the
 * result. A bad value is therefore a usage error before any port sees it.
 */
#include "ConnectionOptions.h"

#include "ToolError.h"
#include "rtc/ConnectorSettings.h"

namespace wendrik::ctl {
namespace {

struct Mapping {
  const char* option;
  const char* property;
};

const Mapping kMappings[] = {
    {"--endian", "dataport.endian"},
    {"--delivery", "dataport.delivery"},
    {"--buffer", "dataport.buffer.length"},
    {"--full-policy", "dataport.buffer.full_policy"},
    {"--read-timeout", "dataport.buffer.read_timeout_ms"},
    {"--timeout", "dataport.call_timeout_ms"},
};

// --timeout is mapped only when callTimeout is set. Every other option always applies.
bool applies(const Mapping& m, ConnectionOptionSet set) {
  return set.callTimeout || std::string(m.option) != "--timeout";
}

}  // namespace

std::vector<OptionSpec> connectionOptionSpecs(ConnectionOptionSet set) {
  std::vector<OptionSpec> specs;
  if (set.name) specs.push_back({"--name", true, false});
  for (const auto& m : kMappings) {
    if (applies(m, set)) specs.push_back({m.option, true, false});
  }
  specs.push_back({"-p", true, true});
  return specs;
}

RTC::NVList connectionProperties(const CommandArgs& args, ConnectionOptionSet set) {
  RTC::NVList props;
  for (const auto& m : kMappings) {
    if (applies(m, set) && args.has(m.option)) {
      RTC::setProperty(props, m.property, args.value(m.option));
    }
  }
  for (const auto& kv : args.values("-p")) {
    const auto eq = kv.find('=');
    // "dataport." is nine characters long, so eq <= 9 rejects an empty key. For example,
    // "dataport.=5" has eq 9 and is refused.
    if (eq == std::string::npos || kv.rfind("dataport.", 0) != 0 || eq <= 9) {
      throw usageError("bad connection property '" + kv + "' for -p: expected dataport.KEY=VALUE");
    }
    const std::string key = kv.substr(0, eq);
    // These keys are set by the ports themselves and cannot be given with -p.
    if (key == "dataport.data_type" || key == "dataport.corba_cdr.inport_ior" ||
        key == "dataport.error") {
      throw usageError("connection property '" + key + "' is set by the ports themselves");
    }
    RTC::setProperty(props, key.c_str(), kv.substr(eq + 1));
  }
  RTC::ConnectorSettings settings;
  std::string error;
  if (!RTC::ConnectorSettings::parse(props, settings, error)) throw usageError(error);
  return props;
}

}  // namespace wendrik::ctl
