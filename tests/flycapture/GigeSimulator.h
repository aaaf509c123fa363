// GigE Vision camera simulators (arv-fake-gv-camera-0.8, Debian package aravis-tools)
// started and stopped by the tests, speaking the real protocol on a loopback address.
//
// A test program calls enterPrivateNetwork() first thing in main(): it then runs, with
// everything it starts, in a network namespace of its own, where loopback carries
// 127.0.0.1 and 127.0.0.2 and no simulator of another test can answer a discovery.
// Where the process may not make one, the tests use the host's loopback and CTest runs
// them one at a time.
#pragma once

#include <sys/types.h>

#include <string>

namespace genicam_test {

// Moves the process into a private network namespace; false, with the reason, where it
// cannot (then nothing changed).  Call before any thread starts.
bool enterPrivateNetwork(std::string& why);
// Whether enterPrivateNetwork succeeded: only then is 127.0.0.2 there for a second camera.
bool inPrivateNetwork();

// Empty when the simulator can run here; otherwise why not, for a test's skip message.
std::string simulatorMissing();

class GigeSimulator {
 public:
  // Starts a camera with this serial number on `address`, losing `lossPerThousand` of its
  // stream packets, and waits until it listens.
  GigeSimulator(std::string serial, std::string address = "127.0.0.1", int lossPerThousand = 0);
  ~GigeSimulator();
  GigeSimulator(const GigeSimulator&) = delete;
  GigeSimulator& operator=(const GigeSimulator&) = delete;

  // True once it listens; false (see output()) when it failed to start.
  bool listening() const { return m_listening; }
  // Kills it at once, as a camera that loses its power or its cable.
  void kill();
  // Starts it again with the same serial number, address and loss.
  bool restart();
  std::string output() const;
  const std::string& serial() const { return m_serial; }
  const std::string& address() const { return m_address; }

 private:
  bool start();

  std::string m_serial, m_address;
  int m_loss;
  std::string m_log;
  pid_t m_pid = -1;
  bool m_listening = false;
};

}  // namespace genicam_test
