// The command line every program reads: -f files of every kind a person may give,
// unknown keys, and keys kept for modules that register them later.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rtc/ManagerSettings.h"
#include "settings/SettingsRegistry.h"

namespace {

namespace fs = std::filesystem;

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wendrik-settings-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr) << "cannot make a temporary folder";
    m_dir = made;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
  }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = (m_dir / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static RTC::ParsedCommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "program");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return RTC::parseCommandLine(static_cast<int>(args.size()), argv.data());
  }

  fs::path m_dir;
};

struct FileCase {
  std::string name;
  std::string path;
  std::string error;  // fragment; "" when the file is read
};

TEST_F(CommandLine, SettingsFilesAreRegularFilesOfBoundedSize) {
  const std::string fifo = (m_dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string comment(static_cast<size_t>(RTC::kMaxSettingsFileBytes) - 1, '#');
  const std::vector<FileCase> cases = {
      {"a folder", m_dir.string(), "it is a folder"},
      // Opening a FIFO must not wait for a writer that never comes.
      {"a FIFO", fifo, "it is a FIFO"},
      // Endless: refused before a byte is read, not read until memory runs out.
      {"a device", "/dev/zero", "it is a device"},
      {"missing", (m_dir / "absent.conf").string(),
       "cannot read settings file '" + (m_dir / "absent.conf").string() +
           "': No such file or directory"},
      {"too large", write("large.conf", comment + "\n#"), "larger than 1048576 bytes"},
      {"at the bound", write("full.conf", comment + "\n"), ""},
      {"a byte-order mark", write("bom.conf", "\xEF\xBB\xBFlogger.level = WARN\n"), ""},
      {"key: value lines", write("colon.conf", "logger.level: WARN  # quiet\n\n"), ""},
      {"a bad value", write("bad.conf", "# first\nlogger.level = LOUD\n"),
       "bad.conf:2: bad value 'LOUD' for setting 'logger.level'"},
      {"a line without a key", write("nokey.conf", "= 3\n"),
       "nokey.conf:1: expected 'key = value', got '= 3'"},
      {"an invisible character", write("ctl.conf", "logger.\x7flevel = WARN\n"),
       "unknown setting 'logger.\\x7flevel'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RTC::ParsedCommandLine parsed = parse({"-f", c.path});
    if (c.error.empty()) {
      EXPECT_EQ(parsed.error, "");
    } else {
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
  }
  EXPECT_EQ(parse({"-f", write("bom2.conf", "\xEF\xBB\xBFlogger.level = WARN\n")})
                .settings.getProperty("logger.level"),
            "WARN");
}

TEST_F(CommandLine, UnknownKeysWaitForModulesOnlyInAProgramThatLoadsThem) {
  RTC::ParsedCommandLine parsed = parse({"-o", "later.key=1"});
  EXPECT_NE(parsed.error.find("unknown setting 'later.key'"), std::string::npos) << parsed.error;
  {
    const wendrik::platform::SettingsRegistration host({{"manager.modules.load", "", "", {}}});
    parsed = parse({"-o", "later.key=1", "-o", "logger.level=LOUD"});
    // A key no piece knows yet is kept for later; a known key is still checked now.
    EXPECT_NE(parsed.error.find("bad value 'LOUD'"), std::string::npos) << parsed.error;
    parsed = parse({"-o", "later.key=1"});
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.uncheckedKeys, std::vector<std::string>{"later.key"});
    EXPECT_EQ(parsed.settings.getProperty("later.key"), "1");
  }
}

}  // namespace
