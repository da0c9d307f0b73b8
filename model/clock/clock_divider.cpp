/*
 * Scales the frequency of an incoming clock by mul/div and offers the result as a clock of its
 * own. A source arriving on clk_in goes to the FrequencyMultiplier, which observes it, recomputes
 * its output on a change and notifies its own observers, so a change travels down a chain of
 * dividers. ClockDivider binds the ports to that multiplier and hands the multiplier itself to
 * clk_out. The trace sources are shared: setRate fires "rate", the multiplier fires "frequency"
 * through a raw pointer, and terminate cuts both off. The trace sources must exist before the
 * constructor's first setRate.
 */
#include "model/clock/clock_divider.h"

#include "framework/component/params.h"
#include "framework/component/simulation_context.h"
#include "framework/component/target_info.h"
#include "framework/component/time_conversion.h"
#include "model/base/rebo_trace_stub.h"

#include <ostream>

namespace vk {

namespace {

// A frequency as a trace field: truncated towards zero, kept within the unsigned range.
uint64_t wholeHertz(double frequency) {
    // A 100 MHz input at ratio 1/3 is traced as 33333333, while the multiplier keeps the fraction
    // for its observers.
    return v1_scheduler::truncateTicks(frequency);
}

} // namespace

// ---- FrequencyMultiplier ----

FrequencyMultiplier::FrequencyMultiplier(const std::string& name) : name_(name) {}

// The input keeps a pointer to this observer, so it must be removed here or a later frequency
// change would call a destroyed object.
FrequencyMultiplier::~FrequencyMultiplier() {
    if (input_) input_->removeObserver(this);
    input_ = nullptr;
}

// The returned pointer refers to pathText_ and holds until the next call or the end of this
// object. Paths nest: an input with path "top.clk" and the name "top.div" give "top.clk/top.div".
const char* FrequencyMultiplier::getClockPath() {
    pathText_ = input_ ? std::string(getClockPathOf(input_)) + "/" + name_ : "<unconnected>/" + name_;
    return pathText_.c_str();
}

// An input of 100 MHz with ratio 0.5 gives an output of 50 MHz. The fields are all updated before
// observers are told, because they may read the frequency back from within the notification.
void FrequencyMultiplier::recompute() {
    const double oldFrequency = outputFrequency_;
    const bool oldValid = valid_;
    if (input_) {
        const double reported = getValidFrequencyOf(input_);
        // -1.0 is the marker for "no valid frequency". It is stored as 0 Hz plus valid_ = false,
        // so getFrequency returns 0 and only getValidFrequency shows the difference.
        valid_ = reported != -1.0;
        inputFrequency_ = valid_ ? reported : 0.0;
        outputFrequency_ = inputFrequency_ * ratio_;
    } else {
        valid_ = false;
        inputFrequency_ = 0.0;
        outputFrequency_ = 0.0;
    }
    // Validity is compared as well because a valid 0 Hz input and an invalid one both give an
    // output of 0. The trace record below is attempted even when neither has changed.
    if (outputFrequency_ != oldFrequency || valid_ != oldValid) notifyObservers();
    emitFrequency();
}

void FrequencyMultiplier::notifyFrequencyChanged(v1_scheduler::FrequencySource*) {
    recompute();
}

// The source is going away, so it is only forgotten, without removeObserver. The recompute then
// turns the output into an invalid 0 Hz and passes that on to the observers.
void FrequencyMultiplier::notifyFrequencySourceDestroyed(v1_scheduler::FrequencySource*) {
    input_ = nullptr;
    recompute();
}

void FrequencyMultiplier::setInput(v1_scheduler::FrequencySource* input) {
    // Removing before adding lets the same source be set again, as getClock may do, with one
    // registration left at the end.
    if (input_) input_->removeObserver(this);
    if (input) input->addObserver(this);
    input_ = input;
    recompute();
}

void FrequencyMultiplier::set_tracer(clock_trace_sources_t* tracer) {
    tracer_ = tracer;
    // The action captures this multiplier. A null tracer does not clear the action of the former
    // one; emitFrequency then returns early because tracer_ is null.
    if (tracer) tracer->frequency.action = [this] { emitFrequency(); };
}

void FrequencyMultiplier::emitFrequency() {
    if (!tracer_ || !input_) return;
    // The flag says what the field's name says: the input's frequency is known to be invalid.
    tracer_->frequency.fire(tracer_->now(), wholeHertz(inputFrequency_), wholeHertz(outputFrequency_),
                            !valid_);
}

// ---- trace sources ----

void clock_trace_sources_t::rate_t::describe() {
    // The field numbers follow the argument order of fire in setRate: time, mul, div. Changing one
    // means changing the other.
    describeSource("rate", "Notify when the rate of a ClockDivider has been changed.");
    describeField(0, "current_time_in_simulator_ticks",
                  trace_source_details::field_description(
                      "The current time in simulator ticks (and not clock ticks)."));
    describeField(1, "mul", trace_source_details::field_description("Frequency Multiplier"));
    describeField(2, "div", trace_source_details::field_description("Frequency Divider"));
}

// These numbers match the arguments that emitFrequency passes; field 3 receives the negated
// valid_.
void clock_trace_sources_t::frequency_base_t::describe() {
    describeSource("frequency", "Notify when changes of frequency occur.");
    describeField(0, "current_time_in_simulator_ticks",
                  trace_source_details::field_description(
                      "The current time in simulator ticks (and not clock ticks)."));
    describeField(1, "input_frequency_Hz",
                  trace_source_details::field_description(
                      "The input frequency for this clock source (truncated to an integer)."));
    describeField(2, "output_frequency_Hz",
                  trace_source_details::field_description(
                      "The output frequency of this clock source (truncated to an integer)."));
    describeField(3, "known_invalid_frequency",
                  trace_source_details::field_description(
                      "The input frequency was known to be invalid and so the output frequency is too.\n"
                      "Not all frequency sources will provide information on the validity of the\n"
                      "frequency it advertises."));
}

void clock_trace_sources_t::frequency_t::onActivationChanged(bool active) {
    frequency_base_t::onActivationChanged(active);
    // Empty until set_tracer fills it, and calling an empty std::function throws. It runs whatever
    // the value of active.
    if (action) action();
}

clock_trace_sources_t::clock_trace_sources_t(ClockDivider* owner,
                                             v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                                             const std::string& name, ComponentBase* engine)
    : stub(std::make_unique<fs::REBOTraceStub>(name, engine)), scheduler(scheduler), owner(owner) {
    stub->setTargetName("ClockDivider");
    stub->setTargetVersion("11.19.14");
    owner->registerInterface("", stub->ObtainInterface("ruravi.REBO2", 0, nullptr));
    rate.describe();
    stub->trace().addTraceSource(&rate);
    frequency.describe();
    stub->trace().addTraceSource(&frequency);
}

// The registered interface comes from the stub, so it is withdrawn from the divider before the
// stub is destroyed.
clock_trace_sources_t::~clock_trace_sources_t() {
    owner->unregisterInterface("");
    stub.reset();
}

uint64_t clock_trace_sources_t::now() const {
    return scheduler ? scheduler->getCurrentTime() : 0;
}

// ---- ClockDivider ----

namespace {

// Absent: 1.
uint64_t readRatioParameter(Params params, const char* name) {
    unsigned long long value = 1;
    params[name].get(value);
    return value;
}

} // namespace

ClockDivider::ClockDivider(const std::string& name, SimulationContext* context, const Params& params)
    : ClockDivider(name, context, readRatioParameter(params, "mul"), readRatioParameter(params, "div")) {}

ClockDivider::ClockDivider(const std::string& name, SimulationContext* context, uint64_t mul, uint64_t div)
    : ComponentWithSchedulerAccess(name, context) {
    publishPeerPort("clk_in", &clk_in);
    publishPeerPort("clk_out", &clk_out);
    publishPeerPort("rate", &rate);
    clk_in.setClock.addBehaviour(BehaviourBinding(this, &ClockDivider::attachInput));
    clk_out.rateInHz.addBehaviour(BehaviourBinding(this, &ClockDivider::rateInHz));
    clk_out.getClock.addBehaviour(BehaviourBinding(this, &ClockDivider::getClock));
    clk_out.currentTicks.addBehaviour(BehaviourBinding(this, &ClockDivider::currentTicks));
    clk_out.portConnectionChanging.addBehaviour(BehaviourBinding(this, &ClockDivider::announceNoClock));
    clk_out.portConnectionChanged.addBehaviour(BehaviourBinding(this, &ClockDivider::announceClock));
    controlPort.reset.addBehaviour(BehaviourBinding(this, &ClockDivider::reset));
    controlPort.terminate.addBehaviour(BehaviourBinding(this, &ClockDivider::terminate));
    rate.set.addBehaviour(BehaviourBinding(this, &ClockDivider::setRate32));
    rate.set64.addBehaviour(BehaviourBinding(this, &ClockDivider::setRate));

    // Created before the multiplier gets its tracer and before setRate below, so the initial ratio
    // already goes through the "rate" source.
    traceSources = std::make_unique<clock_trace_sources_t>(
        this, scheduler, getHierarchicalName(), context ? context->getSimulationEngine() : nullptr);
    controlPort.populateREBOMap.addBehaviour(
        BehaviourBinding(static_cast<Component*>(this), &Component::populateREBOMap));

    multiplier = std::make_unique<FrequencyMultiplier>(getHierarchicalName());
    multiplier->set_tracer(traceSources.get());
    // With mul = div = 1 the ratio equals the multiplier's initial 1.0 and setRate returns without
    // recomputing. No input is attached by this constructor, so the output starts as an invalid 0
    // Hz either way.
    setRate(mul, div);
}

ClockDivider::~ClockDivider() {
    // The ports are disconnected while the multiplier still exists, because behaviours bound to
    // them dereference it.
    clk_in.disconnectAll();
    clk_out.disconnectAll();
    clk_out.portConnectionChanging.removeBehaviour(BehaviourBinding(this, &ClockDivider::announceNoClock));
    clk_out.portConnectionChanged.removeBehaviour(BehaviourBinding(this, &ClockDivider::announceClock));
    multiplier.reset();
    retiredTraceSources.reset();
    traceSources.reset();
}

void ClockDivider::setRate(uint64_t mul, uint64_t div) {
    if (div == 0 && mul != 0) {
        messagePrintf(
            0,
            "%s: ClockDivider::setRate(mul=%llu, div=0): div=0 implies inifinite frequency which is not "
            "supported. Generating 0 Hz clock.\n",
            getHierarchicalName().c_str(), static_cast<unsigned long long>(mul));
        // setRate(5, 0) continues as 0/1, so the division below is defined and the trace record
        // carries the corrected pair, not the requested one.
        mul = 0;
        div = 1;
    } else if (div == 0) {
        messagePrintf(0,
                      "%s: ClockDivider::setRate(mul=0, div=0): mul=0 and div=0 is undefined and is not "
                      "supported. Generating 0 Hz clock.\n",
                      getHierarchicalName().c_str());
        div = 1;
    }
    // After terminate the sources are retired: the rate still changes, untraced.
    if (traceSources) traceSources->rate.fire(traceSources->now(), mul, div);
    const double ratio = static_cast<double>(mul) / static_cast<double>(div);
    // Equal ratios need no recompute: going from 1/2 to 2/4 fires a "rate" record but leaves the
    // output and its observers alone.
    if (ratio == multiplier->getRatio()) return;
    // setRatio only stores the value; the output changes, and observers hear of it, in recompute.
    multiplier->setRatio(ratio);
    multiplier->recompute();
}

void ClockDivider::attachInput(v1_scheduler::FrequencySource* source) {
    multiplier->setInput(source);
}

double ClockDivider::rateInHz() {
    return multiplier->getFrequency();
}

// The count is derived from the current time at the present output frequency, not accumulated. At
// 1 ms a 100 MHz output gives 100000; after a change to 50 MHz the same moment gives 50000.
uint64_t ClockDivider::currentTicks() {
    if (!scheduler) return 0;
    return ticksToCycles(scheduler->getCurrentTime(), scheduler, multiplier->getFrequency());
}

v1_scheduler::FrequencySource* ClockDivider::getClock() {
    // An output of 0 can mean that no source has been attached yet, so clk_in is asked for one. It
    // can also come from mul = 0 or a stopped input, and then the input is merely attached again.
    if (multiplier->getFrequency() <= 0.0) multiplier->setInput(clk_in.getClock());
    // The ratio is never negative, and an input of -1.0 has become 0 by now, so this is reached
    // with other negative input frequencies.
    if (multiplier->getFrequency() < 0.0)
        warningStream << "Clock port " << clk_in.getHierarchicalName()
                      << " is connected to a clock signal of frequency " << multiplier->getFrequency()
                      << " less than 0Hz" << std::endl;
    return multiplier.get();
}

// Runs on portConnectionChanging, with announceClock as its counterpart on portConnectionChanged:
// users drop the clock before the connection changes and receive it again afterwards.
void ClockDivider::announceNoClock() {
    clk_out.setClock(nullptr);
}

void ClockDivider::announceClock() {
    clk_out.setClock(multiplier.get());
}

// The level is ignored. Withdrawing and offering the clock again makes connected users attach
// anew, and the record then states the frequency in force.
void ClockDivider::reset(int) {
    announceNoClock();
    announceClock();
    multiplier->emitFrequency();
}

void ClockDivider::terminate() {
    retiredTraceSources.reset();
    // Moved rather than destroyed, so the object stays alive until the next terminate or the
    // destructor. traceSources is null from here on, which is what setRate tests.
    retiredTraceSources = std::move(traceSources);
    multiplier->set_tracer(nullptr);
}

// ---- factory ----

class ClockDividerFactory::ThisTargetInfo : public BasicTargetInfo {
public:
    void describe() override {
        setPeripheral(
            "ClockDivider",
            "A ClockDivider is a library component that takes a ClockSignal on its input port (which "
            "could come from the output of a MasterClock, or from another ClockDivider), and generates "
            "a new ClockSignal on its output port, representing a clock frequency that is related to "
            "the input clock by the ratio of the multiply and divide parameters.",
            nullptr);
        addIntParameter(
            "mul", 0, -1, 1, false,
            "Clock Rate Multiplier. This parameter is not exposed via REBO and can only be set in "
            "MAVREL");
        addIntParameter(
            "div", 0, -1, 1, false,
            "Clock Rate Divider. This parameter is not exposed via REBO and can only be set in MAVREL");
    }

    // Built at the first call and kept until the program ends, so the factories share one
    // parameter group.
    static ThisTargetInfo& instance() {
        static ThisTargetInfo info;
        return info;
    }
};

ClockDividerFactory::ClockDividerFactory() {
    addParameterGroup(*ThisTargetInfo::instance().getParameterGroup(), "");
}

ComponentBase* ClockDividerFactory::instantiate(const std::string& instanceName, SimulationContext* context,
                                                const Params& params) {
    return new ClockDivider(instanceName, context, params);
}

// The factory must come from new, because release() deletes it.
ComponentFactory* makeClockDividerFactory() {
    return new ClockDividerFactory();
}

} // namespace vk
