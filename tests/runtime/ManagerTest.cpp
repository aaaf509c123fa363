// The manager's answers to what can go wrong while it registers, loads and
// creates components, in this process: each failure is one log line that says
// what failed and with what, and leaves nothing half made.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "harness/LogCapture.h"
#include "harness/ManagerEnvironment.h"
#include "hosting/Registration.h"
#include "rtc/DataFlowComponentBase.h"
#include "rtc/Manager.h"

namespace {

// Each Counted constructor adds one and each destructor takes one away, so a value that is
// unchanged across a failed creation shows that whatever the manager built was also deleted.
int g_live = 0;  // components constructed and not yet deleted

// How a test component's construction or initialisation ends, by type name.
class Counted : public RTC::DataFlowComponentBase {
 public:
  explicit Counted(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) { ++g_live; }
  ~Counted() override { --g_live; }
};

class Fine : public Counted {
 public:
  using Counted::Counted;
};

class FailsToInitialise : public Counted {
 public:
  using Counted::Counted;
  // This reports failure without throwing, and the manager must answer with null and the
  // 'initialisation failed' line.
  RTC::ReturnCode_t onInitialize() override { return RTC::RTC_ERROR; }
};

class ThrowsInInitialise : public Counted {
 public:
  using Counted::Counted;
  // The exception's text reaches the log, which is why that case looks for 'no device' after
  // 'onInitialize threw'.
  RTC::ReturnCode_t onInitialize() override { throw std::runtime_error("no device"); }
};

class ThrowsInConstructor : public Counted {
 public:
  // Counted is fully built before this throw, so the language runs ~Counted as the exception
  // leaves: g_live goes up and back down, and the manager never gets a pointer to delete.
  explicit ThrowsInConstructor(RTC::Manager* manager) : Counted(manager) {
    throw std::runtime_error("bad profile");
  }
};

template <class Component>
void registerType(const char* type, const char* maxInstances = "0") {
  // The profile is flat key and value pairs ended by an empty string; Fine passes "1" and the
  // other types keep the default.
  const char* const profile[] = {"type_name", type, "max_instance", maxInstances, ""};
  RTC::registerComponent<Component>(&RTC::Manager::instance(), profile);
}

using wendrik::harness::LogCapture;

// The manager of this program, with the test component types registered.
class RuntimeEnvironment : public wendrik::harness::ManagerEnvironment {
 public:
  RuntimeEnvironment() : ManagerEnvironment("runtime_tests", {"logger.level=WARN"}) {}
  // The base SetUp runs first, then each test type is registered once for the whole program, since
  // this environment is global rather than per test.
  void SetUp() override {
    wendrik::harness::ManagerEnvironment::SetUp();
    registerType<Fine>("Fine", "1");
    registerType<FailsToInitialise>("FailsToInitialise");
    registerType<ThrowsInInitialise>("ThrowsInInitialise");
    registerType<ThrowsInConstructor>("ThrowsInConstructor");
  }
};

struct CreationCase {
  const char* type;
  const char* line;  // what the manager's log says
};

class FailedCreation : public ::testing::TestWithParam<CreationCase> {};

// Counts registered components and live Counted objects before the call, then checks that a
// refused creation returns null, logs the expected fragment and changes neither count.
TEST_P(FailedCreation, IsNullWithOneLineAndLeavesNothingBehind) {
  const CreationCase& c = GetParam();
  const auto before = RTC::Manager::instance().getComponents().size();
  const int liveBefore = g_live;
  LogCapture log;
  EXPECT_EQ(RTC::Manager::instance().createComponent(c.type, RTC::ExecutionMode::Stepped),
            nullptr);
  EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
  EXPECT_EQ(RTC::Manager::instance().getComponents().size(), before);
  EXPECT_EQ(g_live, liveBefore);
}

// The name generator turns the empty type into "Empty" because a test name cannot be empty, while
// "Nope" stays "Nope". The "Nope" fragment stops at "(registered: " because the list that follows
// depends on what is registered.
INSTANTIATE_TEST_SUITE_P(
    Types, FailedCreation,
    ::testing::Values(
        CreationCase{"Nope", "cannot create 'Nope': no such component type (registered: "},
        CreationCase{"", "cannot create '': no such component type"},
        CreationCase{"FailsToInitialise", "cannot create 'FailsToInitialise': initialisation failed"},
        CreationCase{"ThrowsInInitialise", "onInitialize threw no device"},
        CreationCase{"ThrowsInConstructor",
                     "cannot create 'ThrowsInConstructor': the constructor threw bad profile"}),
    [](const auto& p) { return std::string(*p.param.type ? p.param.type : "Empty"); });

// Fine allows one instance and no other test creates it, so the first creation succeeds as Fine0
// and is kept, and the second is refused.
TEST(Manager, KeepsTheInstanceLimitOfAProfile) {
  RTC::Manager& manager = RTC::Manager::instance();
  RTC::RTObject_impl* first = manager.createComponent("Fine", RTC::ExecutionMode::Stepped);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getInstanceName(), "Fine0");
  LogCapture log;
  EXPECT_EQ(manager.createComponent("Fine", RTC::ExecutionMode::Stepped), nullptr);
  EXPECT_NE(log.text().find("cannot create 'Fine': at most 1 instance(s) allowed"),
            std::string::npos)
      << log.text();
}

// An empty Properties has no type_name and is refused; "Fine" is refused as a second registration
// because RuntimeEnvironment::SetUp registered it before any test ran.
TEST(Manager, RefusesAProfileWithoutTypeAndASecondRegistration) {
  RTC::Manager& manager = RTC::Manager::instance();
  LogCapture log;
  tesk::Properties nameless;
  EXPECT_FALSE(manager.registerFactory(nameless, RTC::newComponent<Fine>,
                                       RTC::deleteComponent<Fine>));
  EXPECT_NE(log.text().find("a profile without type_name"), std::string::npos) << log.text();
  tesk::Properties again;
  again.setProperty("type_name", "Fine");
  EXPECT_FALSE(manager.registerFactory(again, RTC::newComponent<Fine>,
                                       RTC::deleteComponent<Fine>));
  EXPECT_NE(log.text().find("component type Fine is already registered"), std::string::npos)
      << log.text();
}

struct ModuleCase {
  const char* name;
  std::string path;
  const char* function;
  const char* error;  // start of the one-line reason
};

// Each failing case checks only the start of its reason, so whatever follows the quoted path is
// not compared.
TEST(Manager, ModuleLoadingFailsWithAReason) {
  const ModuleCase cases[] = {
      {"missing file", "/nonexistent/dir/gone-module.so", "GoneRegister",
       "cannot load module '/nonexistent/dir/gone-module.so': "},
      {"not a module", PROBE_MODULE, "NoSuchRegister",
       "has no registration function 'NoSuchRegister' (is it a component module?)"},
      {"not a library", RUNTIME_TESTS_SOURCE, "ProbeRegister", "cannot load module '"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(RTC::Manager::instance().loadModule(c.path, c.function, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // The same module with its own function registers its type.
  std::string error;
  // Loading PROBE_MODULE succeeds after the failed lookup of NoSuchRegister in it, and its
  // registration function adds the "Probe" type.
  ASSERT_TRUE(RTC::Manager::instance().loadModule(PROBE_MODULE, "ProbeRegister", error)) << error;
  const auto types = RTC::Manager::instance().getFactoryTypes();
  EXPECT_NE(std::find(types.begin(), types.end(), "Probe"), types.end());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);
  // The result is kept so that the manager is shut down only after every test and the
  // environment's TearDown have run.
  const int result = RUN_ALL_TESTS();
  // End the components and the ORB before the statics go.
  RTC::Manager::instance().terminate();
  RTC::Manager::instance().runManager(false);
  return result;
}
