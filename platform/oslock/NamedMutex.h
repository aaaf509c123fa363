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
// When the directory or the lock file fails the ownership and permission checks,
// or cannot be made, the lock falls back to the in-process mutex alone and one
// warning line naming the path and the reason goes to standard error.
#pragma once

#include <sys/types.h>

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

  // Blocks without a time limit.  Not recursive: a thread must not lock twice, and
  // must not fork() while holding it (fork() waits until no thread holds it, so
  // that the child starts with it free).
  void lock();
  void unlock();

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

  std::string m_name;
  std::string m_path;
  std::string m_problem;
  std::mutex m_local;
  int m_fd = -1;
  pid_t m_openedBy = 0;        // a forked child gets its own open file description
  bool m_warnedFlock = false;  // one warning when flock() itself stops working
};

}  // namespace wendrik::platform
