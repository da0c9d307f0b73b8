// A running simulation flooded with debug work that never lets the queue empty: the simulation
// thread handles it in shares between which simulated time moves on, and every event still runs,
// in order; between shares of work that takes long the simulation runs about as long as they took.
//
// The case runs the kernel, so it needs its own process.

#include "scx/engine/evs_module.h"
#include "scx/host/async_event.h"
#include "scx/host/simcontroller.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace debug_share_test {

constexpr int kEvents = 2000;
constexpr int kChains = 4;

// What the simulation thread saw: each event's number, the body's step count when it ran, and the
// host time the events took (each busy for cost) from the start of the first to the end of the last.
struct Record {
    int events = kEvents;
    std::chrono::nanoseconds cost{0};
    std::vector<int> order;
    std::vector<uint64_t> steps;
    std::atomic<uint64_t> bodySteps{0};
    std::atomic<int> posted{0};
    std::chrono::nanoseconds busy{0};
    std::chrono::steady_clock::time_point firstStart, lastEnd;
};

// When it runs it queues the next event, as a client does that sends as soon as it is answered.
class Chained : public VKAsyncEvent {
public:
    Chained(Record& record, scx::SimulationEngine* engine, int number)
        : VKAsyncEvent(false), record_(record), engine_(engine), number_(number) {}
    uint32_t execute() override {
        const auto start = std::chrono::steady_clock::now();
        if (record_.order.empty()) record_.firstStart = start;
        record_.order.push_back(number_);
        record_.steps.push_back(record_.bodySteps);
        const int next = record_.posted++;
        if (next < record_.events) engine_->postAsyncEvent(new Chained(record_, engine_, next));
        while (std::chrono::steady_clock::now() < start + record_.cost) {
        }
        record_.lastEnd = std::chrono::steady_clock::now();
        record_.busy += record_.lastEnd - start;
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
        while (record_.order.size() < size_t(record_.events) && std::chrono::steady_clock::now() < deadline) {
            sc_core::wait(100, sc_core::SC_NS);
            ++record_.bodySteps;
        }
        vltest::TestPlatformFactory::lastTop->quit();
    }
    Record& record_;
    scx::SimulationEngine* engine_;
};

// Runs the body on the test platform while the flood of the record's events lasts.
void runFlood(Record& record) {
    vltest::ScopedEnv noBanner("VL_SCX_DISABLE_BANNER", "1");
    vltest::ScopedEnv validation("VELORA_VALIDATION", nullptr);
    scx::SimulationEngine* engine = vltest::createMarshallingEngine(scx::default_simcontroller());
    auto* module = new scx::scx_evs_module("Validation_Pexacore", new vltest::TestPlatformFactory(), "scx_evs_test");
    {
        Body body("body", record, engine);
        sc_core::sc_start();
    }
    delete module;
}

TEST(DebugShare, AFloodThatNeverEmptiesTheQueueLetsSimulatedTimeMoveOnAndAllOfItRuns) {
    Record record;
    runFlood(record);

    ASSERT_EQ(record.order.size(), size_t(kEvents));
    for (int i = 0; i < kEvents; ++i)
        ASSERT_EQ(record.order[size_t(i)], i) << "event " << i;
    // The body kept stepping while the flood was handled, not only once it had ended.
    EXPECT_GT(record.steps.back(), record.steps.front() + 10);
}

// Events of a millisecond each: the shares take long, and the simulation runs about as long again
// after each, so that the events take not much more than half of the host time the flood lasts.
TEST(DebugShare, BetweenSharesThatTakeLongTheSimulationRunsAboutAsLong) {
    Record record;
    record.events = 200;
    record.cost = std::chrono::milliseconds(1);
    runFlood(record);

    ASSERT_EQ(record.order.size(), size_t(record.events));
    const auto flood = record.lastEnd - record.firstStart;
    EXPECT_LT(record.busy.count(), flood.count() * 3 / 4)
        << "events " << record.busy.count() << " ns of " << flood.count() << " ns";
    EXPECT_GT(record.steps.back(), record.steps.front() + 10);
}

} // namespace debug_share_test
