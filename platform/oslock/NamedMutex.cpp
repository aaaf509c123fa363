#include "oslock/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace wendrik::platform {
namespace {

std::string errorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text (possibly not in buffer); it is thread-safe.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string modeText(mode_t mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
  return buffer;
}

// One write() so that the warning stays one line even when others write to stderr.
void writeWarningLine(const std::string& text) {
  const std::string line = text + "\n";
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report to
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

std::string ownerProblem(const std::string& what, uid_t owner) {
  return what + " belongs to uid " + std::to_string(owner) + ", not to uid " +
         std::to_string(::geteuid());
}

std::string modeProblem(const std::string& what, mode_t mode) {
  return what + " has mode " + modeText(mode) + "; group and others must have no access";
}

// Creates `directory` (mode 0700) when missing, then checks it.
bool ensurePrivateDirectory(const std::string& directory, std::string& problem) {
  if (::mkdir(directory.c_str(), 0700) == 0) {
    // The umask may have removed bits the owner needs; the others have none either way.
    ::chmod(directory.c_str(), 0700);
  } else if (errno != EEXIST) {
    problem = "cannot create the lock directory " + directory + ": " + errorText(errno);
    return false;
  }
  return NamedMutex::isPrivateDirectory(directory, problem);
}

// Every live NamedMutex, so that fork() can hand the child unlocked ones: a
// mutex held by another thread at the moment of fork() would stay locked in the
// child for ever, since that thread does not exist there.
struct ForkRegistry {
  std::mutex mutex;
  std::set<NamedMutex*> live;
};

ForkRegistry& forkRegistry() {
  static ForkRegistry* const registry = new ForkRegistry;  // used until the very end
  return *registry;
}

}  // namespace

void NamedMutex::beforeFork() {
  ForkRegistry& registry = forkRegistry();
  registry.mutex.lock();
  for (NamedMutex* mutex : registry.live) mutex->m_local.lock();
}

void NamedMutex::afterFork() {
  ForkRegistry& registry = forkRegistry();
  for (NamedMutex* mutex : registry.live) mutex->m_local.unlock();
  registry.mutex.unlock();
}

void NamedMutex::registerForFork() {
  static const bool registered = [] {
    ::pthread_atfork(&NamedMutex::beforeFork, &NamedMutex::afterFork, &NamedMutex::afterFork);
    return true;
  }();
  (void)registered;
  ForkRegistry& registry = forkRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  registry.live.insert(this);
}

NamedMutex::NamedMutex(const char* name) : m_name(name != nullptr ? name : "") {
  registerForFork();
  std::string why;
  const std::string directory = defaultDirectory(why);
  if (directory.empty()) {
    fallBack(why);
    return;
  }
  open(directory);
}

NamedMutex::NamedMutex(const char* name, const std::string& directory)
    : m_name(name != nullptr ? name : "") {
  registerForFork();
  std::string why;
  if (!ensurePrivateDirectory(directory, why)) {
    fallBack(why);
    return;
  }
  open(directory);
}

NamedMutex::~NamedMutex() {
  {
    ForkRegistry& registry = forkRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.live.erase(this);
  }
  if (m_fd >= 0) ::close(m_fd);
}

std::string NamedMutex::fileNameFor(const std::string& name) {
  std::string file = name;
  for (char& c : file) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return file + ".lock";
}

bool NamedMutex::isPrivateDirectory(const std::string& directory, std::string& problem) {
  struct stat st {};
  // lstat: a symbolic link could point anywhere, even at a directory of someone else.
  if (::lstat(directory.c_str(), &st) != 0) {
    problem = "cannot examine the lock directory " + directory + ": " + errorText(errno);
    return false;
  }
  const std::string what = "the lock directory " + directory;
  if (S_ISLNK(st.st_mode)) {
    problem = what + " is a symbolic link";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    problem = what + " is not a directory";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    problem = ownerProblem(what, st.st_uid);
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    problem = modeProblem(what, st.st_mode);
    return false;
  }
  return true;
}

std::string NamedMutex::defaultDirectory(std::string& problem) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    std::string ignored;  // an unusable runtime directory just means the next choice
    if (isPrivateDirectory(runtime, ignored)) return runtime;
  }
  const std::string directory = "/tmp/wendrik-" + std::to_string(::geteuid());
  if (!ensurePrivateDirectory(directory, problem)) return "";
  return directory;
}

void NamedMutex::open(const std::string& directory) {
  if (m_name.empty()) {
    fallBack("a lock needs a name, and it was given an empty one");
    return;
  }
  m_path = directory + "/" + fileNameFor(m_name);
  std::string why;
  if (!openLockFile(why)) fallBack(why);
}

bool NamedMutex::openLockFile(std::string& why) {
  // O_NOFOLLOW: a symbolic link planted in place of the file is refused, not followed.
  const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int error = errno;
    why = "cannot open the lock file " + m_path + ": " +
          (error == ELOOP ? std::string("it is a symbolic link") : errorText(error));
    return false;
  }
  struct stat st {};
  const std::string what = "the lock file " + m_path;
  if (::fstat(fd, &st) != 0) {
    why = "cannot examine " + what + ": " + errorText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = what + " is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = ownerProblem(what, st.st_uid);
  } else if ((st.st_mode & 077) != 0) {
    why = modeProblem(what, st.st_mode);
  } else {
    m_fd = fd;
    m_openedBy = ::getpid();
    return true;
  }
  ::close(fd);
  return false;
}

void NamedMutex::fallBack(const std::string& why) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_problem = why;
  writeWarningLine("warning: the lock \"" + m_name +
                   "\" serialises only the threads of this process, not other processes: " + why +
                   "; make it belong to this user with no access for others, or remove it");
}

void NamedMutex::lock() {
  m_local.lock();
  if (!reopenAfterFork()) return;
  m_heldShared = takeShared();
}

void NamedMutex::lockLocal() {
  m_local.lock();
  m_heldShared = false;
}

bool NamedMutex::reopenAfterFork() {
  if (m_fd < 0) return false;
  if (m_openedBy == ::getpid()) return true;
  // A forked child shares the parent's open file description, and with it the
  // parent's flock(): it needs a description of its own to exclude the parent.
  ::close(m_fd);
  m_fd = -1;
  std::string why;
  if (!openLockFile(why)) {
    fallBack(why);
    return false;
  }
  return true;
}

// Called with m_local held, so the members below are this thread's alone.
bool NamedMutex::takeShared() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + sharedWait();
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
      m_stalled = false;
      return true;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      if (!m_warnedFlock) {
        m_warnedFlock = true;
        writeWarningLine("warning: cannot take the lock \"" + m_name + "\" on " + m_path + ": " +
                         errorText(error) +
                         "; other processes are not excluded while this lasts");
      }
      return false;
    }
    // Still held by the process that stalled us: do not wait for it again.
    if (m_stalled || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  if (!m_stalled) {
    m_stalled = true;
    ++m_stalls;
    writeWarningLine("warning: another process has held the lock \"" + m_name + "\" (" + m_path +
                     ") for more than " + std::to_string(sharedWait().count()) +
                     " ms (stopped or blocked?); this process goes on without waiting for it "
                     "until it is free again");
  }
  return false;
}

void NamedMutex::unlock() {
  if (m_heldShared) ::flock(m_fd, LOCK_UN);
  m_heldShared = false;
  m_local.unlock();
}

std::chrono::milliseconds NamedMutex::sharedWait() const {
  return std::chrono::milliseconds(m_sharedWaitMs.load());
}

void NamedMutex::setSharedWait(std::chrono::milliseconds wait) { m_sharedWaitMs = wait.count(); }

unsigned long NamedMutex::stalls() const { return m_stalls.load(); }

bool NamedMutex::isShared() const { return m_fd >= 0; }

const std::string& NamedMutex::problem() const { return m_problem; }

const std::string& NamedMutex::path() const { return m_path; }

const std::string& NamedMutex::name() const { return m_name; }

}  // namespace wendrik::platform
