// In-process figures on Google Benchmark: one memcpy of a frame (the machine's
// limit that the frame path is held against), the record's coding alone, and
// each side of the port path without the network: "receive" (received buffer
// -> input connector -> InPort::read) and "write sync" / "write async"
// (OutPort::write through a connector to a transport object in this process).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct FrameSize {
  int width;
  int height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
  size_t bytes() const { return static_cast<size_t>(width) * static_cast<size_t>(height) * 3; }
};

// Per size name: operations per second of "memcpy", "encode", "decode",
// "receive", "write sync" and "write async".
using InProcessRates = std::map<std::string, std::map<std::string, double>>;

InProcessRates runInProcess(const std::vector<FrameSize>& sizes, double minSeconds);

}  // namespace bench
