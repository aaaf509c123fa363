// What a port or a connector needs of the ORB, handed to it when it is attached
// instead of being looked up in a process-wide object: the ORB, the POA its
// servants live in, and the bound of control calls to other processes.  The
// manager makes one for its components; a test makes one from an ORB of its own.
#pragma once

#include <omniORB4/CORBA.h>

#include "rtc/CountedServant.h"

namespace RTC {

struct OrbContext {
  CORBA::ORB_var orb;
  PortableServer::POA_var poa;
  // Bound of control calls (connect, disconnect, notifications) to other
  // processes, in milliseconds; 0: no bound.
  unsigned long controlTimeoutMs = 5000;
  // How long deactivate() waits for the calls running in a servant to end, in
  // milliseconds.
  unsigned long releaseBoundMs = 10000;

  // An ORB and its root POA (activated), with the given control bound.
  static OrbContext fromOrb(CORBA::ORB_ptr orb, unsigned long controlTimeoutMs = 5000);

  bool attached() const { return !CORBA::is_nil(orb) && !CORBA::is_nil(poa); }
  // Bounds every call made through obj by controlTimeoutMs.
  void applyControlTimeout(CORBA::Object_ptr obj) const;
  // Withdraws a servant and waits until no call is running in it, so that the
  // caller may destroy it.  False when a call still runs after releaseBoundMs: the
  // servant must then not be destroyed (a call may wait on a peer without a bound).
  bool deactivate(CountedServant* servant, const PortableServer::ObjectId& id) const;
};

}  // namespace RTC
