/*
 * Counts clock cycles by converting them into scheduler ticks and asks the user for the next
 * interval at each expiry. ClockTimerT binds the ports to a ClockTimer64_Impl engine, which does
 * the counting for both widths. The engine splits long intervals into chunks: one runs in the
 * scheduler timer and the rest waits in cyclesBeyondChunk_. Without a running clock the whole
 * remainder is held in heldCycles_ until a usable clock arrives. lastFrequency_ is the rate the
 * running chunk was converted with, so it may change only after the remaining cycles have been
 * read.
 */
#include "model/clock/clock_timer.h"

#include "framework/component/scheduler_idle_end.h"
#include "framework/component/time_conversion.h"
#include "framework/json/json_value.h"
#include "framework/util/environment.h"
#include "framework/util/string_conversions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace vk {

// ---- TimerAt0 ----

TimerAt0::TimerAt0(v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& name,
                   Time0Callback* callback)
    : name_(name), callback_(callback), timer_(scheduler->createTimer(name_.c_str(), this)) {
    timer_->set(0);
}

TimerAt0::~TimerAt0() = default;

// Returning 0 keeps the timer from being restarted, which makes it one-shot.
uint64_t TimerAt0::timerExpired() {
    callback_->onTimeZero();
    return 0;
}

// ---- the engine ----

ClockTimer64_Impl::ClockTimer64_Impl(Component* owner,
                                     v1_scheduler::SchedulerInterfaceForComponents* scheduler)
    : name_(owner->getHierarchicalName()), scheduler_(scheduler) {
    timerAt0_ = std::make_unique<TimerAt0>(scheduler_, name_ + "_at_0", this);
    std::string value;
    if (VLEnvironmentVariables::try_get_env("VELORA_ENABLE_TIMER_LOCAL_TIME", value))
        useLocalTime_ = stringToBool(value);
    timer_.reset(scheduler_->createTimer(name_.c_str(), this));
}

ClockTimer64_Impl::~ClockTimer64_Impl() {
    // The source and the scheduler timers call back into this object, so all of them are let go
    // before its fields disappear.
    if (source_) source_->removeObserver(this);
    timerAt0_.reset();
    timer_.reset();
}

// Gives 0 when there is no current thread, no runnable, or no local time to report, so callers can
// add or subtract the result unconditionally.
uint64_t ClockTimer64_Impl::threadLocalTime() {
    v1_scheduler::SchedulerThread* thread = scheduler_->getCurrentThread();
    v1_scheduler::SchedulerRunnable* runnable = thread ? thread->getRunnable() : nullptr;
    uint64_t value = 0;
    if (runnable && runnable->getThreadProperty(v1_scheduler::SchedulerRunnable::TP_LOCAL_TIME, value))
        return value;
    return 0;
}

// With the default limit of 1073741824, an interval of 3000000000 cycles runs as 1073741824,
// 1073741824 and 852516352. The user is called only after the last.
uint64_t ClockTimer64_Impl::takeChunk(uint64_t cycles) {
    uint64_t limit = maxChunkCycles_;
    // On a very slow clock fewer cycles already span the most ticks one scheduling may take.
    const double frequency = source_ ? source_->getFrequency() : 0.0;
    const double period = scheduler_->getTickPeriod();
    if (frequency > 0.0 && period > 0.0) {
        // Cycles that fit into 2^62 ticks. With a tick period of 1e-12 s and a 1 Hz clock that is
        // about 4611686, well below the default limit. The result is kept at 1 or more so that
        // each chunk makes progress.
        const double fitting = static_cast<double>(kMaxTicksPerScheduling) * period * frequency;
        if (fitting < static_cast<double>(limit))
            limit = std::max<uint64_t>(1, static_cast<uint64_t>(fitting));
    }
    if (cycles <= limit) {
        cyclesBeyondChunk_ = 0;
        return cycles;
    }
    cyclesBeyondChunk_ = cycles - limit;
    return limit;
}

uint64_t ClockTimer64_Impl::ticksFor(uint64_t cycles) {
    uint64_t ticks = 0;
    cyclesToTicks(ticks, cycles, source_, scheduler_);
    return std::min(ticks, kMaxTicksPerScheduling);
}

// Takes the full remainder, so cyclesBeyondChunk_ is cleared to avoid counting that part twice.
// The scheduler timer must be idle or expiring at this point.
void ClockTimer64_Impl::hold(uint64_t cycles) {
    heldCycles_ = cycles;
    held_ = true;
    cyclesBeyondChunk_ = 0;
}

uint64_t ClockTimer64_Impl::timerExpired() {
    uint64_t chunk = 0;
    // Cycles left over from the current interval come first; the user is asked only when none
    // remain.
    if (cyclesBeyondChunk_ != 0)
        chunk = takeChunk(cyclesBeyondChunk_);
    else
        chunk = takeChunk(invokeUserCallback());
    // A stopped clock, or none to convert with: the rest of the interval waits for a clock.
    if ((lastFrequency_ == 0.0 || !source_) && chunk != 0) {
        // Chunk and rest are joined again, since the clock that comes later may need a different
        // split.
        hold(chunk + cyclesBeyondChunk_);
        return 0;
    }
    if (chunk == 0) return 0;
    return ticksFor(chunk);
}

// With a running clock the interval is scheduled, otherwise a nonzero one is held. Zero cycles
// need no conversion, so that request is scheduled even without a clock.
void ClockTimer64_Impl::set(uint64_t cycles) {
    const uint64_t localTime = useLocalTime_ ? threadLocalTime() : 0;
    if (source_ && lastFrequency_ != 0.0) {
        held_ = false;
        const uint64_t chunk = takeChunk(cycles);
        const uint64_t ticks = ticksFor(chunk);
        // The scheduler timer counts from the scheduler's time, so a thread's local lead is added.
        // The sum stops at the largest 64-bit value instead of wrapping.
        timer_->set(ticks + std::min(localTime, std::numeric_limits<uint64_t>::max() - ticks));
    } else if (cycles != 0) {
        // The new interval replaces whatever was pending.
        timer_->cancel();
        hold(cycles);
    } else {
        held_ = false;
        cyclesBeyondChunk_ = 0;
        timer_->set(localTime);
    }
}

void ClockTimer64_Impl::keepCountOnly() {
    auto* idleEnd = static_cast<v1_scheduler::SchedulerIdleEnd*>(scheduler_->ObtainInterface(
        v1_scheduler::SchedulerIdleEnd::kInterfaceName, v1_scheduler::SchedulerIdleEnd::kInterfaceRevision, nullptr));
    // The interface is optional; a scheduler that does not offer it leaves the timer an ordinary
    // one.
    if (idleEnd) idleEnd->keepsCountOnly(timer_.get());
}

void ClockTimer64_Impl::cancel() {
    cyclesBeyondChunk_ = 0;
    held_ = false;
    timer_->cancel();
}

bool ClockTimer64_Impl::isSet() {
    return timer_->isSet() || held_;
}

// Converts with lastFrequency_, because during a change notification the source already reports
// the new rate. The local time is limited to the ticks left, so the difference cannot wrap below
// zero.
uint64_t ClockTimer64_Impl::remainingCycles() {
    uint64_t ticks = timer_->remaining();
    if (useLocalTime_) ticks -= std::min(threadLocalTime(), ticks);
    return ticksToCycles(ticks, scheduler_, lastFrequency_) + cyclesBeyondChunk_;
}

uint64_t ClockTimer64_Impl::remaining() {
    // A held interval has no running scheduler timer, so its count is read directly.
    if (held_) return heldCycles_;
    return source_ ? remainingCycles() : 0;
}

void ClockTimer64_Impl::notifyFrequencyChanged(v1_scheduler::FrequencySource*) {
    if (!source_) return;
    const double frequency = source_->getFrequency();
    uint64_t cycles = 0;
    if (frequency == lastFrequency_) {
        // The same rate leaves a running chunk correct. A held interval still goes on, since it
        // may have been held for lack of a source while lastFrequency_ was nonzero.
        if (!held_) return;
        cycles = heldCycles_;
    } else {
        // What is left, counted at the frequency it was started with.
        cycles = held_ ? heldCycles_ : remainingCycles();
    }
    // Read before the cancel below, which would erase the answer. lastFrequency_ is then updated
    // before set, which uses it to choose between running and holding. With 1000 cycles left, a
    // change from 100 MHz to 50 MHz keeps the 1000 cycles but stretches them from 10 to 20
    // microseconds.
    const bool pending = timer_->isSet() || held_;
    cyclesBeyondChunk_ = 0;
    held_ = false;
    timer_->cancel();
    lastFrequency_ = frequency;
    if (pending) set(cycles);
}

// Unlike attachClock with null, which leaves a pending interval in place, the loss of the source
// drops the interval.
void ClockTimer64_Impl::notifyFrequencySourceDestroyed(v1_scheduler::FrequencySource*) {
    source_ = nullptr;
    cancel();
}

void ClockTimer64_Impl::attachClock(v1_scheduler::FrequencySource* source) {
    if (source_) source_->removeObserver(this);
    source_ = source;
    // With a null source this returns at once and the scheduler timer runs on. A later source of
    // the same frequency therefore continues the interval undisturbed.
    notifyFrequencyChanged(source);
    if (source) source->addObserver(this);
}

// ---- the components ----

namespace detail {

template <class Count, class CallbackPort, class ControlPort>
ClockTimerT<Count, CallbackPort, ControlPort>::Impl::Impl(
    ClockTimerT* component, v1_scheduler::SchedulerInterfaceForComponents* scheduler)
    : ClockTimer64_Impl(component, scheduler), component_(component) {}

template <class Count, class CallbackPort, class ControlPort>
uint64_t ClockTimerT<Count, CallbackPort, ControlPort>::Impl::invokeUserCallback() {
    return component_->timer_callback.signal();
}

template <class Count, class CallbackPort, class ControlPort>
ClockTimerT<Count, CallbackPort, ControlPort>::ClockTimerT(const std::string& name,
                                                           SimulationContext* context)
    : ComponentWithSchedulerAccess(name, context) {
    // Checked before the engine is built, because its constructor creates timers from the
    // scheduler.
    if (!scheduler)
        throw std::runtime_error(getHierarchicalName() + ": a clock timer needs the simulation's scheduler");
    engine = std::make_unique<Impl>(this, scheduler);
    publishPeerPort("clk_in", &clk_in);
    publishPeerPort("timer_callback", &timer_callback);
    publishPeerPort("timer_control", &timer_control);
    Impl* impl = engine.get();
    clk_in.setClock.addBehaviour(BehaviourBinding(impl, &ClockTimer64_Impl::attachClock));
    // An unconnected timer does not restart.
    timer_callback.signal.addDefaultBehaviour(BehaviourBinding::fromFunction(&ClockTimerT::noNextInterval));
    timer_control.cancel.addBehaviour(BehaviourBinding(impl, &ClockTimer64_Impl::cancel));
    // Bound through Impl, not its base, so that the port sees counts of its own width.
    timer_control.set.addBehaviour(BehaviourBinding(impl, &Impl::setCount));
    timer_control.isSet.addBehaviour(BehaviourBinding(impl, &ClockTimer64_Impl::isSet));
    timer_control.remaining.addBehaviour(BehaviourBinding(impl, &Impl::remainingCount));
    controlPort.serializeState.addBehaviour(
        BehaviourBinding(static_cast<cp::Serializable*>(this), &cp::Serializable::serialize));
}

template <class Count, class CallbackPort, class ControlPort>
ClockTimerT<Count, CallbackPort, ControlPort>::~ClockTimerT() {
    // The producer's listener detaches the engine from its source first.
    clk_in.disconnectAll();
}

// "None" and "0" differ: the first cancels the timer on loading, the second sets it with zero
// cycles. A loaded count restarts through setCount, so without a running clock a nonzero one is
// held.
template <class Count, class CallbackPort, class ControlPort>
void ClockTimerT<Count, CallbackPort, ControlPort>::serialize(const char* name,
                                                              cp::SerializationInterface* serializer) {
    std::string text;
    const bool saving = serializer->isSaving();
    if (saving) text = engine->isSet() ? std::to_string(engine->remainingCount()) : "None";
    serializer->field(name, text);
    if (saving) return;
    if (text == "None") {
        engine->cancel();
        return;
    }
    // strtoull alone would accept leading spaces, a sign or trailing text, and "-1" would become
    // the largest value.
    const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    errno = 0;
    const unsigned long long value = digitsOnly ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    // ERANGE catches numbers beyond 64 bits; the comparison catches those too wide for Count, such
    // as 4294967296 for the 32-bit timer.
    if (!digitsOnly || errno == ERANGE || value > std::numeric_limits<Count>::max())
        throw JSONValue::SerializationException(getHierarchicalName() + ": timer state '" + text +
                                                "' is neither \"None\" nor a cycle count");
    engine->setCount(static_cast<Count>(value));
}

// The header declares these two instantiations extern, and the member bodies are only here, so
// another width needs a line in both places.
template class ClockTimerT<uint32_t, TimerCallbackPort, TimerControl>;
template class ClockTimerT<uint64_t, TimerCallback64Port, TimerControl64>;

} // namespace detail

ClockTimer::ClockTimer(const std::string& name, SimulationContext* context) : ClockTimerT(name, context) {}
ClockTimer::~ClockTimer() = default;

ClockTimer64::ClockTimer64(const std::string& name, SimulationContext* context)
    : ClockTimerT(name, context) {}
ClockTimer64::~ClockTimer64() = default;

ComponentFactory* makeClockTimerFactory() {
    return new SchedulerComponentFactory0<ClockTimer>();
}
ComponentFactory* makeClockTimer64Factory() {
    return new SchedulerComponentFactory0<ClockTimer64>();
}

} // namespace vk
