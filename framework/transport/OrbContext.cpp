#include "rtc/OrbContext.h"

#include <chrono>
#include <thread>

#include "rtc/CorbaUtil.h"

namespace RTC {

OrbContext OrbContext::fromOrb(CORBA::ORB_ptr orb, unsigned long controlTimeoutMs) {
  OrbContext context;
  context.orb = CORBA::ORB::_duplicate(orb);
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  context.poa = PortableServer::POA::_narrow(obj.in());
  PortableServer::POAManager_var manager = context.poa->the_POAManager();
  manager->activate();
  context.controlTimeoutMs = controlTimeoutMs;
  return context;
}

void OrbContext::applyControlTimeout(CORBA::Object_ptr obj) const {
  setCallTimeout(obj, controlTimeoutMs);
}

bool OrbContext::deactivate(CountedServant* servant,
                            const PortableServer::ObjectId& id) const {
  if (CORBA::is_nil(poa)) return true;
  try {
    poa->deactivate_object(id);
  } catch (const CORBA::Exception&) {
    return true;  // not (or no longer) in the ORB
  }
  // The object leaves the ORB once its running calls have ended; only then may
  // the caller destroy it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(releaseBoundMs);
  while (servant->_refcount_value() > 1) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace RTC
