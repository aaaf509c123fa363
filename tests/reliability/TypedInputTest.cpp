// What a person types: settings on the command line and in files, and
// configuration values through the control tool.  Each mistake gives one clear
// line and a sensible exit status, or the documented fallback; nothing crashes.
// (The tool's own command lines, lookups and module files are tested with the tool.)
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "harness/ChildProcess.h"
#include "harness/NameServer.h"
#include "harness/Run.h"
#include "harness/TempDir.h"
#include "harness/Text.h"
#include "harness/Tool.h"

namespace {

using namespace wendrik::harness;

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct BadLine {
  std::vector<std::string> args;
  std::string fragment;
};

TEST(TypedInput, EveryProgramRefusesABadCommandLineWithOneLineAndStatus2) {
  TempDir dir;
  const std::string badFile = dir / "bad.conf";
  {
    std::ofstream f(badFile);
    f << "# a settings file with a bad value on line 3\n\ncorba.max_message_size = lots\n";
  }
  const std::string missing = dir / "no-such.conf";
  const std::vector<BadLine> cases = {
      {{"-o", "foo=bar"}, "unknown setting 'foo'"},
      {{"-o", "corba.max_message_size=abc"},
       "bad value 'abc' for setting 'corba.max_message_size'"},
      {{"-o", "corba.max_message_size=99999999999"}, "bad value '99999999999'"},
      {{"-o", "corba.max_message_size=100"}, "from 8192 to"},
      {{"-o", "corba.call_timeout_ms=-5"}, "bad value '-5' for setting 'corba.call_timeout_ms'"},
      {{"-o", "port.call_timeout_ms="}, "bad value '' for setting 'port.call_timeout_ms'"},
      {{"-o", "exec_cxt.periodic.rate=0"}, "bad value '0' for setting 'exec_cxt.periodic.rate'"},
      {{"-o", "logger.level=LOUD"}, "bad value 'LOUD' for setting 'logger.level'"},
      {{"-o", "corba.endpoint=tcp:0.0.0.0"}, "bad value 'tcp:0.0.0.0'"},
      {{"-o", "novalue"}, "malformed setting 'novalue'"},
      {{"-o"}, "option -o needs key=value"},
      {{"-f", missing}, "cannot read settings file '" + missing + "'"},
      {{"-f", badFile}, badFile + ":3: bad value 'lots'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      // A failing OS call: the log file cannot be opened.
      {{"-o", "logger.file=" + dir.path() + "/no/such/dir/log"}, "cannot open the log file"},
  };
  // Every program reads its command line through the same manager: the whole table
  // for one of them, the kinds of mistake for the others.
  const std::vector<size_t> kinds = {0, 1, 11, 14};
  for (const std::string program : {KESLOW_APP, TOBRISK_APP, VANDREL_APP, MODULE_HOST}) {
    for (size_t i = 0; i < cases.size(); ++i) {
      if (program != KESLOW_APP && std::find(kinds.begin(), kinds.end(), i) == kinds.end())
        continue;
      const BadLine& c = cases[i];
      std::vector<std::string> argv = {program};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(baseName(program) + " " + c.args[0] + " " +
                   (c.args.size() > 1 ? c.args[1] : ""));
      const RunResult r = run(argv, dir, {"QT_QPA_PLATFORM=offscreen"});
      EXPECT_EQ(r.status, 2) << r.err;
      const auto errLines = lines(r.err);
      ASSERT_EQ(errLines.size(), 1u) << r.err;
      EXPECT_EQ(errLines[0].rfind(baseName(program) + ": ", 0), 0u) << errLines[0];
      EXPECT_NE(errLines[0].find(c.fragment), std::string::npos) << errLines[0];
    }
  }
}

struct ConfigValue {
  const char* value;
  bool valid;
};

// Values typed for an int parameter through the tool reach the component, which
// logs one line for a value that is not a number and keeps the parameter's
// default (the probe binds "width" with the default 1).
TEST(TypedInput, ConfigurationValuesThatAreNotNumbersAreLoggedAndTheDefaultKept) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess probe({PROBE_APP, "-o", names.option()}, dir / "probe.log");
  ASSERT_TRUE(probe.waitLog("Probe0 registered in the name server")) << probe.log();
  const Tool wendrik(TOOL, names.address(), dir);
  const std::vector<ConfigValue> values = {
      {"abc", false}, {"", false}, {"99999999999", false}, {"-5", true}, {"  12", true}};
  for (const auto& v : values) {
    SCOPED_TRACE(std::string("'") + v.value + "'");
    const size_t mark = probe.log().size();
    const RunResult set = wendrik.run({"config", "Probe0", "set", "width", v.value});
    EXPECT_EQ(set.status, 0) << set.err;
    const RunResult activate = wendrik.run({"activate", "Probe0"});
    EXPECT_EQ(activate.status, 0) << activate.err;
    ASSERT_TRUE(probe.waitLog("probe activated width=", mark)) << probe.log();
    const std::string after = probe.log().substr(mark);
    if (v.valid) {
      EXPECT_EQ(countOf(after, "is not valid"), 0u) << after;
      EXPECT_NE(after.find("probe activated width=" + std::to_string(std::atoi(v.value))),
                std::string::npos)
          << after;
    } else {
      EXPECT_EQ(countOf(after, "configuration value '" + std::string(v.value) +
                                   "' of 'width' is not valid; the parameter keeps its default"),
                1u)
          << after;
      EXPECT_NE(after.find("probe activated width=1"), std::string::npos) << after;
    }
    EXPECT_EQ(wendrik.run({"deactivate", "Probe0"}).status, 0);
  }
  EXPECT_TRUE(probe.alive());
}

// The display's sizes: a value that cannot make an image refuses the activation
// with one line and leaves the component in the Error state, never ends the program.
TEST(TypedInput, DisplaySizesThatMakeNoImageRefuseTheActivation) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess keslow({KESLOW_APP, "-o", names.option()}, dir / "keslow.log",
                      {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(keslow.waitLog("Keslow0 registered in the name server")) << keslow.log();
  const Tool wendrik(TOOL, names.address(), dir);
  for (const char* width : {"-5", "0", "100000"}) {
    SCOPED_TRACE(width);
    const size_t mark = keslow.log().size();
    EXPECT_EQ(wendrik.run({"config", "Keslow0", "set", "image_width", width}).status, 0);
    const RunResult activate = wendrik.run({"activate", "Keslow0"});
    EXPECT_EQ(activate.status, 1) << activate.out << activate.err;
    EXPECT_EQ(lines(activate.err).size(), 1u) << activate.err;
    const std::string after = keslow.log().substr(mark);
    EXPECT_EQ(countOf(after, std::string("cannot make a ") + width + " x"), 1u) << after;
    EXPECT_TRUE(keslow.alive());
    EXPECT_EQ(wendrik.run({"reset", "Keslow0"}).status, 0);
  }
  // A sound size again: activation works.
  EXPECT_EQ(wendrik.run({"config", "Keslow0", "set", "image_width", "64"}).status, 0);
  EXPECT_EQ(wendrik.run({"activate", "Keslow0"}).status, 0);
}

}  // namespace
