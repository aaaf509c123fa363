/*
 * Tests for RTC::LogStream, covering level filtering between the minimum and current levels, the
 * line layout (timestamp, padded level name, owner in brackets, message), the one lock shared by
 * all streams, default levels, level parsing, and file destinations. The fixture sends all output
 * to an ostringstream for the length of each test. LockHolder takes the lock on a second thread so
 * a test can see which logging calls block on it. The LogDestination tests skip the fixture, write
 * real files under /tmp, and switch back to stderr before reading them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "rtc/LogStream.h"

namespace {

using namespace std::chrono_literals;

// Every line of the process goes to `captured` while a test runs.
class LogStreamTest : public ::testing::Test {
 protected:
  // Output is read back with captured.str(), and tests reset it with captured.str("") between
  // checks.
  void SetUp() override { RTC::LogStream::setDestinationStreamForTest(&captured); }
  void TearDown() override {
    RTC::LogStream::setDestinationStreamForTest(nullptr);
    // Puts back minimum SILENT and current INFO, so a test that changes the defaults does not
    // change what the next test's streams start with.
    RTC::LogStream::setDefaultLevels(RTC::RTL_SILENT, RTC::RTL_INFO);
  }
  std::ostringstream captured;
};

// Holds the log lock on another thread until released.
class LockHolder {
 public:
  // The constructor returns only after the worker thread owns the lock, so whatever the test does
  // next runs while the lock is held.
  LockHolder() {
    std::future<void> isLocked = m_locked.get_future();
    std::future<void> released = m_release.get_future();
    // The released future is moved into the lambda because std::future cannot be copied; the
    // thread sleeps on it until release() sets m_release.
    m_thread = std::thread([this, released = std::move(released)] {
      RTC::LogStream::lock();
      m_locked.set_value();
      released.wait();
      RTC::LogStream::unlock();
    });
    // Without this wait the test could start logging before the worker has taken the lock.
    isLocked.wait();
  }
  ~LockHolder() { release(); }
  // Calling it twice does nothing, because after the join the thread is no longer joinable;
  // setting m_release a second time would throw std::future_error.
  void release() {
    if (!m_thread.joinable()) return;
    m_release.set_value();
    m_thread.join();
  }

 private:
  std::promise<void> m_locked;
  std::promise<void> m_release;
  std::thread m_thread;
};

// Counts how often a macro evaluated its arguments, which shows whether the line was built at all.
const char* counted(int& evaluations) {
  ++evaluations;
  return "formatted";
}

TEST_F(LogStreamTest, LevelsDecideWhatIsWritten) {
  RTC::LogStream log("Tobrisk0.out");
  // From how the tests use it, the order is minimum, maximum, current, and a level passes when it
  // lies between the minimum and the current one; here DEBUG passes and TRACE does not.
  log.setLevels(RTC::RTL_SILENT, RTC::RTL_TRACE, RTC::RTL_DEBUG);
  int evaluations = 0;
  // The count can stay 0 only if the macro checks the level before it evaluates the arguments.
  RTC_LOG_TRACE(log, "DataType write() %s", counted(evaluations));
  EXPECT_EQ(evaluations, 0) << "a line that is not accepted must not be formatted";
  EXPECT_EQ(captured.str(), "");
  RTC_LOG_DEBUG(log, "m_connectors.write called %s", counted(evaluations));
  EXPECT_EQ(evaluations, 1);
  EXPECT_NE(captured.str().find("m_connectors.write called formatted\n"), std::string::npos);

  // The minimum counts too: below it nothing is written even under the current level.
  captured.str("");
  // With minimum INFO (4) and current TRACE (6), only INFO, DEBUG and TRACE pass; WARN (3) falls
  // below the minimum.
  log.setLevels(RTC::RTL_INFO, RTC::RTL_TRACE, RTC::RTL_TRACE);
  RTC_LOG_WARN(log, "buffer empty %s", counted(evaluations));
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(captured.str(), "");
  EXPECT_FALSE(log.accepts(RTC::RTL_WARN));
  EXPECT_TRUE(log.accepts(RTC::RTL_INFO));
  EXPECT_TRUE(log.accepts(RTC::RTL_TRACE));
  // What goes to the stream of a level that is not accepted is discarded.
  log.streamFor(RTC::RTL_ERROR) << "dropped" << std::endl;
  EXPECT_EQ(captured.str(), "");
}

TEST_F(LogStreamTest, AcceptedLineIsOneWholeLineWithPrefix) {
  RTC::LogStream log("Keslow0");
  log.setLevel(RTC::RTL_TRACE);
  RTC_LOG_TRACE(log, "bindParameter(%s (default: %s))", "device_num", "0");
  RTC_LOG_ERROR(log, "unknown retern value from buffer.read()");
  // The time has six fractional digits, which is microseconds, and regex_match requires the whole
  // capture to be exactly these two lines and nothing else.
  const std::regex expected(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} TRACE \\[Keslow0\\] "
      "bindParameter\\(device_num \\(default: 0\\)\\)\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} ERROR \\[Keslow0\\] "
      "unknown retern value from buffer\\.read\\(\\)\n");
  EXPECT_TRUE(std::regex_match(captured.str(), expected)) << captured.str();

  captured.str("");
  log.setOwner("renamed");
  log.writeLine(RTC::RTL_INFO, "plain");
  // Level names are padded to five characters, which is why two spaces follow INFO; setOwner
  // changes the bracketed name for every later line.
  EXPECT_NE(captured.str().find(" INFO  [renamed] plain\n"), std::string::npos) << captured.str();
  EXPECT_EQ(log.owner(), "renamed");
}

// The disabled line must return while the lock is held (20 s is only a guard against hanging), and
// the enabled one must still be blocked after 200 ms.
TEST_F(LogStreamTest, DisabledLineTakesNoLockEnabledLineWaitsForIt) {
  RTC::LogStream log("quiet");
  log.setLevels(RTC::RTL_SILENT, RTC::RTL_TRACE, RTC::RTL_DEBUG);
  int evaluations = 0;
  LockHolder holder;

  auto disabled =
      std::async(std::launch::async, [&] { RTC_LOG_TRACE(log, "%s", counted(evaluations)); });
  const bool disabledReturned = disabled.wait_for(20s) == std::future_status::ready;

  auto enabled = std::async(std::launch::async, [&] { RTC_LOG_DEBUG(log, "after release"); });
  const bool enabledWaited = enabled.wait_for(200ms) == std::future_status::timeout;
  const bool nothingYet = captured.str().empty();

  // Releasing before any EXPECT runs lets both tasks finish even if an expectation fails; a
  // std::async future's destructor would otherwise wait forever on the blocked task.
  holder.release();
  disabled.wait();
  enabled.wait();
  EXPECT_TRUE(disabledReturned) << "a disabled line waited for the log lock";
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(enabledWaited) << "an enabled line was written while another thread held the lock";
  EXPECT_TRUE(nothingYet);
  EXPECT_NE(captured.str().find("after release\n"), std::string::npos);
}

// Four threads each write 500 lines, each holding a run of 100 copies of 'a'+t, through their own
// stream; every captured line must parse whole with a matching owner, number and letter, and there
// must be 2000 of them.
TEST_F(LogStreamTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      RTC::LogStream log("thread" + std::to_string(t));
      for (int i = 0; i < kLines; ++i) {
        // Several insertions per line: only the lock keeps them together.
        RTC::LogStream::lock();
        log.streamFor(RTC::RTL_INFO)
            << "t" << t << " " << i << " " << std::string(100, 'a' + t) << std::endl;
        RTC::LogStream::unlock();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(captured.str());
  std::string line;
  int count = 0;
  // Group 1 is the owner's thread number, group 2 the number in the text, and group 3 the first
  // letter; \3{99} forces the other 99 letters to be the same, so any mixing of two threads' text
  // breaks the match.
  const std::regex whole(".* INFO  \\[thread(\\d)\\] t(\\d) \\d+ ([a-d])\\3{99}");
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    EXPECT_EQ(m[1], m[2]);
    EXPECT_EQ(m[3].str()[0], 'a' + std::stoi(m[1]));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// `before` is made under the fixture's defaults; setDefaultLevels affects only streams made
// afterwards, so `before` keeps INFO.
TEST_F(LogStreamTest, DefaultLevelsApplyToStreamsMadeAfterwards) {
  RTC::LogStream before("before");
  EXPECT_EQ(before.minimumLevel(), RTC::RTL_SILENT);
  EXPECT_EQ(before.currentLevel(), RTC::RTL_INFO);
  EXPECT_EQ(before.maximumLevel(), RTC::RTL_TRACE);
  RTC::LogStream::setDefaultLevels(RTC::RTL_ERROR, RTC::RTL_TRACE);
  RTC::LogStream after("after");
  EXPECT_EQ(after.minimumLevel(), RTC::RTL_ERROR);
  EXPECT_EQ(after.currentLevel(), RTC::RTL_TRACE);
  EXPECT_EQ(before.currentLevel(), RTC::RTL_INFO);
}

// Names match regardless of case and surrounding blanks, and the digits 0 to 6 count as levels; 7,
// -1, WARNING, trailing junk and empty text fail and leave level at its -1.
TEST(LogLevels, ParseAndName) {
  const struct {
    const char* text;
    bool ok;
    int level;
  } cases[] = {
      {"SILENT", true, 0},    {"fatal", true, 1},   {"Error", true, 2}, {"WARN", true, 3},
      {"info", true, 4},      {" DEBUG ", true, 5}, {"trace", true, 6}, {"0", true, 0},
      {"6", true, 6},         {"7", false, -1},     {"-1", false, -1},  {"", false, -1},
      {"WARNING", false, -1}, {"4x", false, -1},    {"10", false, -1},
  };
  for (const auto& c : cases) {
    int level = -1;
    EXPECT_EQ(RTC::parseLogLevel(c.text, level), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(level, c.level) << '"' << c.text << '"';
  }
  EXPECT_STREQ(RTC::logLevelName(RTC::RTL_WARN), "WARN");
  EXPECT_STREQ(RTC::logLevelName(RTC::RTL_TRACE), "TRACE");
  // A number outside the known levels is named UNKNOWN.
  EXPECT_STREQ(RTC::logLevelName(9), "UNKNOWN");
}

// The file already holds a line written outside the logger, and afterwards it must hold that line,
// then the two warnings, and nothing more, so opening it appends and does not truncate.
TEST(LogDestination, FileIsAppendedToAndBadPathIsRefused) {
  char path[] = "/tmp/foundation-log-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "earlier\n", 8), 8);
  ::close(fd);

  std::string error;
  ASSERT_TRUE(RTC::LogStream::setDestinationFile(path, error)) << error;
  {
    RTC::LogStream log("file");
    RTC_LOG_WARN(log, "connection_lost id: %s", "conn-1");
  }
  // A refused path must be named in the error text.
  EXPECT_FALSE(RTC::LogStream::setDestinationFile("/nonexistent-dir/x.log", error));
  EXPECT_NE(error.find("/nonexistent-dir/x.log"), std::string::npos) << error;
  // The refused path left the destination as it was.
  {
    RTC::LogStream log("file");
    RTC_LOG_WARN(log, "still here");
  }
  // Moves the destination off the file before the file is read back.
  RTC::LogStream::setDestinationStderr();

  std::ifstream in(path);
  std::string first, second, third, rest;
  std::getline(in, first);
  std::getline(in, second);
  std::getline(in, third);
  EXPECT_EQ(first, "earlier");
  EXPECT_NE(second.find(" WARN  [file] connection_lost id: conn-1"), std::string::npos) << second;
  EXPECT_NE(third.find(" WARN  [file] still here"), std::string::npos) << third;
  EXPECT_FALSE(std::getline(in, rest));
  std::remove(path);
}

// What logger.file may name.  The log is written with the program's rights, so a
// link planted where the log should be (say in /tmp) must not redirect it into
// another file, and a FIFO or a folder is refused instead of blocking or failing
// later.  A new file is readable by its owner only.
TEST(LogDestination, OnlyARegularFileOfItsOwnPathIsUsed) {
  char pattern[] = "/tmp/foundation-logdir-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string target = (dir / "target").string();
  std::ofstream(target) << "precious\n";
  std::filesystem::create_symlink(target, dir / "link");
  // Three targets must be refused: a symlink to a real file, a FIFO, and the directory itself.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  const struct {
    std::string path;
    const char* error;
  } refused[] = {
      {(dir / "link").string(), "is a symbolic link"},
      {(dir / "fifo").string(), "is not a regular file"},
      {dir.string(), "is not a regular file"},
  };
  for (const auto& c : refused) {
    std::string error;
    EXPECT_FALSE(RTC::LogStream::setDestinationFile(c.path, error)) << c.path;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }

  // Under umask 022 a file created with the usual 0666 would come out 0644, so getting 0600 shows
  // that the logger asks for owner-only access itself.
  const mode_t previous = ::umask(022);
  const std::string created = (dir / "new.log").string();
  std::string error;
  EXPECT_TRUE(RTC::LogStream::setDestinationFile(created, error)) << error;
  ::umask(previous);
  RTC::LogStream::setDestinationStderr();
  struct stat info {};
  ASSERT_EQ(::stat(created.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The refused link must have left its target's content unchanged.
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "precious\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
