// How the tool writes states, rates and kinds.
#pragma once

#include <string>
#include <vector>

#include "RTC.hh"

namespace wendrik::ctl {

const char* stateName(RTC::LifeCycleState state);  // "Inactive", "Active", "Error", "Created"
const char* kindName(RTC::ExecutionKind kind);
const char* returnCodeName(RTC::ReturnCode_t code);
std::string formatRate(double hz);  // "100 Hz", "29.97 Hz"
// Rows of cells in columns as wide as their widest cell, two blanks apart; one line each.
std::string formatTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace wendrik::ctl
