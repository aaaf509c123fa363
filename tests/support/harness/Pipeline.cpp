/*
 * Builds a Pipeline from two "COMPONENT:PORT" texts: splits them, waits for each component to be
 * registered in the name server, looks up both ports, then asks one port to connect with a profile
 * from profileFor. The helpers turn nil results into runtime_error naming what is missing, and
 * pass each reference out with _retn so the Pipeline's _var fields hold them.
 */
#include "harness/Pipeline.h"

#include <stdexcept>

#include "harness/Wait.h"
#include "rtc/ConnectorSettings.h"

namespace wendrik::harness {

namespace {

std::pair<std::string, std::string> split(const std::string& endpoint) {
  // Splits at the first colon: "Tobrisk0:out" gives "Tobrisk0" and "out"; later colons stay in the
  // port part.
  const auto colon = endpoint.find(':');
  if (colon == std::string::npos) {
    throw std::invalid_argument("connectPipeline: '" + endpoint + "' is not COMPONENT:PORT");
  }
  return {endpoint.substr(0, colon), endpoint.substr(colon + 1)};
}

RTC::RTObject_ptr waitForComponent(const std::string& naming, const std::string& name) {
  RTC::RTObject_var component;
  // Polls every 50 ms up to kWait; the return value is not used, the nil check after it decides.
  waitFor(
      [&] {
        component = findComponent(naming, name);
        return !CORBA::is_nil(component);
      },
      kWait, std::chrono::milliseconds(50));
  if (CORBA::is_nil(component)) {
    throw std::runtime_error(name + " did not appear in the name server at " + naming);
  }
  return component._retn();
}

RTC::PortService_ptr portOf(RTC::RTObject_ptr component, const std::string& name,
                            const std::string& port) {
  RTC::PortService_var ref = findPort(component, port);
  if (CORBA::is_nil(ref)) throw std::runtime_error(name + " has no port '" + port + "'");
  return ref._retn();
}

}  // namespace

void Pipeline::activate() const {
  harness::activate(sink.in(), sinkName);
  harness::activate(source.in(), sourceName);
}

Pipeline connectPipeline(const std::string& naming, const std::string& from, const std::string& to,
                         Through through, const Properties& properties) {
  const auto [sourceName, outName] = split(from);
  const auto [sinkName, inName] = split(to);
  Pipeline p;
  p.sourceName = sourceName;
  p.sinkName = sinkName;
  p.source = waitForComponent(naming, sourceName);
  p.sink = waitForComponent(naming, sinkName);
  p.out = portOf(p.source.in(), sourceName, outName);
  p.in = portOf(p.sink.in(), sinkName, inName);
  RTC::ConnectorProfile profile = profileFor(p.out.in(), p.in.in(), properties);
  // Through only picks which side receives connect; the profile is the same either way.
  const RTC::PortService_ptr asked = through == Through::Output ? p.out.in() : p.in.in();
  const RTC::ReturnCode_t r = asked->connect(profile);
  // On refusal the reason is taken from the "dataport.error" property of the profile as connect
  // left it.
  if (r != RTC::RTC_OK) {
    throw std::runtime_error("the connection " + from + " -> " + to + " was refused (return code " +
                             std::to_string(r) +
                             "): " + RTC::findProperty(profile.properties, "dataport.error"));
  }
  return p;
}

}  // namespace wendrik::harness
