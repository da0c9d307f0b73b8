// The power and reset controller on a fake clock: the SWResetCtl code table with its timing, hold
// and deferral until standby, the DormantCtl status word and the power requests it drives, the
// check that a core in reset does not access memory, ETM power trace events, the all-cores-in-WFI
// actions, the finish line and the engine's stop and shutdown behaviours, and the clamp of every
// per-core loop to the cores that exist.

#include "components/trickbox/power_controller.h"

#include "framework/checkpoint/serialization.h"
#include "framework/trace/component_trace.h"
#include "model/clock/clock_timer.h"
#include "tests/components/trickbox/block_test_support.h"
#include "tests/model/clock/clock_test_support.h"
#include "tests/support/fake_scheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Validation_Pexacore_NMS::InstructionCount_D7;
using Validation_Pexacore_NMS::TrickBoxBusFilterProtocol_D7;

using vltest::kTicksPerCycle;

// Three of these, cpupwrupreq, dbgpwrdwnreq and dbgrstreq, are also driven by the controller, so
// build() attaches sinks to them as well.
const char* const kInputs[] = {"cpupwrupreq", "dbgnopwrdwn", "dbgpwrdwnack", "dbgpwrdwnreq", "dbgpwrupreq",
                               "dbgrstreq",   "standbywfe",  "standbywfi",   "smpen"};
// One port per core. Sinks are named after port and core, such as "reset_out[0]", and the
// expectations use the same spelling.
const char* const kPerCoreOutputs[] = {
    "reset_out",     "error_recovery_reset_out", "coreporeset_out",
    "presetdbg_out", "trace_unit_reset_out",     "external_trace_reset_out"};
// Single ports shared by the whole cluster. The first is an input to the controller and the other
// two are reset outputs.
const char* const kClusterPorts[] = {"standbywfil2", "sysporeset_out", "l2reset_out"};

// A core's instruction counter.
struct FakeCore {
    // The behaviours are bound to this object's address, so it must not move after construction.
    // That is why the fixture holds the cores through unique_ptr rather than directly in a vector.
    FakeCore() {
        port.getValue.addBehaviour(vk::BehaviourBinding(this, &FakeCore::value));
        port.getRunState.addBehaviour(vk::BehaviourBinding(this, &FakeCore::runState));
    }
    uint64_t value() { return ticks; }
    uint32_t runState() { return state; }
    InstructionCount_D7 port;
    uint64_t ticks = 0;
    // Returned as it stands when the controller asks for the run state; DormantCtl derives its bit
    // 3 from it.
    uint32_t state = 0;
};

// The engine's execution-control port, recording what is asked of it.
class FakeEngine : public vk::ComponentWithPorts {
public:
    // With implement false the port is published but has no behaviours, which lets a test tell a
    // missing engine apart from an engine that does not implement a call.
    explicit FakeEngine(bool implement) : vk::ComponentWithPorts("engine") {
        if (implement) {
            simExec.stop.addBehaviour(vk::BehaviourBinding(this, &FakeEngine::stop));
            simExec.simShutdown.addBehaviour(vk::BehaviourBinding(this, &FakeEngine::shutdown));
        }
        publishPeerPort("simExec", &simExec);
    }
    // The port is a member, so its publication has to end before the member is destroyed.
    ~FakeEngine() override { unpublishPeerPort("simExec"); }
    void stop() { calls.push_back("stop"); }
    void shutdown() { calls.push_back("simShutdown"); }

    vk::SimExecutionControlProtocolVortak simExec;
    std::vector<std::string> calls;
};

// The trickbox bus filter's side of the filter port.
struct FakeBusFilter {
    FakeBusFilter() {
        port.clearRegion.addBehaviour(vk::BehaviourBinding(this, &FakeBusFilter::clearRegion));
    }
    // Keeps the start and size of each request in call order, so a test can check both the range
    // and how often it was asked for.
    void clearRegion(uint64_t start, uint64_t size) { cleared.emplace_back(start, size); }
    TrickBoxBusFilterProtocol_D7 port;
    std::vector<std::pair<uint64_t, uint64_t>> cleared;
};

// A test calls build() to publish the ports and create the controller, then acts through the
// controller's methods or through input() and cluster(), moves time with cycles() and compares
// what the sinks recorded. Until build() has run the controller pointer is null. Recorded states
// are the raw signal values: 0 is Set, meaning asserted, and 1 is Clear, meaning released.
class Power : public testing::Test {
protected:
    // An owner with every port for `cores` cores (reset_out of the cores in `withoutResetOut`
    // left unpublished), sinks on every output and fake cores on the tick ports.
    void build(uint32_t cores, std::vector<uint32_t> withoutResetOut = {}) {
        for (const char* name : kInputs)
            owner.addSignals(name, cores);
        for (const char* name : kPerCoreOutputs) {
            for (uint32_t n = 0; n < cores; ++n) {
                // Leaving the port unpublished is how a test gets a core without reset_out; its
                // other outputs are still created.
                if (std::string(name) == "reset_out" &&
                    std::find(withoutResetOut.begin(), withoutResetOut.end(), n) != withoutResetOut.end())
                    continue;
                auto& port = owner.addIndexed<Validation_Pexacore_NMS::Signal_D7>(name, n);
                sinks[std::string(name) + "[" + std::to_string(n) + "]"].port.connect(&port);
            }
        }
        for (const char* name : kClusterPorts) {
            owner.addSignal(name);
            // standbywfil2 gets no sink because the tests drive it themselves, and it would
            // otherwise show up in driven() among the controller's outputs.
            if (std::string(name) != "standbywfil2") sinks[name].port.connect(&owner.signal(name));
        }
        // The watched inputs that the controller also drives: record those too.
        for (const char* name : {"dbgpwrdwnreq", "cpupwrupreq", "dbgrstreq"})
            for (uint32_t n = 0; n < cores; ++n)
                sinks[std::string(name) + "[" + std::to_string(n) + "]"].port.connect(&owner.signal(name, n));
        // The tick ports go in before the controller is created, so every core has a counter to
        // answer from.
        cpus.resize(cores);
        for (uint32_t n = 0; n < cores; ++n) {
            cpus[n] = std::make_unique<FakeCore>();
            cpus[n]->port.connect(&owner.addIndexed<InstructionCount_D7>("cpu_ticks", n));
        }
        busFilter.port.connect(&filterPort);
        // Comes after the ports are published and the sinks attached, so the sinks would catch a
        // drive made during construction. There is none: a fresh controller leaves driven() empty.
        controller =
            std::make_unique<PowerController>(&simulation.context, owner, &trace, logger, &filterPort, cores);
        simulation.scheduler.advance(0);
        owner.clock.setClock(&clock);
    }
    ~Power() override {
        // The controller goes first, while its ports and their peers are intact. The sinks, the
        // bus filter and the fake cores are then disconnected by hand, because they are declared
        // after the ports they connect to and are therefore destroyed before them. The null checks
        // built into reset() and the empty containers also cover a test that never called build().
        controller.reset();
        for (auto& entry : sinks)
            entry.second.port.disconnectAll();
        busFilter.port.disconnectAll();
        for (auto& cpu : cpus)
            cpu->port.disconnectAll();
    }

    // The map's operator[] creates an empty sink for an unknown name, so a misspelt port looks
    // like one that was never driven.
    int last(const std::string& port) { return sinks[port].last(); }
    size_t drives(const std::string& port) { return sinks[port].states.size(); }
    // The temporary source is disconnected before it dies. Driving the same state twice is a valid
    // use, and one test depends on the second Set being noticed.
    void input(const char* name, uint32_t core, vk::Signal::State state) {
        vk::Signal source;
        source.connect(&owner.signal(name, core));
        source.setValue(state);
        source.disconnectAll();
    }
    void cluster(const char* name, vk::Signal::State state) {
        vk::Signal source;
        source.connect(&owner.signal(name));
        source.setValue(state);
        source.disconnectAll();
    }
    // Time advances in whole controller clock cycles, while the scheduler itself counts in ticks.
    void cycles(uint64_t n) { simulation.scheduler.advance(n * kTicksPerCycle); }
    // Every sink that was driven, with its states.
    std::map<std::string, std::vector<uint32_t>> driven() {
        // Sinks without any recorded state are left out, so comparing the whole map also proves
        // that no other watched output was touched.
        std::map<std::string, std::vector<uint32_t>> out;
        for (auto& entry : sinks)
            if (!entry.second.states.empty()) out[entry.first] = entry.second.states;
        return out;
    }
    // Drops the records but leaves the connections and the signal levels alone. A reset that was
    // asserted before is still asserted afterwards.
    void forgetDrives() {
        for (auto& entry : sinks)
            entry.second.states.clear();
    }

    // Declared first so that it is destroyed last; the controller holds a pointer to its context.
    tbtest::FakeSimulation simulation;
    tbtest::TestClock clock{1.0e8};
    tbtest::FakeOwner owner;
    std::map<std::string, tbtest::SignalSink> sinks;
    std::vector<std::unique_ptr<FakeCore>> cpus;
    // The controller receives the address of this port, and the fake filter answers on its other
    // side.
    TrickBoxBusFilterProtocol_D7 filterPort;
    FakeBusFilter busFilter;
    vk::ComponentTrace trace{"trickbox", "TrickBox_Pexa"};
    tbtest::RecordingLogger logger;
    std::unique_ptr<PowerController> controller;
};

using Drives = std::map<std::string, std::vector<uint32_t>>;

struct CodeCase {
    uint32_t code;
    std::vector<std::string> outputs; // of core 0 (and the cluster); the mask selects core 0 only
    const char* flags;                // the flags of the drive_sw_resets line
};

// Different codes can have the same effect: 1, 3 and 5 all reset through reset_out. The flags do
// not tell the whole story either. Code 6 reports core?1 but drives error_recovery_reset_out, and
// codes 9 and 10 drive l2reset_out without any flag for it. Bit 29 changes the target: 5 drives
// reset_out[0], while 0x20000005 drives coreporeset_out[0].
const CodeCase kCodes[] = {
    {1,
     {"reset_out[0]"},
     "core?1 corePO?0 presetdbg?0 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
    {3,
     {"reset_out[0]"},
     "core?1 corePO?0 presetdbg?0 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
    {5,
     {"reset_out[0]"},
     "core?1 corePO?0 presetdbg?0 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
    {4,
     {"trace_unit_reset_out[0]"},
     "core?0 corePO?0 presetdbg?0 sysporeset?0 trace_unit_reset?1 external_trace_reset?0"},
    {6,
     {"error_recovery_reset_out[0]"},
     "core?1 corePO?0 presetdbg?0 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
    {9,
     {"coreporeset_out[0]", "l2reset_out"},
     "core?0 corePO?1 presetdbg?0 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
    {10,
     {"reset_out[0]", "l2reset_out"},
     "core?1 corePO?0 presetdbg?0 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
    {17,
     {"presetdbg_out[0]"},
     "core?0 corePO?0 presetdbg?1 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
    {32,
     {"presetdbg_out[0]"},
     "core?0 corePO?0 presetdbg?1 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
    {34,
     {"presetdbg_out[0]"},
     "core?0 corePO?0 presetdbg?1 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
    {35,
     {"presetdbg_out[0]"},
     "core?0 corePO?0 presetdbg?1 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
    {20,
     {"external_trace_reset_out[0]"},
     "core?0 corePO?0 presetdbg?0 sysporeset?0 trace_unit_reset?0 external_trace_reset?1"},
    {21,
     {"reset_out[0]", "coreporeset_out[0]", "presetdbg_out[0]", "sysporeset_out"},
     "core?1 corePO?1 presetdbg?1 sysporeset?1 trace_unit_reset?0 external_trace_reset?0"},
    {0x20000005,
     {"coreporeset_out[0]"},
     "core?0 corePO?1 presetdbg?0 sysporeset?0 trace_unit_reset?0 external_trace_reset?0"},
};

TEST_F(Power, EachSoftwareResetCodeAssertsItsResetsForOneCycle) {
    build(2);
    // The second core exists but is not selected, so a reset leaking to it would appear in
    // driven() and fail the comparison.
    controller->setCoreMask(0x1);
    for (const CodeCase& c : kCodes) {
        SCOPED_TRACE(c.code);
        forgetDrives();
        logger.take();
        // Writing the code only stores it; the write to ScheduleRST starts the reset. With a delay
        // of 0 the outputs are asserted inside that call, before any time passes.
        controller->setSWResetCtl(c.code);
        controller->setScheduleRST(0);
        Drives expected;
        for (const std::string& output : c.outputs)
            expected[output] = {0};
        EXPECT_EQ(driven(), expected);
        EXPECT_TRUE(controller->resetAsserted());
        cycles(1);
        // The complete history is compared, so an output that was asserted or released twice would
        // fail too.
        for (const std::string& output : c.outputs)
            expected[output] = {0, 1};
        EXPECT_EQ(driven(), expected);
        EXPECT_FALSE(controller->resetAsserted());
        EXPECT_EQ(logger.take(),
                  (std::vector<std::string>{"TrickBox: immediate reset\n",
                                            std::string("TrickBox: drive_sw_resets(T) ") + c.flags + "\n",
                                            "TrickBox: reset asserted, clearing in 1 cycle\n",
                                            std::string("TrickBox: drive_sw_resets(F) ") + c.flags + "\n",
                                            "TrickBox: reset cleared\n"}));
    }
}

TEST_F(Power, UnknownCodesWarnAndDriveNothing) {
    build(2);
    for (uint32_t code : {0u, 7u, 0x300u, 0x207u}) {
        forgetDrives();
        logger.take();
        // Masking bit 9 turns 0x300 into 0x100 and 0x207 into 7. With the bit left in, the reset
        // would be deferred until standby and no warning would be logged yet.
        controller->setSWResetCtl(code & ~0x200u); // no deferral
        controller->setScheduleRST(0);
        // Gives a wrongly scheduled release time to show up before the outputs are checked.
        cycles(5);
        EXPECT_TRUE(driven().empty());
        char warning[96];
        std::snprintf(warning, sizeof warning,
                      "TrickBox Warning: unlikely value 0x%08x in SWResetCtl for resets.\n", code & ~0x200u);
        EXPECT_EQ(logger.take(), (std::vector<std::string>{"TrickBox: immediate reset\n", warning}));
    }
}

TEST_F(Power, ScheduledResetsCountClockCyclesOfTheSelectedCores) {
    build(4);
    // 0xA has bits 1 and 3 set, so cores 1 and 3 are reset.
    controller->setCoreMask(0xA);
    controller->setSWResetCtl(1);
    controller->setScheduleRST(10);
    // With a delay of 10 nothing may happen through cycle 9; the resets are asserted on cycle 10
    // and released on cycle 11.
    cycles(9);
    EXPECT_TRUE(driven().empty());
    cycles(1);
    EXPECT_EQ(driven(), (Drives{{"reset_out[1]", {0}}, {"reset_out[3]", {0}}}));
    cycles(1);
    EXPECT_EQ(driven(), (Drives{{"reset_out[1]", {0, 1}}, {"reset_out[3]", {0, 1}}}));
}

TEST_F(Power, AHeldResetWaitsForClearRST) {
    build(1);
    // Code 1 with bit 8, which holds the reset until ClearRST is written with 0 instead of
    // releasing it after one cycle. No core mask is set here, and the default selection includes
    // core 0.
    controller->setSWResetCtl(0x101);
    controller->setClearRST(1);
    controller->setScheduleRST(0);
    cycles(100);
    EXPECT_EQ(driven(), (Drives{{"reset_out[0]", {0}}}));
    // Index 2 is the third line, after "immediate reset" and the drive_sw_resets(T) line.
    EXPECT_EQ(logger.texts[2], "TrickBox: reset asserted, waiting on ClearRST to clear\n");
    // The release happens within the write itself; no clock cycle is needed.
    controller->setClearRST(0);
    EXPECT_EQ(driven(), (Drives{{"reset_out[0]", {0, 1}}}));
    EXPECT_FALSE(controller->resetAsserted());
    EXPECT_EQ(logger.texts.back(), "TrickBox: reset cleared\n");
}

TEST_F(Power, DeferredResetsWaitForTheirStandbySignal) {
    build(2);
    controller->setCoreMask(0x2);
    // Code 1 with bit 9, which defers the reset. ScheduleRST then stores the delay of 10 but does
    // not start counting.
    controller->setSWResetCtl(0x201);
    controller->setScheduleRST(10);
    EXPECT_EQ(logger.take(),
              std::vector<std::string>{"TrickBox: reset for core 1 deferred until next STANDBYWFI\n"});
    cycles(100);
    input("standbywfi", 0, vk::Signal::Set); // not a selected core
    cluster("standbywfil2", vk::Signal::Set);
    cycles(100);
    EXPECT_TRUE(driven().empty());
    logger.take();
    // The 10 cycles start at this standby change and not at the earlier ScheduleRST write, from
    // which 200 cycles have already passed.
    input("standbywfi", 1, vk::Signal::Set);
    EXPECT_EQ(logger.take(),
              (std::vector<std::string>{"TrickBox standbywfi[1].set\n", "TrickBox: reset in 10 cycles\n"}));
    EXPECT_EQ(controller->getSWResetCtl(), 0x201u); // the flag is back for the next write
    cycles(10);
    EXPECT_EQ(driven(), (Drives{{"reset_out[1]", {0}}}));
    cycles(1);
    // One-shot: the next standby change starts nothing.
    input("standbywfi", 1, vk::Signal::Clear);
    cycles(100);
    EXPECT_EQ(driven(), (Drives{{"reset_out[1]", {0, 1}}}));

    // A system reset waits for the level-2 standby, not for a core's.
    forgetDrives();
    // Code 9 with the deferral bit. Since it involves the level-2 reset, it waits for the
    // cluster's standby signal.
    controller->setSWResetCtl(0x209);
    controller->setScheduleRST(0);
    EXPECT_EQ(logger.texts.back(), "TrickBox: system reset deferred until next STANDBYWFIL2\n");
    input("standbywfi", 1, vk::Signal::Set);
    EXPECT_TRUE(driven().empty());
    // The signal was set earlier in this test, so Clear is the next change, and a change in this
    // direction triggers the reset too. With a delay of 0 the outputs are driven within the call.
    // Core 1 is still the selected core.
    cluster("standbywfil2", vk::Signal::Clear);
    EXPECT_EQ(driven(), (Drives{{"coreporeset_out[1]", {0}}, {"l2reset_out", {0}}}));
    EXPECT_EQ(controller->status(0) & PowerController::kStandbyWfiL2, 0u);
}

TEST_F(Power, ACoreWithoutResetOutGetsItsCoreResetOnCorePowerOnReset) {
    build(2, {1});
    // Applies the code at once, without ScheduleRST: the outputs are released first and then the
    // selected ones are asserted, hence {1, 0} on reset_out[0]. For core 1 the power-on reset
    // receives the release meant for the missing reset_out, its own release and then the
    // assertion, which gives {1, 1, 0}.
    controller->applySWResetCtl(1);
    // Everything is released first: core 1's core reset falls back to its power-on reset there too.
    EXPECT_EQ(driven(), (Drives{{"reset_out[0]", {1, 0}},
                                {"coreporeset_out[0]", {1}},
                                {"coreporeset_out[1]", {1, 1, 0}},
                                {"error_recovery_reset_out[0]", {1}},
                                {"error_recovery_reset_out[1]", {1}},
                                {"presetdbg_out[0]", {1}},
                                {"presetdbg_out[1]", {1}},
                                {"sysporeset_out", {1}},
                                {"l2reset_out", {1}}}));
}

TEST_F(Power, ApplyingASoftwareResetReleasesAllButTheTraceResets) {
    build(1);
    controller->applySWResetCtl(4);
    EXPECT_EQ(last("trace_unit_reset_out[0]"), 0);
    EXPECT_TRUE(controller->resetAsserted());
    forgetDrives();
    // Code 0 selects no reset, so what remains is the release step. resetAsserted() turns false
    // even though the trace unit reset is still held.
    controller->applySWResetCtl(0);
    EXPECT_EQ(driven(), (Drives{{"reset_out[0]", {1}},
                                {"error_recovery_reset_out[0]", {1}},
                                {"coreporeset_out[0]", {1}},
                                {"presetdbg_out[0]", {1}},
                                {"sysporeset_out", {1}},
                                {"l2reset_out", {1}}}));
    EXPECT_FALSE(controller->resetAsserted());
    EXPECT_EQ(drives("trace_unit_reset_out[0]"), 0u); // still asserted
}

TEST_F(Power, DormantCtlReportsAndDrivesThePowerRequests) {
    build(2);
    // The value each core starts with, before any input or write.
    EXPECT_EQ(controller->status(0), 0xCu);
    controller->setCoreMask(0x1);
    // Run state 6 or 7 reports bit 3 set, others clear it.
    cpus[0]->state = 6;
    // The read adds bit 4 and works out bit 3 from the run state: 0x1C in state 6, and 0x14 in
    // state 1.
    EXPECT_EQ(controller->getDormantCtl(), 0x1Cu);
    cpus[0]->state = 1;
    EXPECT_EQ(controller->getDormantCtl(), 0x14u);
    // Reset requests are sticky until read.
    input("dbgrstreq", 0, vk::Signal::Set);
    input("dbgrstreq", 0, vk::Signal::Clear);
    // The first read returns the latched request in bit 12 and clears it, so the second read finds
    // the bit gone.
    EXPECT_EQ(controller->getDormantCtl() & 0x1000u, 0x1000u);
    EXPECT_EQ(controller->getDormantCtl() & 0x1000u, 0u);
    input("smpen", 0, vk::Signal::Set);
    input("standbywfe", 0, vk::Signal::Set);
    input("dbgnopwrdwn", 0, vk::Signal::Set);
    input("dbgpwrupreq", 0, vk::Signal::Set);
    // status() gives the stored word without the read's adjustments: bit 3 is still set although
    // the run state is 1, and bit 4 is absent.
    EXPECT_EQ(controller->status(0), 0xCu | 0x200u | 0x400u | 0x2u | 0x800u);

    // A write of 0 stores 0 and requests the power-down of core 0 only.
    forgetDrives();
    // Asserts the power-down request (0) and releases the power-up request (1). dbgrstreq is not
    // driven, as bit 12 is clear.
    controller->setDormantCtl(0);
    EXPECT_EQ(controller->status(0), 0u);
    EXPECT_EQ(controller->status(1), 0xCu);
    EXPECT_EQ(driven(), (Drives{{"dbgpwrdwnreq[0]", {0}}, {"cpupwrupreq[0]", {1}}}));
    // Bits 11 and 12 drive the power-up and reset requests; read-only bits are not stored.
    forgetDrives();
    // 0x1804 is bits 2, 11 and 12, and 0x261B holds the read-only bits. The two do not overlap, so
    // exactly 0x1804 is stored. This time the power-down request is released, while the power-up
    // and reset requests are asserted.
    controller->setDormantCtl(0x1804 | 0x261B);
    EXPECT_EQ(controller->status(0), 0x1804u & ~0x261Bu);
    EXPECT_EQ(driven(), (Drives{{"dbgpwrdwnreq[0]", {1}}, {"cpupwrupreq[0]", {0}}, {"dbgrstreq[0]", {0}}}));
}

TEST_F(Power, EtmPowerChangesAreTraced) {
    build(2);
    YOL::v1::TraceSource* source = trace.getTraceSource("ETMPWRCTL");
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->getDescription(), "Trickbox ETM power control");
    // Attached before the writes, since a recorder sees only the events that follow it.
    clocktest::TraceRecorder recorder(source);
    controller->setDormantCtl(0x80);
    controller->setDormantCtl(0x180);
    // Once per selected core: both cores are selected.
    EXPECT_EQ(recorder.records, (std::vector<clocktest::Record>{{0}, {0}, {0}, {1}, {0}, {1}}));
}

TEST_F(Power, ACoreInResetMustNotDecode) {
    build(2);
    controller->setCoreMask(0x1);
    controller->driveReset(0, PowerController::CoreReset, vk::Signal::Set);
    EXPECT_FALSE(controller->expectNoAccess(0)); // bit 5 was not set
    // 0x20 is bit 5, which arms the check. It takes effect at the next reset, so the reset has to
    // be driven again.
    controller->setDormantCtl(0x24);
    controller->driveReset(0, PowerController::CoreReset, vk::Signal::Set);
    EXPECT_TRUE(controller->expectNoAccess(0));
    // One request covering the address space from 0 with the largest size. The earlier reset, made
    // with bit 5 clear, asked for nothing.
    EXPECT_EQ(busFilter.cleared, (std::vector<std::pair<uint64_t, uint64_t>>{{0, ~uint64_t(0)}}));
    logger.take();
    controller->checkDecode(0, 0x80001000);
    // Core 1 was not reset, so its decode at the same address logs nothing.
    controller->checkDecode(1, 0x80001000);
    EXPECT_EQ(logger.take(),
              std::vector<std::string>{"Decode at 0x80001000 from cpu 0 while ExpectNoAccess set\n"});
    // The forbidden decode is also recorded in bit 6 of the core's status.
    EXPECT_EQ(controller->status(0) & 0x40u, 0x40u);
    // Clearing bit 5 lifts the expectation; the L2 reset raises none.
    controller->setDormantCtl(0x4);
    EXPECT_FALSE(controller->expectNoAccess(0));
    controller->setDormantCtl(0x24);
    controller->driveReset(0, PowerController::L2Reset, vk::Signal::Set);
    EXPECT_FALSE(controller->expectNoAccess(0));
    // Core 5 does not exist, yet a system power-on reset is still driven because its output
    // belongs to the cluster. It raises the expectation on core 0, where bit 5 is set.
    controller->driveReset(5, PowerController::SystemPowerOnReset, vk::Signal::Set);
    EXPECT_TRUE(controller->expectNoAccess(0));
    EXPECT_EQ(last("sysporeset_out"), 0);
    // Kinds above 7 and cores that do not exist do nothing.
    forgetDrives();
    controller->driveReset(0, 8, vk::Signal::Set);
    controller->driveReset(7, PowerController::CoreReset, vk::Signal::Set);
    EXPECT_TRUE(driven().empty());
}

TEST_F(Power, PowerDownAllCoresStopsAtCoreThreeAndAtTheCoresThatExist) {
    for (uint32_t cores : {8u, 2u}) {
        SCOPED_TRACE(cores);
        controller.reset();
        tbtest::FakeOwner fresh;
        auto pc =
            std::make_unique<PowerController>(&simulation.context, fresh, nullptr, logger, nullptr, cores);
        pc->setCoreMask(0x1);
        // Cores 0 to 3 are powered down whatever the mask says, and the caller's mask is put back
        // afterwards. With 8 cores, 4 to 7 keep their initial 0xC; with 2 cores the loop ends at
        // core 1.
        pc->powerDownAllCores();
        for (uint32_t n = 0; n < cores; ++n)
            EXPECT_EQ(pc->status(n), n < 4 ? 0u : 0xCu) << n;
        EXPECT_EQ(pc->coreMask(), 0x1u);
        // A selection naming cores that do not exist reaches only those that do.
        pc->setCoreMask(0xffffffff);
        // Bit 5 is written to every existing core first, so the reset that follows raises the
        // no-access expectation on each of them.
        pc->setDormantCtl(0x20);
        pc->setSWResetCtl(1);
        EXPECT_TRUE(pc->driveSoftwareResets(true));
        for (uint32_t n = 0; n < cores; ++n)
            EXPECT_TRUE(pc->expectNoAccess(n));
        EXPECT_EQ(pc->getDormantCtl() & 0x20u, 0x20u);
    }
}

TEST_F(Power, TheFinishLineRoundsToTheNearestThousandAndAsksForShutdown) {
    build(3);
    FakeEngine engine(true);
    simulation.context.setSimulationEngine(&engine);
    const struct {
        uint64_t ticks;
        const char* line;
    } cases[] = {{1499, "Simulation finish after 1k instruction ticks\n"},
                 {1500, "Simulation finish after 2k instruction ticks\n"},
                 {0, "Simulation finish after 0k instruction ticks\n"},
                 {123456789499ull, "Simulation finish after 123456789k instruction ticks\n"}};
    for (const auto& c : cases) {
        cpus[1]->ticks = c.ticks; // the largest count of all cores
        cpus[2]->ticks = c.ticks / 2;
        // The finish line goes to standard output and not to the logger, so it has to be captured
        // around the call.
        testing::internal::CaptureStdout();
        controller->finishSimulation(false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    // One shutdown request for each of the four finish lines.
    EXPECT_EQ(engine.calls, std::vector<std::string>(4, "simShutdown"));
    engine.calls.clear();
    controller->requestSimulationStop();
    EXPECT_EQ(engine.calls, std::vector<std::string>{"stop"});
    // The engine is a local object while the context lives on in the fixture, so the pointer is
    // removed before the engine is destroyed.
    simulation.context.setSimulationEngine(nullptr);
}

TEST_F(Power, WithoutAnEngineOrItsBehavioursTheRunGoesOn) {
    build(1);
    logger.take();
    testing::internal::CaptureStdout();
    controller->finishSimulation(true);
    // Ends the capture; the printed line itself is not of interest here.
    testing::internal::GetCapturedStdout();
    controller->requestSimulationStop();
    // An engine whose port exists but has no behaviours, which leads to the second pair of
    // messages instead of the failed lookup.
    FakeEngine mute(false);
    simulation.context.setSimulationEngine(&mute);
    controller->requestSimulationShutdown();
    controller->requestSimulationStop();
    simulation.context.setSimulationEngine(nullptr);
    EXPECT_EQ(logger.take(),
              (std::vector<std::string>{"Failed to retrieve SimulationEngine pointer\n",
                                        "Failed to retrieve SimulationEngine pointer\n",
                                        "SimExecutionControlProtocol does not implement simShutdown\n",
                                        "SimExecutionControlProtocol does not implement stop\n"}));
}

TEST_F(Power, AllCoresInWfiRunTheInstalledActionEachTime) {
    build(2);
    FakeEngine engine(true);
    simulation.context.setSimulationEngine(&engine);
    controller->stopSimulationWhenAllCoresWFI();
    // One core in standby is not enough; the action runs when the last of the two follows.
    input("standbywfi", 0, vk::Signal::Set);
    EXPECT_TRUE(engine.calls.empty());
    input("standbywfi", 1, vk::Signal::Set);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"stop"});
    // Leaving standby and entering it again completes the condition anew, so the action runs a
    // second time.
    input("standbywfi", 1, vk::Signal::Clear);
    input("standbywfi", 1, vk::Signal::Set);
    EXPECT_EQ(engine.calls.size(), 2u);
    // Replaces the stop action rather than adding to it, as the unchanged count of two stops below
    // shows.
    controller->powerDownAllCoresWhenAllCoresWFI();
    // Core 0 is already in standby, but a repeated Set is still evaluated. Both cores are in WFI,
    // so the new action runs and writes 0 to the status.
    input("standbywfi", 0, vk::Signal::Set);
    EXPECT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(controller->status(0), 0u);
    simulation.context.setSimulationEngine(nullptr);
}

TEST_F(Power, RegistersThroughTheMap) {
    build(1);
    Trickbox::MemoryMap map;
    controller->buildRegisterInterface(map);
    // Both helpers use size code 2, the four-byte access, and return whether the map handled it.
    auto write = [&](uint32_t offset, uint32_t value) {
        tbtest::Access access(offset, 2);
        access.set(value);
        return map.write(access.write()).handled;
    };
    auto read = [&](uint32_t offset, uint32_t& value) {
        tbtest::Access access(offset, 2);
        const bool handled = map.read(access.read()).handled;
        // The value is copied out even if the access was not handled, so it means something only
        // when the helper returns true.
        value = access.get<uint32_t>();
        return handled;
    };
    uint32_t value = 0;
    // The code and the hold have to be in place before ScheduleRST is written, because that write
    // starts the reset immediately.
    EXPECT_TRUE(write(PowerController::kSWResetCtlOffset, 0x101));
    EXPECT_TRUE(write(PowerController::kClearRSTOffset, 1));
    EXPECT_TRUE(write(PowerController::kScheduleRSTOffset, 0));
    EXPECT_TRUE(controller->resetAsserted());
    EXPECT_FALSE(read(PowerController::kClearRSTOffset, value)); // write only
    EXPECT_TRUE(write(PowerController::kClearRSTOffset, 0));
    EXPECT_FALSE(controller->resetAsserted());
    EXPECT_TRUE(read(PowerController::kSWResetCtlOffset, value));
    EXPECT_EQ(value, 0x101u);
    EXPECT_TRUE(read(PowerController::kScheduleRSTOffset, value));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(write(PowerController::kDormantCtlOffset, 0x20));
    EXPECT_TRUE(read(PowerController::kDormantCtlOffset, value));
    // The stored 0x20 plus 0x14, the same bits the DormantCtl read shows for a run state other
    // than 6 or 7. The fake core's state is 0 here.
    EXPECT_EQ(value, 0x34u);
}

// The signals driven asserted at a save are asserted again, once each, by the controller restored in
// a fresh run (where every signal starts released), and nothing is released: a core held in reset
// stays held, and only its later release is an edge.  A saved list that names a signal the
// controller does not drive is refused.
TEST_F(Power, ARestoreAssertsAgainWhatWasAssertedAndReleasesNothing) {
    build(2);
    controller->releaseAllResets();
    controller->setCoreMask(1u << 1);
    controller->applySWResetCtl(1);  // reset_out of core 1, held
    controller->setDormantCtl(0);    // the power-down request of core 1
    controller->setCoreMask(1u << 0);
    // Asserted and released again before the save, so the trace unit reset must not appear in the
    // saved list.
    controller->driveReset(0, PowerController::TraceUnitReset, vk::Signal::Set);
    controller->driveReset(0, PowerController::TraceUnitReset, vk::Signal::Clear);
    cp::JSONSerialization<cp::SAVE> saver(nullptr);
    controller->serialize(saver);
    const vk::JSONValue saved = saver.getJSON();

    // The old controller is destroyed before the new one is created on the same owner, so two
    // controllers never share the ports.
    controller.reset();
    controller = std::make_unique<PowerController>(&simulation.context, owner, nullptr, logger, &filterPort, 2);
    // Discards the drives of the saved run, leaving just what the restore itself does.
    forgetDrives();
    cp::JSONSerialization<cp::RESTORE> restorer(nullptr, saved);
    controller->serialize(restorer);
    // Only the two signals that were asserted at the save are driven, once each. The released
    // power-up request of core 1 is not repeated.
    EXPECT_EQ(driven(), (Drives{{"reset_out[1]", {vk::Signal::Set}}, {"dbgpwrdwnreq[1]", {vk::Signal::Set}}}));
    EXPECT_TRUE(controller->resetAsserted());
    // The release that follows is the edge the saved run would have had.
    controller->releaseAllResets();
    EXPECT_EQ(last("reset_out[1]"), int(vk::Signal::Clear));

    // A port it does not have, a core it does not serve, a signal listed twice.
    for (int damage = 0; damage < 3; ++damage) {
        SCOPED_TRACE(damage);
        // A fresh copy for each round, so that one kind of damage does not carry over into the
        // next.
        vk::JSONValue value = saved;
        vk::JSONValue& list = value["power_controller"]["asserted"];
        ASSERT_EQ(list.size(), 2u);
        if (damage == 0) list.getElement(0)["port"] = vk::JSONValue(std::string("reset_in"));
        // The controller serves two cores, 0 and 1, so 2 is the first index out of range.
        if (damage == 1) list.getElement(0)["core"] = vk::JSONValue(uint64_t(2));
        if (damage == 2) list.getElement(1) = vk::JSONValue(list.getElement(0));
        cp::JSONSerialization<cp::RESTORE> damaged(nullptr, std::move(value));
        EXPECT_THROW(controller->serialize(damaged), std::runtime_error);
    }
}

} // namespace
