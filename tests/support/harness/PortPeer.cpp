/*
 * Runs port_peer as a child, with its reference file in a TempDir of its own, and observes it only
 * through that file and its log. The constructor blocks until the file has text or the child ends;
 * ref reads the file again on each call; records and got poll the log for record lines.
 */
#include "harness/PortPeer.h"

#include <stdexcept>

#include "harness/Text.h"

namespace wendrik::harness {

namespace {

// Drops trailing line ends so string_to_object gets only the reference text.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Lines that start with "record ": one per record read.
size_t recordLines(const std::string& log) {
  size_t n = 0;
  // rfind at position 0 matches only at a line's start, so both OK and BAD records count.
  for (const auto& line : lines(log)) n += line.rfind("record ", 0) == 0 ? 1 : 0;
  return n;
}

}  // namespace

PortPeer::PortPeer(const std::string& program, const std::vector<std::string>& settings)
    : m_ior(m_dir / "ior") {
  // logger.level=ERROR comes before the caller's settings, each passed as its own "-o" pair.
  std::vector<std::string> argv = {program, m_ior, "-o", "logger.level=ERROR"};
  for (const auto& s : settings) {
    argv.push_back("-o");
    argv.push_back(s);
  }
  m_process = std::make_unique<ChildProcess>(argv, m_dir / "port_peer.log");
  // port_peer renames the finished file into place: a text read here is whole.
  waitFor([&] { return !readFile(m_ior).empty() || !m_process->alive(); });
  // Read again after the wait: empty means the child ended or the wait ran out.
  if (readFile(m_ior).empty()) {
    throw std::runtime_error("port_peer gave no port reference (" +
                             std::string(m_process->alive() ? "still running" : "it ended") +
                             "); its log:\n" + lastLines(m_process->log()));
  }
}

RTC::PortService_var PortPeer::ref(CORBA::ORB_ptr orb) const {
  CORBA::Object_var obj = orb->string_to_object(trimmed(readFile(m_ior)).c_str());
  return RTC::PortService::_narrow(obj.in());
}

std::string PortPeer::records(size_t count, std::chrono::milliseconds bound) const {
  std::string text;
  waitFor(
      [&] {
        // Keeps the last log read, so on timeout the caller still gets what was there.
        text = m_process->log();
        return recordLines(text) >= count;
      },
      bound, std::chrono::milliseconds(10));
  return text;
}

bool PortPeer::got(unsigned long seq, std::chrono::milliseconds bound) const {
  // Looks for "record SEQ OK", so a BAD line for that record never satisfies it.
  return m_process->waitLog("record " + std::to_string(seq) + " OK", 0, bound);
}

}  // namespace wendrik::harness
