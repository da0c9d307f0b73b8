#include "components/counter/realtime_clock_timer.h"

#include "framework/component/component_factory.h"
#include "framework/component/target_info.h"
#include "model/clock/async_signal.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

constexpr double kMaxIntervalNs = 9.223372036854776e18; // 2^63
constexpr uint64_t kDefaultFrequency = 100000000;

double steadyNowNsRealtimeClockTimer() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

} // namespace

// ---- debug interface ----

RealtimeClockTimerREBO::RealtimeClockTimerREBO(RealtimeClockTimer*, vk::SimulationContext* context)
    : fs::REBOInterface("RealtimeClockTimer", context) {
    ruravi::REBOCopyText(features().targetName, sizeof features().targetName, "RealtimeClockTimer");
    ruravi::REBOCopyText(features().targetVersion, sizeof features().targetVersion, "11.19.14");
}

RealtimeClockTimerREBO::~RealtimeClockTimerREBO() = default;

// ---- timer ----

RealtimeClockTimer::RealtimeClockTimer(const std::string& name, vk::SimulationContext* context)
    : vk::Component(name, context) {
    debug_ = new RealtimeClockTimerREBO(this, context);
    try {
        asyncSignal_ = new vk::AsyncSignal(makeChildInstanceName(this, "async_signal_handler"), context);
    } catch (...) {
        delete debug_;
        throw;
    }
    addChild(asyncSignal_);
    publishPeerPort("set_frequency", &set_frequency);
    publishPeerPort("timer_control", &timer_control);
    publishPeerPort("timer_callback", &timer_callback);
    set_frequency.setValue.addBehaviour(vk::BehaviourBinding(this, &RealtimeClockTimer::setFrequency));
    timer_control.set.addBehaviour(vk::BehaviourBinding(this, &RealtimeClockTimer::set));
    timer_control.cancel.addBehaviour(vk::BehaviourBinding(this, &RealtimeClockTimer::cancel));
    timer_control.isSet.addBehaviour(vk::BehaviourBinding(this, &RealtimeClockTimer::isSet));
    timer_control.remaining.addBehaviour(vk::BehaviourBinding(this, &RealtimeClockTimer::remaining));
    asyncCallback_.signal.addBehaviour(vk::BehaviourBinding(this, &RealtimeClockTimer::onExpiry));
    // The signal calls into the timer; the timer (its worker) calls into the signal.
    vk::connectPorts(asyncSignal_->findPort("async_callback"), &asyncCallback_);
    vk::connectPorts(&asyncControl_, asyncSignal_->findPort("async_control"));
    auto* control = static_cast<vk::VKControlProtocol*>(findPort("$control"));
    control->init.addBehaviour(vk::BehaviourBinding(this, &RealtimeClockTimer::init));
    control->terminate.addBehaviour(vk::BehaviourBinding(this, &RealtimeClockTimer::terminate));
    registerInterface("", debug_);
}

RealtimeClockTimer::~RealtimeClockTimer() {
    // A worker must never outlive the object it runs on.
    stopWorker();
    unregisterInterface("");
    delete debug_;
}

void RealtimeClockTimer::setFrequency(uint64_t hz) {
    frequency_ = hz;
    ticksPerNs_ = static_cast<double>(hz) / 1e9;
}

void RealtimeClockTimer::set(uint64_t ticks) {
    if (frequency_ == 0) {
        frequency_ = kDefaultFrequency;
    } else if ((1000000000ull / frequency_) * frequency_ != 1000000000ull) {
        messagePrintf(0, "%s: accuracy problem - frequency should be a divisor of 10^9\n",
                      getHierarchicalName().c_str());
    }
    ticksPerNs_ = static_cast<double>(frequency_) / 1e9;
    const double interval = std::min(static_cast<double>(ticks) / ticksPerNs_, kMaxIntervalNs);
    isSet_ = true;
    deadline_ = steadyNowNsRealtimeClockTimer() + interval;
    post({kSet, deadline_, ++generation_});
    if (!worker_.joinable()) worker_ = std::thread(&RealtimeClockTimer::run, this);
}

void RealtimeClockTimer::cancel() {
    if (!isSet_) return;
    isSet_ = false;
    post({kCancel, 0.0, generation_});
}

uint64_t RealtimeClockTimer::remaining() {
    if (!isSet_) return 0;
    const double left = std::max(0.0, std::trunc(deadline_ - steadyNowNsRealtimeClockTimer()));
    const double ticks = left * ticksPerNs_;
    return ticks >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(ticks);
}

void RealtimeClockTimer::onExpiry() {
    if (!isSet_) return; // cancelled after the worker timed out
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A time-out of an earlier setting: the current one has not expired yet.
        if (timedOutGeneration_ != generation_) return;
    }
    isSet_ = false;
    const uint64_t next = timer_callback.signal.isUnbound() ? 0 : timer_callback.signal();
    if (next != 0) set(next);
}

void RealtimeClockTimer::init() {
    frequency_ = 0;
    ticksPerNs_ = 0.0;
    // A worker still running keeps running: it is the one terminate joins.
}

void RealtimeClockTimer::terminate() {
    cancel();
    stopWorker();
}

void RealtimeClockTimer::stopWorker() {
    post({kQuit, 0.0, generation_});
    if (worker_.joinable()) worker_.join();
}

void RealtimeClockTimer::post(const Event& event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_ = event; // drops what was waiting
    }
    wake_.notify_one();
}

void RealtimeClockTimer::run() {
    bool haveDeadline = false;
    double deadline = 0.0;
    uint64_t generation = 0;
    for (;;) {
        Event event{kTimeout, 0.0, 0};
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!haveDeadline) {
                wake_.wait(lock, [this] { return queue_.has_value(); });
            } else {
                // Deadlines reach now + 2^63 ns, past what the clock's int64 holds: those
                // wait for the clock's last instant, which is never reached.
                const double last = static_cast<double>(INT64_MAX);
                const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(
                    deadline >= last ? INT64_MAX : static_cast<int64_t>(std::ceil(deadline))));
                while (!queue_ && std::chrono::steady_clock::now() < until)
                    wake_.wait_until(lock, until);
            }
            if (queue_) {
                event = *queue_;
                queue_.reset();
            } else {
                timedOutGeneration_ = generation;
            }
        }
        switch (event.kind) {
        case kSet:
            haveDeadline = true;
            deadline = event.value;
            generation = event.generation;
            break;
        case kCancel:
            haveDeadline = false;
            break;
        case kTimeout:
            haveDeadline = false;
            asyncControl_.signal();
            break;
        case kQuit:
            return;
        default:
            break;
        }
    }
}

// ---- factory ----

namespace {

class TargetInfo : public BasicTargetInfo {
public:
    void describe() override {
        setPeripheral("RealtimeClockTimer", "Host Time Based Timer Module for Generic Timers");
    }
};

// Reference-counted from 1; the last release deletes it.
class RealtimeClockTimerComponentFactory : public vk::BasicComponentFactory {
public:
    RealtimeClockTimerComponentFactory() {
        ruravi::REBOTargetInfo_t* target = info_.getTargetInfo();
        ruravi::REBOCopyText(target->version, sizeof target->version, "unreleased");
        addParameterGroup(*info_.getParameterGroup(), "");
    }
    void addReference() { ++references_; }
    void release() override {
        if (--references_ == 0) delete this;
    }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params&) override {
        return new RealtimeClockTimer(instanceName, context);
    }

private:
    TargetInfo info_;
    int references_ = 1;
};

} // namespace

vk::ComponentFactory* makeRealtimeClockTimerFactory() {
    return new RealtimeClockTimerComponentFactory();
}
