// The engine end to end inside the kernel: a platform module built through its factory goes through
// connect, init, reset and end; queued loads happen at the start of simulation; work posted from other
// threads runs on the simulation thread.
//
// Each case runs the kernel once, so each needs its own process (ctest runs every case alone).

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "framework/component/rebo_ports.h"
#include "scx/engine/evs_module.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace elaboration_test {

namespace {

using testing::ElementsAre;

class PhaseLog : public scx::SimulationPhaseObserver {
public:
    void notifySimulationPhase(uint64_t, uint32_t phase) override { phases.push_back(phase); }
    std::vector<uint32_t> phases;
};

// Runs the test's body as a kernel thread, then asks the platform to quit, as a model does.
class Driver : public sc_core::sc_module {
public:
    Driver(const sc_core::sc_module_name& name, std::function<void()> body)
        : sc_core::sc_module(name), body_(std::move(body)) {
        SC_THREAD(run);
    }
    SC_HAS_PROCESS(Driver);

private:
    void run() {
        sc_core::wait(10, sc_core::SC_NS);
        if (body_) body_();
        vltest::TestPlatformFactory::lastTop->quit();
    }
    std::function<void()> body_;
};

class Elaboration : public testing::Test {
protected:
    vltest::ScopedEnvList env;

    void SetUp() override {
        env.set("VL_SCX_DISABLE_BANNER", "1");
        env.set("VELORA_VALIDATION", nullptr);
        engine = vltest::createEngine("Validation_Pexacore", scx::default_simcontroller());
        engine->setPhaseObserver(&phaseLog);
        module =
            new scx::scx_evs_module("Validation_Pexacore", new vltest::TestPlatformFactory(), "scx_evs_test");
    }

    void run(std::function<void()> body = nullptr) {
        Driver driver("driver", std::move(body));
        sc_core::sc_start();
    }

    void TearDown() override {
        delete module;
        EXPECT_EQ(vltest::TestPlatformFactory::releases, 1);
    }

    // The kinds of control calls, consecutive repeats folded, and the components of each run of them.
    static std::vector<std::string> foldedLog() {
        std::vector<std::string> kinds;
        for (const std::string& entry : vltest::platformLog()) {
            const std::string kind = entry.substr(entry.find('.') + 1);
            if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
        }
        return kinds;
    }

    static std::vector<std::string> componentsOf(const std::string& kind) {
        std::vector<std::string> names;
        for (const std::string& entry : vltest::platformLog())
            if (entry.substr(entry.find('.') + 1) == kind) names.push_back(entry.substr(0, entry.find('.')));
        std::sort(names.begin(), names.end());
        return names;
    }

    scx::SimulationEngine* engine = nullptr;
    scx::scx_evs_module* module = nullptr;
    PhaseLog phaseLog;
};

TEST_F(Elaboration, PhasesRunOnceInOrderAndDriveTheTreeThroughItsControlPort) {
    EXPECT_STREQ(module->kind(), "scx_evs_test");
    EXPECT_EQ(module->findPort("$control"), vk::NullPort::instance()); // no top component yet
    run();

    EXPECT_THAT(phaseLog.phases, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18, 19));
    EXPECT_THAT(foldedLog(), ElementsAre("configure", "init", "interconnect", "reset", "interrupt",
                                         "disconnect", "terminate"));
    for (const char* kind :
         {"configure", "init", "interconnect", "reset", "interrupt", "disconnect", "terminate"})
        EXPECT_THAT(componentsOf(kind), ElementsAre("Validation_Pexacore", "core0", "core1", "periph"))
            << kind;

    scx::ExportedVirtualSubsystem* subsystem = module->getSubsystem();
    ASSERT_NE(subsystem->topComponent(), nullptr);
    EXPECT_EQ(subsystem->topComponent()->getName(), "Validation_Pexacore");
    EXPECT_TRUE(subsystem->started());
    EXPECT_TRUE(subsystem->terminated());
    EXPECT_NE(module->findPort("$control"), vk::NullPort::instance());

    // The debug interfaces of the tree became the debug targets; descriptions without one were dropped
    // and the rest renumbered.
    std::vector<std::string> keys;
    for (const auto& entry : subsystem->reboMap())
        keys.push_back(entry.first);
    EXPECT_THAT(keys, ElementsAre("Validation_Pexacore.core0", "Validation_Pexacore.core1"));
    std::vector<std::string> targets;
    for (const ruravi::REBOTargetInfo_t* info : engine->targetInfos())
        targets.push_back(std::to_string(info->id) + ":" + info->instanceName);
    EXPECT_THAT(targets, ElementsAre("0:Validation_Pexacore.core0", "1:Validation_Pexacore.core1"));

    // Calling the phases again changes nothing.
    engine->connect();
    engine->init();
    engine->reset();
    engine->end();
    EXPECT_EQ(phaseLog.phases.size(), 17u);
}

TEST_F(Elaboration, QueuedLoadsHappenAtTheStartOfSimulationApplicationsFirst) {
    vltest::TempDir dir;
    const std::string dataFile = dir.path() + "/data.bin";
    std::string content(65537, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    std::ofstream(dataFile, std::ios::binary) << content;

    module->loadData("core1", dataFile, "Secure:0x1000");
    module->loadApplication("*", "app.elf");
    EXPECT_TRUE(vltest::platformLog().empty());
    run();

    const vltest::TestTop* top = vltest::TestPlatformFactory::lastTop;
    // Loaded once, by the first core's own loader, after the reset; the other core starts at its PC.
    EXPECT_THAT(top->core(0)->loadedApplications, ElementsAre("app.elf"));
    EXPECT_TRUE(top->core(1)->loadedApplications.empty());
    EXPECT_EQ(top->core(0)->pc, vltest::FakeCore::entryFor("app.elf"));
    EXPECT_EQ(top->core(1)->pc, top->core(0)->pc);
    EXPECT_EQ(top->core(1)->calls.at("RegWrite"), 1);
    EXPECT_THAT(foldedLog(), ElementsAre("configure", "init", "interconnect", "reset", "LoadApp:app.elf",
                                         "interrupt", "disconnect", "terminate"));

    // 65537 bytes: a full chunk of 64 KiB and one byte, in the space named "Secure" (id 2).
    const auto& writes = top->core(1)->writes;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].space, 2u);
    EXPECT_EQ(writes[0].address, 0x1000u);
    EXPECT_EQ(std::string(writes[0].bytes.begin(), writes[0].bytes.end()), content.substr(0, 65536));
    EXPECT_EQ(writes[1].space, 2u);
    EXPECT_EQ(writes[1].address, 0x11000u);
    EXPECT_EQ(std::string(writes[1].bytes.begin(), writes[1].bytes.end()), content.substr(65536));
}

// Problems of loads asked for while the simulation runs are warnings; loads queued before the start
// are the command line's, whose failures end the run (below).
TEST_F(Elaboration, LoadProblemsAreWarningsAndLoadsAfterTheStartRunAtOnce) {
    vltest::TempDir dir;
    const std::string dataFile = dir.path() + "/data.bin";
    std::ofstream(dataFile, std::ios::binary) << "abcd";
    const std::string missing = dir.path() + "/missing.bin";

    module->loadApplication("nope", "x.elf");
    module->loadApplication("*", "first.elf");
    std::vector<std::string> loadedAtOnce;
    run([&] {
        module->loadData("core0", missing, "0x0");
        module->loadData("core0", dataFile, "Nowhere:0x0");
        module->loadData("periph", dataFile, "0x0");
        module->loadApplication("core1", "late.elf");
        module->loadApplication("core0", "fail.elf");
        module->loadData("core0", dataFile, "2:0x40");
        loadedAtOnce = vltest::TestPlatformFactory::lastTop->core(1)->loadedApplications;
    });

    EXPECT_THAT(vltest::reportsOfType("target instance not found"),
                ElementsAre("'Validation_Pexacore.nope' (application: 'x.elf')",
                            "'Validation_Pexacore.periph' (data: '" + dataFile + "')"));
    // The target's text names the file, so the head does not name it again.
    EXPECT_THAT(vltest::reportsOfType("load application failed"),
                ElementsAre("instance 'Validation_Pexacore.core0':\ncannot load 'fail.elf'"));
    EXPECT_THAT(
        vltest::reportsOfType("load data failed"),
        ElementsAre("'" + missing + "': cannot open file",
                    "'" + dataFile +
                        "': instance 'Validation_Pexacore.core0': memory space not found: 'Nowhere'"));

    EXPECT_EQ(engine->getErrorCount(), 0u);

    const vltest::TestTop* top = vltest::TestPlatformFactory::lastTop;
    EXPECT_THAT(loadedAtOnce, ElementsAre("late.elf"));
    EXPECT_THAT(top->core(0)->loadedApplications, ElementsAre("first.elf"));
    ASSERT_EQ(top->core(0)->writes.size(), 1u);
    EXPECT_EQ(top->core(0)->writes[0].space, 2u);
    EXPECT_EQ(top->core(0)->writes[0].address, 0x40u);
}

// Data queued before the start that cannot be loaded is an error like an application: a directory
// opens as a file, and only its read fails.  Nothing queued after it is loaded and the run never starts.
TEST_F(Elaboration, QueuedDataThatFailsToLoadEndsTheRunBeforeItStarts) {
    vltest::TempDir dir;
    const std::string dataFile = dir.write("data.bin", "abcd");
    module->loadData("core0", dir.path(), "0x0");
    module->loadData("core0", dataFile, "0x40");
    bool ran = false;
    run([&] { ran = true; });

    EXPECT_FALSE(ran);
    EXPECT_EQ(engine->getErrorCount(), 1u);
    std::vector<sc_core::sc_severity> severities;
    for (const vltest::CapturedReport& report : vltest::capturedReports())
        if (report.type == "load data failed") severities.push_back(report.severity);
    EXPECT_THAT(severities, ElementsAre(sc_core::SC_ERROR));
    EXPECT_THAT(vltest::reportsOfType("load data failed"),
                ElementsAre("'" + dir.path() + "': cannot read file: Is a directory"));
    EXPECT_TRUE(vltest::TestPlatformFactory::lastTop->core(0)->writes.empty());
}

// An application queued before the start that its target cannot load is an error: nothing more is
// loaded, the run ends before it starts and the error counts towards the exit status.
TEST_F(Elaboration, AQueuedApplicationThatFailsToLoadEndsTheRunBeforeItStarts) {
    module->loadApplication("core0", "fail.elf");
    module->loadApplication("*", "first.elf");
    bool ran = false;
    run([&] { ran = true; });

    EXPECT_FALSE(ran);
    EXPECT_TRUE(engine->isShutdown());
    EXPECT_EQ(engine->getErrorCount(), 1u);
    std::vector<sc_core::sc_severity> severities;
    for (const vltest::CapturedReport& report : vltest::capturedReports())
        if (report.type == "load application failed") severities.push_back(report.severity);
    EXPECT_THAT(severities, ElementsAre(sc_core::SC_ERROR));
    EXPECT_THAT(vltest::reportsOfType("load application failed"),
                ElementsAre("instance 'Validation_Pexacore.core0':\ncannot load 'fail.elf'"));
    EXPECT_TRUE(vltest::TestPlatformFactory::lastTop->core(0)->loadedApplications.empty());
}

class Recorder : public tolvi::r0main::TolviInterface {
public:
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        onSimulationThread = onSimulationThread && pthread_equal(pthread_self(), simulationThread);
        received.push_back(message[1]);
        return 0;
    }
    pthread_t simulationThread = pthread_self();
    bool onSimulationThread = true;
    std::vector<uint64_t> received; // touched on the simulation thread only
};

class CountingRunnable : public vk::Runnable {
public:
    void run() override { ranOn = pthread_self(); }
    pthread_t ranOn{};
};

TEST_F(Elaboration, WorkPostedFromOtherThreadsRunsOnTheSimulationThreadInOrder) {
    constexpr uint64_t kPerSender = 50;
    Recorder recorder;
    CountingRunnable runnable;
    std::atomic<uint32_t> runnableStatus{99};
    run([&] {
        const uint64_t channel = engine->tolviGlobalInstance()->registerTransportChannel(&recorder);
        std::vector<std::thread> senders;
        for (uint64_t sender = 0; sender < 2; ++sender)
            senders.emplace_back([&, sender] {
                for (uint64_t i = 0; i < kPerSender; ++i) {
                    uint64_t message[3] = {tolvi::r0main::kMessageTag | 3, sender * 1000 + i, 0};
                    engine->tolviHandleMessage(&recorder, 1, message, 3);
                    message[1] = ~0ull; // the buffer is the sender's again
                }
            });
        senders.emplace_back([&] { runnableStatus = engine->runRunnableOnSimulationThread(runnable); });
        // Simulated time passes until every piece of work has arrived, however slowly the senders run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((recorder.received.size() < 2 * kPerSender || runnableStatus == 99) &&
               std::chrono::steady_clock::now() < deadline)
            sc_core::wait(1, sc_core::SC_US);
        for (auto& thread : senders)
            thread.join();
        engine->tolviGlobalInstance()->unregisterChannel(channel);
    });

    EXPECT_TRUE(recorder.onSimulationThread);
    ASSERT_EQ(recorder.received.size(), 2 * kPerSender);
    std::map<uint64_t, std::vector<uint64_t>> bySender;
    for (uint64_t value : recorder.received)
        bySender[value / 1000].push_back(value % 1000);
    for (const auto& entry : bySender) {
        std::vector<uint64_t> expected(kPerSender);
        for (uint64_t i = 0; i < kPerSender; ++i)
            expected[i] = i;
        EXPECT_EQ(entry.second, expected) << "sender " << entry.first;
    }
    EXPECT_EQ(runnableStatus.load(), ruravi::REBO_STATUS_OK);
    EXPECT_TRUE(pthread_equal(runnable.ranOn, recorder.simulationThread));
}

} // namespace

} // namespace elaboration_test
