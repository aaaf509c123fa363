/*
 * Starts a program in a forked child with its standard streams sent to a log file or to pipes,
 * then lets a test watch, signal, stop and end it. The constructor builds the arguments,
 * environment and descriptors before fork, so the child only redirects streams, resets signal
 * settings and calls execve; a close-on-exec pipe tells the parent whether execve failed. The
 * first reap, done by alive, waitExit or kill, stores the exit status in m_status, and later
 * queries answer from it, so the pid is waited for only once. With command pipes, send writes
 * lines to the child's input and readLine cuts its output into lines through m_pending.
 */
#include "harness/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include "harness/Environment.h"
#include "harness/Text.h"

namespace wendrik::harness {

namespace {

using namespace std::chrono_literals;

// A program named without a folder is looked up on PATH here, before the fork:
// the child only calls what is safe between fork and exec.
std::string locate(const std::string& program) {
  // A name with a slash in it, relative or absolute, is used as given.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  // Without PATH the search falls back to /usr/bin then /bin.
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The loop runs while start <= size, so a trailing colon still gives an empty last entry; an
  // empty entry means the current folder. For "/a::/b" it tries /a, then ., then /b.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate =
        (end > start ? dirs.substr(start, end - start) : std::string(".")) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;  // execve then says why it cannot run it
}

int openForWriting(const std::string& path) {
  // O_TRUNC makes each start begin with an empty log, O_CLOEXEC keeps the descriptor out of other
  // programs this process starts, and a new file gets mode 0600.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot open the log file " + path + ": " + std::strerror(errno));
  }
  return fd;
}

std::string privateLogFile() {
  std::error_code error;
  // The error_code overload does not throw; on error the base is /tmp.
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "wendrik-child-XXXXXX").string();
  // mkostemp replaces XXXXXX with a unique suffix and creates the file; it is closed at once
  // because openForWriting opens it again by name.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("cannot make a log file " + pattern + ": " + std::strerror(errno) +
                             "; set TMPDIR to a writable folder");
  }
  close(fd);
  return pattern;
}

// Setting fd to -1 makes a second call do nothing, which the destructors and closeInput rely on.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// True once every thread of pid is stopped (state T in /proc/PID/task/TID/stat).
bool allThreadsStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return false;
  bool stopped = true;
  while (const dirent* entry = readdir(dir)) {
    // Skips "." and "..", which are not threads.
    if (entry->d_name[0] == '.') continue;
    // The state follows the parenthesised command name.
    const std::string stat = readFile(tasks + "/" + entry->d_name + "/stat");
    // The last ')' is used because the command name may itself hold ')' or spaces; the state is
    // the character two places after it, past one space, as in "12 (a) b) T ..." where it is T.
    const auto paren = stat.rfind(')');
    // A stat text with no ')' or too short to hold a state counts as not stopped, so the caller
    // goes on waiting.
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'T') {
      stopped = false;
    }
  }
  closedir(dir);
  return stopped;
}

}  // namespace

int exitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // For example, death by SIGKILL (signal 9) gives 137.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  // Any other wait status, such as a stopped child, gives -1.
  return -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& log,
                           const std::vector<std::string>& environment)
    : ChildProcess(argv, Options{log, "", false, environment}) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess: no program to start");
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole name is kept. For
  // {"/bin/app", "run"} the name is "app run"; for {"app", "-o", "x"} it is "app".
  m_name = argv[0].substr(argv[0].rfind('/') + 1);
  // rfind('-', 0) only tests whether argv[1] starts with '-'.
  if (argv.size() > 1 && argv[1].rfind('-', 0) != 0) m_name += " " + argv[1];
  m_log = options.log;
  if (m_log.empty()) {
    m_log = privateLogFile();
    // m_ownLog marks the file for removal by the destructor and by a failed start.
    m_ownLog = true;
  }

  // Everything the child needs is made here: after fork() it only calls
  // async-signal-safe functions (other threads of this process may hold locks).
  std::vector<std::string> args = argv;
  // The PATH lookup happens here because it reads the environment and allocates strings, which the
  // child must not do after fork.
  args[0] = locate(argv[0]);
  const std::vector<std::string> env = cleanEnvironment(options.environment);
  std::vector<char*> argp, envp;
  // execve takes arrays of char*, hence the casts; the strings in args and env stay alive until
  // execve, because the constructor's locals are still in scope in the child.
  for (auto& a : args) argp.push_back(const_cast<char*>(a.c_str()));
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Every descriptor made here is closed when the constructor ends, whichever way.
  struct Descriptors {
    // -1 marks a descriptor that was never opened; closeFd skips it.
    int log = -1, err = -1, null = -1;
    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1}, execError[2] = {-1, -1};
    ~Descriptors() {
      for (int* fd : {&log, &err, &null, &toChild[0], &toChild[1], &fromChild[0], &fromChild[1],
                      &execError[0], &execError[1]}) {
        closeFd(*fd);
      }
    }
  } fds;
  // A start that fails leaves no log file of ours behind.
  auto fail = [&](const std::string& reason) {
    if (m_ownLog) unlink(m_log.c_str());
    throw std::runtime_error(reason);
  };
  // openForWriting throws; the error is thrown again through fail, so a temporary log of ours is
  // removed first.
  try {
    fds.log = openForWriting(m_log);
    if (!options.errors.empty()) fds.err = openForWriting(options.errors);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  // Without command pipes, standard input is /dev/null, so a child that reads input sees end of
  // file at once.
  fds.null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // All pipes are close-on-exec: dup2 gives the child its copies on 0, 1 and 2 without the flag,
  // and execve closes the originals, including the write end of execError when exec succeeds.
  if (pipe2(fds.execError, O_CLOEXEC) != 0 ||
      (options.commandPipes &&
       (pipe2(fds.toChild, O_CLOEXEC) != 0 || pipe2(fds.fromChild, O_CLOEXEC) != 0))) {
    fail("cannot make pipes for " + m_name + ": " + std::strerror(errno));
  }
  const int in = options.commandPipes ? fds.toChild[0] : fds.null;
  const int out = options.commandPipes ? fds.fromChild[1] : fds.log;
  // Standard error goes to the errors file when one was given, otherwise to the log.
  const int err = fds.err >= 0 ? fds.err : fds.log;
  const int execError = fds.execError[1];

  // The parent's pid is taken before fork so the child can compare it with getppid.
  const pid_t parent = getpid();
  m_pid = fork();
  if (m_pid == 0) {
    // The child gets SIGKILL when the thread that forked it ends, so it does not outlive a killed
    // test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent ended before prctl took effect
    // A core size limit of 0 means the child writes no core files.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A test process blocks SIGINT and SIGTERM for its manager's signal thread, and
    // the benchmark ignores SIGPIPE: the child starts with the defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
    // dup2 clears close-on-exec on 0, 1 and 2, so these three survive execve.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argp[0], argp.data(), envp.data());
    const int reason = errno;
    (void)!write(execError, &reason, sizeof reason);
    // _exit skips the atexit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // After a failed fork, m_pid is negative, and alive treats any pid <= 0 as not running.
  if (m_pid < 0) fail("cannot start " + m_name + ": fork failed: " + std::strerror(errno));
  // The parent must close its write end; otherwise read below would never see end of file, because
  // the parent itself would still hold a writer.
  closeFd(fds.execError[1]);
  // The pipe closes on a successful exec; an errno arrives when exec failed.
  int reason = 0;
  ssize_t n;
  do {
    // read gives 0 (end of file) when exec succeeded, or sizeof reason bytes holding the child's
    // errno when it failed.
    n = read(fds.execError[0], &reason, sizeof reason);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof reason)) {
    // Reaps the child that called _exit(127), and m_pid -1 marks that nothing is running.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    fail("cannot run '" + args[0] + "': " + std::strerror(reason) +
         " (is it built, and is the path right?)");
  }
  if (options.commandPipes) {
    // swap moves the kept ends into the members and leaves -1 in fds, so the Descriptors
    // destructor closes every other descriptor but not these two.
    std::swap(m_in, fds.toChild[1]);
    std::swap(m_out, fds.fromChild[0]);
  }
}

ChildProcess::~ChildProcess() {
  // Input is closed first so a program reading commands sees end of input; kill then ends and
  // reaps whatever still runs.
  closeInput();
  kill();
  closeFd(m_out);
  // Only a temporary log made here is removed; a log path the caller gave stays for inspection.
  if (m_ownLog) unlink(m_log.c_str());
}

std::string ChildProcess::log() const { return readFile(m_log); }

bool ChildProcess::logHas(const std::string& text, size_t after) const {
  const std::string l = log();
  // The log must be longer than `after` before the text is searched for from that byte.
  return l.size() > after && l.find(text, after) != std::string::npos;
}

bool ChildProcess::waitLog(const std::string& text, size_t after,
                           std::chrono::milliseconds bound) const {
  // The wait also stops when the program ends; the final logHas decides, so text written just
  // before the end still gives true, and an end without it gives false.
  return waitFor([&] { return logHas(text, after) || !alive(); }, bound) && logHas(text, after);
}

bool ChildProcess::alive() const {
  // m_pid <= 0 means never started or failed to start; m_status >= 0 means already reaped.
  if (m_pid <= 0 || m_status >= 0) return false;
  int status = 0;
  // Without WUNTRACED a stopped child is not reported, so a paused program still counts as alive.
  if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
    m_status = exitStatusOf(status);
    return false;
  }
  return true;
}

void ChildProcess::signal(int sig) const {
  // Going through alive means a pid that has already been reaped is never signalled.
  if (alive()) ::kill(m_pid, sig);
}

// The result of waitFor is not checked, so pause also returns when 1000 ms pass before every
// thread has stopped.
void ChildProcess::pause() const {
  signal(SIGSTOP);
  // SIGSTOP reaches each thread a little later.
  waitFor([&] { return !alive() || allThreadsStopped(m_pid); }, 1000ms, 2ms);
}

void ChildProcess::resume() const { signal(SIGCONT); }

int ChildProcess::waitExit(std::chrono::milliseconds bound) const {
  waitFor([&] { return !alive(); }, bound, 10ms);
  // alive is asked again because waitFor may have ended on the bound.
  return alive() ? -1 : m_status;
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
  signal(SIGTERM);
  signal(SIGCONT);  // a stopped program takes SIGTERM once it runs
  const int status = waitExit(grace);
  // kill ends and reaps the program, but -1 is still returned to show that the grace time ran out.
  if (status < 0) kill();
  return status;
}

void ChildProcess::kill() {
  if (alive()) {
    ::kill(m_pid, SIGCONT);
    ::kill(m_pid, SIGKILL);
  }
  // Waits, blocking, for a child that has not yet been reaped; after SIGKILL that wait is short.
  if (m_pid > 0 && m_status < 0) {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_status = exitStatusOf(status);
  }
}

std::string ChildProcess::failure(const std::string& what) const {
  const std::string tail = lastLines(log());
  return m_name + " " + what + (tail.empty() ? "" : "; the last lines of its log:\n" + tail);
}

void ChildProcess::send(const std::string& line) {
  if (m_in < 0) throw std::logic_error(m_name + " was not started with command pipes");
  // A newline is added to each command, and the loop writes again after a partial write until all
  // of it is sent.
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(m_in, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Gives up when write returns 0 or fails with anything but EINTR, as when the program has
    // closed its input.
    if (n <= 0) throw std::runtime_error(failure("takes no more commands (has it ended?)"));
    done += static_cast<size_t>(n);
  }
}

std::string ChildProcess::readLine(std::chrono::milliseconds bound) {
  if (m_out < 0) throw std::logic_error(m_name + " was not started with command pipes");
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Whole lines already buffered are returned before any read, so one read that brought several
    // lines serves several calls.
    const auto nl = m_pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_pending.substr(0, nl);
      m_pending.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error(
          failure("gave no answer within " + std::to_string(bound.count()) + " ms"));
    }
    pollfd p{m_out, POLLIN, 0};
    // duration_cast drops fractions, so 1.7 ms left becomes 1; the added millisecond keeps poll
    // from waking before the deadline, which the check above then catches.
    const int r = poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (r <= 0) continue;  // interrupted, or the time ran out: checked above
    char buffer[4096];
    const ssize_t n = read(m_out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 bytes means the program closed its output, as it does when it ends.
    if (n <= 0) throw std::runtime_error(failure("ended unexpectedly"));
    m_pending.append(buffer, static_cast<size_t>(n));
  }
}

std::string ChildProcess::expect(const std::string& prefix, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Each readLine gets the time left, at least 1 ms, so the whole call stays within `bound`;
    // lines without the prefix are dropped.
    std::string line = readLine(std::max(left, 1ms));
    if (line.rfind(prefix, 0) == 0) return line;
  }
}

// The program then reads end of file on its standard input.
void ChildProcess::closeInput() { closeFd(m_in); }

}  // namespace wendrik::harness
