// Small helpers around omniORB used across the framework and the tools.
#pragma once

#include <omniORB4/CORBA.h>

#include <string>

namespace RTC {

// "TRANSIENT (call timed out)" and the like, for log lines and tool messages.
std::string describeException(const CORBA::Exception& e);

// True when the exception means the peer is gone or cannot be reached at all
// (process ended, object destroyed, connection refused).
bool isPeerLost(const CORBA::Exception& e);

// True when a call ran out of its time-out.
bool isTimeout(const CORBA::Exception& e);

// Bounds every call made through obj to ms milliseconds (0: no bound).
void setCallTimeout(CORBA::Object_ptr obj, unsigned long ms);

}  // namespace RTC
