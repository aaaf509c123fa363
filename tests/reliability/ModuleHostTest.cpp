// The module host calls only a registration function that a module declares as one; any
// other symbol given as FILE:FUNCTION is refused with one line and a non-zero status.
#include <gtest/gtest.h>

#include "harness/Run.h"
#include "harness/TempDir.h"
#include "harness/Text.h"

namespace {

using namespace wendrik::harness;

TEST(ModuleHost, CallsOnlyADeclaredRegistrationFunction) {
  TempDir dir;
  const std::string probe = PROBE_MODULE;
  const std::string unmarked = UNMARKED_MODULE;
  const struct {
    std::string module;
    const char* reason;
  } cases[] = {
      {"libc.so.6:abort", "'abort' of 'libc.so.6' is not a registration function"},
      {"libc.so.6:environ", "'environ' of 'libc.so.6' is not a registration function"},
      {probe + ":newComponent", "is not a registration function"},
      // Named like one, but not declared: not built with wendrik_add_component.
      {unmarked + ":UnmarkedRegister", "does not declare 'UnmarkedRegister'"},
      {unmarked, "does not declare 'UnmarkedRegister'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    const RunResult r =
        run({MODULE_HOST, "-o", "logger.level=WARN", "-o", "manager.modules.load=" + c.module}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto errLines = lines(r.err);
    ASSERT_EQ(errLines.size(), 1u) << r.err;
    EXPECT_EQ(errLines[0].rfind("wendrik-host: ", 0), 0u) << errLines[0];
    EXPECT_NE(errLines[0].find(c.reason), std::string::npos) << errLines[0];
  }
  // Modules built by wendrik_add_component load as before (SafeDefaultsTest, the system
  // test of the module host).
}

}  // namespace
