// A component's periodic thread, the ORB's threads and outside requests all at
// once, in one process: records arrive through the ORB into the input buffer and
// leave through the output port while other threads activate and deactivate the
// component, change its configuration and make and break connections.  Run under
// ThreadSanitizer (scripts/sanitize.sh thread) this finds unguarded shared state;
// in any build it finds deadlocks and crashes.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <cstring>
#include <thread>

#include "CameraImage.hh"
#include "hosting/InPort.h"
#include "hosting/OutPort.h"
#include "harness/Components.h"
#include "harness/LogCapture.h"
#include "harness/Manager.h"
#include "harness/Text.h"
#include "harness/Wait.h"
#include "hosting/Registration.h"
#include "rtc/DataFlowComponentBase.h"
#include "runtime/PeriodicExecutionContext.h"

namespace {

using namespace wendrik::harness;
using namespace std::chrono_literals;

// Counts onExecute calls. It is atomic because the periodic thread increments it while the test
// thread reads it.
std::atomic<long> g_executions{0};

// Passes what it reads on, with its "width" parameter in the record.
class Relay : public RTC::DataFlowComponentBase {
 public:
  // The ports are registered under the names that portNamed() later looks up.
  explicit Relay(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_in(),
        m_inPort("in", m_in),
        m_out(),
        m_outPort("out", m_out) {
    registerInPort("in", m_inPort);
    registerOutPort("out", m_outPort);
  }
  RTC::ReturnCode_t onInitialize() override {
    // Binds "width" with a default of "1". The configuration thread later rewrites it while
    // onExecute reads it.
    bindParameter("width", m_width, "1");
    return RTC::RTC_OK;
  }
  // Reads only when a new record is there, and otherwise resends the last one. It writes on every
  // cycle, so output keeps flowing while the sender sleeps or between activations.
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    if (m_inPort.isNew()) m_inPort.read();
    m_out.width = static_cast<CORBA::UShort>(m_width);
    m_out.pixels.length(m_in.pixels.length());
    // Skips the copy when the sequence is empty.
    if (m_in.pixels.length() != 0) {
      std::memcpy(m_out.pixels.get_buffer(), m_in.pixels.get_buffer(), m_in.pixels.length());
    }
    m_outPort.write();
    ++g_executions;
    return RTC::RTC_OK;
  }

 private:
  RTC::CameraImage m_in;
  RTC::InPort<RTC::CameraImage> m_inPort;
  RTC::CameraImage m_out;
  RTC::OutPort<RTC::CameraImage> m_outPort;
  // The configured width is cast to UShort in onExecute. The test's values, 0 to 199, fit.
  int m_width = 0;
};

// Alternating keys and values, ended by an empty string. "max_instance" 1 allows one Relay, and
// the periodic rate is 1000.
const char* const relay_spec[] = {"implementation_id",
                                  "Relay",
                                  "type_name",
                                  "Relay",
                                  "description",
                                  "test relay",
                                  "version",
                                  "1.0.0",
                                  "vendor",
                                  "test",
                                  "category",
                                  "test",
                                  "activity_type",
                                  "PERIODIC",
                                  "kind",
                                  "DataFlowComponent",
                                  "max_instance",
                                  "1",
                                  "language",
                                  "C++",
                                  "lang_type",
                                  "compile",
                                  "exec_cxt.periodic.rate",
                                  "1000.0",
                                  ""};

// Linear search by port name. It returns nullptr when no port matches, which the caller asserts
// against.
RTC::PortBase* portNamed(RTC::RTObject_impl& component, const std::string& name) {
  for (auto* p : component.ports()) {
    if (p->getName() == name) return p;
  }
  return nullptr;
}

// Builds a profile joining both ports with the given delivery mode and asks the first port to
// connect.
RTC::ReturnCode_t connect(RTC::PortBase& a, RTC::PortBase& b, const char* delivery) {
  RTC::PortService_var ra = a.getPortRef();
  RTC::PortService_var rb = b.getPortRef();
  RTC::ConnectorProfile profile = profileFor(ra.in(), rb.in(), {{"dataport.delivery", delivery}});
  const RTC::ReturnCode_t result = a.connect(profile);
  return result;
}

TEST(Concurrency, ThePeriodicThreadTheOrbAndOutsideRequestsWorkTogether) {
  RTC::Manager& manager = RTC::Manager::instance();
  // createComponent finds the type through the implementation_id "Relay" given in relay_spec.
  RTC::registerComponent<Relay>(&manager, relay_spec);
  RTC::RTObject_impl* relay = manager.createComponent("Relay");
  ASSERT_NE(relay, nullptr);
  RTC::PortBase* relayIn = portNamed(*relay, "in");
  RTC::PortBase* relayOut = portNamed(*relay, "out");
  ASSERT_TRUE(relayIn && relayOut);

  RTC::CameraImage sent{}, received{}, extra{};
  RTC::OutPort<RTC::CameraImage> sender("sender", sent);
  RTC::InPort<RTC::CameraImage> receiver("receiver", received);
  RTC::InPort<RTC::CameraImage> extraReceiver("extra", extra);
  for (RTC::PortBase* port : {static_cast<RTC::PortBase*>(&sender),
                              static_cast<RTC::PortBase*>(&receiver),
                              static_cast<RTC::PortBase*>(&extraReceiver)}) {
    // Attaching to the manager's ORB context gives the local ports object references, which
    // connect() needs.
    port->attach(manager.orbContext());
  }
  // The sender feeds the relay synchronously, and the relay hands its output asynchronously to the
  // receiver.
  ASSERT_EQ(connect(sender, *relayIn, "sync"), RTC::RTC_OK);
  ASSERT_EQ(connect(*relayOut, receiver, "async"), RTC::RTC_OK);
  ASSERT_EQ(relay->executionContext().activate(), RTC::RTC_OK);

  std::atomic<bool> stop{false};
  std::atomic<long> readsDone{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // records into the relay, through the ORB
    for (CORBA::ULong i = 0; i < 1500 && !stop; ++i) {
      // Lengths cycle from 16 to 16 + 63*3 = 205 bytes, so each record differs in size. Every byte
      // equals i truncated to an octet.
      sent.pixels.length(16 + (i % 64) * 3);
      std::memset(sent.pixels.get_buffer(), static_cast<int>(i), sent.pixels.length());
      sender.write();
      if (i % 16 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  // The only thread without its own bound. It runs until `stop` and is joined last.
  threads.emplace_back([&] {  // what comes out
    while (!stop) {
      if (receiver.isNew()) {
        receiver.read();
        ++readsDone;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  });
  threads.emplace_back([&] {  // activation and deactivation from outside
    // Each round ends with activate(), so the component is active again when the toggling stops,
    // which the final check relies on.
    for (int i = 0; i < 20 && !stop; ++i) {
      relay->executionContext().deactivate();
      std::this_thread::sleep_for(5ms);
      relay->executionContext().activate();
      std::this_thread::sleep_for(20ms);
    }
  });
  threads.emplace_back([&] {  // configuration changes
    for (int i = 0; i < 200 && !stop; ++i) {
      tesk::Properties values;
      values.setProperty("width", std::to_string(i));
      relay->configAdmin().setSetValues("default", values);
      // Values are set and then the set is activated each round, pushing the new width into the
      // running component.
      relay->configAdmin().activateSet("default");
      std::this_thread::sleep_for(2ms);
    }
  });
  threads.emplace_back([&] {  // the state asked for from outside, as `wendrik state` does
    RTC::ExecutionContext_var ec = relay->get_context(0);
    Wendrik::DataFlowComponent_var self = relay->getObjRef();
    for (int i = 0; i < 400 && !stop; ++i) {
      // Since the other thread only toggles activation, every answer must be one of these two
      // states, never an error.
      const RTC::LifeCycleState state = ec->get_component_state(self.in());
      EXPECT_TRUE(state == RTC::ACTIVE_STATE || state == RTC::INACTIVE_STATE) << state;
      std::this_thread::sleep_for(1ms);
    }
  });
  threads.emplace_back([&] {  // a second connection made and broken while records flow
    for (int i = 0; i < 20 && !stop; ++i) {
      RTC::PortService_var out = relayOut->getPortRef();
      RTC::PortService_var in = extraReceiver.getPortRef();
      RTC::ConnectorProfile profile = profileFor(out.in(), in.in());
      // The profile receives the connector id on success, and that id is what disconnect() takes.
      if (relayOut->connect(profile) == RTC::RTC_OK) {
        std::this_thread::sleep_for(10ms);
        relayOut->disconnect(profile.connector_id);
      }
    }
  });
  threads.front().join();
  // Index 1 is the reader, which is left running until output has been seen.
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  // Let what is under way arrive, then stop the reader.
  waitFor([&] { return readsDone > 0; });
  stop = true;
  threads[1].join();

  EXPECT_GT(g_executions.load(), 0);
  EXPECT_GT(readsDone.load(), 0);
  // The last thing the activation thread did was activate().
  EXPECT_EQ(relay->executionContext().state(), RTC::ACTIVE_STATE);
  // The local ports end their connections before they go out of scope.
  sender.disconnect_all();
  receiver.disconnect_all();
}

// A component asked whether it is alive while the manager ends it.
class Quiet : public RTC::DataFlowComponentBase {
 public:
  // Overrides nothing, so only the base class's lifecycle is exercised.
  explicit Quiet(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
};

const char* const quiet_spec[] = {"implementation_id", "Quiet", "type_name", "Quiet",
                                  "max_instance", "1", "exec_cxt.periodic.rate", "1000.0",
                                  ""};

// One thread keeps calling is_alive while the main thread shuts the component down.
TEST(Concurrency, LivenessIsAskedSafelyWhileTheComponentEnds) {
  RTC::Manager& manager = RTC::Manager::instance();
  RTC::registerComponent<Quiet>(&manager, quiet_spec);
  RTC::RTObject_impl* quiet = manager.createComponent("Quiet");
  ASSERT_NE(quiet, nullptr);
  std::atomic<bool> started{false}, ended{false};
  std::thread asker([&] {
    while (!ended) {
      const bool alive = quiet->is_alive(RTC::ExecutionContext::_nil());
      // `started` becomes true only after a true answer, so shutDown below begins only once the
      // asker has seen the component alive.
      if (alive) started = true;
    }
  });
  while (!started) std::this_thread::yield();
  quiet->shutDown();  // what the manager does when it ends a component
  EXPECT_FALSE(quiet->is_alive(RTC::ExecutionContext::_nil()));
  // Set only after the check, so the asker keeps calling during and after shutDown.
  ended = true;
  asker.join();
}

// A failed allocation in a callback: logged with what was thrown, handled as an
// error (the Error state), and the process goes on.
class Greedy : public RTC::DataFlowComponentBase {
 public:
  explicit Greedy(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  // Every execution throws, so the first tick must end in the Error state.
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override { throw std::bad_alloc(); }
};

const char* const greedy_spec[] = {"implementation_id",
                                   "Greedy",
                                   "type_name",
                                   "Greedy",
                                   "description",
                                   "test component",
                                   "version",
                                   "1.0.0",
                                   "vendor",
                                   "test",
                                   "category",
                                   "test",
                                   "activity_type",
                                   "PERIODIC",
                                   "kind",
                                   "DataFlowComponent",
                                   "max_instance",
                                   "1",
                                   "language",
                                   "C++",
                                   "lang_type",
                                   "compile",
                                   "exec_cxt.periodic.rate",
                                   "100.0",
                                   ""};

TEST(Concurrency, AFailedAllocationInACallbackIsLoggedAndHandledAsAnError) {
  RTC::Manager& manager = RTC::Manager::instance();
  RTC::registerComponent<Greedy>(&manager, greedy_spec);
  // In stepped mode the component runs only on tick(), so exactly one onExecute happens and
  // exactly one log line is expected.
  RTC::RTObject_impl* greedy = manager.createComponent("Greedy", RTC::ExecutionMode::Stepped);
  ASSERT_NE(greedy, nullptr);
  ASSERT_EQ(greedy->executionContext().activate(), RTC::RTC_OK);
  // Capture starts before the tick so that its log line is caught.
  LogCapture log;
  greedy->executionContext().tick();
  EXPECT_EQ(greedy->executionContext().state(), RTC::ERROR_STATE);
  EXPECT_EQ(countOf(log.text(), "onExecute threw std::bad_alloc; handled as RTC_ERROR"), 1u)
      << log.text();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The manager, and with it the ORB, is started before any test creates components.
  wendrik::harness::startManager("reliability_concurrency", {"logger.level=ERROR"});
  const int result = RUN_ALL_TESTS();
  // End the relay's thread and the ORB before the statics go.
  RTC::Manager::instance().terminate();
  RTC::Manager::instance().runManager(false);
  // The tests' result is returned only after the manager has shut down.
  return result;
}
