// The control tool, run against a test's name server.
//
//   Tool wendrik(WENDRIK_TOOL, names.address(), dir);
//   wendrik.ok({"activate", "Tobrisk0"});                 // throws unless it succeeds
//   EXPECT_EQ(wendrik.state("Tobrisk0"), "Active");
//   EXPECT_EQ(wendrik.run({"activate", "Nobody"}).status, 2);
#pragma once

#include <string>
#include <vector>

#include "harness/Run.h"
#include "harness/TempDir.h"

namespace wendrik::harness {

class Tool {
 public:
  // `naming` is HOST:PORT of the name server (NameServer::address()).
  Tool(std::string program, std::string naming, const TempDir& dir);

  // wendrik -n NAMING ARGS..., to its end (bounded).
  RunResult run(const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {}) const;
  // The standard output of a run that must succeed; throws std::runtime_error with
  // the command line, its status and its output when it does not.
  std::string ok(const std::vector<std::string>& args) const;
  // `wendrik state NAME`, without the line end.
  std::string state(const std::string& name) const;

 private:
  std::string m_program;
  std::string m_naming;
  const TempDir& m_dir;
};

}  // namespace wendrik::harness
