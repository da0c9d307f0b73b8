#pragma once
// Clock timers: count cycles of the clock on "clk_in" and call the user on "timer_callback" when the
// count is reached; the user's answer is the next interval (0 stops).  Intervals follow the clock's
// frequency: a rate change re-times the remaining cycles, and a stopped or missing clock holds them.

#include "framework/checkpoint/serialization.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/standard_ports.h"
#include "model/base/scheduler_access.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vk {

// A one-shot scheduler timer that fires in the time step of its creation (before the simulation
// starts: when it starts).
class TimerAt0 : public v1_scheduler::TimerCallback {
public:
    class Time0Callback {
    public:
        virtual ~Time0Callback() = default;
        virtual void onTimeZero() = 0;
    };

    TimerAt0(v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& name,
             Time0Callback* callback);
    ~TimerAt0() override;

    const char* getName() const override { return name_.c_str(); }
    uint64_t timerExpired() override;

private:
    std::string name_;
    Time0Callback* callback_;
    std::unique_ptr<v1_scheduler::Timer> timer_;
};

// The engine both clock timers share; counts are 64 bits wide here.
class ClockTimer64_Impl : public v1_scheduler::TimerCallback,
                          public TimerAt0::Time0Callback,
                          public v1_scheduler::FrequencyObserver {
public:
    static constexpr uint64_t kDefaultMaxChunkCycles = 0x40000000;
    // The most ticks one scheduling may span, so that the scheduler's expiry time cannot overflow.
    static constexpr uint64_t kMaxTicksPerScheduling = uint64_t(1) << 62;

    ClockTimer64_Impl(Component* owner, v1_scheduler::SchedulerInterfaceForComponents* scheduler);
    ~ClockTimer64_Impl() override;

    const char* getName() const override { return name_.c_str(); }
    // The scheduler timer expired: the next chunk, or the user's next interval, in ticks.
    uint64_t timerExpired() override;
    void onTimeZero() override {}
    // The user's answer: the next interval in cycles.
    virtual uint64_t invokeUserCallback() = 0;
    void notifyFrequencyChanged(v1_scheduler::FrequencySource* source) override;
    void notifyFrequencySourceDestroyed(v1_scheduler::FrequencySource* source) override;

    void attachClock(v1_scheduler::FrequencySource* source);
    // The timer's expiries change nothing anyone waits for (a running count's): while it is set, a
    // run in which nothing else is left to happen ends (v1_scheduler::SchedulerIdleEnd).
    void keepCountOnly();
    void set(uint64_t cycles);
    void cancel();
    bool isSet();
    uint64_t remaining();

    v1_scheduler::FrequencySource* clockSource() const { return source_; }

private:
    uint64_t threadLocalTime();
    uint64_t remainingCycles();
    // Splits an interval into the chunk scheduled now and cyclesBeyondChunk.
    uint64_t takeChunk(uint64_t cycles);
    uint64_t ticksFor(uint64_t cycles);
    void hold(uint64_t cycles);

    uint64_t maxChunkCycles_ = kDefaultMaxChunkCycles;
    std::string name_;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    std::unique_ptr<v1_scheduler::Timer> timer_;
    v1_scheduler::FrequencySource* source_ = nullptr;
    std::unique_ptr<TimerAt0> timerAt0_;
    double lastFrequency_ = 0.0;
    uint64_t cyclesBeyondChunk_ = 0;
    uint64_t heldCycles_ = 0;
    bool held_ = false;
    bool useLocalTime_ = false;
};

namespace detail {

// The clock-timer component over the width of its counts.
template <class Count, class CallbackPort, class ControlPort>
class ClockTimerT : public ComponentWithSchedulerAccess, public cp::Serializable {
public:
    class Impl : public ClockTimer64_Impl {
    public:
        Impl(ClockTimerT* component, v1_scheduler::SchedulerInterfaceForComponents* scheduler);
        uint64_t invokeUserCallback() override;

        void setCount(Count cycles) { set(cycles); }
        Count remainingCount() { return static_cast<Count>(remaining()); }

    private:
        ClockTimerT* component_;
    };

    // Refuses to be built without a scheduler (std::runtime_error).
    ClockTimerT(const std::string& name, SimulationContext* context);
    ~ClockTimerT() override;

    void cancelTimer() { engine->cancel(); }
    void keepCountOnly() { engine->keepCountOnly(); }
    void setTimer(Count cycles) { engine->setCount(cycles); }
    bool isTimerSet() { return engine->isSet(); }
    Count getTimerRemaining() { return engine->remainingCount(); }

    // The timer's state as one text: the remaining cycles in decimal while set, else "None".
    void serialize(const char* name, cp::SerializationInterface* serializer) override;

protected:
    std::unique_ptr<Impl> engine;
    ClockSignal clk_in;
    CallbackPort timer_callback;
    ControlPort timer_control;

private:
    static Count noNextInterval() { return 0; }
};

extern template class ClockTimerT<uint32_t, TimerCallbackPort, TimerControl>;
extern template class ClockTimerT<uint64_t, TimerCallback64Port, TimerControl64>;

} // namespace detail

class ClockTimer : public detail::ClockTimerT<uint32_t, TimerCallbackPort, TimerControl> {
public:
    ClockTimer(const std::string& name, SimulationContext* context);
    ~ClockTimer() override;
};

class ClockTimer64 : public detail::ClockTimerT<uint64_t, TimerCallback64Port, TimerControl64> {
public:
    ClockTimer64(const std::string& name, SimulationContext* context);
    ~ClockTimer64() override;
};

ComponentFactory* makeClockTimerFactory();
ComponentFactory* makeClockTimer64Factory();

} // namespace vk
