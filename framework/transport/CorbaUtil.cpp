/*
 * Classifies and describes CORBA exceptions for the connectors, and sets omniORB's client call
 * time-out on one object, skipping a nil reference. A TRANSIENT is split by its minor code: the
 * call-timed-out minor is a time-out and any other a lost peer, so isTimeout and isPeerLost never
 * both hold for one exception.
 */
#include "rtc/CorbaUtil.h"

#include <omniORB4/minorCode.h>
#include <omniORB4/omniORB.h>

namespace RTC {

std::string describeException(const CORBA::Exception& e) {
  std::string text = e._name();
  if (const auto* sys = CORBA::SystemException::_downcast(&e)) {
    const char* minor = sys->NP_minorString();
    if (minor) {
      text += " (";
      text += minor;
      text += ")";
    }
  }
  return text;
}

bool isTimeout(const CORBA::Exception& e) {
  if (const auto* t = CORBA::TRANSIENT::_downcast(&e)) {
    return t->minor() == omni::TRANSIENT_CallTimedout;
  }
  return CORBA::TIMEOUT::_downcast(&e) != nullptr;
}

bool isPeerLost(const CORBA::Exception& e) {
  if (CORBA::OBJECT_NOT_EXIST::_downcast(&e) || CORBA::COMM_FAILURE::_downcast(&e) ||
      CORBA::INV_OBJREF::_downcast(&e)) {
    return true;
  }
  if (const auto* t = CORBA::TRANSIENT::_downcast(&e)) {
    return t->minor() != omni::TRANSIENT_CallTimedout;
  }
  return false;
}

void setCallTimeout(CORBA::Object_ptr obj, unsigned long ms) {
  if (!CORBA::is_nil(obj)) omniORB::setClientCallTimeout(obj, ms);
}

}  // namespace RTC
