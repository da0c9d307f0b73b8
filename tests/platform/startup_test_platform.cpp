// The platform executable over the small test platform.  VLTEST_STARTUP_MODE adds behaviour to the
// run for the start-up tests: "spin" keeps the simulation busy until it is stopped ("spin-slow-exit"
// also ends slowly; the files "spinning" and "ending" in the working directory tell a test when to
// send its signals), "error" reports one kernel error, "throw" throws a std::exception from a
// process, "codes:A,B,..." hands the engine model exit codes.

#include "platform/platform_factory.h"
#include "scx/engine/run_control.h"
#include "scx/engine/simulation_engine.h"
#include "tests/scx/test_platform/test_platform.h"

#include <systemc>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

class StartupBehaviour : public sc_core::sc_module {
public:
    SC_HAS_PROCESS(StartupBehaviour);
    StartupBehaviour(const sc_core::sc_module_name& name, const std::string& mode)
        : sc_core::sc_module(name), mode_(mode) {
        SC_THREAD(run);
    }

private:
    // "spin-slow-exit": the end of the simulation takes a while, so a second signal finds the
    // process still shutting down.
    void end_of_simulation() override {
        if (mode_ == "spin-slow-exit") {
            std::ofstream("ending").flush();
            std::this_thread::sleep_for(std::chrono::seconds(5));
        }
    }

    void run() {
        if (mode_ == "spin" || mode_ == "spin-slow-exit") {
            std::ofstream("spinning").flush();
            for (;;)
                sc_core::wait(sc_core::sc_time(1, sc_core::SC_US));
        } else if (mode_ == "error") {
            SC_REPORT_ERROR("startup test", "one kernel error");
        } else if (mode_ == "throw") {
            throw std::runtime_error("thrown by the test platform");
        } else if (mode_.compare(0, 6, "codes:") == 0) {
            std::istringstream codes(mode_.substr(6));
            std::string code;
            while (std::getline(codes, code, ',')) {
                scx::ExitCodeRecord record;
                record.code = int32_t(std::stol(code));
                record.component = "test";
                record.kind = "exit";
                scx::SimulationEngine::instance()->addExitCodeRecord(record);
            }
        }
    }

    std::string mode_;
};

} // namespace

vk::ComponentFactory* platform_component_factory() {
    if (const char* mode = getenv("VLTEST_STARTUP_MODE")) new StartupBehaviour("startup_behaviour", mode);
    return new vltest::TestPlatformFactory();
}
