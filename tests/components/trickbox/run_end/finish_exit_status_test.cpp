// A run that software ends through the power controller ends through the engine's orderly
// shutdown: the kernel's run returns soon after the request, and the process exits with the code
// the engine decides, 0 for a clean run and 1 for a run with a recorded error.  Each run happens in
// a child process whose exit status the test reads, as the host's main would return it.

#include "components/trickbox/power_controller.h"

#include "scx/engine/evs_module.h"
#include "tests/components/trickbox/block_test_support.h"
#include "tests/components/trickbox/run_end/run_end_support.h"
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

using runend::Body;
using runend::Counter;

// The child: the engine and a platform, a controller that software asks to finish (after a
// recorded error when asked), and the exit code as the host's main computes it.  The line
// "stopped at <ns>" tells how far simulated time went after the request.
int runChild(bool recordError) {
    scx::scx_evs_module* module = nullptr;
    scx::SimulationEngine* engine = runend::startEngine(module);

    tbtest::RecordingLogger logger;
    std::unique_ptr<tbtest::FakeOwner> owner;
    std::unique_ptr<Counter> counter;
    std::unique_ptr<PowerController> controller;
    double requestedAt = -1;
    Body driver("driver", [&] {
        owner = std::make_unique<tbtest::FakeOwner>();
        counter = std::make_unique<Counter>(1500);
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
    return runend::exitCodeAfterRun(engine);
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
