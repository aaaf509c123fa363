// What one end of a connection has seen, read at one moment: the counters each
// connector keeps, as a port lists them in the properties of the connection's
// profile (get_connector_profiles, and so get_port_profile and the component's
// profile), where the control tool reads them.  Reading them is a call on the
// port; nothing is asked of the connection itself.
//
// Properties (all texts; absent on an end that does not count the figure):
//   stats.end         "out" (the sending end) or "in" (the receiving end)
//   stats.written     out: records the port handed to the connection
//   stats.delivered   out: records the receiving end took; in: records handed to the component
//   stats.dropped     records dropped by a full buffer (out: the receiving end's
//                     answer "buffer full", and async records replaced by a newer
//                     one before they were sent; in: each record the buffer dropped)
//   stats.timed_out   out: deliveries that ran out of time; in: reads that waited
//                     for a record in vain (dataport.buffer.read_timeout_ms)
//   stats.refused     records refused as malformed (out: as the receiving end answered)
//   stats.lost        out: records that never arrived because the peer was gone or
//                     the call failed
//   stats.queued      in: records waiting in the buffer now
//   stats.rate        records per second over about the last second (out: written;
//                     in: delivered)
//   stats.latency_ns  the latest record's time on this end, in nanoseconds (out:
//                     from the write until the receiving end had taken it; in: from
//                     its arrival until the component read it); absent before the first
#pragma once

#include <cstdint>
#include <string>

#include "RTC.hh"

namespace RTC {

struct ConnectionStats {
  enum class End { Sending, Receiving };
  End end = End::Sending;
  uint64_t written = 0;
  uint64_t delivered = 0;
  uint64_t dropped = 0;
  uint64_t timedOut = 0;
  uint64_t refused = 0;
  uint64_t lost = 0;
  int64_t queued = -1;     // receiving end only; -1 elsewhere
  double rate = 0.0;       // records per second
  int64_t latencyNs = -1;  // -1: no record yet
};

// Replaces the stats.* properties of `properties` with those of `stats`.
void setStatsProperties(NVList& properties, const ConnectionStats& stats);
// The stats a profile carries; false when it carries none (or malformed ones).
bool readStatsProperties(const NVList& properties, ConnectionStats& stats);
// One line for a person: "written 300, delivered 297, dropped 3, ..., 30.0 records/s,
// latency 0.42 ms".
std::string describeStats(const ConnectionStats& stats);
// A latency for a table: "0.42 ms", "-" before the first record.
std::string formatLatency(int64_t latencyNs);

}  // namespace RTC
