/*
 * Offers one constant 1 Hz source to the consumers connected to clk_out. The constructor binds the
 * port's behaviours to the private methods and then creates the source they read. Connection
 * changes and reset announce null first and the source second, so that a consumer lets go of the
 * pointer before it gets it again. The master clock owns the source; consumers hold a plain
 * pointer to it.
 */
#include "model/clock/master_clock.h"

#include "framework/component/time_conversion.h"
#include "model/clock/frequency_source.h"

namespace vk {

MasterClock::MasterClock(const std::string& name, SimulationContext* context)
    : ComponentWithSchedulerAccess(name, context) {
    publishPeerPort("clk_out", &clk_out);
    clk_out.rateInHz.addBehaviour(BehaviourBinding(this, &MasterClock::rateInHz));
    clk_out.currentTicks.addBehaviour(BehaviourBinding(this, &MasterClock::currentTicks));
    clk_out.getClock.addBehaviour(BehaviourBinding(this, &MasterClock::getClock));
    // Consumers hear null before any change of the output's connections and the source after it.
    clk_out.portConnectionChanging.addBehaviour(BehaviourBinding(this, &MasterClock::announceNoClock));
    clk_out.portConnectionChanged.addBehaviour(BehaviourBinding(this, &MasterClock::announceClock));
    controlPort.populateREBOMap.addBehaviour(
        BehaviourBinding(static_cast<Component*>(this), &Component::populateREBOMap));
    controlPort.reset.addBehaviour(BehaviourBinding(this, &MasterClock::reset));
    source = std::make_unique<FrequencyConstant1Hz>(getHierarchicalName());
}

MasterClock::~MasterClock() {
    // Done while the announcements are still bound, so that consumers can be told null before
    // source.reset() frees the object they point to.
    clk_out.disconnectAll();
    clk_out.portConnectionChanging.removeBehaviour(BehaviourBinding(this, &MasterClock::announceNoClock));
    clk_out.portConnectionChanged.removeBehaviour(BehaviourBinding(this, &MasterClock::announceClock));
    source.reset();
}

v1_scheduler::FrequencySource* MasterClock::getSource() const {
    return source.get();
}

double MasterClock::rateInHz() {
    return source->getFrequency();
}

// Whole simulated seconds, rounded to the nearest.
uint64_t MasterClock::currentTicks() {
    // Without a scheduler there is no current time to convert.
    if (!scheduler) return 0;
    return ticksToCycles(scheduler->getCurrentTime(), scheduler, source->getFrequency());
}

v1_scheduler::FrequencySource* MasterClock::getClock() {
    return source.get();
}

void MasterClock::announceNoClock() {
    clk_out.setClock(nullptr);
}

void MasterClock::announceClock() {
    clk_out.setClock(source.get());
}

void MasterClock::reset(int) {
    // The level is ignored: each call announces again, whether reset is raised or lowered.
    announceNoClock();
    announceClock();
}

MasterClock* createMasterClock(const char* name, SimulationContext* context) {
    // A std::string must not be built from a null pointer, so null becomes the empty name.
    return new MasterClock(name ? name : "", context);
}

ComponentFactory* makeMasterClockFactory() {
    return new SchedulerComponentFactory0<MasterClock>();
}

} // namespace vk
