// A program that a test (or the benchmark) starts beside itself.
//
// Its standard output and error go to a log file the test reads (or, for a
// program that takes line commands, its standard input and output are pipes of
// this process and only its error output goes to the log).  It gets the clean
// environment of Environment.h, no core files, the default signal mask, and it
// dies with the thread that started it if that is killed (CTest's time-out).
// The object ends it: killed and reaped when it goes.
//
//   ChildProcess app({TOBRISK_APP, "-o", names.option()}, dir / "tobrisk.log");
//   ASSERT_TRUE(app.waitLog("Tobrisk0 registered")) << app.log();
//   EXPECT_EQ(app.terminate(), 0) << app.log();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness/Wait.h"

namespace wendrik::harness {

class ChildProcess {
 public:
  struct Options {
    // Standard output and error (only error with commandPipes, only output when
    // `errors` is set) go to this file, made afresh.  Empty: a private temporary
    // file, removed with the object.
    std::string log;
    // When set, standard error goes to this file, apart from `log`.
    std::string errors;
    // Standard input and output are pipes: send(), readLine(), expect().
    bool commandPipes = false;
    // Changes to the clean environment: "NAME=VALUE" sets, a bare "NAME" removes.
    std::vector<std::string> environment;
  };

  // Starts argv[0] (a path, or a name looked up on PATH); throws std::runtime_error
  // with the reason when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const Options& options);
  ChildProcess(const std::vector<std::string>& argv, const std::string& log,
               const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  // The program's file name (and its first argument when that is a mode, not an option).
  const std::string& name() const { return m_name; }
  const std::string& logPath() const { return m_log; }

  // What the log holds now.
  std::string log() const;
  bool logHas(const std::string& text, size_t after = 0) const;
  // Waits until the log holds `text` after byte `after` (true); false when the
  // program ended or the bound ran out first.
  bool waitLog(const std::string& text, size_t after = 0,
               std::chrono::milliseconds bound = kWait) const;

  bool alive() const;
  void signal(int sig) const;
  // SIGSTOP, and back once every thread of the program has stopped.
  void pause() const;
  // SIGCONT.
  void resume() const;

  // The exit status (128 + N after signal N) once the program has ended; -1 when
  // it is still running after `bound` (it is left running).
  int waitExit(std::chrono::milliseconds bound = kWait) const;
  // SIGTERM and the exit status; a program still running after `grace` is killed
  // and -1 returned.
  int terminate(std::chrono::milliseconds grace = kWait);
  // SIGKILL (a stopped program too) and reaped.
  void kill();

  // Line commands (commandPipes only).  send() and readLine() throw
  // std::runtime_error, with the last lines of the log, when the program has
  // ended or gave no line within the bound.
  void send(const std::string& line);
  std::string readLine(std::chrono::milliseconds bound);
  // Reads lines until one starts with `prefix`; returns that line.
  std::string expect(const std::string& prefix, std::chrono::milliseconds bound);
  // Closes the program's standard input: a program that reads commands ends.
  void closeInput();

 private:
  std::string failure(const std::string& what) const;

  std::string m_name;
  std::string m_log;
  bool m_ownLog = false;
  pid_t m_pid = -1;
  mutable int m_status = -1;  // exit status once reaped
  int m_in = -1;
  int m_out = -1;
  std::string m_pending;  // read from m_out, not yet a whole line
};

// Exit status from a wait status: the exit code, or 128 + N after signal N.
int exitStatusOf(int waitStatus);

}  // namespace wendrik::harness
