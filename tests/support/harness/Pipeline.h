// A connected pipeline: two components of other processes, found in the name
// server, with an output port joined to an input port, as the control tool
// joins them.
//
//   Pipeline p = connectPipeline(names.address(), "Tobrisk0:out", "Keslow0:in");
//   p.activate();  // the display first, then the source
#pragma once

#include <string>

#include "RTC.hh"
#include "harness/Components.h"

namespace wendrik::harness {

// Which of the two ports is asked to make the connection.
enum class Through { Output, Input };

struct Pipeline {
  RTC::RTObject_var source, sink;
  RTC::PortService_var out, in;
  std::string sourceName, sinkName;

  // Activates the sink, then the source, so that the first record finds its reader;
  // throws std::runtime_error when either refuses.
  void activate() const;
};

// Joins SOURCE:PORT to SINK:PORT (e.g. "Tobrisk0:out", "Keslow0:in").  Waits (bounded)
// for both components to appear in the name server at `naming`; throws
// std::runtime_error that says what is missing, or the port's reason when the
// connection is refused.
Pipeline connectPipeline(const std::string& naming, const std::string& from, const std::string& to,
                         Through through = Through::Output, const Properties& properties = {});

}  // namespace wendrik::harness
