// What the name server holds, seen at one moment: each component with its type,
// state and rate, and (when asked) its ports and their connections.  `list` and
// `web` show the same picture, so it is gathered in one place.
#pragma once

#include <string>
#include <vector>

namespace wendrik::ctl {

class Session;

struct ConnectionView {
  std::string id;
  std::string name;
  std::vector<std::string> ports;  // full port names, output first as the profile has them
};

struct PortView {
  std::string name;      // "out"
  std::string portType;  // DataOutPort | DataInPort
  std::string dataType;  // CameraImage
  std::vector<ConnectionView> connections;
};

struct ComponentView {
  std::string name;          // as bound in the name server
  std::string type = "-";    // the profile's type_name
  std::string state = "unreachable";  // Inactive | Active | Error | unreachable | not a component
  std::string rate = "-";    // "30 Hz"
  std::vector<PortView> ports;
};

// Every component in the name server, sorted by name.  A component that does not
// answer is listed as unreachable, not an error; a name server that cannot be
// reached is (the session's usage error).  withPorts adds ports and connections.
std::vector<ComponentView> surveyComponents(Session& session, bool withPorts);

}  // namespace wendrik::ctl
