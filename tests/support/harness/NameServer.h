// A name server of the test's own: omniNames on a free loopback port, its data
// in a folder of the test.  The port is free when chosen but may be taken before
// omniNames binds it; then omniNames ends and another port is tried.  A name
// server that does not come up is an exception that says why, with the last
// lines of omniNames's log; never a silent give-up.
//
//   TempDir dir;
//   NameServer names(dir);
//   ChildProcess app({PROBE_APP, "-o", names.option()}, dir / "probe.log");
#pragma once

#include <memory>
#include <string>

#include "harness/ChildProcess.h"
#include "harness/TempDir.h"

namespace wendrik::harness {

class NameServer {
 public:
  // Starts it and waits until it accepts requests; throws std::runtime_error.
  explicit NameServer(const TempDir& dir);

  int port() const { return m_port; }
  // HOST:PORT, as `wendrik -n` and the setting naming.server take it.
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
  // The setting that points a program here: naming.server=HOST:PORT.
  std::string option() const { return "naming.server=" + address(); }
  const ChildProcess& process() const { return *m_process; }
  // Kills omniNames and starts a new one on the same port with an empty data folder: a
  // name server restarted without its data.  Throws when it does not come up.
  void restartEmpty();

  // The omniNames program: $OMNINAMES, the one found when the build was configured,
  // or omniNames on PATH.
  static std::string program();

 private:
  // Starts omniNames on m_port with a new data folder; false when it ended (the port was
  // taken), with its log in lastLog.
  bool launch(std::string& lastLog);

  const TempDir& m_dir;
  int m_launches = 0;
  int m_port = 0;
  std::unique_ptr<ChildProcess> m_process;
};

// A loopback TCP port that is free now; throws when none can be had.
int freeLoopbackPort();
// True when something accepts a TCP connection on the loopback port.
bool acceptsOnLoopback(int port);

}  // namespace wendrik::harness
