#include "rtc/CountedServant.h"

namespace RTC {

void CountedServant::_add_ref() {
  std::lock_guard<std::mutex> lock(m_countLock);
  PortableServer::ServantBase::_add_ref();
}

void CountedServant::_remove_ref() {
  std::unique_lock<std::mutex> lock(m_countLock);
  if (PortableServer::ServantBase::_refcount_value() > 1) {
    PortableServer::ServantBase::_remove_ref();
    return;
  }
  // The last reference deletes the servant, and with it this lock.
  lock.unlock();
  PortableServer::ServantBase::_remove_ref();
}

CORBA::ULong CountedServant::_refcount_value() {
  std::lock_guard<std::mutex> lock(m_countLock);
  return PortableServer::ServantBase::_refcount_value();
}

}  // namespace RTC
