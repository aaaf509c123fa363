// The log lock across processes, and the checks that keep it to one user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/ChildProcess.h"
#include "harness/TempDir.h"
#include "oslock/NamedMutex.h"
#include "rtc/LogStream.h"

namespace {

using wendrik::platform::NamedMutex;

constexpr int kGenerousMs = 30000;  // bounds every wait, so a fault fails instead of hanging
// The same bound in two forms: the chrono one for ChildProcess waits, the int one for poll() and
// waitForExit().
constexpr std::chrono::milliseconds kGenerous{kGenerousMs};

using wendrik::harness::ChildProcess;
using wendrik::harness::TempDir;

// The helper program with XDG_RUNTIME_DIR pointing at `runtimeDir`, so that its log
// lock lives there and not in the directory every test process shares; its standard
// output is read line by line.
std::unique_ptr<ChildProcess> spawnHelper(const std::vector<std::string>& args,
                                          const std::string& runtimeDir) {
  // The helper's path comes first, then its mode and arguments, e.g. {helper, "write", FILE,
  // "alpha", "3000"}.
  std::vector<std::string> argv = {FOUNDATION_LOG_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess::Options options;
  options.commandPipes = true;
  // Each test passes its own TempDir here, so the helpers of one test share one lock file that no
  // other test's helpers can reach.
  options.environment = {"XDG_RUNTIME_DIR=" + runtimeDir};
  return std::make_unique<ChildProcess>(argv, options);
}

// The exit status of a process this test forked itself, or -1 when it did not end within
// `timeoutMs`.
int waitForExit(pid_t pid, int timeoutMs) {
  // The deadline is fixed once; the loop then polls every 5 ms instead of blocking in waitpid.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs and the pid once it has ended; a
    // negative result (no such child, or already reaped) returns -1 at once instead of waiting out
    // the deadline.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return wendrik::harness::exitStatusOf(status);
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// SIGKILL cannot be caught, and the blocking waitpid then reaps the child so no zombie is left; it
// is used only after waitForExit gave up.
void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // A file that does not exist gives an empty vector, since the stream fails on the first read.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogLock, CreatedAtStartupInThePerUserDirectory) {
  TempDir runtime;
  auto status = spawnHelper({"status"}, runtime.path());
  // The name is "Mutex for Logger." after sanitising (see the NamedMutexTest below) plus ".lock";
  // shared=1 says the helper got a lock that other processes can see.
  EXPECT_EQ(status->readLine(kGenerous),
            "shared=1 path=" + runtime.path() + "/Mutex_for_Logger..lock");
  EXPECT_EQ(status->waitExit(kGenerous), 0);

  struct stat st {};
  // lstat, not stat, so a symbolic link in place of the file would fail the S_ISREG check.
  ASSERT_EQ(::lstat((runtime.path() + "/Mutex_for_Logger..lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The test process itself, whose XDG_RUNTIME_DIR was left alone, must also have a shared lock.
  EXPECT_TRUE(RTC::LogStream::logLock().isShared()) << RTC::LogStream::logLock().problem();
}

TEST(LogLock, TwoProcessesWritingAtOnceProduceWholeLines) {
  TempDir runtime;
  const std::string file = runtime.path() + "/shared.log";
  // 3000 lines of a 500-byte payload from each process give the two writers many chances to
  // interleave.
  constexpr int kLines = 3000;
  auto alpha = spawnHelper({"write", file, "alpha", std::to_string(kLines)}, runtime.path());
  auto beta = spawnHelper({"write", file, "beta", std::to_string(kLines)}, runtime.path());
  // Both children are waited for before either exit is asserted on.
  const int alphaExit = alpha->waitExit(kGenerous);
  const int betaExit = beta->waitExit(kGenerous);
  ASSERT_EQ(alphaExit, 0);
  ASSERT_EQ(betaExit, 0);

  const std::string payload(500, 'x');
  // The prefix is a timestamp with microseconds, the level INFO with two spaces, then the owner in
  // brackets; match_continuous anchors it at the start, so a line torn by the other process fails
  // here.
  const std::regex prefix(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} INFO  \[(alpha|beta)\] )");
  std::map<std::string, int> next = {{"alpha", 0}, {"beta", 0}};
  for (const std::string& line : readLines(file)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, prefix, std::regex_constants::match_continuous))
        << line.substr(0, 80);
    const std::string owner = m[1];
    // Each process's own lines arrive whole and in order.
    const std::string expected = owner + " " + std::to_string(next[owner]++) + " " + payload;
    ASSERT_EQ(line.substr(static_cast<size_t>(m.length(0))), expected) << line.substr(0, 80);
  }
  // Both counts reaching kLines show that no line was lost.
  EXPECT_EQ(next["alpha"], kLines);
  EXPECT_EQ(next["beta"], kLines);
}

TEST(LogLock, AProcessKilledWhileHoldingItDoesNotBlockTheOthers) {
  TempDir runtime;
  const std::string file = runtime.path() + "/after-kill.log";

  auto holder = spawnHelper({"hold"}, runtime.path());
  // Reading "locked" first guarantees that the holder owns the lock before the writer starts.
  ASSERT_EQ(holder->readLine(kGenerous), "locked");

  auto writer = spawnHelper({"write", file, "writer", "1"}, runtime.path());
  // While the holder lives, the writer's line waits (for a bounded time, 500 ms): the lock
  // is shared between processes.
  const int earlyExit = writer->waitExit(std::chrono::milliseconds(300));
  EXPECT_EQ(earlyExit, -1) << "the writer did not wait for the lock held by another process";

  // The lock must be freed with the killed process, so the writer can then finish.
  holder->kill();
  const int writerExit = writer->waitExit(kGenerous);
  ASSERT_EQ(writerExit, 0) << "the writer hung on the lock of a killed process";
  const std::vector<std::string> lines = readLines(file);
  // The writer was asked for one line only.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[writer] writer 0 "), std::string::npos) << lines[0].substr(0, 80);
}

TEST(NamedMutexTest, LockFileNamesAreSanitised) {
  // Spaces become underscores and the dot stays, giving "Mutex_for_Logger." plus ".lock"; below,
  // slash, backslash and colon become underscores while dots, hyphen and underscore are kept.
  EXPECT_EQ(NamedMutex::fileNameFor("Mutex for Logger."), "Mutex_for_Logger..lock");
  EXPECT_EQ(NamedMutex::fileNameFor("../a/b\\c:d-e_f"), ".._a_b_c_d-e_f.lock");
}

TEST(NamedMutexTest, CreatesAMissingDirectoryPrivately) {
  TempDir parent;
  const std::string directory = parent.path() + "/locks";
  // The directory does not exist yet; the constructor makes it, and its mode is checked below.
  NamedMutex mutex("a lock", directory);
  EXPECT_TRUE(mutex.isShared()) << mutex.problem();
  EXPECT_EQ(mutex.problem(), "");
  EXPECT_EQ(mutex.path(), directory + "/a_lock.lock");
  struct stat st {};
  ASSERT_EQ(::lstat(directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Locking and unlocking once shows the new lock works.
  mutex.lock();
  mutex.unlock();
}

// How a directory or lock file is spoiled, and the words its refusal must contain.
struct Refusal {
  const char* name;
  // Called after the directory is made with mode 0700 and before the mutex is built; the file is
  // directory + "/t.lock", where a mutex named "t" puts its lock file.
  void (*spoil)(const std::string& directory, const std::string& file);
  const char* reason;
  bool namesFile;  // the reason names the lock file (else the directory)
  bool needsRoot;  // gives something to another user
};

// Each entry spoils exactly one thing, either in the directory or in the lock file.
const Refusal kRefusals[] = {
    {"directory open to others",
     [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 0755); }, "has mode 0755",
     false, false},
    {"directory of another user",
     [](const std::string& d, const std::string&) { ::chown(d.c_str(), 65534, 65534); },
     "belongs to uid 65534", false, true},
    {"directory is a symbolic link",
     [](const std::string& d, const std::string&) {
       ::rename(d.c_str(), (d + ".real").c_str());
       ::symlink((d + ".real").c_str(), d.c_str());
     },
     "is a symbolic link", false, false},
    {"directory is a file",
     [](const std::string& d, const std::string&) {
       ::rmdir(d.c_str());
       ::close(::open(d.c_str(), O_CREAT | O_WRONLY, 0600));
     },
     "is not a directory", false, false},
    {"file of another user",
     [](const std::string&, const std::string& f) {
       ::close(::open(f.c_str(), O_CREAT | O_WRONLY, 0600));
       ::chown(f.c_str(), 65534, 65534);
     },
     "belongs to uid 65534", true, true},
    {"file open to others",
     [](const std::string&, const std::string& f) {
       ::close(::open(f.c_str(), O_CREAT | O_WRONLY, 0600));
       ::chmod(f.c_str(), 0644);
     },
     "has mode 0644", true, false},
    {"file is a symbolic link",
     [](const std::string& d, const std::string& f) {
       ::close(::open((d + "/elsewhere").c_str(), O_CREAT | O_WRONLY, 0600));
       ::symlink((d + "/elsewhere").c_str(), f.c_str());
     },
     "is a symbolic link", true, false},
};

TEST(NamedMutexTest, RefusesWhatAnotherUserCouldReachAndSaysSoOnce) {
  bool skippedSome = false;
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.name);
    if (refusal.needsRoot && ::geteuid() != 0) {
      skippedSome = true;  // only root can give a file to another user
      continue;
    }
    TempDir parent;
    const std::string directory = parent.path() + "/locks";
    const std::string file = directory + "/t.lock";
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    refusal.spoil(directory, file);

    ::testing::internal::CaptureStderr();
    NamedMutex mutex("t", directory);
    const std::string warning = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(mutex.isShared());
    EXPECT_NE(mutex.problem().find(refusal.reason), std::string::npos) << mutex.problem();
    EXPECT_NE(mutex.problem().find(refusal.namesFile ? file : directory), std::string::npos)
        << mutex.problem();
    // Exactly one line, naming the path and the reason.
    EXPECT_EQ(warning.find('\n'), warning.size() - 1) << warning;
    EXPECT_NE(warning.find("warning"), std::string::npos) << warning;
    EXPECT_NE(warning.find(mutex.problem()), std::string::npos) << warning;
    // Still a working lock for this process's threads.
    mutex.lock();
    mutex.unlock();
  }
  // The skip is reported only after every case that needs no root has run, so those still count.
  if (skippedSome) GTEST_SKIP() << "cases of another user's files need root";
}

TEST(NamedMutexTest, RuntimeDirectoryIsUsedOnlyWhenPrivate) {
  // The variable is saved because setenv and unsetenv change it for the whole test process.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedValue = saved != nullptr ? saved : "";
  TempDir runtime;
  // The fallback is /tmp/wendrik- followed by the effective uid.
  const std::string fallback = "/tmp/wendrik-" + std::to_string(::geteuid());
  std::string problem;

  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(NamedMutex::defaultDirectory(problem), runtime.path()) << problem;

  ::chmod(runtime.path().c_str(), 0755);
  EXPECT_EQ(NamedMutex::defaultDirectory(problem), fallback) << problem;

  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(NamedMutex::defaultDirectory(problem), fallback) << problem;

  // When it was unset at the start, it stays unset, as the unsetenv above left it.
  if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
}

TEST(NamedMutexTest, AForkedChildIsExcludedByItsParent) {
  TempDir directory;
  NamedMutex mutex("fork", directory.path());
  ASSERT_TRUE(mutex.isShared()) << mutex.problem();
  // go lets the child start its attempt; done carries one byte once the child holds the lock.
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);

  const pid_t child = ::fork();
  if (child == 0) {
    // The same object, copied by fork(): it must exclude the parent, not share its hold.
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(2);
    mutex.lock();
    (void)!::write(done[1], &c, 1);
    mutex.unlock();
    ::_exit(0);
  }
  ::close(done[1]);
  // The parent locks before writing to go, so the child's lock attempt starts while the parent
  // holds the lock.
  mutex.lock();
  (void)!::write(go[1], "x", 1);
  pollfd p{done[0], POLLIN, 0};
  // A result of 0 means 300 ms passed with no byte: the child is still blocked in lock().
  const int early = ::poll(&p, 1, 300);
  mutex.unlock();
  // After the parent unlocks, the child should take the lock and write its byte well within the
  // bound.
  const int later = ::poll(&p, 1, kGenerousMs);
  const int childExit = waitForExit(child, kGenerousMs);
  // A child that did not exit in time is killed and reaped, so it does not outlive the test.
  if (childExit < 0) killAndReap(child);
  for (int fd : {go[0], go[1], done[0]}) ::close(fd);
  EXPECT_EQ(early, 0) << "the child took the lock its parent held";
  EXPECT_EQ(later, 1) << "the child never got the lock";
  EXPECT_EQ(childExit, 0);
}

TEST(NamedMutexTest, ForkWhileAnotherThreadHoldsItLeavesTheChildAFreeLock) {
  TempDir directory;
  NamedMutex mutex("busy", directory.path());
  std::atomic<bool> held{false};
  // The holder keeps the lock for 100 ms, long enough for fork() to be called while it is held.
  std::thread holder([&] {
    mutex.lock();
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mutex.unlock();
  });
  while (!held) std::this_thread::yield();
  const pid_t child = ::fork();  // waits for the holder to let go
  if (child == 0) {
    mutex.lock();  // would hang for ever on a copy of the holder's hold
    mutex.unlock();
    ::_exit(0);
  }
  holder.join();
  const int childExit = waitForExit(child, kGenerousMs);
  // A child hung in lock() is killed here; the expectation below then reports the failure.
  if (childExit < 0) killAndReap(child);
  EXPECT_EQ(childExit, 0) << "the child could not take a lock held by a thread of its parent";
}

}  // namespace
