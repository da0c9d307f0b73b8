#pragma once
// Clock dividers: the clock on "clk_in" times mul/div, offered on "clk_out"; the ratio can change at
// run time through "rate".  Each divider publishes the trace sources "rate" and "frequency".

#include "framework/component/scheduler_interface.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/trace_source_declaration.h"
#include "model/base/scheduler_access.h"
#include "model/clock/frequency_source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fs {
class REBOTraceStub;
}

namespace vk {

class ClockDivider;
struct clock_trace_sources_t;

// A source whose frequency is its input's times a ratio.
class FrequencyMultiplier : public FrequencySourceWithObservers, public v1_scheduler::FrequencyObserver {
public:
    explicit FrequencyMultiplier(const std::string& name);
    // Leaves its input, then tells its own observers that it is gone.
    ~FrequencyMultiplier() override;

    const char* getName() const override { return name_.c_str(); }
    void addObserver(v1_scheduler::FrequencyObserver* observer) override {
        FrequencySourceWithObservers::addObserver(observer);
    }
    void removeObserver(v1_scheduler::FrequencyObserver* observer) override {
        FrequencySourceWithObservers::removeObserver(observer);
    }
    double getFrequency() const override { return outputFrequency_; }
    // -1.0 while the input has no valid frequency.
    double getValidFrequency() const override { return valid_ ? outputFrequency_ : -1.0; }
    // The input's path, "/" and the own name ("<unconnected>/" and the name without an input).
    const char* getClockPath() override;
    // Takes the input's frequency again; observers hear about a change of frequency or validity.
    virtual void recompute();

    void notifyFrequencyChanged(v1_scheduler::FrequencySource* source) override;
    void notifyFrequencySourceDestroyed(v1_scheduler::FrequencySource* source) override;

    // Leaves the old input, observes the new one (may be null) and recomputes.
    void setInput(v1_scheduler::FrequencySource* input);
    v1_scheduler::FrequencySource* getInput() const { return input_; }
    void setRatio(double ratio) { ratio_ = ratio; }
    double getRatio() const { return ratio_; }
    double getInputFrequency() const { return inputFrequency_; }
    bool isValid() const { return valid_; }

    // Null stops the "frequency" records; otherwise a new listener of "frequency" gets the present
    // state at once.
    void set_tracer(clock_trace_sources_t* tracer);
    // One "frequency" record, when traced and there is an input.
    void emitFrequency();

private:
    std::string name_;
    std::string pathText_;
    v1_scheduler::FrequencySource* input_ = nullptr;
    double outputFrequency_ = 0.0;
    double ratio_ = 1.0;
    clock_trace_sources_t* tracer_ = nullptr;
    double inputFrequency_ = 0.0;
    bool valid_ = false;
};

// The trace sources of one divider and the trace-only debug interface that publishes them.
struct clock_trace_sources_t {
    // (current time in ticks, mul, div)
    struct rate_t : trace_source_t<void(uint64_t, uint64_t, uint64_t)> {
        void describe() override;
    };
    // (current time in ticks, input Hz, output Hz, known invalid)
    struct frequency_base_t : trace_source_t<void(uint64_t, uint64_t, uint64_t, bool)> {
        void describe() override;
    };
    struct frequency_t : frequency_base_t {
        void onActivationChanged(bool active) override;
        std::function<void()> action;
    };

    clock_trace_sources_t(ClockDivider* owner, v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                          const std::string& name, ComponentBase* engine);
    // Unregisters the debug interface from the divider.
    ~clock_trace_sources_t();

    uint64_t now() const;

    rate_t rate;
    frequency_t frequency;
    std::unique_ptr<fs::REBOTraceStub> stub;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler;
    ClockDivider* owner;
};

class ClockDivider : public ComponentWithSchedulerAccess {
public:
    // "mul" and "div" read as unsigned numbers; absent ones count as 1.
    ClockDivider(const std::string& name, SimulationContext* context, const Params& params);
    ClockDivider(const std::string& name, SimulationContext* context, uint64_t mul, uint64_t div);
    ~ClockDivider() override;

    // div = 0 is reported and gives a 0 Hz clock.
    void setRate(uint64_t mul, uint64_t div);

    FrequencyMultiplier* getMultiplier() const { return multiplier.get(); }
    // The trace sources in service, null after terminate.
    clock_trace_sources_t* getTraceSources() const { return traceSources.get(); }

private:
    friend struct clock_trace_sources_t;

    void attachInput(v1_scheduler::FrequencySource* source);
    double rateInHz();
    uint64_t currentTicks();
    v1_scheduler::FrequencySource* getClock();
    void announceNoClock();
    void announceClock();
    void reset(int level);
    void terminate();
    void setRate32(uint32_t mul, uint32_t div) { setRate(mul, div); }

    std::unique_ptr<FrequencyMultiplier> multiplier;
    std::unique_ptr<clock_trace_sources_t> traceSources;
    std::unique_ptr<clock_trace_sources_t> retiredTraceSources;
    ClockSignal clk_in;
    ClockSignal clk_out;
    ClockRateControl rate;
};

class ClockDividerFactory : public BasicComponentFactory {
public:
    class ThisTargetInfo;

    ClockDividerFactory();
    void release() override { delete this; }
    ComponentBase* instantiate(const std::string& instanceName, SimulationContext* context,
                               const Params& params) override;
};

ComponentFactory* makeClockDividerFactory();

} // namespace vk
