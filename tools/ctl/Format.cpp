#include "Format.h"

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

std::string formatRate(double hz) { return tesk::sprintf("%.6g Hz", hz); }

}  // namespace wendrik::ctl
