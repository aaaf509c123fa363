// The base of every servant this framework withdraws from the ORB and then
// destroys itself (ports, connectors, components, execution contexts).
//
// Withdrawing a servant (OrbContext::deactivate) waits until the ORB has let go of
// it: the ORB drops its reference once the last call running in the servant has
// ended, from the thread that ran that call.  The ORB's reference count is a bare
// atomic inside a library the thread checkers do not see, so a wait that only
// polls it gives them no order between the last call and the destructor.  Here the
// count is changed and read under a lock of ours: the release on the calling
// thread then happens before the destroying thread's read, for every checker.
#pragma once

#include <omniORB4/CORBA.h>

#include <mutex>

namespace RTC {

class CountedServant : public virtual PortableServer::ServantBase {
 public:
  void _add_ref() override;
  void _remove_ref() override;
  CORBA::ULong _refcount_value() override;

 private:
  std::mutex m_countLock;
};

}  // namespace RTC
