/*
 * Turns a connection's counters into NVList properties named stats.* and back, and into one line
 * of text. The sending end (out) carries written and lost, the receiving end (in) carries queued;
 * a negative queued or latency means unknown and is left out. readStatsProperties is all or
 * nothing: it changes stats only when every property it needs parses.
 */
#include "rtc/ConnectionStats.h"

#include <cstdio>

#include "rtc/ConnectorSettings.h"
#include "settings/Numbers.h"

namespace RTC {
namespace {

// Upper bound for any count or latency read back, so each one fits the signed fields it lands in.
constexpr long long kMaxCount = 0x7fffffffffffffffLL;

// An absent or empty property is no failure and leaves out unchanged; text that is not a whole
// number from 0 to kMaxCount is.
bool readCount(const NVList& properties, const char* name, uint64_t& out) {
  const std::string text = findProperty(properties, name);
  if (text.empty()) return true;  // not counted on this end
  const auto value = wendrik::platform::readWholeNumber(text, 0, kMaxCount);
  if (!value) return false;
  out = static_cast<uint64_t>(*value);
  return true;
}

// Fixed decimals: decimal(12.345, 1) gives 12.3.
std::string decimal(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

void setStatsProperties(NVList& properties, const ConnectionStats& stats) {
  const bool sending = stats.end == ConnectionStats::End::Sending;
  setProperty(properties, "stats.end", sending ? "out" : "in");
  if (sending) setProperty(properties, "stats.written", std::to_string(stats.written));
  setProperty(properties, "stats.delivered", std::to_string(stats.delivered));
  setProperty(properties, "stats.dropped", std::to_string(stats.dropped));
  setProperty(properties, "stats.timed_out", std::to_string(stats.timedOut));
  setProperty(properties, "stats.refused", std::to_string(stats.refused));
  if (sending) setProperty(properties, "stats.lost", std::to_string(stats.lost));
  // Sent only by the receiving end, and only when known.
  if (!sending && stats.queued >= 0) {
    setProperty(properties, "stats.queued", std::to_string(stats.queued));
  }
  setProperty(properties, "stats.rate", decimal(stats.rate, 1));
  if (stats.latencyNs >= 0) {
    setProperty(properties, "stats.latency_ns", std::to_string(stats.latencyNs));
  }
}

bool readStatsProperties(const NVList& properties, ConnectionStats& stats) {
  const std::string end = findProperty(properties, "stats.end");
  // Any other end, including a missing one, makes the whole list invalid.
  if (end != "out" && end != "in") return false;
  ConnectionStats read;
  read.end = end == "out" ? ConnectionStats::End::Sending : ConnectionStats::End::Receiving;
  uint64_t queued = 0;
  // Read in order with &&, so the first bad count stops the rest. stats.queued goes into an
  // unsigned temporary and is kept only for the receiving end.
  const bool counts = readCount(properties, "stats.written", read.written) &&
                      readCount(properties, "stats.delivered", read.delivered) &&
                      readCount(properties, "stats.dropped", read.dropped) &&
                      readCount(properties, "stats.timed_out", read.timedOut) &&
                      readCount(properties, "stats.refused", read.refused) &&
                      readCount(properties, "stats.lost", read.lost) &&
                      readCount(properties, "stats.queued", queued);
  if (!counts) return false;
  if (read.end == ConnectionStats::End::Receiving) read.queued = static_cast<int64_t>(queued);
  const auto rate = wendrik::platform::readDecimalNumber(findProperty(properties, "stats.rate"),
                                                         0.0, 1e12);
  // A rate that does not read as a decimal from 0 to 1e12 fails the whole read.
  if (!rate) return false;
  read.rate = *rate;
  const std::string latency = findProperty(properties, "stats.latency_ns");
  // Latency is optional; without it the field keeps the default of a fresh ConnectionStats.
  if (!latency.empty()) {
    const auto ns = wendrik::platform::readWholeNumber(latency, 0, kMaxCount);
    if (!ns) return false;
    read.latencyNs = *ns;
  }
  // stats is written only here, after every check passed.
  stats = read;
  return true;
}

std::string formatLatency(int64_t latencyNs) {
  // Negative means no latency known. Decimals shrink as the value grows: 1500000 ns gives 1.50 ms,
  // 25000000 gives 25.0 ms, 250000000 gives 250 ms.
  if (latencyNs < 0) return "-";
  const double ms = static_cast<double>(latencyNs) / 1e6;
  return decimal(ms, ms < 10.0 ? 2 : ms < 100.0 ? 1 : 0) + " ms";
}

std::string describeStats(const ConnectionStats& stats) {
  const bool sending = stats.end == ConnectionStats::End::Sending;
  std::string text;
  // A receiving end with queued 2 reads: delivered 10, dropped 0, timed out 0, refused 0, queued
  // 2, 5.0 records/s, latency 1.50 ms.
  if (sending) text += "written " + std::to_string(stats.written) + ", ";
  text += "delivered " + std::to_string(stats.delivered) + ", dropped " +
          std::to_string(stats.dropped) + ", timed out " + std::to_string(stats.timedOut) +
          ", refused " + std::to_string(stats.refused);
  if (sending) text += ", lost " + std::to_string(stats.lost);
  if (!sending && stats.queued >= 0) text += ", queued " + std::to_string(stats.queued);
  text += ", " + decimal(stats.rate, 1) + " records/s, latency " + formatLatency(stats.latencyNs);
  return text;
}

}  // namespace RTC
