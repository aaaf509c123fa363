// Tobrisk as a user runs it: a name server on a free loopback port, tobrisk-app (or the
// module in wendrik-host) in its own process, driven with the control tool.  What arrives is
// checked pixel for pixel against the test pattern.
//
// Every wait is bounded and only checks that something happened, never how fast.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testpattern/TestPattern.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bound of every wait: generous for a loaded machine.
constexpr auto kWait = 20s;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Starts argv with standard output and error in logPath; the child dies with the test.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& logPath) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Ends a child: SIGTERM first so that it can leave the name server, SIGKILL if it lingers.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(s);
  return port;
}

struct ToolResult {
  int status = -1;
  std::string out;  // standard output and error together
};

// Which program hosts the component.
enum class Host { App, ModuleHost };

void PrintTo(Host host, std::ostream* os) {
  *os << (host == Host::App ? "tobrisk-app" : "tobrisk-module in wendrik-host");
}

class TobriskProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/tobrisk-process-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    m_dir = templ;
    // The port is free when chosen but may be taken before omniNames binds it: then
    // omniNames ends and another port is tried.
    for (int attempt = 0; attempt < 5 && m_naming.empty(); ++attempt) {
      const std::string port = std::to_string(freePort());
      const fs::path data = m_dir / ("names-" + std::to_string(attempt));
      fs::create_directory(data);
      const pid_t names = start({OMNINAMES, "-start", port, "-datadir", data.string(),
                                 "-ORBendPoint", "giop:tcp:127.0.0.1:" + port},
                                "omniNames");
      m_naming = "127.0.0.1:" + port;
      const bool up = waitFor([&] { return exited(names) || tool({"list"}).status == 0; });
      if (!up || exited(names)) m_naming.clear();
    }
    ASSERT_FALSE(m_naming.empty()) << "omniNames did not start";
  }

  void TearDown() override {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) stop(*it);
    fs::remove_all(m_dir);
  }

  pid_t start(const std::vector<std::string>& argv, const std::string& label) {
    const pid_t pid = spawn(argv, m_dir / (label + ".log"));
    m_children.push_back(pid);
    return pid;
  }

  bool exited(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    m_children.erase(std::remove(m_children.begin(), m_children.end(), pid), m_children.end());
    return true;
  }

  // Starts the component with the given settings and waits until it is in the name server.
  void startTobrisk(Host host, const std::vector<std::string>& settings) {
    std::vector<std::string> argv;
    if (host == Host::App) {
      argv = {TOBRISK_APP};
    } else {
      argv = {MODULE_HOST, "-o", std::string("manager.modules.load=") + TOBRISK_MODULE, "-o",
              "manager.components.create=Tobrisk"};
    }
    argv.insert(argv.end(), {"-o", "naming.server=" + m_naming});
    for (const auto& s : settings) argv.insert(argv.end(), {"-o", s});
    m_component = start(argv, "tobrisk");
    ASSERT_TRUE(waitFor([&] {
      return componentLog().find("Tobrisk0 registered in the name server") != std::string::npos ||
             exited(m_component);
    }));
    ASSERT_NE(componentLog().find("Tobrisk0 registered in the name server"), std::string::npos)
        << componentLog();
  }

  std::string componentLog() const { return readFile(m_dir / "tobrisk.log"); }

  ToolResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {WENDRIK_TOOL, "-n", m_naming};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path log = m_dir / "tool.log";
    const pid_t pid = spawn(argv, log);
    ToolResult result;
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    } else if (WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    }
    result.out = readFile(log);
    return result;
  }

  std::string ok(const std::vector<std::string>& args) {
    const ToolResult r = tool(args);
    std::string line;
    for (const auto& a : args) line += " " + a;
    EXPECT_EQ(r.status, 0) << "wendrik" << line << ":\n" << r.out;
    return r.out;
  }

  std::string state() {
    std::string s = ok({"state", "Tobrisk0"});
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
  }

  // One record of Tobrisk0:out as a picture (empty when the snapshot failed).
  cv::Mat snapshot() {
    const fs::path png = m_dir / "snapshot.png";
    fs::remove(png);
    const ToolResult r = tool({"snapshot", "Tobrisk0:out", png.string()});
    if (r.status != 0) {
      ADD_FAILURE() << "snapshot failed:\n" << r.out;
      return cv::Mat();
    }
    return cv::imread(png.string(), cv::IMREAD_COLOR);
  }

  // The next snapshot of the given size is frame k of the test pattern, for the k that its
  // counter says.  Earlier snapshots of another size are skipped (a switch takes effect at
  // the component's next period).
  void expectPatternSnapshot(int width, int height) {
    cv::Mat picture;
    const bool sized = waitFor([&] {
      picture = snapshot();
      return picture.empty() || (picture.cols == width && picture.rows == height);
    });
    ASSERT_TRUE(sized) << "no snapshot of " << width << "x" << height;
    ASSERT_FALSE(picture.empty());
    uint32_t index = 0;
    ASSERT_TRUE(wendrik::testpattern::decodeCounter(picture.data, picture.cols, picture.rows,
                                                    picture.step[0], index));
    cv::Mat expected;
    wendrik::testpattern::render(expected, width, height, index);
    EXPECT_EQ(cv::norm(picture, expected, cv::NORM_INF), 0) << "frame " << index;
  }

  fs::path m_dir;
  std::string m_naming;
  std::vector<pid_t> m_children;
  pid_t m_component = -1;
};

class TobriskHosts : public TobriskProcessTest, public ::testing::WithParamInterface<Host> {};

// Run on the test pattern and switched to another one through the configuration, in the
// program and in the module host alike.  At 90 frames per second the 101 frames of one
// frame-rate measurement take more than a second, so the component's own rate lines appear.
TEST_P(TobriskHosts, PublishesThePatternAndSwitchesSourcesOnRequest) {
  startTobrisk(GetParam(),
               {"capture.device.0=pattern:320x240@90", "capture.device.1=pattern:160x120@30"});
  EXPECT_EQ(state(), "Inactive");
  ok({"activate", "Tobrisk0"});
  EXPECT_EQ(state(), "Active");
  expectPatternSnapshot(320, 240);

  const std::string hz = ok({"hz", "Tobrisk0:out", "--duration", "1"});
  std::smatch mean;
  ASSERT_TRUE(std::regex_search(hz, mean, std::regex(R"(mean ([0-9.]+) \[FPS\])"))) << hz;
  EXPECT_GT(std::stod(mean[1]), 0.0) << hz;

  ASSERT_TRUE(waitFor([&] {
    return std::regex_search(componentLog(), std::regex(R"((^|\n)[0-9.]+ \[FPS\]\n)"));
  })) << componentLog();

  ok({"config", "Tobrisk0", "set", "device_num", "1"});
  expectPatternSnapshot(160, 120);
  EXPECT_EQ(state(), "Active");
  EXPECT_EQ(componentLog().find("No Camera Device"), std::string::npos) << componentLog();
}

INSTANTIATE_TEST_SUITE_P(Hosts, TobriskHosts, ::testing::Values(Host::App, Host::ModuleHost),
                         [](const auto& p) {
                           return std::string(p.param == Host::App ? "TobriskApp"
                                                                   : "ModuleInWendrikHost");
                         });

// A recording that ends leaves the component in the Error state; reset, another source and
// activate bring the frames back, as the user documentation tells.
TEST_F(TobriskProcessTest, RecoversFromTheErrorStateWithResetAndAnotherSource) {
  const fs::path clip = m_dir / "clip.avi";
  {
    cv::VideoWriter writer(clip.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(160, 120));
    ASSERT_TRUE(writer.isOpened());
    cv::Mat frame;
    for (uint32_t k = 0; k < 5; ++k) {
      wendrik::testpattern::render(frame, 160, 120, k);
      writer.write(frame);
    }
  }
  startTobrisk(Host::App,
               {"capture.device.0=pattern:320x240@30", "capture.device.2=file:" + clip.string()});
  ok({"config", "Tobrisk0", "set", "device_num", "2"});
  ok({"activate", "Tobrisk0"});
  ASSERT_TRUE(waitFor([&] { return state() == "Error"; })) << componentLog();
  const std::string log = componentLog();
  EXPECT_NE(log.find("\nBad frame or no frame!!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("capture.device.2"), std::string::npos) << log;

  ok({"reset", "Tobrisk0"});
  EXPECT_EQ(state(), "Inactive");
  ok({"config", "Tobrisk0", "set", "device_num", "0"});
  ok({"activate", "Tobrisk0"});
  expectPatternSnapshot(320, 240);
  EXPECT_EQ(state(), "Active");
}

}  // namespace
