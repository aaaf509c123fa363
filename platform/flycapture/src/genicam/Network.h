// What the host's network allows a GigE Vision stream: the packet size the path to the
// camera passes, and how much a socket may buffer.
#pragma once

#include <cstddef>
#include <string>

namespace FlyCapture2::detail::genicam {

// The MTU of the route to an IPv4 address, the largest packet that leaves this host
// towards it; 0 when unknown.
unsigned int pathMtu(const std::string& address);

// net.core.rmem_max: the most a socket's receive buffer may hold; 0 when unknown.
size_t socketReceiveLimit();

// Whether this process may open a packet socket.  Aravis then reads the stream through a
// ring of its own and the socket receive limit does not apply.
bool mayUsePacketSocket();

}  // namespace FlyCapture2::detail::genicam
