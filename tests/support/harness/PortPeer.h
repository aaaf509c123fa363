// port_peer (tests/ports/PortPeer.cpp) in its own process: one input port whose
// reference it writes to a file, and a line "record SEQ OK" (or BAD) in its log
// for every record it reads.  For tests of the transport between processes.
//
//   PortPeer peer(PORT_PEER);
//   sender.connect(peer.ref(orb).in());
//   EXPECT_TRUE(peer.got(1));
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "RTC.hh"
#include "harness/ChildProcess.h"
#include "harness/TempDir.h"

namespace wendrik::harness {

class PortPeer {
 public:
  // Starts it with logger.level=ERROR and the given settings (KEY=VALUE) and waits
  // for its reference; throws std::runtime_error when none comes.
  explicit PortPeer(const std::string& program, const std::vector<std::string>& settings = {});

  // Its input port, as an object of `orb` (this process's ORB: the manager's, or
  // a test's own).
  RTC::PortService_var ref(CORBA::ORB_ptr orb) const;
  // The log once it holds `count` record lines, or when `bound` has passed.
  std::string records(size_t count, std::chrono::milliseconds bound = kWait) const;
  // True once record `seq` arrived intact (bounded wait).
  bool got(unsigned long seq, std::chrono::milliseconds bound = kWait) const;
  ChildProcess& process() { return *m_process; }
  const ChildProcess& process() const { return *m_process; }

 private:
  TempDir m_dir{"port-peer"};
  std::string m_ior;
  std::unique_ptr<ChildProcess> m_process;
};

}  // namespace wendrik::harness
