/*
 * Runs the control tool as "PROGRAM -n NAMING ARGS" through harness::run with a 60 s bound; ok
 * turns a nonzero status into an exception carrying both outputs, and state trims the output of a
 * state query.
 */
#include "harness/Tool.h"

#include <stdexcept>

namespace wendrik::harness {

namespace {
// Bound of one run of the tool: generous for a loaded machine.
constexpr std::chrono::milliseconds kToolBound{60000};
}  // namespace

Tool::Tool(std::string program, std::string naming, const TempDir& dir)
    : m_program(std::move(program)), m_naming(std::move(naming)), m_dir(dir) {}

RunResult Tool::run(const std::vector<std::string>& args,
                    const std::vector<std::string>& environment) const {
  std::vector<std::string> argv = {m_program, "-n", m_naming};
  argv.insert(argv.end(), args.begin(), args.end());
  // Qualified, because the member run would otherwise hide the free function.
  return harness::run(argv, m_dir, environment, kToolBound);
}

std::string Tool::ok(const std::vector<std::string>& args) const {
  const RunResult r = run(args);
  if (r.status != 0) {
    // The message names the command as "wendrik" and the args, without the program path or -n.
    std::string line = "wendrik";
    for (const auto& a : args) line += " " + a;
    throw std::runtime_error(line + " ended with " + std::to_string(r.status) + ":\n" + r.out +
                             r.err);
  }
  return r.out;
}

std::string Tool::state(const std::string& name) const {
  std::string s = ok({"state", name});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace wendrik::harness
