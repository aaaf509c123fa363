// Per-object log streams with levels, and the log lock that keeps lines whole.
//
// Every component, port and connector owns a LogStream named after it.  A line
// is written only when its level lies between the stream's minimum and current
// levels; a line that is not accepted costs one comparison (RTC_LOG evaluates
// nothing else).  An accepted line is formatted first, then written under the
// class-wide log lock, which is shared by name with the other processes of the
// same user, so lines of several threads and processes never mix.  No process is held
// up by another for long: the lock waits a bounded time for another process's hold
// (oslock/NamedMutex.h), and a line to a destination that may block (a pipe, a
// terminal) is written with the threads of this process excluded only, so that a
// reader that stops reading stalls no other process.
//
// All log streams of the process write to one destination: standard error
// (default), a file opened for appending, or, in tests, a given std::ostream.
// A line reaches the destination in one write when it is flushed (std::endl).
#pragma once

#include <atomic>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "tesk/Sprintf.h"

namespace wendrik::platform {
class NamedMutex;
}

namespace RTC {

// Higher is more detailed.
enum LogLevel {
  RTL_SILENT = 0,
  RTL_FATAL = 1,
  RTL_ERROR = 2,
  RTL_WARN = 3,
  RTL_INFO = 4,
  RTL_DEBUG = 5,
  RTL_TRACE = 6
};

// Accepts SILENT, FATAL, ERROR, WARN, INFO, DEBUG, TRACE (any case, surrounding
// blanks ignored) or a number 0..6; false for anything else, `level` untouched.
bool parseLogLevel(const std::string& text, int& level);
// "SILENT" .. "TRACE"; "UNKNOWN" outside 0..6.
const char* logLevelName(int level);

class LogStream : public std::ostream {
 public:
  // owner: the name in each line's prefix (a component instance name,
  // "Tobrisk0.out", a connector id, ...)
  explicit LogStream(const std::string& owner);  // levels start from the process-wide defaults
  virtual ~LogStream();

  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  bool accepts(int level) const {
    return m_minimum.load(std::memory_order_relaxed) <= level &&
           level <= m_current.load(std::memory_order_relaxed);
  }
  // accepts(level) ? (linePrefix(level), *this) : a stream that discards everything
  std::ostream& streamFor(int level);
  // Writes the start of a line: "2026-12-13 01:02:03.123456 INFO  [owner] " (local time).
  // Runs under the log lock: an override must not log.
  virtual void linePrefix(int level);

  // Levels may be changed from any thread while others write.
  void setLevels(int minimum, int maximum, int current);
  void setLevel(int current);
  int minimumLevel() const;
  int maximumLevel() const;
  int currentLevel() const;

  void setOwner(const std::string& owner);
  // Not to be held across a concurrent setOwner().
  const std::string& owner() const;

  // One whole line under the log lock: lock(), streamFor(level) << text << std::endl, unlock().
  void writeLine(int level, const std::string& text);

  // The class-wide log lock, held for the writing of one line; the wait for another
  // process is bounded (see above).
  static void lock();
  static void unlock();
  // The log lock itself ("Mutex for Logger."), created during static initialisation.
  static const wendrik::platform::NamedMutex& logLock();

  // Process-wide defaults used by LogStreams constructed afterwards.  Initially
  // minimum 0 and current INFO (4); the maximum is always TRACE (6).
  static void setDefaultLevels(int minimum, int current);
  static int defaultMinimumLevel();
  static int defaultCurrentLevel();

  // Destination of all log streams: standard error (default) or a file, appended to.
  // false and a one-line reason when the file cannot be opened (the destination is then unchanged).
  static bool setDestinationFile(const std::string& path, std::string& error);
  static void setDestinationStderr();
  // Tests: every line goes to this stream instead (nullptr restores the previous destination).
  static void setDestinationStreamForTest(std::ostream* out);

 private:
  // Collects one line and hands it to the destination in one piece on flush.
  class LineBuffer : public std::streambuf {
   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    void deliver();
    std::string m_pending;
  };
  // Swallows what is written for a level that is not accepted.
  class DiscardBuffer : public std::streambuf {
   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
  };

  LineBuffer m_lineBuffer;
  DiscardBuffer m_discardBuffer;
  std::ostream m_discard;
  std::atomic<int> m_minimum;
  std::atomic<int> m_maximum;
  std::atomic<int> m_current;
  mutable std::mutex m_ownerMutex;
  std::string m_owner;
};

}  // namespace RTC

// The trace line: arguments are not even evaluated when the level is not accepted.
#define RTC_LOG(stream, level, ...)                                                         \
  do {                                                                                      \
    if ((stream).accepts(level)) (stream).writeLine((level), ::tesk::sprintf(__VA_ARGS__)); \
  } while (0)
#define RTC_LOG_ERROR(stream, ...) RTC_LOG(stream, ::RTC::RTL_ERROR, __VA_ARGS__)
#define RTC_LOG_WARN(stream, ...) RTC_LOG(stream, ::RTC::RTL_WARN, __VA_ARGS__)
#define RTC_LOG_INFO(stream, ...) RTC_LOG(stream, ::RTC::RTL_INFO, __VA_ARGS__)
#define RTC_LOG_DEBUG(stream, ...) RTC_LOG(stream, ::RTC::RTL_DEBUG, __VA_ARGS__)
#define RTC_LOG_TRACE(stream, ...) RTC_LOG(stream, ::RTC::RTL_TRACE, __VA_ARGS__)
