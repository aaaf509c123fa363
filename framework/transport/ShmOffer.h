// The connection properties through which the two ends agree on shared memory.
// The receiving end publishes where it listens, on which boot of which host
// and as which user it runs; the sending end takes the offer only when it
// runs on the same boot as the same user and reaches the socket, and says why
// not otherwise.
//   dataport.shm.socket     name of the receiving end's socket
//   dataport.shm.boot_id    /proc/sys/kernel/random/boot_id of the receiving end
//   dataport.shm.uid        its user id
//   dataport.shm.max_bytes  bytes one of its connections may hold (0: its automatic bound)
//   dataport.transport.in_use  shm | corba: what a connection uses (shown by describe)
#pragma once

#include <cstdint>
#include <string>

#include "RTC.hh"
#include "transport/ShmChannel.h"

namespace RTC {

// The receiving end's offer, published in `properties`.
void publishShmOffer(NVList& properties, const std::string& socketName, uint64_t maxBytes);

// The sending end's side: a socket connected to the receiving end and the
// bytes one connection there may hold; invalid with the reason when the offer
// is absent or cannot be taken.
shm::UniqueFd takeShmOffer(const NVList& properties, uint64_t& maxBytes, std::string& whyNot);

constexpr const char* kTransportInUse = "dataport.transport.in_use";

}  // namespace RTC
