/*
 * Maps RTC states, execution kinds and return codes to fixed names, falling back to "Unknown" or
 * "UNKNOWN" for values outside the listed cases. It also formats rates and column-aligned text
 * tables for the commands' output.
 */
#include "Format.h"

#include <algorithm>

#include "tesk/Sprintf.h"

namespace wendrik::ctl {

const char* stateName(RTC::LifeCycleState state) {
  switch (state) {
    case RTC::CREATED_STATE:
      return "Created";
    case RTC::INACTIVE_STATE:
      return "Inactive";
    case RTC::ACTIVE_STATE:
      return "Active";
    case RTC::ERROR_STATE:
      return "Error";
    default:
      return "Unknown";
  }
}

const char* kindName(RTC::ExecutionKind kind) {
  switch (kind) {
    case RTC::PERIODIC:
      return "PERIODIC";
    case RTC::EVENT_DRIVEN:
      return "EVENT_DRIVEN";
    case RTC::OTHER:
      return "OTHER";
    default:
      return "UNKNOWN";
  }
}

const char* returnCodeName(RTC::ReturnCode_t code) {
  switch (code) {
    case RTC::RTC_OK:
      return "RTC_OK";
    case RTC::RTC_ERROR:
      return "RTC_ERROR";
    case RTC::BAD_PARAMETER:
      return "BAD_PARAMETER";
    case RTC::UNSUPPORTED:
      return "UNSUPPORTED";
    case RTC::OUT_OF_RESOURCES:
      return "OUT_OF_RESOURCES";
    case RTC::PRECONDITION_NOT_MET:
      return "PRECONDITION_NOT_MET";
    default:
      return "UNKNOWN";
  }
}

// %.6g keeps six significant digits and drops trailing zeros, so 100.0 prints as "100 Hz" and
// 29.97 as "29.97 Hz".
std::string formatRate(double hz) { return tesk::sprintf("%.6g Hz", hz); }

// The first pass finds each column's widest cell across rows of any length. The second pass pads
// every cell but a row's last, so lines carry no trailing blanks. For example, "cam" under a
// header "NAME" gets 4 - 3 + 2 = 3 blanks.
std::string formatTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width;
  for (const auto& row : rows) {
    width.resize(std::max(width.size(), row.size()), 0);
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      if (i + 1 < row.size()) out += std::string(width[i] - row[i].size() + 2, ' ');
    }
    out += "\n";
  }
  return out;
}

}  // namespace wendrik::ctl
