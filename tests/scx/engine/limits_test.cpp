// The engine's run control inside the kernel: the processor-time and wall-time limits end an endless
// run from their watchdog thread (the kernel itself is stopped on the simulation thread), the
// statistics follow the run, and a debugger thread's work runs on the simulation thread.
//
// Each case runs the kernel once, so each needs its own process (ctest runs every case alone).

#include "framework/component/rebo_ports.h"
#include "scx/engine/evs_module.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace limits_test {

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Runs the body as a kernel thread.
class Body : public sc_core::sc_module {
public:
    Body(const sc_core::sc_module_name& name, std::function<void()> body)
        : sc_core::sc_module(name), body_(std::move(body)) {
        SC_THREAD(run);
    }
    SC_HAS_PROCESS(Body);

private:
    void run() {
        sc_core::wait(10, sc_core::SC_NS);
        body_();
    }
    std::function<void()> body_;
};

class KernelRun : public testing::Test {
protected:
    vltest::ScopedEnvList env;

    void SetUp() override {
        env.set("VL_SCX_DISABLE_BANNER", "1");
        env.set("VELORA_VALIDATION", nullptr);
        env.set("KOR_VALIDATION_DSO_SINGLE_THREADED", nullptr);
        engine = vltest::createEngine("Validation_Pexacore", scx::default_simcontroller());
        module =
            new scx::scx_evs_module("Validation_Pexacore", new vltest::TestPlatformFactory(), "scx_evs_test");
    }

    // Runs the kernel; answers the wall time sc_start took, in seconds.
    double run(std::function<void()> body) {
        Body driver("driver", std::move(body));
        const auto start = std::chrono::steady_clock::now();
        sc_core::sc_start();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    void TearDown() override { delete module; }

    scx::SimulationEngine* engine = nullptr;
    scx::scx_evs_module* module = nullptr;
};

struct LimitCase {
    const char* name;
    double cpuLimit;
    double runLimit;
    bool busy; // the run burns processor time; else it mostly sleeps
    const char* reason;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class Limit : public KernelRun, public testing::WithParamInterface<LimitCase> {};

TEST_P(Limit, EndsAnEndlessRunWithItsReasonAndCountsAnError) {
    const LimitCase& c = GetParam();
    engine->setCpuTimeLimit(c.cpuLimit);
    engine->setRunTimeLimit(c.runLimit);
    engine->enableStatistics(true);
    testing::internal::CaptureStdout();
    const double seconds = run([&] {
        for (;;) {
            if (c.busy) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
                while (std::chrono::steady_clock::now() < until) {
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            sc_core::wait(1, sc_core::SC_US);
        }
    });
    delete module; // the end of the simulation prints the statistics
    module = nullptr;
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_THAT(vltest::reportsOfType("Simulation is stopping. Reason"), ElementsAre(c.reason));
    EXPECT_TRUE(engine->isShutdown());
    EXPECT_EQ(engine->getErrorCount(), 1u);
    EXPECT_EQ(engine->exitCode(0, true), 1);
    const double limit = c.runLimit < 0   ? c.cpuLimit
                         : c.cpuLimit < 0 ? c.runLimit
                                          : std::min(c.cpuLimit, c.runLimit);
    EXPECT_GE(seconds, limit * 0.9);
    // Processor time runs slower than the wall clock on a loaded machine: only a run-time limit
    // bounds the wall time closely.
    EXPECT_LT(seconds, (c.busy ? 25.0 : limit + 5.0));
    EXPECT_THAT(printed,
                testing::StartsWith("\n--- Validation_Pexacore statistics: " + std::string(43, '-') + "\n"));
    EXPECT_THAT(printed, HasSubstr("Performance index                       : "));
    EXPECT_THAT(printed, testing::EndsWith(std::string(79, '-') + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Watchdog, Limit,
    testing::Values(LimitCase{"WallTime", -1.0, 0.4, false, "Run time has been exceeded."},
                    LimitCase{"ProcessorTime", 0.3, -1.0, true, "CPU time has been exceeded."},
                    LimitCase{"BothSetProcessorTimeRunsOut", 0.3, 30.0, true, "CPU time has been exceeded."}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

class Work : public vk::Runnable {
public:
    void run() override {
        ranOn = pthread_self();
        ran = true;
    }
    std::atomic<bool> ran{false};
    pthread_t ranOn{};
};

TEST_F(KernelRun, ADebuggersWorkRunsOnTheSimulationThreadAndItsResetIsRefusedWhileRunning) {
    vk::REBOExecutionControlProtocolVortak client;
    client.connect(&engine->reboExecPort());
    Work work;
    pthread_t simulationThread{};
    std::atomic<uint32_t> status{99};
    std::atomic<uint32_t> badReset{99};
    std::atomic<uint32_t> busyReset{99};
    std::atomic<bool> proxying{false};
    run([&] {
        simulationThread = pthread_self();
        std::thread debugger([&] {
            proxying = client.getProxyingOK();
            badReset = client.reset(2);
            busyReset = client.reset(0);
            status = client.runRunnable(work);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (status == 99 && std::chrono::steady_clock::now() < deadline)
            sc_core::wait(1, sc_core::SC_US);
        debugger.join();
        vltest::TestPlatformFactory::lastTop->quit();
    });
    EXPECT_TRUE(proxying);
    EXPECT_EQ(badReset, ruravi::REBO_STATUS_IllegalArgument);
    EXPECT_EQ(busyReset, ruravi::REBO_STATUS_TargetBusy);
    EXPECT_EQ(status, ruravi::REBO_STATUS_OK);
    EXPECT_TRUE(work.ran);
    EXPECT_TRUE(pthread_equal(work.ranOn, simulationThread));
}

} // namespace

} // namespace limits_test
