// The harness itself, with real processes and real files: what every process
// test leans on (a folder that is really private and really removed, children
// that end and report how, an environment free of the developer's name server,
// a name server that comes up or says why not).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/ChildProcess.h"
#include "harness/Environment.h"
#include "harness/NameServer.h"
#include "harness/Run.h"
#include "harness/TempDir.h"
#include "harness/Text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace wendrik::harness;

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(TempDir, IsPrivateAndGoesWithEverythingInItWhateverItsName) {
  std::string path;
  {
    // Quotes, spaces and a command substitution: a path handed to a shell would break.
    TempDir dir("harness it's $(touch pwned) ");
    path = dir.path();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directories(dir / "a/b");
    std::ofstream(dir / "a/b/file") << "x";
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(TempDir, AFolderThatCannotBeMadeIsAnErrorThatSaysWhereAndWhatToDo) {
  // A folder where nobody, root included, can make another.
  ScopedVariable tmp("TMPDIR", "/proc");
  const std::string message = messageOf([] { TempDir dir("case"); });
  EXPECT_NE(message.find("cannot make a temporary folder /proc/case-XXXXXX: "), std::string::npos)
      << message;
  EXPECT_NE(message.find("set TMPDIR"), std::string::npos) << message;
}

struct ExitCase {
  const char* script;
  int status;
};

TEST(ChildProcess, ReportsHowTheProgramEnded) {
  TempDir dir;
  const ExitCase cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ChildProcess p({"/bin/sh", "-c", c.script}, dir / "exit.log");
    EXPECT_EQ(p.waitExit(), c.status);
    EXPECT_FALSE(p.alive());
  }
}

TEST(ChildProcess, ABoundedWaitLeavesItRunningAndTerminateOrTheObjectEndsIt) {
  TempDir dir;
  pid_t pid = 0;
  {
    ChildProcess p({"/bin/sleep", "60"}, dir / "sleep.log");
    pid = p.pid();
    EXPECT_EQ(p.waitExit(50ms), -1);
    EXPECT_TRUE(p.alive());
  }
  // Reaped: no such process any more (not even a zombie).
  EXPECT_NE(kill(pid, 0), 0);

  ChildProcess p({"/bin/sh", "-c", "trap 'exit 7' TERM; while :; do sleep 0.05; done"},
                 dir / "trap.log");
  ASSERT_TRUE(waitFor([&] { return fs::exists("/proc/" + std::to_string(p.pid())); }));
  std::this_thread::sleep_for(200ms);  // the trap is set once the shell runs its loop
  EXPECT_EQ(p.terminate(), 7);
}

TEST(ChildProcess, AProgramThatCannotRunIsAnErrorThatNamesIt) {
  TempDir dir;
  const std::string message =
      messageOf([&] { ChildProcess p({dir / "no-such-program"}, dir / "x.log"); });
  EXPECT_NE(message.find("cannot run '" + (dir / "no-such-program") + "'"), std::string::npos)
      << message;
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

// A developer's shell may name a name server or omniORB options: the programs a
// test starts see none of it, and the rest of the environment as it is.
TEST(ChildProcess, ProgramsGetTheCleanEnvironment) {
  ScopedVariable naming("WENDRIK_NAMING", "10.0.0.1:2809");
  ScopedVariable initRef("ORBInitRef", "NameService=corbaloc::10.0.0.1:2809/NameService");
  ScopedVariable config("OMNIORB_CONFIG", "/etc/elsewhere.cfg");
  ScopedVariable kept("HARNESS_KEPT", "yes");
  ScopedVariable removed("HARNESS_REMOVED", "yes");
  TempDir dir;
  ChildProcess p({"env"}, dir / "env.log", {"HARNESS_ADDED=1", "HARNESS_REMOVED"});
  ASSERT_EQ(p.waitExit(), 0) << p.log();
  const std::string env = "\n" + p.log();
  EXPECT_EQ(env.find("WENDRIK_NAMING"), std::string::npos) << env;
  EXPECT_EQ(env.find("\nORB"), std::string::npos) << env;
  EXPECT_NE(env.find("\nOMNIORB_CONFIG=/dev/null\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nHARNESS_KEPT=yes\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nHARNESS_ADDED=1\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("HARNESS_REMOVED"), std::string::npos) << env;
}

TEST(ChildProcess, LineCommandsAndTheLogWhenTheProgramEnds) {
  ChildProcess::Options options;
  options.commandPipes = true;
  ChildProcess echo({"/bin/sh", "-c", "read a; echo got $a; read b; echo bye >&2; exit 1"},
                    options);
  echo.send("one");
  EXPECT_EQ(echo.readLine(kWait), "got one");
  echo.send("two");
  const std::string message = messageOf([&] { echo.readLine(kWait); });
  EXPECT_NE(message.find("ended unexpectedly"), std::string::npos) << message;
  EXPECT_NE(message.find("bye"), std::string::npos) << message;
}

TEST(ChildProcess, PauseStopsEveryThreadAndResumeGoesOn) {
  TempDir dir;
  ChildProcess p({"/bin/sleep", "60"}, dir / "sleep.log");
  p.pause();
  const std::string stat = readFile("/proc/" + std::to_string(p.pid()) + "/stat");
  EXPECT_EQ(stat.substr(stat.rfind(')') + 2, 1), "T") << stat;
  p.resume();
  EXPECT_TRUE(waitFor([&] {
    const std::string s = readFile("/proc/" + std::to_string(p.pid()) + "/stat");
    return s.substr(s.rfind(')') + 2, 1) != "T";
  }));
}

TEST(Run, KeepsOutputAndErrorApartAndKillsWhatOutlivesItsBound) {
  TempDir dir;
  const RunResult ok = run({"/bin/sh", "-c", "echo out; echo err >&2; exit 4"}, dir);
  EXPECT_EQ(ok.status, 4);
  EXPECT_EQ(ok.out, "out\n");
  EXPECT_EQ(ok.err, "err\n");
  const RunResult late = run({"/bin/sleep", "60"}, dir, {}, 100ms);
  EXPECT_EQ(late.status, -1);
  EXPECT_NE(late.err.find("still running after 100 ms"), std::string::npos) << late.err;
}

TEST(NameServer, ComesUpOnAFreeLoopbackPort) {
  TempDir dir;
  NameServer names(dir);
  EXPECT_TRUE(names.process().alive());
  EXPECT_TRUE(acceptsOnLoopback(names.port()));
  EXPECT_EQ(names.option(), "naming.server=127.0.0.1:" + std::to_string(names.port()));
}

// A name server that does not come up fails the test with why, never silently.
TEST(NameServer, OneThatDoesNotComeUpIsAnErrorThatSaysWhy) {
  TempDir dir;
  struct Case {
    std::string program;
    std::vector<std::string> fragments;
  };
  const std::string missing = dir / "no-omniNames";
  const std::string failing = dir / "failing-omniNames";
  std::ofstream(failing) << "#!/bin/sh\necho 'cannot bind: address in use' >&2\nexit 1\n";
  fs::permissions(failing, fs::perms::owner_all);
  const Case cases[] = {
      {missing, {"cannot be started", missing, "install omniorb-nameserver", "OMNINAMES"}},
      {failing, {"did not start", "ended 5 times", "exit status 1", "cannot bind"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ScopedVariable program("OMNINAMES", c.program);
    const std::string message = messageOf([&] { NameServer names(dir); });
    for (const auto& f : c.fragments) EXPECT_NE(message.find(f), std::string::npos) << message;
  }
}

TEST(Text, LastLinesKeepsTheEndOfALog) {
  EXPECT_EQ(lastLines("a\nb\nc\n", 2), "b\nc\n");
  EXPECT_EQ(lastLines("a\nb\nc", 2), "b\nc");
  EXPECT_EQ(lastLines("a\n", 5), "a\n");
  EXPECT_EQ(lastLines("", 5), "");
}

}  // namespace
