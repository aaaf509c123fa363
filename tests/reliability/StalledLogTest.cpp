// Another process of the same user that stalls while it writes its log (stopped while
// holding the log lock, or writing into a pipe nobody reads) holds up no component: its
// execution thread keeps running and its control calls are answered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness/ChildProcess.h"
#include "harness/Components.h"
#include "harness/NameServer.h"
#include "harness/TempDir.h"
#include "harness/Text.h"
#include "harness/Wait.h"

namespace {

using namespace wendrik::harness;

// Every process of a test keeps its log lock in the test's private folder.
std::string lockFolder(const TempDir& dir) { return "XDG_RUNTIME_DIR=" + dir.path(); }

// Probe0 starts, is activated and runs its periods while the stall lasts.
void expectAComponentRunsBeside(const TempDir& dir, const NameServer& names) {
  ChildProcess probe({PROBE_APP, "-o", names.option()}, dir / "probe.log", {lockFolder(dir)});
  ASSERT_TRUE(probe.waitLog("Probe0 registered in the name server")) << probe.log();
  RTC::RTObject_var component = findComponent(names, "Probe0");
  activate(component.in(), "Probe0");  // throws when the call is not answered
  EXPECT_TRUE(waitFor([&] { return countOf(probe.log(), "probe executing") >= 3; }))
      << probe.log();
  EXPECT_EQ(probe.terminate(), 0) << probe.log();
}

TEST(StalledLog, AProcessStoppedWhileHoldingTheLogLockHoldsUpNoComponent) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess::Options options;
  options.commandPipes = true;
  options.environment = {lockFolder(dir)};
  ChildProcess holder({LOG_HELPER, "hold"}, options);
  ASSERT_EQ(holder.readLine(kWait), "locked");
  holder.pause();  // as Ctrl-Z or a debugger would

  expectAComponentRunsBeside(dir, names);
  // The stall is reported once, however many lines waited for it.
  EXPECT_EQ(countOf(readFile(dir / "probe.log"), "another process has held the lock"), 1u);
  holder.kill();
}

TEST(StalledLog, AProcessWritingIntoAPipeNobodyReadsHoldsUpNoComponent) {
  TempDir dir;
  NameServer names(dir);
  const std::string fifo = dir / "unread.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never read
  ASSERT_GE(reader, 0);
  ChildProcess::Options options;
  options.log = dir / "flood.out";
  options.errors = fifo;
  options.environment = {lockFolder(dir)};
  ChildProcess flood({LOG_HELPER, "flood"}, options);
  // The pipe fills up and the writer blocks for good in the middle of its lines.
  ASSERT_TRUE(waitFor([&] {
    int queued = 0;
    return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= 60000;
  }));

  expectAComponentRunsBeside(dir, names);
  flood.kill();
  ::close(reader);
}

}  // namespace
