// What a person types: settings on the command line and in files, and
// configuration values through the control tool.  Each mistake gives one clear
// line and a sensible exit status, or the documented fallback; nothing crashes.
// (The tool's own command lines, lookups and module files are tested with the tool.)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "harness/ChildProcess.h"
#include "harness/NameServer.h"
#include "harness/Run.h"
#include "harness/TempDir.h"
#include "harness/Text.h"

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

// Each family of settings is owned by a piece of the program, which knows its keys
// and values: a key no piece of the program knows, or a value its owner cannot
// take, ends the program at once with one line and status 2, in every family and
// wherever the setting comes from.
struct StartupCase {
  std::string program;
  std::vector<std::string> args;
  std::string fragment;
};

TEST(TypedInput, EveryFamilyRefusesUnknownKeysAndBadValuesAtStartup) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir / "large.conf";
  std::ofstream(large) << std::string(2 * 1024 * 1024, '#');
  const std::string bom = dir / "bom.conf";
  std::ofstream(bom) << "\xEF\xBB\xBF"
                        "capture.device.0 = patern\n";
  const std::string logTarget = dir / "target.log";
  std::ofstream(logTarget) << "";
  const std::string logLink = dir / "link.log";
  ASSERT_EQ(symlink(logTarget.c_str(), logLink.c_str()), 0);
  const std::vector<StartupCase> cases = {
      // Configuration parameters: known once the component has bound them.
      {TOBRISK_APP,
       {"-o", "conf.default.devce_num=1"},
       "unknown setting 'conf.default.devce_num': no component of this program has a "
       "configuration parameter 'devce_num' (Tobrisk0: device_num)"},
      {KESLOW_APP,
       {"-o", "conf.default.image_width=abc"},
       "bad value 'abc' for setting 'conf.default.image_width': expected a whole number"},
      {KESLOW_APP, {"-o", "conf.night.image_width=99999999999"}, "bad value '99999999999'"},
      // Camera sources.
      {TOBRISK_APP, {"-o", "capture.device.0=patern"}, "malformed source 'patern'"},
      {TOBRISK_APP,
       {"-o", "capture.device.0.lop=true"},
       "unknown setting 'capture.device.0.lop' (capture.* settings:"},
      {TOBRISK_APP, {"-o", "capture.device.0.rate=fast"}, "malformed value 'fast'"},
      // The emulated camera bus, and a program without it.
      {VANDREL_APP,
       {"-o", "flycapture.camera.0.sise=640x480"},
       "unknown setting 'flycapture.camera.0.sise'"},
      {VANDREL_APP,
       {"-o", "flycapture.cameras=abc"},
       "bad value 'abc' for setting 'flycapture.cameras'"},
      {TOBRISK_APP, {"-o", "flycapture.cameras=2"}, "unknown setting 'flycapture.cameras'"},
      // The choice of camera bus and the genicam bus's camera features.
      {VANDREL_APP,
       {"-o", "flycapture.bus=usb"},
       "bad value 'usb' for setting 'flycapture.bus': expected genicam or emulated"},
      {VANDREL_APP,
       {"-o", "flycapture.genicam.GV01.frame_rate=fast"},
       "bad value 'fast' for setting 'flycapture.genicam.GV01.frame_rate': expected frames per "
       "second above 0"},
      {VANDREL_APP,
       {"-o", "flycapture.genicam.GV01.region=640by480"},
       "bad value '640by480' for setting 'flycapture.genicam.GV01.region'"},
      {VANDREL_APP,
       {"-o", "flycapture.genicam.GV01.gian_db=3"},
       "unknown setting 'flycapture.genicam.GV01.gian_db'"},
      {VANDREL_APP, {"-o", "capture.device.0=pattern"}, "unknown setting 'capture.device.0'"},
      // The module host's settings on a component program.
      {KESLOW_APP, {"-o", "manager.modules.load=x.so"}, "unknown setting 'manager.modules.load'"},
      {KESLOW_APP,
       {"-o", "manager.components.create=Keslow"},
       "unknown setting 'manager.components.create'"},
      // A rate whose period overflows.
      {KESLOW_APP,
       {"-o", "exec_cxt.periodic.rate=1e-300"},
       "bad value '1e-300' for setting 'exec_cxt.periodic.rate': expected a rate in Hz from "
       "0.001 to 1000000"},
      // The log file.
      {KESLOW_APP, {"-o", "logger.file=" + logLink}, "is a symbolic link"},
      {KESLOW_APP, {"-o", "logger.file=" + fifo}, "is not a regular file"},
      // Settings files: what is not a regular file, or too large, is refused; a
      // byte-order mark is not part of the first key, whose value is then checked.
      {KESLOW_APP, {"-f", dir.path()}, "it is a folder"},
      {KESLOW_APP, {"-f", fifo}, "it is a FIFO"},
      {KESLOW_APP, {"-f", "/dev/zero"}, "it is a device"},
      {KESLOW_APP, {"-f", large}, "larger than 1048576 bytes"},
      {TOBRISK_APP, {"-f", bom}, bom + ":1: capture.device.0: malformed source 'patern'"},
      // The module host checks a module's settings once the module is loaded.
      {MODULE_HOST,
       {"-o", std::string("manager.modules.load=") + TOBRISK_MODULE, "-o",
        "capture.device.0=patern"},
       "malformed source 'patern'"},
      {MODULE_HOST,
       {"-o", std::string("manager.modules.load=") + PROBE_MODULE, "-o",
        "manager.components.create=Probe", "-o", "capture.device.0=pattern"},
       "unknown setting 'capture.device.0'"},
      {MODULE_HOST,
       {"-o", std::string("manager.modules.load=") + PROBE_MODULE, "-o",
        "manager.components.create=Probe", "-o", "conf.default.wdth=3"},
       "no component of this program has a configuration parameter 'wdth' (Probe0: width, "
       "behaviour, activation)"},
      {TOOL, {"-o", "conf.default.width=3", "list"}, "unknown setting 'conf.default.width'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(baseName(c.program) + " " + c.args[0] + " " + c.args[1]);
    const RunResult r = run(argv, dir, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.status, 2) << r.err;
    const auto errLines = lines(r.err);
    ASSERT_EQ(errLines.size(), 1u) << r.err;
    EXPECT_EQ(errLines[0].rfind(baseName(c.program) + ": ", 0), 0u) << errLines[0];
    EXPECT_NE(errLines[0].find(c.fragment), std::string::npos) << errLines[0];
  }
}

// The binding reads a leading number and ignores the rest ("12abc" is 12): such a
// value keeps that meaning at startup, with one warning that says what it became.
TEST(TypedInput, AStartupValueReadInPartIsTakenWithOneWarning) {
  TempDir dir;
  const struct {
    const char* text;
    const char* taken;  // nullptr: read whole, no warning
  } cases[] = {{"12abc", "12"}, {"1e3", "1"}, {" 640", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A log of its own: the previous probe's must not answer the wait.
    ChildProcess probe({PROBE_APP, "-o", std::string("conf.default.width=") + c.text},
                  dir / ("probe-" + std::string(c.taken ? c.taken : "whole") + ".log"));
    ASSERT_TRUE(probe.waitLog("component Probe0 created")) << probe.log();
    const std::string warning =
        "configuration value '" + std::string(c.text) + "' of 'width' in set 'default' is read as ";
    if (c.taken) {
      EXPECT_EQ(countOf(probe.log(), warning + c.taken + "; the rest of the text is ignored"), 1u)
          << probe.log();
    } else {
      EXPECT_EQ(countOf(probe.log(), warning), 0u) << probe.log();
    }
  }
}

// The probe binds "width" with the default 1 (its profile makes it 7).  A value is
// checked by the component when it is set: one it cannot take is refused with one
// line and status 1, and the set keeps what it held; one read in part is taken
// with one warning line from the tool and one in the component's log.
TEST(TypedInput, ConfigurationValuesAreCheckedWhenTheyAreSet) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess probe({PROBE_APP, "-o", names.option()}, dir / "probe.log");
  ASSERT_TRUE(probe.waitLog("Probe0 registered in the name server")) << probe.log();
  const struct {
    const char* value;
    int status;
    int width;             // the probe's width at the next activation
    const char* toolLine;  // fragment of the one line on standard error; nullptr: none
  } cases[] = {
      {"abc", 1, 7,
       "Probe0 refused width = 'abc': value 'abc' does not convert: width takes a "
       "whole number from -2147483648 to 2147483647; set 'default' is unchanged"},
      {"", 1, 7, "refused width = ''"},
      {"99999999999", 1, 7, "refused width = '99999999999'"},
      {"-5", 0, -5, nullptr},
      {"  12", 0, 12, nullptr},
      {"12abc", 0, 12,
       "warning: Probe0 reads width = '12abc' as 12; the rest of the text is "
       "ignored"},
      {"1e3", 0, 1, "reads width = '1e3' as 1"},
      {"abc", 1, 1, "refused width = 'abc'"},  // the last value taken stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.value + "'");
    const size_t mark = probe.log().size();
    const RunResult set =
        run({TOOL, "-n", names.address(), "config", "Probe0", "set", "width", c.value}, dir);
    EXPECT_EQ(set.status, c.status) << set.err;
    const auto errLines = lines(set.err);
    EXPECT_EQ(errLines.size(), c.toolLine ? 1u : 0u) << set.err;
    if (c.toolLine && !errLines.empty()) {
      EXPECT_NE(errLines[0].find(c.toolLine), std::string::npos) << errLines[0];
    }
    const RunResult activate = run({TOOL, "-n", names.address(), "activate", "Probe0"}, dir);
    EXPECT_EQ(activate.status, 0) << activate.err;
    ASSERT_TRUE(probe.waitLog("probe activated width=", mark)) << probe.log();
    const std::string after = probe.log().substr(mark);
    EXPECT_NE(after.find("probe activated width=" + std::to_string(c.width)), std::string::npos)
        << after;
    EXPECT_EQ(countOf(after, "is not valid"), 0u) << after;
    EXPECT_EQ(countOf(after, "is read as"), c.toolLine && c.status == 0 ? 1u : 0u) << after;
    EXPECT_EQ(run({TOOL, "-n", names.address(), "deactivate", "Probe0"}, dir).status, 0);
  }
  EXPECT_TRUE(probe.alive());
}

// The tool checks a rate against the same range as the execution context.
TEST(TypedInput, TheToolRefusesRatesOutsideTheRange) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess probe({PROBE_APP, "-o", names.option()}, dir / "probe.log");
  ASSERT_TRUE(probe.waitLog("Probe0 registered in the name server")) << probe.log();
  for (const char* hz : {"1e-300", "0", "-30", "2000000", "nan", "inf", "30Hz"}) {
    SCOPED_TRACE(hz);
    const RunResult r = run({TOOL, "-n", names.address(), "rate", "Probe0", hz}, dir);
    EXPECT_EQ(r.status, 2) << r.err;
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("bad value '" + std::string(hz) +
                         "' for the rate: expected a rate in Hz from 0.001 to 1000000"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(run({TOOL, "-n", names.address(), "rate", "Probe0", "0.001"}, dir).status, 0);
  EXPECT_EQ(lines(run({TOOL, "-n", names.address(), "rate", "Probe0"}, dir).out),
            std::vector<std::string>{"0.001 Hz"});
}

// --help lists the settings of the pieces the program is built from, and only those.
TEST(TypedInput, HelpListsTheSettingsOfTheProgramsOwnPieces) {
  TempDir dir;
  const struct {
    std::string program;
    std::vector<std::string> listed;
    std::vector<std::string> absent;
  } cases[] = {
      {TOBRISK_APP,
       {"capture.device.<N>", "capture.device.<N>.loop", "conf.<SET>.<NAME>", "logger.file",
        "port.call_timeout_ms", "exec_cxt.periodic.rate"},
       {"flycapture.", "manager.modules.load"}},
      {VANDREL_APP,
       {"flycapture.bus", "flycapture.genicam.<serial>.pixel_format", "flycapture.cameras [1]",
        "flycapture.camera.<N>.size [640x480]"},
       {"capture.device", "manager.components.create"}},
      {MODULE_HOST, {"manager.modules.load", "manager.components.create"}, {"capture.device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(baseName(c.program));
    const RunResult r = run({c.program, "--help"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& key : c.listed) {
      EXPECT_NE(r.out.find("\n  " + key), std::string::npos) << key << "\n" << r.out;
    }
    for (const auto& key : c.absent) EXPECT_EQ(r.out.find(key), std::string::npos) << key;
  }
}

// The display's sizes: a value that cannot make an image refuses the activation
// with one line and leaves the component in the Error state, never ends the program.
TEST(TypedInput, DisplaySizesThatMakeNoImageRefuseTheActivation) {
  TempDir dir;
  NameServer names(dir);
  ChildProcess keslow({KESLOW_APP, "-o", names.option()}, dir / "keslow.log",
                 {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(keslow.waitLog("Keslow0 registered in the name server")) << keslow.log();
  const std::string tool = TOOL;
  for (const char* width : {"-5", "0", "100000"}) {
    SCOPED_TRACE(width);
    const size_t mark = keslow.log().size();
    EXPECT_EQ(
        run({tool, "-n", names.address(), "config", "Keslow0", "set", "image_width", width}, dir)
            .status,
        0);
    const RunResult activate = run({tool, "-n", names.address(), "activate", "Keslow0"}, dir);
    EXPECT_EQ(activate.status, 1) << activate.out << activate.err;
    EXPECT_EQ(lines(activate.err).size(), 1u) << activate.err;
    const std::string after = keslow.log().substr(mark);
    EXPECT_EQ(countOf(after, std::string("cannot make a ") + width + " x"), 1u) << after;
    EXPECT_TRUE(keslow.alive());
    EXPECT_EQ(run({tool, "-n", names.address(), "reset", "Keslow0"}, dir).status, 0);
  }
  // A sound size again: activation works.
  EXPECT_EQ(run({tool, "-n", names.address(), "config", "Keslow0", "set", "image_width", "64"}, dir)
                .status,
            0);
  EXPECT_EQ(run({tool, "-n", names.address(), "activate", "Keslow0"}, dir).status, 0);
}

}  // namespace
