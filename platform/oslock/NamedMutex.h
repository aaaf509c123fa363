// A lock shared by name between the threads of a process and between the
// processes of one user.
//
// Threads of one process are serialised by an in-process mutex; processes by an
// advisory flock() on a lock file named after the lock, kept in a per-user
// directory that nobody else can write to:
//   $XDG_RUNTIME_DIR            when it is set, a real directory, owned by us, mode 0700
//   /tmp/wendrik-<euid>         otherwise (created with mode 0700)
// The kernel drops an flock() when its holder dies, so a process killed while
// holding the lock never blocks the others.
//
// No process waits long for another: a process stopped while holding the lock (SIGSTOP,
// Ctrl-Z, a debugger) would otherwise stop every other one at its next line.  lock() waits
// at most sharedWait() for another process's hold, then goes on with this process's threads
// excluded only, counts the stall once and says so in one warning line; until the lock is
// free again it only tries, without waiting.
//
// When the directory or the lock file fails the ownership and permission checks,
// or cannot be made, the lock falls back to the in-process mutex alone and one
// warning line naming the path and the reason goes to standard error.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace wendrik::platform {

class NamedMutex {
 public:
  explicit NamedMutex(const char* name);
  // The same lock, kept in `directory` instead of the per-user default.  The
  // directory is created (mode 0700) when missing and must pass the same checks.
  NamedMutex(const char* name, const std::string& directory);
  ~NamedMutex();

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Excludes the other threads of this process, and the other processes for as long as
  // they do not hold it past sharedWait() (see above).  Not recursive: a thread must not
  // lock twice, and must not fork() while holding it (fork() waits until no thread holds
  // it, so that the child starts with it free).
  void lock();
  // Excludes the other threads of this process only: for work that may block (a write to a
  // pipe nobody reads), which must not hold the other processes up.
  void lockLocal();
  // Ends what lock() or lockLocal() took.
  void unlock();

  // How long lock() waits for another process's hold; 500 ms unless changed.
  std::chrono::milliseconds sharedWait() const;
  void setSharedWait(std::chrono::milliseconds wait);
  // How many times another process held the lock past sharedWait() (once per stall).
  unsigned long stalls() const;

  bool isShared() const;               // false when it fell back to a process-local lock
  const std::string& problem() const;  // why it fell back ("" when shared)
  const std::string& path() const;     // the lock file ("" when no directory was usable)
  const std::string& name() const;

  // The lock file's name for a lock name: every character outside [A-Za-z0-9._-]
  // becomes '_', then ".lock" is appended ("Mutex for Logger." -> "Mutex_for_Logger..lock").
  static std::string fileNameFor(const std::string& name);
  // The per-user lock directory, created when missing; "" and the reason when
  // none is usable.
  static std::string defaultDirectory(std::string& problem);
  // Whether `directory` is a real directory (not a symbolic link) owned by the
  // effective user with no permission bits for group and others; the reason if not.
  static bool isPrivateDirectory(const std::string& directory, std::string& problem);

 private:
  void open(const std::string& directory);
  bool openLockFile(std::string& why);
  void fallBack(const std::string& why);
  void registerForFork();
  static void beforeFork();
  static void afterFork();
  bool reopenAfterFork();
  bool takeShared();

  std::string m_name;
  std::string m_path;
  std::string m_problem;
  std::mutex m_local;
  int m_fd = -1;
  pid_t m_openedBy = 0;        // a forked child gets its own open file description
  bool m_warnedFlock = false;  // one warning when flock() itself stops working
  bool m_heldShared = false;   // this holder also excludes the other processes
  bool m_stalled = false;      // another process held it past the wait; not free since
  std::atomic<long> m_sharedWaitMs{500};
  std::atomic<unsigned long> m_stalls{0};
};

}  // namespace wendrik::platform
