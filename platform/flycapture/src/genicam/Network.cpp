#include "Network.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace FlyCapture2::detail::genicam {

unsigned int pathMtu(const std::string& address) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(3956);  // the GigE Vision control port; nothing is sent
  if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return 0;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int mtu = 0;
  socklen_t length = sizeof mtu;
  // Connecting a datagram socket only picks the route, whose MTU IP_MTU then reports.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 ||
      getsockopt(fd, IPPROTO_IP, IP_MTU, &mtu, &length) != 0)
    mtu = 0;
  close(fd);
  return mtu > 0 ? static_cast<unsigned int>(mtu) : 0;
}

size_t socketReceiveLimit() {
  std::ifstream in("/proc/sys/net/core/rmem_max");
  size_t limit = 0;
  return in >> limit ? limit : 0;
}

bool mayUsePacketSocket() {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace FlyCapture2::detail::genicam
