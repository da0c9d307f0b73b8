// The simulation phase events against the SystemC kernel: the engine's phases, forwarded to the
// debug service, reach a client in the order of the kernel's own callbacks, stamped with the
// kernel's time.
//
// The case runs the kernel once, so it needs its own process (ctest runs every case alone).

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_instance_simulation.h"
#include "debug/tolvi/tolvi_request.h"
#include "scx/engine/evs_module.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace simulation_phase_events_test {

namespace {

using namespace tolvi::r0main;

// Everything in the order it happened: "cb:<callback>", "phase:<n>" (the engine's notification) and
// "event:<n>" (the client receiving the phase's event).
std::vector<std::string> g_log;

uint64_t kernelTicks() {
    return sc_core::sc_time_stamp().value();
}

// Logs the kernel's elaboration and simulation callbacks; made after the platform module, so the
// kernel calls it after that module.
class Probe : public sc_core::sc_module {
public:
    explicit Probe(const sc_core::sc_module_name& name) : sc_core::sc_module(name) {}

private:
    void before_end_of_elaboration() override { g_log.push_back("cb:before_end_of_elaboration"); }
    void end_of_elaboration() override { g_log.push_back("cb:end_of_elaboration"); }
    void start_of_simulation() override { g_log.push_back("cb:start_of_simulation"); }
    void end_of_simulation() override { g_log.push_back("cb:end_of_simulation"); }
};

// Resets the simulation once during the run, then asks the platform to quit.
class Driver : public sc_core::sc_module {
public:
    Driver(const sc_core::sc_module_name& name, scx::SimulationEngine* engine)
        : sc_core::sc_module(name), engine_(engine) {
        SC_THREAD(run);
    }
    SC_HAS_PROCESS(Driver);

private:
    void run() {
        sc_core::wait(10, sc_core::SC_NS);
        engine_->resetSimulation();
        sc_core::wait(5, sc_core::SC_NS);
        vltest::TestPlatformFactory::lastTop->quit();
    }
    scx::SimulationEngine* engine_;
};

// The client: every phase event it receives, with the event's time.
class PhaseClient : public TolviInterface {
public:
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        const vltest::TolviMessageView m = vltest::viewMessage(message);
        const std::string prefix = "ec_";
        if (m.method.compare(0, prefix.size(), prefix) != 0) return 0;
        const std::string name = m.method.substr(prefix.size());
        for (int32_t phase = 0; phase < TOLVI_SIM_PHASE_NUM; ++phase)
            if (simulationPhaseName(phase) == name) {
                g_log.push_back("event:" + std::to_string(phase));
                const size_t at = m.params.find("\"time\":");
                eventTimes.push_back(std::stoull(m.params.substr(at + 7)));
            }
        return 0;
    }
    std::vector<uint64_t> eventTimes;
};

// Hands the engine's phases to the debug service, noting the kernel's time of each.
class Forward : public scx::SimulationPhaseObserver {
public:
    explicit Forward(TolviInstanceSimulation& sim) : sim_(sim) {}
    void notifySimulationPhase(uint64_t ticks, uint32_t phase) override {
        g_log.push_back("phase:" + std::to_string(phase));
        kernelTimes.push_back(kernelTicks());
        engineTimes.push_back(ticks);
        sim_.notifySimulationPhase(ticks, int32_t(phase));
    }
    std::vector<uint64_t> kernelTimes;
    std::vector<uint64_t> engineTimes;

private:
    TolviInstanceSimulation& sim_;
};

std::vector<std::string> only(const std::vector<std::string>& log,
                              const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> out;
    for (const std::string& entry : log)
        if (keep(entry)) out.push_back(entry);
    return out;
}

TEST(SimulationPhaseEvents, FollowTheKernelsCallbacksAndTime) {
    vltest::ScopedEnv noBanner("VL_SCX_DISABLE_BANNER", "1");
    vltest::ScopedEnv validation("VELORA_VALIDATION", nullptr);
    TolviGlobalInstance gi;
    PhaseClient client;
    std::string clientName = "client.phases";
    const uint64_t clientId =
        gi.registerInstanceAndGenerateEvent(clientName, gi.registerChannel(&client), false, &client);
    TolviInstance instance(&gi, "framework.SimulationEngine", kTolviThrowOnFailedRegistration);
    TolviInstanceEvent events(&instance);
    TolviInstanceSimulation sim(&instance, &gi);
    sim.setEventHandler(&events);
    sim.registerPhaseEventsOnGlobalInstance();
    // A stream on every phase, made through instance 0 as a debugger would.
    for (int32_t phase = 0; phase < TOLVI_SIM_PHASE_NUM; ++phase) {
        TolviRequest find("event_getEventSource", 0);
        find.params().addMemberString(TolviPackedString("name"), simulationPhaseName(phase));
        ASSERT_TRUE(TolviInstance::callFunction(gi.ownInstance().callState(), find, false));
        const uint64_t evSrcId = find.result.openObject().getMemberU64(TolviPackedString("evSrcId"));
        TolviRequest create("eventStream_create", 0);
        create.params().addMemberU64(TolviPackedString("evSrcId"), evSrcId);
        create.params().addMemberU64(TolviPackedString("ecInstId"), clientId);
        ASSERT_TRUE(TolviInstance::callFunction(gi.ownInstance().callState(), create, false)) << phase;
    }

    Forward forward(sim);
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", scx::default_simcontroller());
    engine->setPhaseObserver(&forward);
    scx::scx_evs_module* module =
        new scx::scx_evs_module("Validation_Pexacore", new vltest::TestPlatformFactory(), "scx_evs_test");
    {
        Probe probe("probe");
        Driver driver("driver", engine);
        sc_core::sc_start();
    }
    engine->setPhaseObserver(nullptr);
    delete module;

    // Every phase once, in order, the reset in the middle of the run included.
    std::vector<std::string> all;
    for (int32_t phase = 0; phase < TOLVI_SIM_PHASE_NUM; ++phase)
        all.push_back("event:" + std::to_string(phase));
    EXPECT_EQ(all, only(g_log, [](const std::string& e) { return e.compare(0, 6, "event:") == 0; }));
    // Each event right after its notification.
    for (size_t i = 0; i + 1 < g_log.size(); ++i)
        if (g_log[i].compare(0, 6, "phase:") == 0) {
            EXPECT_EQ("event:" + g_log[i].substr(6), g_log[i + 1]);
        }

    // The kernel's four callbacks and the four phases that belong to them, in one order.
    const std::vector<std::string> paired = only(g_log, [](const std::string& e) {
        return e.compare(0, 3, "cb:") == 0 || e == "event:7" || e == "event:8" || e == "event:12" ||
               e == "event:16";
    });
    EXPECT_EQ((std::vector<std::string>{"event:7", "cb:before_end_of_elaboration", "event:8",
                                        "cb:end_of_elaboration", "event:12", "cb:start_of_simulation",
                                        "event:16", "cb:end_of_simulation"}),
              paired);

    // Every event carries the kernel's time in ticks at its notification.
    ASSERT_EQ(size_t(TOLVI_SIM_PHASE_NUM), client.eventTimes.size());
    EXPECT_EQ(forward.kernelTimes, client.eventTimes);
    EXPECT_EQ(sc_core::sc_time(10, sc_core::SC_NS).value(), client.eventTimes[TOLVI_SIM_PHASE_RESET]);
    // The waits for instantiation were released with the first reset.
    EXPECT_TRUE(sim.isInstantiated());
}

} // namespace

} // namespace simulation_phase_events_test
