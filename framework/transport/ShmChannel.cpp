/*
 * Gives the two ends of a shared-memory connection the operating-system pieces they need: a
 * listening and a connecting unix socket under a random abstract name, checked for the same user
 * id; one-byte messages that carry a single descriptor across it; and sealed memfd segments with a
 * move-only mapping type to map them. The listener publishes its name, the sender connects, then
 * hands segments made by makeSegment over with sendDescriptor. The receiver takes them with
 * receiveDescriptor and maps them with mapReceived, which checks them before mapping. UniqueFd and
 * Mapping own their descriptor or mapping and release it on reset or destruction.
 */
#include "transport/ShmChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace RTC {
namespace shm {
namespace {

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The address of an abstract socket: a leading zero byte, then the name.
socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
  // Zeroing leaves sun_path[0] as the zero byte that marks the abstract namespace.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Names longer than sun_path minus the leading zero are cut short; the 44-character names made
  // below always fit.
  const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  // No trailing zero is counted, so the name is exactly these bytes: 44 characters give a length
  // of the offset of sun_path plus 45.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool peerIsSameUser(int socket, std::string& error) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // SO_PEERCRED reports the credentials the peer had when the connection was made.
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    error = systemError("cannot learn who is at the other end of the socket");
    return false;
  }
  if (credentials.uid != getuid()) {
    error = "the other end runs as user " + std::to_string(credentials.uid) + ", this one as " +
            std::to_string(getuid());
    return false;
  }
  return true;
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

std::string bootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

UniqueFd listenAbstract(std::string& name, std::string& error) {
  unsigned char random[16];
  // A short read is treated as failure, so the name always carries 16 random bytes.
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    error = systemError("cannot make a socket name");
    return UniqueFd();
  }
  name = "wendrik-shm-";
  static const char kHex[] = "0123456789abcdef";
  // Each byte becomes two hex digits, so the name is the 12-character prefix plus 32 digits.
  for (unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  // Non-blocking, so that acceptPeer returns at once when nobody is waiting.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    error = systemError("cannot make a unix socket");
    return UniqueFd();
  }
  sockaddr_un address;
  const socklen_t length = abstractAddress(name, address);
  // A backlog of one: a connection has a single sender.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), 1) != 0) {
    error = systemError("cannot listen on a unix socket");
    return UniqueFd();
  }
  return fd;
}

UniqueFd connectAbstract(const std::string& name, std::string& error) {
  // Left blocking, unlike the listener and accepted sockets.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error = systemError("cannot make a unix socket");
    return UniqueFd();
  }
  sockaddr_un address;
  const socklen_t length = abstractAddress(name, address);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    error = systemError("cannot reach the input port's socket");
    return UniqueFd();
  }
  if (!peerIsSameUser(fd.get(), error)) return UniqueFd();
  return fd;
}

UniqueFd acceptPeer(int listener, std::string& error) {
  UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  // No connection waiting (or any other accept failure) returns invalid with `error` left
  // untouched, which callers tell apart from a refused stranger.
  if (!fd.valid()) return UniqueFd();
  if (!peerIsSameUser(fd.get(), error)) return UniqueFd();
  return fd;
}

// One byte of data with room for one descriptor beside it: the message both
// ends of the socket exchange.
struct DescriptorMessage {
  // The iovec and msghdr point into this object itself, which is why copying is deleted.
  DescriptorMessage() {
    data = {&byte, 1};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
  // At least one data byte must travel for the ancillary descriptor to be carried over a stream
  // socket.
  char byte = 's';
  iovec data{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
};

bool sendDescriptor(int socket, int fd, std::string& error) {
  DescriptorMessage m;
  cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; success means the one byte
  // went out.
  if (::sendmsg(socket, &m.message, MSG_NOSIGNAL) != 1) {
    error = systemError("cannot hand the segment to the input port");
    return false;
  }
  return true;
}

Received receiveDescriptor(int socket, UniqueFd& fd) {
  DescriptorMessage m;
  const ssize_t got = ::recvmsg(socket, &m.message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  // Any error but would-block counts as the peer gone.
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Received::Nothing : Received::Closed;
  if (got == 0) return Received::Closed;
  cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  // A truncated control part, or anything but exactly one SCM_RIGHTS descriptor, is treated as a
  // closed peer.
  if ((m.message.msg_flags & MSG_CTRUNC) || !header || header->cmsg_level != SOL_SOCKET ||
      header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(sizeof(int))) {
    return Received::Closed;
  }
  int received = -1;
  std::memcpy(&received, CMSG_DATA(header), sizeof received);
  fd.reset(received);
  return Received::Descriptor;
}

bool peerGone(int socket) {
  pollfd p{socket, POLLRDHUP, 0};
  // A zero timeout makes this a check only; POLLRDHUP reports the peer's shutdown even with no
  // data left to read.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

UniqueFd makeSegment(uint64_t bytes, std::string& error) {
  UniqueFd fd(::memfd_create("wendrik-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) {
    error = systemError("cannot make a shared-memory segment");
    return UniqueFd();
  }
  // ftruncate fills the new memfd with zeros, so the segment starts zeroed.
  if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) {
    error = systemError(("cannot size a shared-memory segment to " + std::to_string(bytes) +
                         " bytes").c_str());
    return UniqueFd();
  }
  // The reader maps it as it is: it must not shrink under the mapping.
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    error = systemError("cannot seal a shared-memory segment");
    return UniqueFd();
  }
  return fd;
}

// The source is emptied so its destructor does not unmap what this one now owns.
Mapping::Mapping(Mapping&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
  other.m_data = nullptr;
  other.m_size = 0;
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    reset();
    m_data = other.m_data;
    m_size = other.m_size;
    other.m_data = nullptr;
    other.m_size = 0;
  }
  return *this;
}

void Mapping::reset() {
  if (m_data) ::munmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
}

bool Mapping::mapOwn(int fd, uint64_t bytes, std::string& error) {
  // Any earlier mapping is dropped first, so a failure leaves this mapping empty.
  reset();
  void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    error = systemError("cannot map a shared-memory segment");
    return false;
  }
  m_data = static_cast<unsigned char*>(data);
  m_size = bytes;
  return true;
}

bool Mapping::mapReceived(int fd, uint64_t maxBytes, std::string& error) {
  reset();
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // Without the shrink seal the sender could truncate the file and make reads of the mapping
  // fault.
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) {
    error = "the segment received is not sealed against shrinking";
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size <= 0) {
    error = "the segment received has no size";
    return false;
  }
  if (static_cast<uint64_t>(status.st_size) > maxBytes) {
    error = "the segment received holds " + std::to_string(status.st_size) +
            " bytes, more than the " + std::to_string(maxBytes) + " this connection may hold";
    return false;
  }
  // The whole file is mapped, at the size fstat reported.
  return mapOwn(fd, static_cast<uint64_t>(status.st_size), error);
}

}  // namespace shm
}  // namespace RTC
