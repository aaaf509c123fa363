/*
 * Shared helpers for the benchmarks: clocks, process usage, a latency histogram, ratio statistics
 * and result output. monotonicNs is the single clock source; monotonicSeconds builds on it and
 * serves as memcpyRate's stopwatch. PairedRatio's median, low and high feed both its text form and
 * pairedFigure, and the resulting Figure values end up in Results, where writeCsv formats them
 * through csvField and fixed. LatencyHistogram allocates all its counters once, so add never
 * allocates, and quantileMicros walks those counters cumulatively. TextTable sizes its columns
 * over every row, header included, before padding any of them.
 */
#include "BenchUtil.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bench {

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // An int64_t of nanoseconds covers about 292 years, so the product cannot overflow for any
  // monotonic reading.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double monotonicSeconds() { return static_cast<double>(monotonicNs()) * 1e-9; }

ProcessUsage currentUsage() {
  ProcessUsage usage;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Seconds and microseconds are summed separately, so carries come out right: 1 s + 600000 us and
  // 0 s + 500000 us give 1 + 1.1 = 2.1 s.
  usage.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  // If the status file cannot be opened, the loop reads nothing and rssKiB and threads stay 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind(prefix, 0) == 0 is a prefix test; the offsets 6 and 8 skip the keys, strtol and atoi
    // skip the following whitespace and stop before " kB".
    if (line.rfind("VmRSS:", 0) == 0) usage.rssKiB = std::strtol(line.c_str() + 6, nullptr, 10);
    if (line.rfind("Threads:", 0) == 0) usage.threads = std::atoi(line.c_str() + 8);
  }
  return usage;
}

namespace {
// One uint32_t counter per microsecond, 1000001 in all (about 4 MB), allocated once in the
// constructor.
constexpr size_t kBuckets = 1000001;  // 0 .. 1 000 000 us
}

LatencyHistogram::LatencyHistogram() : m_buckets(kBuckets, 0) {}

void LatencyHistogram::add(int64_t nanoseconds) {
  // Integer division truncates, so 1999 ns counts as 1 us; the clamps keep every index inside the
  // vector, so quantiles never exceed 1000000.
  int64_t micros = nanoseconds / 1000;
  if (micros < 0) micros = 0;
  if (micros >= static_cast<int64_t>(kBuckets)) micros = kBuckets - 1;
  ++m_buckets[static_cast<size_t>(micros)];
  ++m_count;
}

void LatencyHistogram::clear() {
  // Zeroes the counters but keeps the allocation.
  std::fill(m_buckets.begin(), m_buckets.end(), 0u);
  m_count = 0;
}

double LatencyHistogram::quantileMicros(double q) const {
  if (m_count == 0) return 0;
  // Nearest rank: with 10 samples, q = 0.5 gives rank 5 and q = 0.99 gives rank 10, the largest
  // sample; for q = 0 the seen > 0 test yields the first non-empty bucket instead of bucket 0.
  const auto rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(m_count)));
  uint64_t seen = 0;
  for (size_t i = 0; i < m_buckets.size(); ++i) {
    seen += m_buckets[i];
    if (seen >= rank && seen > 0) return static_cast<double>(i);
  }
  // Reached only when rank exceeds the count, that is for q above 1.
  return static_cast<double>(m_buckets.size() - 1);
}

Spread spreadOf(std::vector<double>& values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    // Nearest rank over the sorted values: 5 values give ceil(2.5) = 3, so values[2]; 4 values
    // give values[1], the lower middle, unlike PairedRatio::median, which averages; the clamp and
    // the i == 0 case keep the index in range.
    size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[i == 0 ? 0 : std::min(i, values.size()) - 1];
  };
  s.median = at(0.5);
  s.p99 = at(0.99);
  s.max = values.back();
  return s;
}

double PairedRatio::median() const {
  if (m_ratios.empty()) return 0;
  std::vector<double> sorted = m_ratios;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  // An even count averages the two middle ratios: {0.3, 0.4, 0.5, 0.6} gives 0.45.
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double PairedRatio::low() const {
  return m_ratios.empty() ? 0 : *std::min_element(m_ratios.begin(), m_ratios.end());
}

double PairedRatio::high() const {
  return m_ratios.empty() ? 0 : *std::max_element(m_ratios.begin(), m_ratios.end());
}

std::string PairedRatio::text(int decimals) const {
  // "-" stands for a ratio with no pair; decimals applies to all three numbers.
  if (m_ratios.empty()) return "-";
  return fixed(median(), decimals) + " (" + fixed(low(), decimals) + "-" + fixed(high(), decimals) +
         ", " + std::to_string(pairs()) + " pairs)";
}

// Copies run in batches of 8 between clock reads, so the clock's cost is spread over many copies;
// at least one batch always runs. 8000 copies in 2.0 s return 4000 per second.
double memcpyRate(size_t bytes, double seconds) {
  std::vector<unsigned char> from(bytes, 0x5a), to(bytes);
  const double start = monotonicSeconds();
  uint64_t copies = 0;
  double elapsed = 0;
  do {
    for (int i = 0; i < 8; ++i) {
      std::memcpy(to.data(), from.data(), bytes);
      // Keeps the copy from being taken away as unused.
      asm volatile("" : : "r"(to.data()) : "memory");
    }
    copies += 8;
    elapsed = monotonicSeconds() - start;
  } while (elapsed < seconds);
  return static_cast<double>(copies) / elapsed;
}

// Works on its own copy of figure; a non-zero pairs is what makes writeCsv fill the low, high and
// pairs columns.
Figure pairedFigure(Figure figure, const PairedRatio& ratio) {
  figure.ratio = ratio.median();
  figure.ratioLow = ratio.low();
  figure.ratioHigh = ratio.high();
  figure.pairs = static_cast<int>(ratio.pairs());
  return figure;
}

namespace {
std::string csvField(const std::string& text) {
  // Only fields holding a comma, quote or newline are quoted; inner quotes are doubled, so a"b,c
  // becomes "a""b,c".
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}
}  // namespace

bool Results::writeCsv(const std::string& path, std::string& error) const {
  std::ofstream out(path);
  if (!out) {
    error = "cannot write '" + path + "': " + std::strerror(errno) +
            "; give a writable file with --csv";
    return false;
  }
  // The column order here must match the order of the fields written per row below.
  out << "section,subject,metric,value,unit,baseline,ratio,target,verdict,ratio_low,ratio_high,"
         "pairs\n";
  for (const auto& f : m_figures) {
    const bool paired = f.pairs > 0;
    out << csvField(f.section) << ',' << csvField(f.subject) << ',' << csvField(f.metric) << ','
        << fixed(f.value, 3) << ',' << csvField(f.unit) << ',' << csvField(f.baseline) << ','
        << (f.baseline.empty() ? std::string() : fixed(f.ratio, 4)) << ',' << csvField(f.target)
        << ',' << f.verdict << ',' << (paired ? fixed(f.ratioLow, 4) : "") << ','
        << (paired ? fixed(f.ratioHigh, 4) : "") << ',' << (paired ? std::to_string(f.pairs) : "")
        << '\n';
  }
  // Flushing first makes errors from buffered writes visible to the check below; the stream's own
  // close at scope end reports nothing.
  out.flush();
  if (!out) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string TextTable::str() const {
  std::vector<size_t> widths;
  for (const auto& r : m_rows) {
    // Rows may differ in length; widths grows to the longest row, and each width is the longest
    // cell in that column.
    if (widths.size() < r.size()) widths.resize(r.size(), 0);
    for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], r[i].size());
  }
  std::ostringstream out;
  for (size_t n = 0; n < m_rows.size(); ++n) {
    const auto& r = m_rows[n];
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // The last cell gets no padding, so lines carry no trailing spaces; the others are padded to
      // width plus two, e.g. "ab" in a column of width 5 gets 5 spaces.
      if (i + 1 < r.size()) line += std::string(widths[i] - r[i].size() + 2, ' ');
    }
    out << "  " << line << '\n';
  }
  return out.str();
}

std::string fixed(double value, int decimals) {
  char text[64];
  // Rounds to decimals places, e.g. fixed(3.14159, 2) gives "3.14".
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace bench
