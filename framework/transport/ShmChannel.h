// What the two ends of a shared-memory connection need of the operating
// system: a unix socket between them, the segments passed over it, and who is
// at the other end.
//
// The socket lives in the abstract namespace under a random 128-bit name:
// nothing on disk to clean up, gone with the process (also after kill -9), and
// a name nobody can take first because nobody knows it before the input port
// publishes it.  Either end checks the other's user id (SO_PEERCRED) before
// anything else.  Segments are anonymous memory files (memfd): no name at all,
// owner-only, sealed against shrinking so that a mapped reader cannot be made
// to fault, and gone once both processes have closed them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace RTC {
namespace shm {

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

// This boot of this host ("" when it cannot be read): two processes that
// report the same one run on the same kernel.
std::string bootId();

// A listening socket under a fresh random name; invalid with a reason on failure.
UniqueFd listenAbstract(std::string& name, std::string& error);
// Connects to `name`; invalid with a reason when nobody listens there (another
// host, another network namespace) or the listener is another user.
UniqueFd connectAbstract(const std::string& name, std::string& error);
// The connection waiting at a listener, without blocking; invalid when none
// is waiting, or (with a reason) when it came from another user.
UniqueFd acceptPeer(int listener, std::string& error);

// Sends one descriptor over a connected socket.
bool sendDescriptor(int socket, int fd, std::string& error);
enum class Received { Descriptor, Nothing, Closed };
// Takes one descriptor sent by the peer, without blocking; Closed once the
// peer has gone (or sent what is not a descriptor, which only a stranger would).
Received receiveDescriptor(int socket, UniqueFd& fd);
// True once the peer's end of the socket is closed (its process may be dead).
bool peerGone(int socket);

// A sealed, owner-only anonymous segment of `bytes` zeroed bytes.
UniqueFd makeSegment(uint64_t bytes, std::string& error);

// A segment mapped into this process.
class Mapping {
 public:
  Mapping() = default;
  ~Mapping() { reset(); }
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  // Maps the writer's own new segment.
  bool mapOwn(int fd, uint64_t bytes, std::string& error);
  // Maps a segment received from the peer: refused unless it is sealed against
  // shrinking and no larger than maxBytes.
  bool mapReceived(int fd, uint64_t maxBytes, std::string& error);
  unsigned char* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool valid() const { return m_data != nullptr; }
  void reset();

 private:
  unsigned char* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace shm
}  // namespace RTC
