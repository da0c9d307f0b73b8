#pragma once
// Shared by the tests of runs that software ends: each run happens in a child process with the real
// engine and a platform, a kernel thread drives the device, and the child returns the exit code
// the host's main would.

#include "framework/connect/behaviour.h"
#include "protocols/generated_ports.h"
#include "scx/engine/evs_module.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"

#include <systemc>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>

namespace runend {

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

// A core's instruction counter standing still at `ticks`.
struct Counter {
    explicit Counter(uint64_t ticks) : ticks(ticks) {
        port.getValue.addBehaviour(vk::BehaviourBinding(this, &Counter::value));
    }
    uint64_t value() { return ticks; }
    Validation_Pexacore_NMS::InstructionCount_D7 port;
    uint64_t ticks;
};

// The engine and a platform module as the host's main makes them, without the banner.
inline scx::SimulationEngine* startEngine(scx::scx_evs_module*& module) {
    setenv("VL_SCX_DISABLE_BANNER", "1", 1);
    unsetenv("VELORA_VALIDATION");
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", scx::default_simcontroller());
    module =
        new scx::scx_evs_module("Validation_Pexacore", new vltest::TestPlatformFactory(), "scx_evs_test");
    return engine;
}

// The exit code as the host's main computes it once the kernel has returned.
inline int exitCodeAfterRun(scx::SimulationEngine* engine) {
    const uint64_t hostErrors = sc_core::sc_report_handler::get_count(sc_core::SC_ERROR) +
                                sc_core::sc_report_handler::get_count(sc_core::SC_FATAL);
    return engine->exitCode(hostErrors, true);
}

} // namespace runend
