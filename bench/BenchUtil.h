// Small pieces the benchmark programs share: clocks, process usage, a latency
// histogram of fixed size (so that measuring does not grow memory) and the
// result table with its CSV form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process of the host.
int64_t monotonicNs();
double monotonicSeconds();

struct ProcessUsage {
  double cpuSeconds = 0;  // user + system, all threads
  long rssKiB = 0;
  int threads = 0;
};
ProcessUsage currentUsage();

// Latencies in microseconds, 1 us resolution up to 1 s; later ones count as 1 s.
class LatencyHistogram {
 public:
  LatencyHistogram();
  void add(int64_t nanoseconds);
  void clear();
  uint64_t count() const { return m_count; }
  // Microseconds below which the fraction q of the samples lie (0 without samples).
  double quantileMicros(double q) const;

 private:
  std::vector<uint32_t> m_buckets;
  uint64_t m_count = 0;
};

// Median, p99 and maximum of a list of values (which it sorts).
struct Spread {
  double median = 0, p99 = 0, max = 0;
};
Spread spreadOf(std::vector<double>& values);

// A ratio taken over alternating rounds (baseline, subject, baseline, subject, ...):
// one ratio per pair, so that a drift of the machine's load between two
// measurements moves one pair, not the verdict.  The verdict takes the median.
class PairedRatio {
 public:
  void add(double subject, double baseline) {
    if (baseline > 0) m_ratios.push_back(subject / baseline);
  }
  size_t pairs() const { return m_ratios.size(); }
  double median() const;
  double low() const;
  double high() const;
  // "0.412 (0.38-0.45, 5 pairs)"
  std::string text(int decimals = 3) const;

 private:
  std::vector<double> m_ratios;
};

// Rounds of A/B pairs behind every ratio with a target; at least five.
constexpr int kRatioPairs = 5;

// One memcpy of `bytes` per second, timed for about `seconds`: the baseline of
// a same-host figure, taken in the same round as what it is compared with.
double memcpyRate(size_t bytes, double seconds);

// One figure of the result: printed in its section's table and written as one CSV row.
struct Figure {
  std::string section;  // e.g. "frame path"
  std::string subject;  // e.g. "640x480 sync"
  std::string metric;   // e.g. "frames/s"
  double value = 0;
  std::string unit;
  std::string baseline;  // what the ratio is taken against ("" for none)
  double ratio = 0;
  std::string target;   // e.g. ">= 0.8" ("" for none)
  std::string verdict;  // "holds", "short" or ""
  // For a ratio over A/B pairs: its lowest and highest pair, and the pairs (0: one measurement).
  double ratioLow = 0, ratioHigh = 0;
  int pairs = 0;
};

// A figure whose ratio is the median of paired rounds.
Figure pairedFigure(Figure figure, const PairedRatio& ratio);

class Results {
 public:
  void add(const Figure& figure) { m_figures.push_back(figure); }
  const std::vector<Figure>& figures() const { return m_figures; }
  // Writes every figure as CSV; false with a reason when the file cannot be written.
  bool writeCsv(const std::string& path, std::string& error) const;

 private:
  std::vector<Figure> m_figures;
};

// Left-aligned text table with columns sized to their content.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) { m_rows.push_back(std::move(header)); }
  void row(std::vector<std::string> cells) { m_rows.push_back(std::move(cells)); }
  std::string str() const;

 private:
  std::vector<std::vector<std::string>> m_rows;
};

std::string fixed(double value, int decimals);

}  // namespace bench
