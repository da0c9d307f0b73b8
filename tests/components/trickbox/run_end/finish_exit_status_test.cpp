// A run that software ends through the power controller ends through the engine's orderly
// shutdown: the kernel's run returns soon after the request, and the process exits with the code
// the engine decides, 0 for a clean run and 1 for a run with a recorded error.  Each run happens in
// a child process whose exit status the test reads, as the host's main would return it.

#include "components/trickbox/power_controller.h"

#include "scx/scx_evs_module.h"
#include "tests/components/trickbox/block_test_support.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"

#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Runs the body as a kernel thread after 10 ns.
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

// A core's instruction counter.
struct Counter {
    Counter() { port.getValue.addBehaviour(vk::BehaviourBinding(this, &Counter::value)); }
    uint64_t value() { return ticks; }
    Validation_Pexacore_NMS::InstructionCount_D7 port;
    uint64_t ticks = 1500;
};

// The child: the engine and a platform, a controller that software asks to finish (after a
// recorded error when asked), and the exit code as the host's main computes it.  The line
// "stopped at <ns>" tells how far simulated time went after the request.
int runChild(bool recordError) {
    setenv("VL_SCX_DISABLE_BANNER", "1", 1);
    unsetenv("VELORA_VALIDATION");
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", scx::default_simcontroller());
    auto* module =
        new scx::scx_evs_module("Validation_Pexacore", new vltest::TestPlatformFactory(), "scx_evs_test");

    tbtest::RecordingLogger logger;
    std::unique_ptr<tbtest::FakeOwner> owner;
    std::unique_ptr<Counter> counter;
    std::unique_ptr<PowerController> controller;
    double requestedAt = -1;
    Body driver("driver", [&] {
        owner = std::make_unique<tbtest::FakeOwner>();
        counter = std::make_unique<Counter>();
        counter->port.connect(
            &owner->addIndexed<Validation_Pexacore_NMS::InstructionCount_D7>("cpu_ticks", 0));
        controller = std::make_unique<PowerController>(engine->getSimulationContext(), *owner, nullptr,
                                                       logger, nullptr, 1);
        if (recordError) SC_REPORT_ERROR("trickbox test", "a recorded error");
        requestedAt = sc_core::sc_time_stamp().to_seconds();
        controller->finishSimulation(false);
        // A run that the request did not end goes on forever; the parent's deadline catches it.
        for (;;)
            sc_core::wait(1, sc_core::SC_MS);
    });
    sc_core::sc_start();
    std::printf("stopped after %.0f ns\n", (sc_core::sc_time_stamp().to_seconds() - requestedAt) * 1e9);
    controller.reset();
    counter.reset();
    owner.reset();
    delete module;
    const uint64_t hostErrors = sc_core::sc_report_handler::get_count(sc_core::SC_ERROR) +
                                sc_core::sc_report_handler::get_count(sc_core::SC_FATAL);
    return engine->exitCode(hostErrors, true);
}

using Outcome = vltest::ChildOutcome;

Outcome runInChild(bool recordError) {
    return vltest::runInChildProcess([&] { return runChild(recordError); });
}

TEST(FinishBySoftware, APassingRunExitsWithZero) {
    const Outcome outcome = runInChild(false);
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Simulation finish after 2k instruction ticks\n"), std::string::npos)
        << outcome.output;
    // The run ended at the request, not after further simulated time.
    EXPECT_NE(outcome.output.find("stopped after 0 ns\n"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("fastExit"), std::string::npos);
}

TEST(FinishBySoftware, ARunWithARecordedErrorExitsWithOne) {
    const Outcome outcome = runInChild(true);
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("Simulation finish after 2k instruction ticks\n"), std::string::npos)
        << outcome.output;
}

} // namespace
