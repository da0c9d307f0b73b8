// The end-of-transmission byte written to the console register ends the run through the real engine:
// checked on the exit status and output of a child process, as the host's main would return them.

#include "components/trickbox/trickbox_component.h"
#include "components/trickbox/trickbox_factory.h"

#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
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
#include <vector>

namespace tube_exit_status_test {

namespace {

using namespace Validation_Pexacore_NMS;

using runend::Body;
using runend::Counter;

// The tests fill this by position: parameters, writing cores, error flag, debug value. Members
// left off at the end keep their defaults, so {{}, {0}, false} leaves debugControl at 0 and that
// write is skipped.
struct Run {
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<uint32_t> eotCores; // the cores that write 0x04, in order
    bool recordError = false;
    uint32_t debugControl = 0; // written to GTB_DBG_CTRL first when not 0
};

// The child: the engine, a platform, the test device; the body writes the end-of-transmission bytes
// a simulated nanosecond apart and prints a line after each one that did not end the run.
int runChild(const Run& run) {
    scx::scx_evs_module* module = nullptr;
    scx::SimulationEngine* engine = runend::startEngine(module);

    // The body captures by reference and never returns, so what it builds is held in this frame,
    // where the teardown after the kernel's return can reach it.
    std::unique_ptr<Component__TrickBox_Pexa> device;
    // Each counter sits behind a pointer because its port's behaviour is bound to the counter's
    // address, which must not change when the vector grows.
    std::vector<std::unique_ptr<Counter>> counters;
    vk::VKControlProtocol control;
    Body driver("driver", [&] {
        vk::Params params;
        for (const auto& entry : run.params)
            params[entry.first].set(entry.second);
        vk::ComponentFactory* factory = makeTrickBox_PexaFactory();
        device.reset(dynamic_cast<Component__TrickBox_Pexa*>(
            factory->instantiate("top:trickbox", engine->getSimulationContext(), params)));
        factory->release();
        for (int i = 0; i < 8; ++i) {
            // 4200 ticks show as 4k in the finish message; the sum of all eight counters, 33600,
            // would not.
            counters.push_back(std::make_unique<Counter>(4200));
            counters.back()->port.connect(device->findPort("cpu_ticks", i));
        }
        control.connect(device->findPort("$control"));
        control.configure(vk::Params());
        control.init();
        if (run.recordError) SC_REPORT_ERROR("trickbox test", "a recorded error");
        if (run.debugControl) {
            tbtest::Access access(0x054, 2);
            access.set<uint32_t>(run.debugControl);
            device->registers().write(access.write());
            // The wait gives control back to the kernel, so a stop requested by the write can take
            // effect before the line below is printed.
            sc_core::wait(1, sc_core::SC_NS);
            std::printf("running after the debug control\n");
        }
        for (uint32_t core : run.eotCores) {
            tbtest::Access access(0, 2);
            access.attributes.masterId = core;
            access.set<uint32_t>(4);
            device->registers().write(access.write());
            sc_core::wait(1, sc_core::SC_NS);
            std::printf("running after core %u\n", core);
            // Flushed at once, so the progress lines survive even if the child is killed while
            // still running.
            std::fflush(stdout);
        }
        // With a wait always pending the kernel never runs out of events, so sc_start returns only
        // when something stops the simulation.
        for (;;)
            sc_core::wait(1, sc_core::SC_MS);
    });
    sc_core::sc_start();
    std::printf("kernel returned\n");
    // Teardown goes from user to used: the control link first, then the device, then the counters
    // its ports are connected to, and the platform module last. The engine is still needed for the
    // exit code.
    control.disconnectAll();
    device.reset();
    counters.clear();
    delete module;
    return runend::exitCodeAfterRun(engine);
}

using Outcome = vltest::ChildOutcome;

// A SystemC kernel cannot be started again once stopped, so each run needs a process of its own.
Outcome runInChild(const Run& run) {
    return vltest::runInChildProcess([&] { return runChild(run); }, true);
}

TEST(TubeEndOfTransmission, EndsACleanRunWithStatusZero) {
    const Outcome outcome = runInChild({{}, {0}, false});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Simulation finish after 4k instruction ticks\n"), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("running after core 0"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("kernel returned\n"), std::string::npos);
}

TEST(TubeEndOfTransmission, AnErrorDuringTheRunGivesStatusOne) {
    const Outcome outcome = runInChild({{}, {0}, true});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, 1) << outcome.output;
}

TEST(TubeEndOfTransmission, WithExitTriggerTwoTheLastOfSixCoresEndsTheRun) {
    // Core 0 writes twice, so the seven writes come from six cores. After core 3, the sixth write,
    // only five different cores have written and the run goes on; core 4 is the sixth core and
    // ends it. Counting writes instead of cores would stop the run at core 3.
    const Outcome outcome =
        runInChild({{{"exit_trigger", "2"}, {"num_cores", "6"}}, {5, 0, 1, 2, 0, 3, 4}, false});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("running after core 3\n"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("running after core 4\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("Simulation finish after 4k instruction ticks\n"), std::string::npos);
}

TEST(TubeEndOfTransmission, ADebugCoreRequestOnNewerArchitecturesSkipsTheTest) {
    // No core writes an end-of-transmission byte here, so the debug control write alone has to end
    // the run.
    const Outcome outcome = runInChild({{{"trickbox_arch", "8"}}, {}, false, 0x2181});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("** TEST SKIPPED **\n# Debug Vemo core not available in v8 platform\n"
                                  "Simulation finish after 4k instruction ticks\n"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("running after the debug control"), std::string::npos) << outcome.output;
}

} // namespace

} // namespace tube_exit_status_test
