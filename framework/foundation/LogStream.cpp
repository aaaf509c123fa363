#include "rtc/LogStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "clock/WallClock.h"
#include "oslock/NamedMutex.h"
#include "settings/SettingsRegistry.h"

namespace RTC {
namespace {

const char* const kLevelNames[] = {"SILENT", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
constexpr int kLevelCount = sizeof kLevelNames / sizeof kLevelNames[0];

// A line longer than this is handed on in pieces rather than held without bound.
constexpr size_t kMaxPending = 64 * 1024;

std::atomic<int> g_defaultMinimum{RTL_SILENT};
std::atomic<int> g_defaultCurrent{RTL_INFO};

// Where every log stream's lines go.  Leaked on purpose: static destructors of
// other libraries may still log while the process exits.
struct Destination {
  std::mutex mutex;
  int fd = STDERR_FILENO;
  bool ownsFd = false;
  std::ostream* test = nullptr;
  // A write may wait for a reader (a pipe, a terminal, a socket): then the other processes
  // must not wait for it too, so such lines are written without their share of the log
  // lock.  Lines to one pipe still arrive whole when shorter than PIPE_BUF (4096 bytes).
  std::atomic<bool> mayBlock{false};
};

bool mayBlock(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
}

Destination& destination() {
  static Destination* const instance = [] {
    auto* d = new Destination;
    d->mayBlock = mayBlock(d->fd);
    return d;
  }();
  return *instance;
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a log that cannot be written is dropped; there is nowhere to report it
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void deliverToDestination(const char* data, size_t size) {
  Destination& d = destination();
  std::lock_guard<std::mutex> guard(d.mutex);
  if (d.test != nullptr) {
    d.test->write(data, static_cast<std::streamsize>(size));
    d.test->flush();
    return;
  }
  writeAll(d.fd, data, size);
}

void replaceDestinationFd(int fd, bool owns) {
  Destination& d = destination();
  std::lock_guard<std::mutex> guard(d.mutex);
  if (d.ownsFd) ::close(d.fd);
  d.fd = fd;
  d.ownsFd = owns;
  d.mayBlock = mayBlock(fd);
}

// Leaked for the same reason as the destination; the kernel drops the lock file at exit.
wendrik::platform::NamedMutex& theLogLock() {
  static wendrik::platform::NamedMutex* const instance =
      new wendrik::platform::NamedMutex("Mutex for Logger.");
  return *instance;
}

// The log lock exists from the library's static initialisation on, before any
// line is written and before main() of a program.
struct CreateLogLockAtLoad {
  CreateLogLockAtLoad() { theLogLock(); }
} g_createLogLockAtLoad;

std::string trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

const wendrik::platform::SettingsRegistration kLoggerSettings({
    {"logger.level", "INFO",
     "most detailed log level written: SILENT, FATAL, ERROR, WARN, INFO, DEBUG, TRACE or 0-6",
     wendrik::platform::acceptedIf(
         [](const std::string& value) {
           int level = 0;
           return parseLogLevel(value, level);
         },
         "SILENT, FATAL, ERROR, WARN, INFO, DEBUG, TRACE or 0-6")},
    {"logger.file",
     "",
     "log destination file, appended to (created with mode 0600; a symbolic link is not "
     "followed); empty: standard error",
     {}},
});

std::string errnoText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

bool parseLogLevel(const std::string& text, int& level) {
  const std::string word = trimmed(text);
  if (word.empty()) return false;
  if (word.size() == 1 && word[0] >= '0' && word[0] < '0' + kLevelCount) {
    level = word[0] - '0';
    return true;
  }
  for (int candidate = 0; candidate < kLevelCount; ++candidate) {
    if (::strcasecmp(word.c_str(), kLevelNames[candidate]) == 0) {
      level = candidate;
      return true;
    }
  }
  return false;
}

const char* logLevelName(int level) {
  return level >= 0 && level < kLevelCount ? kLevelNames[level] : "UNKNOWN";
}

// ---- buffers

LogStream::LineBuffer::int_type LogStream::LineBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  m_pending.push_back(traits_type::to_char_type(c));
  if (m_pending.size() >= kMaxPending) deliver();
  return c;
}

std::streamsize LogStream::LineBuffer::xsputn(const char* s, std::streamsize n) {
  m_pending.append(s, static_cast<size_t>(n));
  if (m_pending.size() >= kMaxPending) deliver();
  return n;
}

int LogStream::LineBuffer::sync() {
  deliver();
  return 0;
}

void LogStream::LineBuffer::deliver() {
  if (m_pending.empty()) return;
  deliverToDestination(m_pending.data(), m_pending.size());
  m_pending.clear();
}

LogStream::DiscardBuffer::int_type LogStream::DiscardBuffer::overflow(int_type c) {
  return traits_type::not_eof(c);
}

std::streamsize LogStream::DiscardBuffer::xsputn(const char*, std::streamsize n) { return n; }

// ---- LogStream

LogStream::LogStream(const std::string& owner)
    : std::ostream(nullptr),
      m_discard(&m_discardBuffer),
      m_minimum(g_defaultMinimum.load()),
      m_maximum(RTL_TRACE),
      m_current(g_defaultCurrent.load()),
      m_owner(owner) {
  rdbuf(&m_lineBuffer);
}

LogStream::~LogStream() {
  // Whatever was written without an end of line still reaches the destination.
  m_lineBuffer.pubsync();
}

std::ostream& LogStream::streamFor(int level) {
  if (!accepts(level)) return m_discard;
  linePrefix(level);
  return *this;
}

void LogStream::linePrefix(int level) {
  const wendrik::platform::WallTime now = wendrik::platform::wallClock();
  const time_t seconds = static_cast<time_t>(now.seconds);
  struct tm local {};
  char date[32] = "0000-00-00 00:00:00";
  if (::localtime_r(&seconds, &local) != nullptr) {
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  }
  char head[80];
  std::snprintf(head, sizeof head, "%s.%06ld %-5s [", date, now.microseconds, logLevelName(level));
  std::lock_guard<std::mutex> guard(m_ownerMutex);
  *this << head << m_owner << "] ";
}

void LogStream::setLevels(int minimum, int maximum, int current) {
  m_minimum.store(minimum, std::memory_order_relaxed);
  m_maximum.store(maximum, std::memory_order_relaxed);
  m_current.store(current, std::memory_order_relaxed);
}

void LogStream::setLevel(int current) { m_current.store(current, std::memory_order_relaxed); }

int LogStream::minimumLevel() const { return m_minimum.load(std::memory_order_relaxed); }

int LogStream::maximumLevel() const { return m_maximum.load(std::memory_order_relaxed); }

int LogStream::currentLevel() const { return m_current.load(std::memory_order_relaxed); }

void LogStream::setOwner(const std::string& owner) {
  std::lock_guard<std::mutex> guard(m_ownerMutex);
  m_owner = owner;
}

const std::string& LogStream::owner() const { return m_owner; }

void LogStream::writeLine(int level, const std::string& text) {
  // Unlocks even if a stream operation throws.
  struct Held {
    explicit Held(bool mayBlock) {
      if (mayBlock) {
        theLogLock().lockLocal();
      } else {
        LogStream::lock();
      }
    }
    ~Held() { LogStream::unlock(); }
  } held(destination().mayBlock);
  streamFor(level) << text << std::endl;
}

void LogStream::lock() { theLogLock().lock(); }

void LogStream::unlock() { theLogLock().unlock(); }

const wendrik::platform::NamedMutex& LogStream::logLock() { return theLogLock(); }

void LogStream::setDefaultLevels(int minimum, int current) {
  g_defaultMinimum.store(minimum);
  g_defaultCurrent.store(current);
}

int LogStream::defaultMinimumLevel() { return g_defaultMinimum.load(); }

int LogStream::defaultCurrentLevel() { return g_defaultCurrent.load(); }

bool LogStream::setDestinationFile(const std::string& path, std::string& error) {
  const std::string file = "the log file '" + path + "'";
  // O_NOFOLLOW: a link planted where the log should be (in a folder others can
  // write to) must not send our lines, with our rights, into another file.
  // O_NONBLOCK: opening a FIFO must not wait for a reader; a regular file ignores it.
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  const std::string notRegular =
      "cannot use " + file +
      ": it is not a regular file; give the path of a file (it is created when absent)";
  if (fd < 0) {
    const int why = errno;
    if (why == ELOOP) {
      error = "cannot open " + file +
              ": it is a symbolic link, which the log does not follow; give the path of the "
              "file itself";
    } else if (why == EISDIR || why == ENXIO) {  // a folder; a FIFO nobody reads
      error = notRegular;
    } else {
      error = "cannot open " + file + " for appending: " + errnoText(why) +
              "; give a writable path or leave the log on standard error";
    }
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = notRegular;
    return false;
  }
  // Writes block as usual from here on.
  ::fcntl(fd, F_SETFL, O_APPEND);
  replaceDestinationFd(fd, true);
  error.clear();
  return true;
}

void LogStream::setDestinationStderr() { replaceDestinationFd(STDERR_FILENO, false); }

void LogStream::setDestinationStreamForTest(std::ostream* out) {
  Destination& d = destination();
  std::lock_guard<std::mutex> guard(d.mutex);
  d.test = out;
  d.mayBlock = out == nullptr && mayBlock(d.fd);
}

}  // namespace RTC
