// The engine's simulation-level faces without the kernel: the broker and the connected simulation,
// the debuggers' callbacks and their counting, the notices of the "simExec" port, the cycle-limited
// first run, the statistics block and the exit code.
// The engine is a process singleton; ctest runs each case in its own process.

#include "framework/component/rebo_ports.h"
#include "framework/trace/component_trace.h"
#include "framework/trace/typed_event_source.h"
#include "scx/engine/rebo_callback_obj.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/support/fake_scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace debugger_faces_test {

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Takes the place of the simulation controller the engine drives. run() and shutdown() return at
// once and add to a counter, so a test learns what the engine decided from the counts while
// nothing really starts or ends. status() keeps answering false, and the remaining notifications
// are ignored.
class Controller : public scx::scx_simcontrol_if {
public:
    vk::v1_scheduler::SchedulerInterfaceForComponents* get_scheduler() override { return &scheduler; }
    scx::scx_report_handler_if* get_report_handler() override { return scx::scx_report_handler::instance(); }
    void run() override { ++runs; }
    void stop() override {}
    bool status() override { return false; }
    void stop_acknowledge(vk::v1_scheduler::SchedulerRunnable*) override {}
    void notify_debuggable() override {}
    void process_idle() override {}
    void shutdown() override { ++shutdowns; }
    void add_callback(scx::scx_simcallback_if*) override {}
    void remove_callback(scx::scx_simcallback_if*) override {}

    // Handed to the engine through get_scheduler(), so time moves when a test calls advance() on
    // it.
    vltest::FakeScheduler scheduler;
    std::atomic<int> runs{0};
    std::atomic<int> shutdowns{0};
};

// Created on first use and never deleted, so it cannot be destroyed before an engine that still
// holds its address. The counters are not reset between tests; expectations such as shutdowns == 1
// rely on each case having a process to itself.
Controller& controller() {
    static Controller* instance = new Controller;
    return *instance;
}

// The environment variable is set before the engine is created, so it is in place however early it
// is read. The name passed here comes back as the simulation's name and description and in the
// title of the statistics block.
scx::SimulationEngine* makeEngine() {
    setenv("VL_SCX_DISABLE_BANNER", "1", 1);
    return vltest::createEngine("Validation_Pexacore", &controller());
}

// Implements both callback interfaces in one object and writes them to one log, so a test can
// check the order of messages and errors relative to each other.
class Debugger : public ruravi::REBOSimulationCallback, public ruravi::REBOErrorCallback {
public:
    // Asking this object for another interface yields null, so what the log shows came in through
    // the pointers given at registration.
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void simMessage(const char* message) override { log.push_back(std::string("message ") + message); }
    void simShutdown() override { log.push_back("shutdown"); }
    void simKilled() override { log.push_back("killed"); }
    // The entry keeps the argument order severity, code, parameter, text: severity 2, code 12 and
    // parameter 0 become "error 2 12 0 " followed by the text.
    void Error(uint32_t severity, uint32_t code, int32_t parameter, const char* message) override {
        log.push_back("error " + std::to_string(severity) + " " + std::to_string(code) + " " +
                      std::to_string(parameter) + " " + message);
    }
    std::vector<std::string> log;
};

TEST(Broker, DescribesOneSimulationAndConnectsOnlyToIt) {
    scx::SimulationEngine* engine = makeEngine();
    // ObtainInterface() returns the general base pointer, and static_cast does not check the real
    // type; the cast is right only because the name asked for is the broker's. A null result stays
    // null through the cast, so the assertion below still catches it.
    auto* broker =
        static_cast<ruravi::REBOBroker*>(engine->ObtainInterface("ruravi.REBOBroker2", 0, nullptr));
    ASSERT_NE(broker, nullptr);
    EXPECT_EQ(engine->ObtainInterface("ruravi.REBOSimulation2", 0, nullptr), engine->reboSimulation());
    // Here the second argument is 1 where the query above passed 0, and the answer is null
    // although the interface name is the same.
    EXPECT_EQ(broker->ObtainInterface("ruravi.REBOSimulation2", 1, nullptr), nullptr);

    ruravi::REBOSimulationInfo_t infos[2];
    // The fill pattern makes writes visible: a byte that is still 0x55 afterwards was not touched
    // by the call.
    std::memset(infos, 0x55, sizeof infos);
    // 99 is a count no call here can produce, so a later 0 or 1 must have been written by the
    // broker.
    uint32_t count = 99;
    // A capacity of zero and a null array are argument errors. A start index past the end is not:
    // with one simulation, index 1 succeeds and reports a count of 0.
    EXPECT_EQ(broker->GetSimulationInfos(0, 0, infos, &count), ruravi::REBO_STATUS_IllegalArgument);
    EXPECT_EQ(broker->GetSimulationInfos(0, 2, nullptr, &count), ruravi::REBO_STATUS_IllegalArgument);
    EXPECT_EQ(broker->GetSimulationInfos(1, 2, infos, &count), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(broker->GetSimulationInfos(0, 2, infos, &count), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(infos[0].id, 0u);
    EXPECT_STREQ(infos[0].name, "Validation_Pexacore");
    EXPECT_STREQ(infos[0].description, "Validation_Pexacore");
    // The name has 19 characters, so a zero in byte 1023 shows that the call wrote beyond the text
    // and its terminator up to this byte; otherwise 0x55 would still be there.
    EXPECT_EQ(infos[0].name[1023], 0);
    EXPECT_EQ(infos[1].id, 0x55555555u); // untouched

    // This variable merely provides a non-null address. It has no room for a real factory record,
    // so the call has to answer CmdNotSupported without filling anything in.
    uint32_t factories = 0;
    EXPECT_EQ(broker->GetSimulationFactories(
                  0, 1, reinterpret_cast<ruravi::REBOSimulationFactory_t*>(&factories), &count),
              ruravi::REBO_STATUS_CmdNotSupported);
    // The null array is noticed before the lack of support is reported, hence IllegalArgument and
    // not CmdNotSupported.
    EXPECT_EQ(broker->GetSimulationFactories(0, 1, nullptr, &count), ruravi::REBO_STATUS_IllegalArgument);

    Debugger debugger;
    // The one simulation has id 0, so id 1 is refused. A refused selection must leave no trace:
    // the debugger count stays 0 and the callbacks passed along are not kept, which the message
    // sent next confirms.
    EXPECT_EQ(broker->SelectSimulation(1, &debugger, &debugger, nullptr), nullptr);
    EXPECT_EQ(engine->debuggerCount(), 0);
    engine->simExecPortSimMessage("hello");
    EXPECT_TRUE(debugger.log.empty()); // nothing was registered
}

TEST(Broker, CallbackFlagsDuplicatesAndErrorsReachTheDebuggers) {
    scx::SimulationEngine* engine = makeEngine();
    Debugger messagesOnly, twice;
    // With these flags simMessage is delivered and simKilled is not, as the expectations below
    // show. Passing null instead, as other tests do, leaves the callbacks they wait for enabled.
    const char flags[3] = {1, 0, 2};
    ASSERT_NE(engine->reboBroker()->SelectSimulation(0, &messagesOnly, &messagesOnly, flags), nullptr);
    // Registrations are not merged. The same object added twice is called twice for one message,
    // which is why its log holds "message hello" two times.
    engine->reboSimulation()->AddCallbackObject(&twice);
    engine->reboSimulation()->AddCallbackObject(&twice);

    engine->simExecPortSimMessage("hello");
    // A negative level marks the text as an error: it gets the prefix "ERROR: " and goes to the
    // error callbacks. The object added through AddCallbackObject() receives simulation notices
    // but not this error.
    engine->message("broken", -1);
    EXPECT_THAT(messagesOnly.log, ElementsAre("message hello", "error 2 12 0 ERROR: broken"));
    EXPECT_THAT(twice.log, ElementsAre("message hello", "message hello"));

    // One removal takes out both registrations of the object; were one left, "again" would raise
    // the log size to 3.
    engine->reboSimulation()->RemoveCallbackObject(&twice);
    engine->simExecPortSimMessage("again");
    EXPECT_EQ(twice.log.size(), 2u);

    // Killed: the registrations are dropped, the enabled ones told, and the simulation ends.
    engine->reboSimulation()->AddCallbackObject(&twice);
    engine->simExecPortSimKilled();
    EXPECT_THAT(twice.log.back(), "killed");
    EXPECT_EQ(messagesOnly.log.back(), "message again"); // killed not enabled
    EXPECT_EQ(controller().shutdowns, 1);
    // The registrations went with the kill notice, so this message reaches nobody and "killed"
    // remains the last entry.
    engine->simExecPortSimMessage("after");
    EXPECT_EQ(twice.log.back(), "killed");
}

// Follows the debugger count from 2 to 0. A release lowers the count, and a shutdown request made
// while debuggers are connected is remembered until the last one leaves: the first Release(false)
// ends nothing, the second, after the request, does.
TEST(Release, TheLastDebuggerEndsTheSimulationOnlyAfterAShutdownRequest) {
    scx::SimulationEngine* engine = makeEngine();
    Debugger first, second;
    // The callback in third place receives the simulation notices; it works without an error
    // callback, which is null here.
    ruravi::REBOSimulation* simulation = engine->reboBroker()->SelectSimulation(0, nullptr, &first, nullptr);
    ASSERT_NE(simulation, nullptr);
    engine->reboBroker()->SelectSimulation(0, nullptr, &second, nullptr);
    EXPECT_EQ(engine->debuggerCount(), 2);

    // Release() does not say which debugger leaves. It lowers the count but keeps the callbacks,
    // so the first debugger still gets the shutdown notice below.
    simulation->Release(false);
    EXPECT_EQ(controller().shutdowns, 0);
    EXPECT_EQ(engine->debuggerCount(), 1);

    // With a debugger registered a shutdown request only notifies.
    engine->simExecPortSimShutdown();
    EXPECT_THAT(first.log, ElementsAre("shutdown"));
    EXPECT_EQ(controller().shutdowns, 0);
    EXPECT_FALSE(engine->isShutdown());

    simulation->Release(false);
    EXPECT_EQ(controller().shutdowns, 1);
    EXPECT_TRUE(engine->isShutdown());
    // This is the third release for two connections. It must neither request a second shutdown nor
    // take the count below 0.
    simulation->Release(true); // already shut down: nothing more
    EXPECT_EQ(controller().shutdowns, 1);
    EXPECT_EQ(engine->debuggerCount(), 0);
    engine->reboBroker()->Release(); // the debuggers go before the engine does
}

// Covers the two ways of leaving that do not wait for the count to run down: releasing the broker
// drops all connections and callbacks but lets the simulation go on, while Release(true) on the
// simulation ends it.
TEST(Release, ShutdownTrueEndsTheSimulationAndTheBrokerForgetsEveryone) {
    scx::SimulationEngine* engine = makeEngine();
    Debugger debugger;
    engine->reboBroker()->SelectSimulation(0, &debugger, &debugger, nullptr);
    // A selection without any callback still counts as a connected debugger.
    engine->reboBroker()->SelectSimulation(0, nullptr, nullptr, nullptr);
    engine->reboBroker()->Release();
    EXPECT_EQ(engine->debuggerCount(), 0);
    // This error would land in the debugger's log if its error callback had survived the broker's
    // release.
    engine->message("lost", -1);
    EXPECT_TRUE(debugger.log.empty());
    EXPECT_EQ(controller().shutdowns, 0); // the simulation keeps running

    engine->reboBroker()->SelectSimulation(0, nullptr, nullptr, nullptr);
    engine->reboBroker()->SelectSimulation(0, nullptr, nullptr, nullptr);
    // Two debuggers are connected and one release ends the simulation: with true the engine does
    // not wait for the other, unlike Release(false).
    engine->reboSimulation()->Release(true);
    EXPECT_EQ(controller().shutdowns, 1);
}

TEST(EngineTrace, InterfaceQueriesAndComponentMessagesAreTraced) {
    scx::SimulationEngine* engine = makeEngine();
    // The traces checked here are debug-level reports, so the verbosity has to be raised before
    // the calls that produce them. The setter returns the previous level, which is put back
    // afterwards because the setting is global.
    const int level = sc_core::sc_report_handler::set_verbosity_level(sc_core::SC_DEBUG);
    // The returned interface is of no interest; the call is made for the trace it leaves.
    engine->reboBroker()->ObtainInterface("ruravi.REBOSimulation2", 0, nullptr);
    testing::internal::CaptureStdout();
    // The text contains "% d", a valid printf conversion. It comes out unchanged only if the
    // message is handled as data and never used as a format string.
    engine->message("it's 100% done", 1);
    testing::internal::GetCapturedStdout();
    sc_core::sc_report_handler::set_verbosity_level(level);
    const std::vector<std::string> traces = vltest::reportsOfType("SimulationEngine");
    EXPECT_THAT(traces, testing::Contains("ObtainInterface()"));
    EXPECT_THAT(traces, testing::Contains("message('it's 100% done')"));
}

TEST(SimNotices, WithoutDebuggersAMessageIsPrintedAndAShutdownHappensAtOnce) {
    scx::SimulationEngine* engine = makeEngine();
    testing::internal::CaptureStdout();
    engine->simExecPortSimMessage("model says hi");
    // With no debugger to receive it, the text goes to standard output between two newlines.
    // Comparing the whole capture also shows that nothing else is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nmodel says hi\n");
    engine->simExecPortSimShutdown();
    EXPECT_EQ(controller().shutdowns, 1);
}

TEST(SimNotices, AStopWithoutDebuggersEndsTheRunAndNamesTheCycleLimitOnlyWhenSet) {
    scx::SimulationEngine* engine = makeEngine();
    // A connection without callbacks is enough to keep a stop from ending the simulation.
    engine->reboBroker()->SelectSimulation(0, nullptr, nullptr, nullptr);
    engine->notify_stopped();
    EXPECT_EQ(controller().shutdowns, 0); // a debugger is connected

    // Brings the debugger count back to 0, so the next stop is treated as the end of the run.
    engine->reboBroker()->Release();
    engine->setCycleLimit(1000);
    engine->notify_stopped();
    EXPECT_EQ(controller().shutdowns, 1);
    // Exactly one report is expected although notify_stopped() was called twice: the first stop,
    // with a debugger connected and no limit set, must not have produced one.
    EXPECT_THAT(vltest::reportsOfType("Simulation is stopping. Reason"),
                ElementsAre("Cycle limit has been exceeded."));
}

TEST(SimNotices, TheEndOfTheSimulationSendsTheFinalStopNotice) {
    scx::SimulationEngine* engine = makeEngine();
    // Declared before the client because the client's bindings hold its address; locals are
    // destroyed in reverse order, so the bindings go first.
    struct Listener {
        void stopped() { ++stops; }
        void running() { ++runs; }
        int stops = 0;
        int runs = 0;
    } listener;
    vk::REBOExecutionControlProtocolVortak client;
    client.callbackModeChangeStop.addBehaviour(vk::BehaviourBinding(&listener, &Listener::stopped));
    client.callbackModeChangeRun.addBehaviour(vk::BehaviourBinding(&listener, &Listener::running));
    client.connect(&engine->reboExecPort());
    // Ending the engine sends one stop notice even though no run was ever announced, and no run
    // notice with it.
    engine->end();
    EXPECT_EQ(listener.stops, 1);
    EXPECT_EQ(listener.runs, 0);
    engine->end(); // once only
    EXPECT_EQ(listener.stops, 1);
}

// Targets' breakpoint hits, reported to the engine's callback objects, leave the stop notice to the
// targets a plain stop: the hitting target told its own debuggers, and no other is told of it.
TEST(SimNotices, AStopAtABreakpointIsAPlainStopToEveryTarget) {
    scx::SimulationEngine* engine = makeEngine();
    engine->reboBroker()->SelectSimulation(0, nullptr, nullptr, nullptr); // a debugger: no shutdown
    struct Listener {
        void stopped() { log.push_back("stop"); }
        void running() { log.push_back("run"); }
        std::vector<std::string> log;
    } listener;
    vk::REBOExecutionControlProtocolVortak client;
    client.callbackModeChangeStop.addBehaviour(vk::BehaviourBinding(&listener, &Listener::stopped));
    client.callbackModeChangeRun.addBehaviour(vk::BehaviourBinding(&listener, &Listener::running));
    client.connect(&engine->reboExecPort());
    scx::REBOCallbackObj callback(engine, nullptr, "cpu");
    callback.modeChange(ruravi::REBO_EXECMODE_Bpt, 4);
    callback.modeChange(ruravi::REBO_EXECMODE_Bpt, 5); // two cores' hits in one quantum
    engine->notify_stopped();
    engine->notify_running();
    engine->notify_stopped();
    // The two breakpoint reports add nothing by themselves. The log starts with the single "stop"
    // of the first notify_stopped(), and the second stop, which no hit preceded, looks just the
    // same.
    EXPECT_EQ(listener.log, (std::vector<std::string>{"stop", "run", "stop"}));
    engine->reboBroker()->Release();
}

// ---- targets over the faces ----

class Core : public ruravi::REBOAllUnsupported {
public:
    // Answers to one interface name, whatever revision is asked for; other names get null.
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, "ruravi.REBO2") == 0 ? this : nullptr;
    }
    ruravi::REBOReturn_t REBOExecSingleStep(uint32_t count, int8_t stepCycle, int8_t stepOver) override {
        log.push_back("step " + std::to_string(count) + " " + std::to_string(stepCycle) + " " +
                      std::to_string(stepOver));
        return ruravi::REBO_STATUS_OK;
    }
    // The entry holds the command, its length, the response size and, if a response pointer was
    // given, the word "buffer". For "Velora-Step64:4294967296" the length is 25: 24 characters
    // plus the terminating zero. An entry ending in "0" therefore means size 0 and a null
    // response.
    ruravi::REBOReturn_t REBOXfaceBypass(uint32_t length, const char* command, uint32_t responseSize,
                                         char* response) override {
        log.push_back(std::string("bypass ") + command + " " + std::to_string(length) + " " +
                      std::to_string(responseSize) + (response ? " buffer" : ""));
        return bypassStatus;
    }
    ruravi::REBOReturn_t REBOGetInstructionCount(uint64_t* count) override {
        *count = instructions;
        return ruravi::REBO_STATUS_OK;
    }
    uint64_t instructions = 1234;
    ruravi::REBOReturn_t bypassStatus = ruravi::REBO_STATUS_OK;
    std::vector<std::string> log;
};

// Allocates a new target record and fills in the fields the tests look at. The names are copied
// without a length check, so they must fit the record. The callers hand the pointer to
// registerTarget() and do not delete it themselves.
ruravi::REBOTargetInfo_t* describe(const char* name, bool software) {
    auto* info = new ruravi::REBOTargetInfo_t;
    std::strcpy(info->instanceName, name);
    std::strcpy(info->targetName, "core");
    info->executesSoftware = software;
    return info;
}

TEST(Targets, AreListedFromAStartIndexAndFoundByIdAndByInterface) {
    scx::SimulationEngine* engine = makeEngine();
    // With this setting the listed instance names lose their first part: "top.cluster.core0" is
    // reported as "cluster.core0".
    engine->setSingleEVS(true);
    Core a, b, c;
    engine->registerTarget(describe("top.cluster.core0", true), &a, false);
    engine->registerTarget(describe("plain", false), &b, false);
    engine->registerTarget(describe("top.periph", false), &c, false);

    ruravi::REBOTargetInfo_t infos[3];
    uint32_t count = 99;
    // A start index beyond the three targets is no error; it succeeds with a count of 0.
    EXPECT_EQ(engine->reboSimulation()->GetTargetInfos(5, 10, infos, &count), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(engine->reboSimulation()->GetTargetInfos(0, 10, nullptr, &count),
              ruravi::REBO_STATUS_IllegalArgument);
    // Two of the three targets remain from index 1 on, and they are written from the start of the
    // array, so infos[0] now describes the second target.
    EXPECT_EQ(engine->reboSimulation()->GetTargetInfos(1, 10, infos, &count), ruravi::REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(infos[0].instanceName, "plain"); // no dot: unchanged
    EXPECT_STREQ(infos[1].instanceName, "periph");
    // Here the capacity is the limit: three targets are available, but one is written and counted.
    EXPECT_EQ(engine->reboSimulation()->GetTargetInfos(0, 1, infos, &count), ruravi::REBO_STATUS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(infos[0].instanceName, "cluster.core0");
    EXPECT_STREQ(engine->targetInfos().front()->instanceName, "top.cluster.core0"); // a copy was cut

    // Ids follow the order of registration, starting at 0, so the third target has id 2 and id 3
    // is unknown.
    EXPECT_EQ(engine->reboSimulation()->GetTarget(2), &c);
    EXPECT_EQ(engine->reboSimulation()->GetTarget(3), nullptr);
    ruravi::REBOTargetInfo_t info;
    // This lookup goes by the address of the registered interface object. An object of the same
    // class that was never registered is refused.
    EXPECT_EQ(engine->reboExecPortGetTargetInfo(&b, &info), ruravi::REBO_STATUS_OK);
    EXPECT_STREQ(info.instanceName, "plain");
    Core stranger;
    EXPECT_EQ(engine->reboExecPortGetTargetInfo(&stranger, &info), ruravi::REBO_STATUS_IllegalArgument);
}

// One row of the cycle-limit table. A limit of 0 means none is set, calls lists exactly what the
// software target must have received, and controllerRuns is 1 when the engine starts an ordinary
// run and 0 when it steps the target or gives up.
struct CycleCase {
    const char* name;
    uint64_t limit;
    bool withTarget;
    ruravi::REBOReturn_t bypassStatus;
    std::vector<std::string> calls;
    const char* stderrText;
    int controllerRuns;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of CycleCase. Failures then show the case name and not a dump of the structure.
void PrintTo(const CycleCase& c, std::ostream* os) {
    *os << c.name;
}

class CycleLimit : public testing::TestWithParam<CycleCase> {};

TEST_P(CycleLimit, TheFirstRunStepsTheFirstSoftwareTarget) {
    const CycleCase& c = GetParam();
    scx::SimulationEngine* engine = makeEngine();
    Core periph, core;
    // The peripheral is registered first but does not execute software. The engine has to pass
    // over it, and its log must stay empty in each case.
    engine->registerTarget(describe("top.periph", false), &periph, false);
    if (c.withTarget) engine->registerTarget(describe("top.core", true), &core, false);
    core.bypassStatus = c.bypassStatus;
    // The limit has to be set before reset(), which already makes the first run.
    engine->setCycleLimit(c.limit);
    testing::internal::CaptureStderr();
    engine->reset(); // no subsystems: straight to the start of simulation and the first run
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    EXPECT_EQ(core.log, c.calls);
    EXPECT_TRUE(periph.log.empty());
    EXPECT_EQ(controller().runs, c.controllerRuns);
}

// 4294967295 is the largest limit that fits the 32-bit count of REBOExecSingleStep(); one more is
// sent as text through the bypass call. If that fails, no run follows: status 1 gives the fatal
// error alone, while status 2 puts the hint about 2^32 before it. A missing software target is
// milder, with a warning and an ordinary, unlimited run. The names become parts of test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Limits, CycleLimit,
    testing::Values(
        CycleCase{"Largest32Bit", 4294967295ull, true, 0, {"step 4294967295 1 0"}, "", 0},
        CycleCase{"Beyond32Bit", 4294967296ull, true, 0, {"bypass Velora-Step64:4294967296 25 0"}, "", 0},
        CycleCase{
            "Beyond32BitUnknownToTheModel",
            4294967296ull,
            true,
            2,
            {"bypass Velora-Step64:4294967296 25 0"},
            "Model does not support cyclelimit >= 2^32.\nFatal Error: REBOXfaceBypass(..) returned error.\n",
            0},
        CycleCase{"Beyond32BitFailing",
                  4294967296ull,
                  true,
                  1,
                  {"bypass Velora-Step64:4294967296 25 0"},
                  "Fatal Error: REBOXfaceBypass(..) returned error.\n",
                  0},
        CycleCase{"NoSoftwareTarget",
                  100,
                  false,
                  0,
                  {},
                  "Warning: --cycle-limit: target not found.\n         simulation will run with unlimited "
                  "cycles.\n",
                  1},
        CycleCase{"NoLimit", 0, true, 0, {}, "", 1}),
    [](const testing::TestParamInfo<CycleCase>& info) { return info.param.name; });

// ---- statistics and exit codes ----

TEST(Statistics, TheBlockHasItsExactFormat) {
    // core1 is listed first here, yet core0 is printed first, because the map iterates in key
    // order.
    std::map<std::string, uint64_t> counts = {{"Validation_Pexacore.core1", 250000},
                                              {"Validation_Pexacore.core0", 3000000}};
    // 0.5 s of processor time: core0 at 6 MIPS, core1 at 500 KIPS.
    const std::string name = "Validation_Pexacore"; // 19 characters: 43 dashes follow
    // Simulated time is passed in seconds, the three other times in microseconds: 400000 is
    // printed as 0.400000s. The title line is as wide as the closing rule: 4 + 19 + 13 characters
    // of text and 43 dashes make 79.
    const std::string plain =
        scx::SimulationEngine::formatStatistics(name, 0.25, 400000, 100000, 2000000, false, counts);
    const std::string dashes79(79, '-');
    EXPECT_EQ(plain, "\n--- Validation_Pexacore statistics: " + std::string(43, '-') + "\n" +
                         "Simulated time                          : 0.250000s\n"
                         "User time                               : 0.400000s\n"
                         "System time                             : 0.100000s\n"
                         "Wall time                               : 2.000000s\n"
                         "Validation_Pexacore.core0               :   6.00 MIPS (     3000000 Inst)\n"
                         "Validation_Pexacore.core1               : 500.00 KIPS (      250000 Inst)\n" +
                         dashes79 + "\n");
    // The index is simulated time over wall time, 0.25 / 2.0 = 0.125. That value is exact in
    // binary, a true tie, and is printed as 0.12. The flag also fixes the unit of the rates: core1
    // shows 0.50 MIPS here and 500.00 KIPS above.
    const std::string indexed =
        scx::SimulationEngine::formatStatistics(name, 0.25, 400000, 100000, 2000000, true, counts);
    EXPECT_THAT(indexed, testing::HasSubstr(
                             "Performance index                       : 0.12\n"
                             "Validation_Pexacore.core0               :   6.00 MIPS (     3000000 Inst)\n"
                             "Validation_Pexacore.core1               :   0.50 MIPS (      250000 Inst)\n"));
    // No wall time: index 0; no software targets: no rate lines.
    EXPECT_THAT(scx::SimulationEngine::formatStatistics(name, 1.0, 0, 0, 0, true, {}),
                testing::EndsWith("Wall time                               : 0.000000s\n"
                                  "Performance index                       : 0.00\n" +
                                  dashes79 + "\n"));
}

// The counts are what the cores ran from the start of simulation on: a core whose count a restored
// checkpoint carried over (here 1000 when the statistics begin) shows only this run's work, and one
// whose count a later restore moved back below that shows none.
TEST(Statistics, ArePrintedOnceWithTheCountsOfTheSoftwareTargets) {
    scx::SimulationEngine* engine = makeEngine();
    Core core, periph, restoredBack;
    // These starting values must be in place before reset(), where the engine notes the counts it
    // later subtracts.
    core.instructions = 1000;
    restoredBack.instructions = 500;
    engine->registerTarget(describe("top.core", true), &core, false);
    engine->registerTarget(describe("top.periph", false), &periph, false);
    engine->registerTarget(describe("top.restored", true), &restoredBack, false);
    engine->enableStatistics(true);
    engine->reset();
    // 2234 - 1000 gives the 1234 instructions expected in the printed line.
    core.instructions = 2234;
    // One below the starting value of 500. A plain unsigned subtraction would wrap round to a huge
    // number; the expected line shows 0.
    restoredBack.instructions = 499;
    controller().scheduler.advance(1000);
    testing::internal::CaptureStdout();
    engine->end();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed, testing::StartsWith("\n--- Validation_Pexacore statistics: -------"));
    EXPECT_THAT(printed, HasSubstr("top.core                                : "));
    EXPECT_THAT(printed, HasSubstr("(        1234 Inst)\n"));
    EXPECT_THAT(printed, testing::ContainsRegex("top.restored +: +0.00 KIPS \\( +0 Inst\\)\n"));
    EXPECT_THAT(printed, testing::Not(HasSubstr("top.periph")));
    EXPECT_THAT(printed, testing::Not(HasSubstr("Performance index"))); // no exported subsystem
    testing::internal::CaptureStdout();
    // end() has already printed the block, so asking for it again prints nothing.
    engine->printStatistics();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The order of calls is what matters: enabling after init() has no effect, whereas the previous
// test enables the statistics without having called init() and gets its block.
TEST(Statistics, CannotBeSwitchedOnOnceInitHasRun) {
    scx::SimulationEngine* engine = makeEngine();
    Core core;
    engine->registerTarget(describe("top.core", true), &core, false);
    engine->init();
    engine->enableStatistics(true);
    engine->reset();
    testing::internal::CaptureStdout();
    engine->end();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// One row of the exit-code table: the number of errors, the codes reported by components, whether
// those codes are taken into account, and the resulting exit code.
struct ExitCase {
    const char* name;
    uint64_t errors;
    std::vector<int32_t> codes;
    bool modelCodes;
    int expected;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitCode : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitCode, ComesFromTheErrorsAndTheModelsCodes) {
    const ExitCase& c = GetParam();
    std::vector<scx::ExitCodeRecord> records;
    // The records differ in their code alone; component, kind and reason stay the same for every
    // row.
    for (int32_t code : c.codes)
        records.push_back({code, "top.core", "EXIT", ""});
    EXPECT_EQ(scx::decideExitCode(c.errors, records, c.modelCodes), c.expected);
}

// The result starts at 1 if there were errors, however many, and at 0 otherwise. Component codes
// can raise it but not lower it: 3, 7, 5 give 7, and -5 with two errors stays 1. The upper bound
// is 255, since a POSIX exit status passes on just the low 8 bits and 256 would look like success.
// With modelCodes false the codes do not count, so code 9 with one error gives 1.
INSTANTIATE_TEST_SUITE_P(Records, ExitCode,
                         testing::Values(ExitCase{"Clean", 0, {}, true, 0},
                                         ExitCase{"Errors", 3, {}, true, 1},
                                         ExitCase{"OneCode", 0, {3}, true, 3},
                                         ExitCase{"LargestCode", 0, {3, 7, 5}, true, 7},
                                         ExitCase{"NegativeNeverLowers", 0, {-5}, true, 0},
                                         ExitCase{"NegativeWithErrors", 2, {-5}, true, 1},
                                         ExitCase{"Disabled", 0, {3, 7}, false, 0},
                                         ExitCase{"DisabledWithErrors", 1, {9}, false, 1},
                                         ExitCase{"Above255", 0, {256, 4}, true, 255},
                                         ExitCase{"Huge", 1, {2147483647}, true, 255}),
                         [](const testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

TEST(ExitCode, TheEngineAddsItsOwnErrorsAndKeepsTheRecordsInOrder) {
    scx::SimulationEngine* engine = makeEngine();
    EXPECT_EQ(engine->exitCode(0, true), 0);
    engine->addExitCodeRecord({-3, "top.core0", "EXIT", ""});
    // 300 is the larger of the two codes and is cut to 255 below; the record itself is kept in the
    // order it was added, after the -3.
    engine->addExitCodeRecord({300, "top.core1", "ABORT", "watchdog"});
    const std::vector<scx::ExitCodeRecord> records = engine->getExitCodeRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, -3);
    EXPECT_EQ(records[1].reason, "watchdog");
    EXPECT_EQ(engine->exitCode(0, true), 255);
    EXPECT_EQ(engine->exitCode(0, false), 0);
    // An error message raises the engine's own error count. That count is added to the 0 passed to
    // exitCode(), so the result becomes 1 even with component codes switched off.
    engine->message("broken", -1);
    EXPECT_EQ(engine->getErrorCount(), 1u);
    EXPECT_EQ(engine->exitCode(0, false), 1);
}

} // namespace

namespace {

// A component's exit-code trace source with the fields given.
struct ExitSource {
    ExitSource(const char* name, bool withKind, uint32_t reasonType) : source(name, "exit codes") {
        source.addField("EXITCODE", "code", 1, 4, 0);
        if (withKind) source.addField("KIND", "kind", YOL::v1::FIELD_TYPE_STRING, 0, 64);
        // A string field is declared with size 0 and a maximum of 64, any other type with a fixed
        // size of 4 and no maximum.
        source.addField("REASON", "reason", reasonType, reasonType == YOL::v1::FIELD_TYPE_STRING ? 0 : 4,
                        reasonType == YOL::v1::FIELD_TYPE_STRING ? 64 : 0);
    }
    vk::EventSource<int32_t, const char*, const char*> source;
};

TEST(ExitCodeTrace, OnlyTheExactSourceNameWithTheRightFieldsIsSubscribed) {
    scx::SimulationEngine* engine = makeEngine();
    vk::ComponentTrace core("core", "Core");
    ExitSource exact("ArchMsg.Error.exit_code", true, YOL::v1::FIELD_TYPE_STRING);
    // Differs from the wanted name by one extra character, so a comparison by prefix would wrongly
    // accept it; the next one would slip through a comparison that ignores case.
    ExitSource longer("ArchMsg.Error.exit_code2", true, YOL::v1::FIELD_TYPE_STRING);
    ExitSource otherCase("archmsg.error.exit_code", true, YOL::v1::FIELD_TYPE_STRING);
    core.addTraceSource(&exact.source);
    core.addTraceSource(&longer.source);
    core.addTraceSource(&otherCase.source);
    vk::ComponentTrace periph("periph", "Peripheral");
    // A REASON that is not a string does not prevent the subscription. The record is still made,
    // with an empty reason.
    ExitSource numericReason("ArchMsg.Error.exit_code", true, YOL::v1::FIELD_TYPE_UNSIGNED);
    periph.addTraceSource(&numericReason.source);
    vk::ComponentTrace noKind("timer", "Peripheral");
    // Without the KIND field the source is not subscribed at all, so its code 9 below leaves no
    // record and does not affect the exit code.
    ExitSource kindless("ArchMsg.Error.exit_code", false, YOL::v1::FIELD_TYPE_STRING);
    noKind.addTraceSource(&kindless.source);

    // The path paired with each component is what the records carry: "top.core", not the trace
    // object's own name "core". Subscribing comes before firing, as the events below have to find
    // the subscription in place.
    engine->registerExitCodeTrace({{"top.core", &core}, {"top.periph", &periph}, {"top.timer", &noKind}});
    exact.source.fire(-3, "EXIT", "finished");
    longer.source.fire(5, "EXIT", "ignored");
    otherCase.source.fire(6, "EXIT", "ignored");
    numericReason.source.fire(4, "ABORT", nullptr);
    kindless.source.fire(9, "ignored", nullptr);

    const std::vector<scx::ExitCodeRecord> records = engine->getExitCodeRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, -3);
    EXPECT_EQ(records[0].component, "top.core");
    EXPECT_EQ(records[0].kind, "EXIT");
    EXPECT_EQ(records[0].reason, "finished");
    EXPECT_EQ(records[1].code, 4);
    EXPECT_EQ(records[1].component, "top.periph");
    EXPECT_EQ(records[1].kind, "ABORT");
    EXPECT_EQ(records[1].reason, ""); // not a text field
    // Of the recorded codes -3 and 4 the larger one decides; a 9, 6 or 5 would show that a wrong
    // source had been subscribed.
    EXPECT_EQ(engine->exitCode(0, true), 4);
}

// The null entry comes before a component with a perfectly matching source. That the later
// component's event leaves no record shows that the whole registration stops at the null entry and
// does not just skip it.
TEST(ExitCodeTrace, AComponentWithoutTraceInterfaceEndsTheSubscriptionWithAnError) {
    scx::SimulationEngine* engine = makeEngine();
    vk::ComponentTrace late("late", "Core");
    ExitSource source("ArchMsg.Error.exit_code", true, YOL::v1::FIELD_TYPE_STRING);
    late.addTraceSource(&source.source);
    engine->registerExitCodeTrace({{"top.broken", nullptr}, {"top.late", &late}});
    source.source.fire(3, "EXIT", "");
    EXPECT_TRUE(engine->getExitCodeRecords().empty());
    EXPECT_THAT(vltest::reportsOfType("SimulationEngine"),
                testing::Contains(
                    "registerExitCodeTrace(): cannot get ComponentTraceInterface of component top.broken"));
}

} // namespace

} // namespace debugger_faces_test
