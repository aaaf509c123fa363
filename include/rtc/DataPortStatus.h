// Status codes that connectors return to the ports.
#pragma once

namespace RTC {

class DataPortStatus {
 public:
  enum Enum {
    PORT_OK = 0,
    PORT_ERROR = 1,
    BUFFER_ERROR = 2,
    BUFFER_FULL = 3,
    BUFFER_EMPTY = 4,
    BUFFER_TIMEOUT = 5,
    SEND_FULL = 6,
    SEND_TIMEOUT = 7,
    RECV_EMPTY = 8,
    RECV_TIMEOUT = 9,
    INVALID_ARGS = 10,
    PRECONDITION_NOT_MET = 11,
    CONNECTION_LOST = 12,
    UNKNOWN_ERROR = 13
  };
  static const char* toString(Enum status);

 protected:
  ~DataPortStatus() = default;
};

}  // namespace RTC
