// The exported virtual subsystem driven by the engine's phases without the kernel (the test thread is
// the simulation thread): messages from the tree, a failed instantiation, loads before and after the
// start.  The engine is a process singleton; ctest runs each case in its own process.

#include "scx/engine/evs_base.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <string>

namespace {

using testing::ElementsAre;

class Subsystem : public testing::Test {
protected:
    void SetUp() override {
        env.set("VL_SCX_DISABLE_BANNER", "1");
        engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
        evs = std::make_unique<scx::scx_evs_base>("Validation_Pexacore", new vltest::TestPlatformFactory());
        subsystem = evs->getSubsystem();
    }
    void TearDown() override { evs.reset(); }

    vltest::ScopedEnvList env;
    scx::SimulationEngine* engine = nullptr;
    std::unique_ptr<scx::scx_evs_base> evs;
    scx::ExportedVirtualSubsystem* subsystem = nullptr;
};

// A component's message reaches the engine without a trailing newline, as a report of its severity.
struct MessageCase {
    const char* name;
    const char* text;
    int severity;
    sc_core::sc_severity reported;
    bool verbose; // shown only at a verbosity of 500 (not captured at the default level)
    uint64_t errors;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class ComponentMessages : public Subsystem, public testing::WithParamInterface<MessageCase> {};

TEST_P(ComponentMessages, ReachTheEngineAsReports) {
    const MessageCase& c = GetParam();
    engine->connect();
    vltest::TestPlatformFactory::lastTop->sendMessage(c.text, c.severity);
    const auto texts = vltest::reportsOfType("Validation_Pexacore");
    if (c.verbose) {
        EXPECT_TRUE(texts.empty());
    } else {
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], "hello");
        EXPECT_EQ(vltest::capturedReports().back().severity, c.reported);
    }
    EXPECT_EQ(engine->getErrorCount(), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Severities, ComponentMessages,
                         testing::Values(MessageCase{"Warning", "hello\n", 0, sc_core::SC_WARNING, false, 0},
                                         MessageCase{"Info", "hello", 1, sc_core::SC_INFO, false, 0},
                                         MessageCase{"Error", "hello\n", -1, sc_core::SC_ERROR, false, 1},
                                         MessageCase{"Debug", "hello", 2, sc_core::SC_INFO, true, 0},
                                         MessageCase{"Other", "hello", 7, sc_core::SC_INFO, false, 0}),
                         [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

TEST_F(Subsystem, InstanceNamesAreMatchedAgainstTheSoftwareExecutingInstancesWithADebugInterface) {
    EXPECT_TRUE(subsystem->resolveInstances("*").empty()); // no debug interfaces before connect
    engine->connect();
    const struct {
        const char* pattern;
        std::list<std::string> names;
    } cases[] = {{"*", {"core0", "core1"}},
                 {"core?*", {"core0", "core1"}},
                 {"c*1", {"core1"}},
                 {"core?", {}}, // without "*" a name is taken literally
                 {"core1", {"core1"}},
                 {"periph", {}},
                 {"p*", {}},
                 {"nope", {}},
                 {"", {}}};
    for (const auto& c : cases)
        EXPECT_EQ(subsystem->resolveInstances(c.pattern), c.names) << c.pattern;
    EXPECT_EQ(subsystem->instancePrefix(), "Validation_Pexacore.");
    EXPECT_TRUE(vltest::reportsOfType("invalid instance pattern").empty());

    // A malformed pattern (as in -a 'core*[=app.elf') is an error naming it, not an exception.
    bool malformed = false;
    EXPECT_TRUE(subsystem->resolveInstances("core*[", &malformed).empty());
    EXPECT_TRUE(malformed);
    EXPECT_THAT(vltest::reportsOfType("invalid instance pattern"),
                ElementsAre("'Validation_Pexacore.core*[': In GlobStyleMatch(): Runaway ']' in pattern"));
    EXPECT_EQ(vltest::capturedReports().back().severity, sc_core::SC_ERROR);
}

TEST(StartOfSimulation, AValidationRunAnnouncesTheStartUnlessQuiet) {
    vltest::ScopedEnv noBanner("VL_SCX_DISABLE_BANNER", "1");
    vltest::ScopedEnv validation("VELORA_VALIDATION", "1");
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    scx::scx_evs_base evs("Validation_Pexacore", new vltest::TestPlatformFactory());
    engine->connect();
    engine->init();
    testing::internal::CaptureStdout();
    engine->reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Simulation is started\n");
}

TEST_F(Subsystem, AFailedInstantiationIsFatalAndLeavesEveryBehaviourUnbound) {
    vltest::TestPlatformFactory::failNextInstantiate = true;
    engine->connect();
    engine->init();
    EXPECT_THAT(vltest::reportsOfType("instantiate() failed"), ElementsAre("Validation_Pexacore"));
    EXPECT_EQ(subsystem->topComponent(), nullptr);
    EXPECT_TRUE(vltest::platformLog().empty());
    EXPECT_TRUE(engine->targetInfos().empty()); // no debug interfaces: every description dropped
    EXPECT_EQ(evs->findPort("$control"), vk::NullPort::instance());
}

TEST_F(Subsystem, LoadsWaitForTheResetAndRunAtOnceAfterIt) {
    evs->loadApplication("core0", "a.elf");
    engine->connect();
    engine->init();
    EXPECT_TRUE(vltest::TestPlatformFactory::lastTop->core(0)->loadedApplications.empty());
    engine->reset();
    EXPECT_THAT(vltest::TestPlatformFactory::lastTop->core(0)->loadedApplications, ElementsAre("a.elf"));
    evs->loadApplication("core0", "b.elf");
    EXPECT_THAT(vltest::TestPlatformFactory::lastTop->core(0)->loadedApplications,
                ElementsAre("a.elf", "b.elf"));
    EXPECT_EQ(vltest::processController().runs, 1); // the first run
    // A pattern without a match among the software-executing instances stays silent only for "*".
    evs->loadApplication("periph*", "c.elf");
    EXPECT_THAT(vltest::reportsOfType("target instance not found"),
                ElementsAre("'Validation_Pexacore.periph*' (application: 'c.elf')"));
    // A malformed pattern loads nothing and says why, once.
    evs->loadApplication("core*[", "d.elf");
    evs->loadData("core*[", "d.bin", "0x0");
    EXPECT_THAT(vltest::reportsOfType("invalid instance pattern"),
                ElementsAre("'Validation_Pexacore.core*[': In GlobStyleMatch(): Runaway ']' in pattern",
                            "'Validation_Pexacore.core*[': In GlobStyleMatch(): Runaway ']' in pattern"));
    EXPECT_EQ(vltest::reportsOfType("target instance not found").size(), 1u);
    EXPECT_THAT(vltest::TestPlatformFactory::lastTop->core(0)->loadedApplications,
                ElementsAre("a.elf", "b.elf"));
}

TEST_F(Subsystem, TheEndTearsTheTreeDownOnceAndAQuitShutsTheSimulationDown) {
    engine->connect();
    engine->init();
    engine->reset();
    vltest::platformLog().clear();
    vltest::TestPlatformFactory::lastTop->quit();
    EXPECT_TRUE(engine->isShutdown());
    EXPECT_EQ(vltest::processController().shutdowns, 1);
    engine->end();
    engine->end();
    evs.reset(); // unregistering does not end again
    std::vector<std::string> kinds;
    for (const auto& entry : vltest::platformLog())
        kinds.push_back(entry.substr(entry.find('.') + 1));
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "interrupt"), 4);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "disconnect"), 4);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "terminate"), 4);
    EXPECT_EQ(vltest::TestPlatformFactory::releases, 1);
}

// A --data load of three chunks and a bit into core0, with a dump of core0 over an older one; the
// simulation is shut down, as a model asks, after core0's write number `quitAfter`.  The writes that
// were made and whether the older dump stayed as it was.
struct ShutDownLoad {
    size_t writes = 0;
    bool dumpKept = false;
};
ShutDownLoad loadShutDownAfterWrite(scx::SimulationEngine* engine, scx::scx_evs_base& evs, size_t quitAfter) {
    vltest::TempDir dir;
    const std::string older = "an older dump\n";
    dir.write("dump.bin", older);
    const std::string data = dir.write("d.bin", std::string(3 * (64 << 10) + 100, '\x5A'));
    scx::SimulationEngine::MemoryDumpRequest dump;
    dump.instance = "core0";
    dump.file = dir.file("dump.bin");
    dump.size = 0x10;
    engine->addMemoryDumpRequest(dump);
    engine->connect();
    engine->init();
    engine->reset();
    vltest::FakeCore* core = vltest::TestPlatformFactory::lastTop->core(0);
    core->afterWrite = [core, quitAfter] {
        if (core->writes.size() == quitAfter) vltest::TestPlatformFactory::lastTop->quit();
    };
    evs.loadData("core0", data, "0x0");
    EXPECT_TRUE(engine->isShutdown());
    ShutDownLoad result;
    result.writes = core->writes.size();
    engine->end();
    EXPECT_TRUE(vltest::reportsOfType("memory dump error").empty());
    result.dumpKept = vltest::readFile(dir.file("dump.bin")) == older;
    return result;
}

// A shutdown in the middle of a load ends it there: memory holds part of the file, and the dumps of
// the end are not written.
TEST_F(Subsystem, AShutdownDuringADataLoadWithholdsTheDumps) {
    const ShutDownLoad load = loadShutDownAfterWrite(engine, *evs, 1);
    EXPECT_EQ(load.writes, 1u);
    EXPECT_TRUE(load.dumpKept);
    EXPECT_THAT(vltest::reportsOfType("outputs not written"),
                ElementsAre("memory dumps and checkpoint are not written: the run did not start as asked.\n"));
}

// A shutdown once the last of the file is written leaves memory holding the whole file: the dump is
// written.
TEST_F(Subsystem, AShutdownAfterADataLoadsLastWriteKeepsTheDumps) {
    const ShutDownLoad load = loadShutDownAfterWrite(engine, *evs, 4);
    EXPECT_EQ(load.writes, 4u);
    EXPECT_FALSE(load.dumpKept);
    EXPECT_TRUE(vltest::reportsOfType("outputs not written").empty());
}

TEST(TwoSubsystems, SharedPhaseEventsFollowTheFirstAndTheLastSubsystem) {
    vltest::ScopedEnv noBanner("VL_SCX_DISABLE_BANNER", "1");
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    struct Phases : scx::SimulationPhaseObserver {
        void notifySimulationPhase(uint64_t, uint32_t phase) override {
            vltest::platformLog().push_back("phase." + std::to_string(phase));
        }
    } phases;
    engine->setPhaseObserver(&phases);
    scx::scx_evs_base a("a", new vltest::TestPlatformFactory());
    scx::scx_evs_base b("b", new vltest::TestPlatformFactory());

    a.before_end_of_elaboration();
    b.before_end_of_elaboration();
    a.before_end_of_elaboration(); // once per subsystem
    std::vector<std::string> folded;
    for (const auto& entry : vltest::platformLog()) {
        const std::string kind = entry.rfind("phase.", 0) == 0 ? entry : entry.substr(entry.find('.') + 1);
        if (folded.empty() || folded.back() != kind) folded.push_back(kind);
    }
    EXPECT_THAT(folded, ElementsAre("phase.0", "phase.1", "phase.2", "configure", "phase.4", "phase.5",
                                    "init", "interconnect", "phase.3", "configure", "init", "phase.6",
                                    "interconnect", "phase.7"));

    vltest::platformLog().clear();
    a.end_of_elaboration();
    b.end_of_elaboration();
    a.start_of_simulation();
    b.start_of_simulation();
    b.start_of_simulation();
    EXPECT_THAT(vltest::platformLog(),
                testing::IsSupersetOf({"phase.8", "phase.9", "phase.10", "phase.11", "phase.12"}));
    EXPECT_EQ(std::count(vltest::platformLog().begin(), vltest::platformLog().end(), "phase.12"), 1);
    EXPECT_EQ(std::count(vltest::platformLog().begin(), vltest::platformLog().end(), "b.reset"), 1);
    // Each subsystem is reset before the start of simulation.
    const auto& log = vltest::platformLog();
    EXPECT_LT(std::find(log.begin(), log.end(), "b.reset") - log.begin(),
              std::find(log.begin(), log.end(), "phase.11") - log.begin());
    engine->setPhaseObserver(nullptr);
}

} // namespace
