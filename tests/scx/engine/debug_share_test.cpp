// A running simulation flooded with debug work that never lets the queue empty: the simulation
// thread handles it in shares between which simulated time moves on, and every event still runs,
// in order.
//
// The case runs the kernel, so it needs its own process.

#include "scx/engine/evs_module.h"
#include "scx/host/async_event.h"
#include "scx/host/simcontroller.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace debug_share_test {

constexpr int kEvents = 2000;
constexpr int kChains = 4;

// What the simulation thread saw: each event's number, the body's step count when it ran.
struct Record {
    std::vector<int> order;
    std::vector<uint64_t> steps;
    std::atomic<uint64_t> bodySteps{0};
    std::atomic<int> posted{0};
};

// When it runs it queues the next event, as a client does that sends as soon as it is answered.
class Chained : public VKAsyncEvent {
public:
    Chained(Record& record, scx::SimulationEngine* engine, int number)
        : VKAsyncEvent(false), record_(record), engine_(engine), number_(number) {}
    uint32_t execute() override {
        record_.order.push_back(number_);
        record_.steps.push_back(record_.bodySteps);
        const int next = record_.posted++;
        if (next < kEvents) engine_->postAsyncEvent(new Chained(record_, engine_, next));
        return 0;
    }

private:
    Record& record_;
    scx::SimulationEngine* engine_;
    int number_;
};

// Advances simulated time in steps until its condition holds or the wall-clock deadline passes.
class Body : public sc_core::sc_module {
public:
    Body(const sc_core::sc_module_name& name, Record& record, scx::SimulationEngine* engine)
        : sc_core::sc_module(name), record_(record), engine_(engine) {
        SC_THREAD(run);
    }
    SC_HAS_PROCESS(Body);

private:
    void run() {
        sc_core::wait(10, sc_core::SC_NS);
        // Posted from another thread, as a transport thread does.
        std::thread([this] {
            for (int i = 0; i < kChains; ++i)
                engine_->postAsyncEvent(new Chained(record_, engine_, record_.posted++));
        }).join();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (record_.order.size() < size_t(kEvents) && std::chrono::steady_clock::now() < deadline) {
            sc_core::wait(100, sc_core::SC_NS);
            ++record_.bodySteps;
        }
        vltest::TestPlatformFactory::lastTop->quit();
    }
    Record& record_;
    scx::SimulationEngine* engine_;
};

TEST(DebugShare, AFloodThatNeverEmptiesTheQueueLetsSimulatedTimeMoveOnAndAllOfItRuns) {
    setenv("VL_SCX_DISABLE_BANNER", "1", 1);
    unsetenv("VELORA_VALIDATION");
    scx::SimulationEngine* engine = vltest::createMarshallingEngine(scx::default_simcontroller());
    auto* module = new scx::scx_evs_module("Validation_Pexacore", new vltest::TestPlatformFactory(), "scx_evs_test");
    Record record;
    {
        Body body("body", record, engine);
        sc_core::sc_start();
    }
    delete module;

    ASSERT_EQ(record.order.size(), size_t(kEvents));
    for (int i = 0; i < kEvents; ++i)
        ASSERT_EQ(record.order[size_t(i)], i) << "event " << i;
    // The body kept stepping while the flood was handled, not only once it had ended.
    EXPECT_GT(record.steps.back(), record.steps.front() + 10);
}

} // namespace debug_share_test
