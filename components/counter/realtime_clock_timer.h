#pragma once
// RealtimeClockTimer: a 64-bit timer with the ports of the simulated-time one, measuring time on the
// host's steady clock.  A worker thread sleeps until the deadline and hands the expiry to the
// simulation thread through an asynchronous signal; everything else runs on the simulation thread.

#include "debug/rebo/rebo_interface.h"
#include "framework/component/component_factory.h"
#include "framework/component/standard_ports.h"
#include "model/base/component.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace vk {
class AsyncSignal;
}

class RealtimeClockTimer;

class RealtimeClockTimerREBO : public fs::REBOInterface {
public:
    RealtimeClockTimerREBO(RealtimeClockTimer* timer, vk::SimulationContext* context);
    ~RealtimeClockTimerREBO() override;
};

class RealtimeClockTimer : public vk::Component {
public:
    // Event kinds of the worker's queue; a time-out is reported by the wait, never queued.
    enum EventKind : int32_t { kSet = 0, kCancel = 1, kTimeout = 2, kQuit = 3 };

    // Needs the simulation's scheduler (for the hand-over), else std::runtime_error.
    RealtimeClockTimer(const std::string& name, vk::SimulationContext* context);
    // Stops and joins a worker that terminate did not.
    ~RealtimeClockTimer() override;

    vk::ValuePort64 set_frequency;
    vk::TimerControl64 timer_control;
    vk::TimerCallback64Port timer_callback;

    uint64_t frequency() const { return frequency_; }
    bool workerRunning() const { return worker_.joinable(); }

private:
    struct Event {
        int32_t kind;
        double value;        // the deadline of a set, in steady-clock nanoseconds
        uint64_t generation; // the setting a set belongs to
    };

    // ---- simulation thread ----
    void setFrequency(uint64_t hz);
    void set(uint64_t ticks);
    void cancel();
    bool isSet() { return isSet_; }
    uint64_t remaining();
    void onExpiry();
    void init();
    void terminate();
    void post(const Event& event);
    void stopWorker();

    // ---- worker thread ----
    void run();

    uint64_t frequency_ = 0;
    double ticksPerNs_ = 0.0;
    bool isSet_ = false;
    double deadline_ = 0.0;
    // Each set starts a new generation; an expiry counts only for the generation it timed out.
    uint64_t generation_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Event> queue_;      // capacity 1: the latest command wins
    uint64_t timedOutGeneration_ = 0; // guarded by mutex_
    std::thread worker_;

    vk::AsyncSignal* asyncSignal_ = nullptr; // a child
    vk::AsyncControl asyncControl_;
    vk::AsyncCallback asyncCallback_;
    RealtimeClockTimerREBO* debug_ = nullptr;
};

vk::ComponentFactory* makeRealtimeClockTimerFactory();
