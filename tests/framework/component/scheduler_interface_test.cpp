// The scheduler interface's own conversions, and the fake scheduler that component tests use.

#include "framework/component/scheduler_interface.h"
#include "tests/support/fake_scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vk::v1_scheduler;

class FixedSource : public FrequencySource {
public:
    explicit FixedSource(double hz) : hz_(hz) {}
    const char* getName() const override { return "fixed"; }
    void addObserver(FrequencyObserver*) override {}
    void removeObserver(FrequencyObserver*) override {}
    double getFrequency() const override { return hz_; }

private:
    double hz_;
};

// Provides only the cycles and seconds forms, so every ticks operation takes the interface's
// default path.
class CyclesOnlyScheduler : public SchedulerInterfaceForComponents {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    Timer* createTimer(const char*, TimerCallback*) override { return nullptr; }
    ThreadSignal* createThreadSignal(const char*) override { return nullptr; }
    void wait(ThreadSignal*) override {}
    void addCallback(SchedulerCallback*) override {}
    void removeCallback(SchedulerCallback*) override {}
    void setTickPeriod(double) override {}
    SchedulerThread* createThread(const char*, SchedulerRunnable*) override { return nullptr; }
    void stopRequest() override {}
    void stopAcknowledge(SchedulerRunnable*) override {}

    void setGlobalQuantumCycles(uint64_t cycles, FrequencySource* source) override {
        quantumCycles = cycles;
        quantumHz = source ? source->getFrequency() : -1;
    }
    void setMinSyncLatencyCycles(uint64_t cycles, FrequencySource* source) override {
        latencyCycles = cycles;
        latencyHz = source ? source->getFrequency() : -1;
    }
    void waitCycles(uint64_t cycles, FrequencySource*) override { waitedCycles = cycles; }
    double getMinSyncLatencySeconds() override { return 2.5e-9; }
    double getCurrentTimeSeconds() override { return 1e-6; }

    uint64_t quantumCycles = 0, latencyCycles = 0, waitedCycles = 0;
    double quantumHz = 0, latencyHz = 0;
};

TEST(SchedulerInterfaceDefaults, TicksFormsGoThroughACycleThatLastsOneTick) {
    CyclesOnlyScheduler scheduler;
    scheduler.setGlobalQuantum(1000);
    EXPECT_EQ(scheduler.quantumCycles, 1000u);
    EXPECT_EQ(scheduler.quantumHz, 1e12);
    scheduler.setMinSyncLatency(77);
    EXPECT_EQ(scheduler.latencyCycles, 77u);
    EXPECT_EQ(scheduler.latencyHz, 1e12);
    static_cast<SchedulerInterfaceForComponents&>(scheduler).wait(uint64_t(5));
    EXPECT_EQ(scheduler.waitedCycles, 5u);
    EXPECT_EQ(scheduler.getTickPeriod(), 1e-12);
    // Seconds back to ticks: / 1e-12 + 0.5, truncated.
    EXPECT_EQ(scheduler.getMinSyncLatency(), 2500u);
    EXPECT_EQ(scheduler.getCurrentTime(), 1000000u);
}

TEST(SchedulerInterfaceDefaults, CycleConversion) {
    struct Case {
        uint64_t cycles;
        double hz;
        bool withSource;
        uint64_t ticks;
    };
    const Case cases[] = {
        {3, 100e6, true, 30000},           // 10 ns per cycle at 1 ps ticks
        {1, 3e9, true, 333},               // 333.33 rounds down
        {2, 3e9, true, 667},               // 666.67 rounds up
        {5, 0.0, true, 0},                 // no frequency
        {5, -1.0, true, 0},                // no valid frequency
        {5, 1e9, false, 0},                // no source
        {uint64_t(1) << 62, 0.125e12, true, UINT64_MAX}, // beyond 64 bits: the largest count
    };
    for (const Case& c : cases) {
        FixedSource source(c.hz);
        EXPECT_EQ(cyclesToTicks(c.cycles, c.withSource ? &source : nullptr, 1e-12), c.ticks)
            << c.cycles << " cycles at " << c.hz << " Hz";
    }
    // 2^63 and more convert as unsigned.
    FixedSource half(0.5e12);
    EXPECT_NEAR(double(cyclesToTicks(uint64_t(1) << 62, &half, 1e-12)), 9223372036854775808.0, 1e5);
    EXPECT_EQ(secondsToTicks(1e-6, 1e-12), 1000000u);
    EXPECT_EQ(secondsToTicks(1e-6, 0.0), 0u);
    EXPECT_EQ(secondsToTicks(-1.0, 1e-12), 0u);
}

// ---- the fake scheduler ----

class RecordingTimer : public TimerCallback {
public:
    RecordingTimer(vltest::FakeScheduler& scheduler, std::vector<std::string>& log, std::string name, uint64_t again = 0)
        : scheduler_(scheduler), log_(log), name_(std::move(name)), again_(again) {}
    const char* getName() const override { return name_.c_str(); }
    uint64_t timerExpired() override {
        log_.push_back(name_ + "@" + std::to_string(scheduler_.getCurrentTime()));
        return again_;
    }

private:
    vltest::FakeScheduler& scheduler_;
    std::vector<std::string>& log_;
    std::string name_;
    uint64_t again_;
};

TEST(FakeScheduler, TimersExpireInTimeOrderAndRearm) {
    vltest::FakeScheduler scheduler;
    std::vector<std::string> log;
    RecordingTimer a(scheduler, log, "a"), b(scheduler, log, "b", 7), c(scheduler, log, "c");
    Timer* ta = scheduler.createTimer("a", &a);
    Timer* tb = scheduler.createTimer(nullptr, &b);
    Timer* tc = scheduler.createTimer("c", &c);
    EXPECT_EQ(scheduler.createTimer("none", nullptr), nullptr);
    EXPECT_STREQ(tb->getName(), "_anonymous_timer_");
    tb->set(5);
    ta->set(10);
    tc->set(10); // same time as a, set later: expires after it
    EXPECT_EQ(ta->remaining(), 10u);
    EXPECT_EQ(scheduler.advance(6), 1u);
    EXPECT_EQ(ta->remaining(), 4u);
    EXPECT_TRUE(tb->isSet()); // re-armed for 7 ticks after its expiry at 5
    tb->cancel();
    EXPECT_EQ(tb->remaining(), 0u);
    scheduler.advance(100);
    EXPECT_EQ(log, (std::vector<std::string>{"b@5", "a@10", "c@10"}));
    EXPECT_EQ(scheduler.getCurrentTime(), 106u);
    EXPECT_FALSE(ta->isSet());
    delete ta;
    delete tb;
    delete tc;
    EXPECT_EQ(scheduler.liveTimers(), 0u);
}

class Counter : public SchedulerCallback {
public:
    const char* getName() const override { return "counter"; }
    void schedulerCallback() override { ++runs; }
    int runs = 0;
};

TEST(FakeScheduler, CallbacksQueueFromAnyThreadUntilPumped) {
    vltest::FakeScheduler scheduler;
    Counter counter, removed;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            scheduler.addCallback(&counter);
        scheduler.addCallback(&removed);
        scheduler.addCallback(&removed);
    });
    poster.join();
    EXPECT_EQ(counter.runs, 0);
    scheduler.removeCallback(&removed);
    EXPECT_EQ(scheduler.runCallbacks(), 100u);
    EXPECT_EQ(counter.runs, 100);
    EXPECT_EQ(removed.runs, 0);
}

class SleepyRunnable : public SchedulerRunnable {
public:
    explicit SleepyRunnable(vltest::FakeScheduler& scheduler) : scheduler_(scheduler) {}
    const char* getName() const override { return "sleepy"; }
    void threadProc() override {
        current = scheduler_.getCurrentThread();
        scheduler_.wait(uint64_t(250));
    }
    void breakQuantum(uint64_t) override {}
    bool stopRequest() override { return false; }
    void clearStopRequest() override { ++clears; }
    bool setThreadProperty(uint32_t, uint64_t) override { return false; }
    bool getThreadProperty(uint32_t, uint64_t&) override { return false; }

    SchedulerThread* current = nullptr;
    int clears = 0;

private:
    vltest::FakeScheduler& scheduler_;
};

TEST(FakeScheduler, ThreadsRunWhenToldAndWaitsMoveTime) {
    vltest::FakeScheduler scheduler(1e-9);
    SleepyRunnable runnable(scheduler);
    EXPECT_EQ(scheduler.createThread("t", nullptr), nullptr);
    SchedulerThread* thread = scheduler.createThread("t", &runnable);
    EXPECT_FALSE(scheduler.runThread(thread)); // not started
    thread->start();
    EXPECT_TRUE(scheduler.runThread(thread));
    EXPECT_FALSE(scheduler.runThread(thread)); // ran already
    EXPECT_EQ(runnable.current, thread);
    EXPECT_EQ(scheduler.getCurrentThread(), nullptr);
    EXPECT_EQ(scheduler.getCurrentTime(), 250u);
    EXPECT_DOUBLE_EQ(scheduler.getCurrentTimeSeconds(), 250e-9);
    scheduler.stopRequest();
    scheduler.stopAcknowledge(&runnable);
    EXPECT_EQ(scheduler.stopRequests(), 1u);
    EXPECT_EQ(runnable.clears, 1);
    uint32_t revision = 0;
    EXPECT_EQ(scheduler.ObtainInterface("vk.SchedulerInterfaceForComponents", 1, &revision), &scheduler);
    EXPECT_EQ(revision, 1u);
    EXPECT_EQ(scheduler.ObtainInterface("vk.SchedulerInterfaceForComponents", 2, nullptr), nullptr);
    delete thread;
}

TEST(FakeScheduler, NextSyncPointIsTheRestOfTheQuantum) {
    vltest::FakeScheduler scheduler;
    EXPECT_EQ(scheduler.getNextSyncPoint(), 0u);
    scheduler.setGlobalQuantum(1000);
    scheduler.advance(250);
    EXPECT_EQ(scheduler.getNextSyncPoint(), 750u);
    EXPECT_DOUBLE_EQ(scheduler.getGlobalQuantumSeconds(), 1e-9);
}

} // namespace
