// Vandrel as a user runs it: vandrel-app (and vandrel-module in wendrik-host) on the
// emulated camera bus (flycapture.bus=emulated), registered in a name server of the test's own on a free loopback
// port, driven by the control tool.  Snapshots taken by the tool must show the chosen
// camera's test pattern in the right colours.
//
// Every wait is bounded and only checks that something happened; nothing here asserts
// how fast it happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testpattern/TestPattern.h"

namespace {

using namespace std::chrono_literals;

// Bound of every wait for something to happen, generous for a loaded machine.
constexpr auto kWait = 30s;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Starts argv with standard output and error going to the given files (one file may
// take both).  The child dies with the test process if that is killed.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int e = err == out ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for pid to end within the bound; its exit status, or -1 (it is then killed).
int waitExit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program that runs beside the test, its output in one log file.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& log)
      : m_log(log), m_pid(spawn(argv, log, log)) {}
  ~Process() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::string log() const { return readFile(m_log); }
  bool running() {
    if (m_pid <= 0) return false;
    if (waitpid(m_pid, &m_status, WNOHANG) == 0) return true;
    m_pid = -1;
    return false;
  }
  // Waits until the log holds text (true) or the program ends or the bound runs out.
  bool waitLog(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (log().find(text) == std::string::npos) {
      if (!running() || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // SIGTERM, then the exit status (-1 for anything but a normal exit).
  int terminate() {
    if (!running()) return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    kill(m_pid, SIGTERM);
    const int status = waitExit(m_pid);
    m_pid = -1;
    return status;
  }

 private:
  std::string m_log;
  pid_t m_pid;
  int m_status = 0;
};

struct ToolResult {
  int status;
  std::string out, err;
};

// A name server on a free loopback port and a scratch folder, for one test.
class VandrelProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/vandrel-processes-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    // A port that is free when chosen may be taken before omniNames binds it: try again.
    for (int attempt = 0; attempt < 5 && m_naming.empty(); ++attempt) {
      const std::string port = std::to_string(freePort());
      const std::string data = m_dir + "/names-" + std::to_string(attempt);
      mkdir(data.c_str(), 0700);
      m_nameServer.reset(new Process({OMNINAMES, "-start", port, "-datadir", data, "-ORBendPoint",
                                      "giop:tcp:127.0.0.1:" + port},
                                     m_dir + "/omniNames.log"));
      const std::string naming = "127.0.0.1:" + port;
      const auto deadline = std::chrono::steady_clock::now() + kWait;
      while (m_nameServer->running() && std::chrono::steady_clock::now() < deadline) {
        if (tool({"-n", naming, "list"}).status == 0) {
          m_naming = naming;
          break;
        }
        std::this_thread::sleep_for(100ms);
      }
    }
    ASSERT_FALSE(m_naming.empty()) << "omniNames did not start:\n" << readFile(m_dir + "/omniNames.log");
  }

  void TearDown() override {
    m_components.clear();
    m_nameServer.reset();
    std::system(("rm -rf '" + m_dir + "'").c_str());
  }

  ToolResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{WENDRIK_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = m_dir + "/tool.out", err = m_dir + "/tool.err";
    std::remove(out.c_str());
    std::remove(err.c_str());
    const int status = waitExit(spawn(argv, out, err));
    return {status, readFile(out), readFile(err)};
  }

  // Runs the tool against the test's name server; fails the test unless it succeeds.
  std::string ok(std::initializer_list<std::string> args) {
    std::vector<std::string> argv{"-n", m_naming};
    argv.insert(argv.end(), args);
    const ToolResult r = tool(argv);
    std::string line;
    for (const auto& a : args) line += " " + a;
    EXPECT_EQ(r.status, 0) << "wendrik" << line << ":\n" << r.out << r.err;
    return r.out;
  }

  // Starts a program that creates Vandrel0 and waits until it is registered.
  Process& startComponent(std::vector<std::string> argv) {
    argv.push_back("-o");
    argv.push_back("naming.server=" + m_naming);
    const std::string log = m_dir + "/component-" + std::to_string(m_components.size()) + ".log";
    m_components.emplace_back(new Process(argv, log));
    Process& p = *m_components.back();
    EXPECT_TRUE(p.waitLog("Vandrel0 registered in the name server")) << p.log();
    return p;
  }

  // What the tool's snapshot of Vandrel0's output shows, read back as BGR.
  cv::Mat snapshot(int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string file = m_dir + "/snapshot-" + std::to_string(++m_snapshots) + ".png";
    const std::string out = ok({"snapshot", "Vandrel0:outputImage", file, "--size", size});
    EXPECT_EQ(out, file + " " + size + "\n");
    return cv::imread(file, cv::IMREAD_COLOR);
  }

  std::string m_dir, m_naming;
  std::unique_ptr<Process> m_nameServer;
  std::vector<std::unique_ptr<Process>> m_components;
  int m_snapshots = 0;
};

// Checks that a snapshot is a frame of the test pattern as a camera of this format shows
// it after conversion: RGB exactly, mono as the pattern's grey level in all three
// channels, a colour mosaic close to the pattern once demosaiced.
void expectPattern(const cv::Mat& shot, int width, int height, const std::string& format) {
  ASSERT_FALSE(shot.empty()) << "no readable snapshot";
  ASSERT_EQ(shot.cols, width);
  ASSERT_EQ(shot.rows, height);
  uint32_t index = 0;
  ASSERT_TRUE(wendrik::testpattern::decodeCounter(shot.data, width, height, shot.step, index))
      << "no frame counter in the " << format << " snapshot";
  cv::Mat expected;
  wendrik::testpattern::render(expected, width, height, index);

  // The sixth bar is red, the seventh blue: blue, green and red in their places.
  const cv::Vec3b red = shot.at<cv::Vec3b>(height / 2, width * 11 / 16);
  const cv::Vec3b blue = shot.at<cv::Vec3b>(height / 2, width * 13 / 16);
  if (format == "mono8") {
    EXPECT_TRUE(red[0] == red[1] && red[1] == red[2]) << red;
    cv::Mat grey;
    cv::cvtColor(expected, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
  } else {
    EXPECT_TRUE(red[2] > 150 && red[1] < 40 && red[0] < 40) << "red bar shows " << red;
    EXPECT_TRUE(blue[0] > 150 && blue[1] < 40 && blue[2] < 40) << "blue bar shows " << blue;
  }

  cv::Mat difference;
  cv::absdiff(shot, expected, difference);
  if (format.rfind("raw8", 0) == 0) {
    // Demosaicing blurs the edges of the bars and of the code; the flat areas are exact.
    const cv::Scalar mean = cv::mean(difference);
    for (int c = 0; c < 3; ++c) EXPECT_LT(mean[c], 8.0) << "channel " << c;
  } else {
    double largest = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    EXPECT_EQ(largest, 0.0) << "the " << format << " snapshot differs from frame " << index;
  }
}

TEST_F(VandrelProcesses, AppPublishesTheChosenCameraAndSwitchesOnReactivation) {
  Process& app = startComponent({VANDREL_APP, "-o", "flycapture.bus=emulated",
                                 "-o", "flycapture.cameras=3",
                                 "-o", "flycapture.camera.0.format=rgb8",
                                 "-o", "flycapture.camera.0.rate=30",
                                 "-o", "flycapture.camera.1.format=raw8:rggb",
                                 "-o", "flycapture.camera.1.size=320x240",
                                 "-o", "flycapture.camera.1.rate=30",
                                 "-o", "flycapture.camera.2.format=mono8",
                                 "-o", "flycapture.camera.2.size=322x240",
                                 "-o", "flycapture.camera.2.rate=30"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(640, 480), 640, 480, "rgb8");

  // A new index waits for the next activation.
  ok({"config", "Vandrel0", "set", "index", "1"});
  expectPattern(snapshot(640, 480), 640, 480, "rgb8");
  ok({"deactivate", "Vandrel0"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(320, 240), 320, 240, "raw8:rggb");

  ok({"config", "Vandrel0", "set", "index", "2"});
  ok({"deactivate", "Vandrel0"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(322, 240), 322, 240, "mono8");

  // No camera at that position: the activation is refused and the component is in Error;
  // a reset and a valid index bring it back.
  ok({"config", "Vandrel0", "set", "index", "3"});
  ok({"deactivate", "Vandrel0"});
  const ToolResult refused = tool({"-n", m_naming, "activate", "Vandrel0"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_EQ(ok({"state", "Vandrel0"}), "Error\n");
  ok({"reset", "Vandrel0"});
  ok({"config", "Vandrel0", "set", "index", "0"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(640, 480), 640, 480, "rgb8");

  EXPECT_EQ(app.terminate(), 0) << app.log();
}

TEST_F(VandrelProcesses, ModuleInTheHostBehavesTheSame) {
  Process& host = startComponent({MODULE_HOST, "-o", "manager.modules.load=" VANDREL_MODULE,
                                  "-o", "manager.components.create=Vandrel",
                                  "-o", "flycapture.bus=emulated",
                                  "-o", "flycapture.cameras=2",
                                  "-o", "flycapture.camera.0.format=raw8:bggr",
                                  "-o", "flycapture.camera.1.format=rgb8",
                                  "-o", "flycapture.camera.1.size=322x240"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(640, 480), 640, 480, "raw8:bggr");
  ok({"config", "Vandrel0", "set", "index", "1"});
  ok({"deactivate", "Vandrel0"});
  ok({"activate", "Vandrel0"});
  expectPattern(snapshot(322, 240), 322, 240, "rgb8");
  EXPECT_EQ(host.terminate(), 0) << host.log();
}

}  // namespace
