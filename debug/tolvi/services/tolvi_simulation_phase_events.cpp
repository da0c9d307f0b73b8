/*
 * Publishes each simulation phase as an event source that debuggers can stream, and emits the
 * phase events. A static table, indexed by phase number, supplies the names and descriptions for
 * both the text lookups and the sources. setEventHandler comes first: it declares one source per
 * phase, gives each phase its own stream set and remembers which phase an event source id stands
 * for. createPhaseStream later uses that id to tie a new stream to the right set, and
 * notifySimulationPhase emits to the streams in the set of the phase it is given. Registration
 * with instance 0 is a separate step that needs both the instance and the event handler.
 */
#include "debug/tolvi/services/tolvi_instance_simulation.h"

#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

// Both pointers refer to string literals, so a row or its texts can be passed on without copying
// and stay valid for the whole run.
struct PhaseRow {
    const char* name;
    const char* description;
};

// Names and descriptions of the phases, TOLVI_SIM_PHASE_NUM last; the texts are published as they
// stand.
const PhaseRow kPhases[TOLVI_SIM_PHASE_NUM + 1] = {
    {"TOLVI_SIM_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE",
     "Called just after all plugins have been loaded on simulator start up. This is the first place where "
     "plugins can discover the presence of other plugin instances. Not that plugins can be loaded and "
     "unloaded dynamically any time later. This callback is only called once after initial plugin loaded "
     "completed."},
    {"TOLVI_SIM_PHASE_INSTANTIATE_ENTER",
     "Called before TOLVI_SIM_PHASE_INSTANTIATE. No component instances are created yet at this time."},
    {"TOLVI_SIM_PHASE_INSTANTIATE",
     "Called as part of the system instantiation phase. This is where are component instances are created. "
     "Other components may or may not have been instantiated during this phase. Plugins can use this step to "
     "emulate instantiating themselves at the same point in time as components."},
    {"TOLVI_SIM_PHASE_INSTANTIATE_LEAVE",
     "Called just after TOLVI_SIM_PHASE_INSTANTIATE. Called just after all components instances have been "
     "instantiated. All component instances are usually connected, but they are not yet initialized."},
    {"TOLVI_SIM_PHASE_INIT_ENTER",
     "Called just before TOLVI_SIM_PHASE_INIT. Called before init() of all components. Connections to other "
     "components are already established, but other components are not yet initialized."},
    {"TOLVI_SIM_PHASE_INIT", "Called as part of the init() phase of the initialization of all components. A "
                             "component would typically initialize itself here. Other components may or may "
                             "not be initialized yet (in the sense of init())."},
    {"TOLVI_SIM_PHASE_INIT_LEAVE",
     "Called just after TOLVI_SIM_PHASE_INIT. Called after init() of all components. Other components are "
     "already initialized (in the sense of init()). This is the earliest point in time where all event "
     "sources of all components can be discovered."},
    {"TOLVI_SIM_PHASE_BEFORE_END_OF_ELABORATION",
     "Called just after TOLVI_SIM_PHASE_INIT_LEAVE. In SystemC contexts this is always called in "
     "before_end_of_elaboration(). This is also called in non-SystemC contexts."},
    {"TOLVI_SIM_PHASE_END_OF_ELABORATION",
     "Called just after TOLVI_SIM_PHASE_BEFORE_END_OF_ELABORATION. In SystemC contexts this is always called "
     "in end_of_elaboration(). This is also called in non-SystemC contexts."},
    {"TOLVI_SIM_PHASE_INITIAL_RESET_ENTER", "Called just before TOLVI_SIM_INITIAL_PHASE_RESET."},
    {"TOLVI_SIM_PHASE_INITIAL_RESET", "Called as part of the the very first reset() phase of components. "
                                      "This is just called once after init()."},
    {"TOLVI_SIM_PHASE_INITIAL_RESET_LEAVE", "Called just after TOLVI_SIM_PHASE_INITIAL_RESET."},
    {"TOLVI_SIM_PHASE_START_OF_SIMULATION",
     "Called just after TOLVI_SIM_PHASE_INITIAL_RESET_LEAVE. In SystemC contexts this is always called in "
     "start_of_simulation(). This is also called in non-SystemC contexts."},
    {"TOLVI_SIM_PHASE_RESET_ENTER", "Called just before TOLVI_SIM_PHASE_RESET."},
    {"TOLVI_SIM_PHASE_RESET",
     "Called as part of the reset() phase of components. This is called for every simulation reset (not "
     "hardware reset), except for the very first one (see TOLVI_SIM_PHASE_INITIAL_RESET for the first "
     "invocation of reset() after init()). To get the semantics of component reset() "
     "TOLVI_SIM_PHASE_INITIAL_RESET and TOLVI_SIM_PHASE_RESET must be combined."},
    {"TOLVI_SIM_PHASE_RESET_LEAVE", "Called just after TOLVI_SIM_PHASE_RESET."},
    {"TOLVI_SIM_PHASE_END_OF_SIMULATION",
     "Called just before TOLVI_SIM_PHASE_TERMINATE_ENTER. In SystemC contexts this is always called in "
     "end_of_simulation(). This is also called in non-SystemC contexts."},
    {"TOLVI_SIM_PHASE_TERMINATE_ENTER",
     "Called just before TOLVI_SIM_PHASE_TERMINATE. This is the last chance to access components before the "
     "terminate() phase is called on components. This is generally the last chance to access components in a "
     "safe way."},
    {"TOLVI_SIM_PHASE_TERMINATE", "Called as part of the terminate() phase of components."},
    {"TOLVI_SIM_PHASE_TERMINATE_LEAVE",
     "Called just after TOLVI_SIM_PHASE_LEAVE. As components may already have freed their resources it is "
     "not safe to access other components from this callback."},
    {"TOLVI_SIM_PHASE_NUM", "This is the total number of simulation phases."},
};

// Maps a phase number to its row, or to null when it is negative or too large. The upper bound is
// inclusive because the table has an extra last row for TOLVI_SIM_PHASE_NUM, so the text lookups
// accept that value although notifySimulationPhase rejects it.
const PhaseRow* phaseRow(int32_t phase) {
    return phase >= 0 && phase <= TOLVI_SIM_PHASE_NUM ? &kPhases[phase] : nullptr;
}

} // namespace

// An unknown number yields a fixed text instead of an exception, so any int32_t may be passed, for
// example -1.
std::string simulationPhaseName(int32_t phase) {
    const PhaseRow* row = phaseRow(phase);
    return row ? row->name : "Invalid simulation phase";
}

// Uses the same range and the same fallback text as simulationPhaseName.
std::string simulationPhaseDescription(int32_t phase) {
    const PhaseRow* row = phaseRow(phase);
    return row ? row->description : "Invalid simulation phase";
}

// Declares the phase sources in ascending phase order. TOLVI_SIM_PHASE_NUM itself gets no source,
// since the loop stops before it. A second call throws, whichever handler it is given.
void TolviInstanceSimulation::setEventHandler(TolviInstanceEvent* eventHandler) {
    // The first stream set doubles as the mark that setup has been done;
    // registerPhaseEventsOnGlobalInstance tests the same element.
    if (phaseStreamSets_[0]) throw TolviInternalError("Simulation event handler is already set");
    for (int32_t phase = 0; phase < TOLVI_SIM_PHASE_NUM; ++phase) {
        EventSourceEntry& source = eventHandler->addEventSource(kPhases[phase].name);
        source.description = kPhases[phase].description;
        // The delegate carries this object as its plain context pointer, which the static
        // createPhaseStream casts back.
        source.createStream = CreateEventStreamDelegate{this, &TolviInstanceSimulation::createPhaseStream};
        phaseStreamSets_[size_t(phase)].reset(new EventStreamSet);
        // Several sources share one creation function, so the event source id is what later tells
        // the phases apart.
        phaseOfEventSource_[source.evSrcId] = phase;
    }
}

// Static so that it fits the delegate's function type; object must be the TolviInstanceSimulation
// that setEventHandler stored there. An event source id that was not declared by that object
// returns an error code and leaves stream untouched. The list of strings is ignored, as phase
// events are emitted without fields.
TolviErrorCode TolviInstanceSimulation::createPhaseStream(void* object, EventStream*& stream,
                                                          const EventSourceInfo& source,
                                                          const std::vector<std::string>&) {
    TolviInstanceSimulation* self = static_cast<TolviInstanceSimulation*>(object);
    const auto it = self->phaseOfEventSource_.find(source.evSrcId);
    if (it == self->phaseOfEventSource_.end()) return E_unknown_event_source_id;
    // The new stream receives a plain pointer to the set, while the set itself stays owned by this
    // object.
    stream = new TolviEventStream(self->phaseStreamSets_[size_t(it->second)].get());
    return E_ok;
}

// Sends one event_registerProxyEventSource request per phase to instance 0, passing only the name.
// Both preconditions are checked before the first request, so a call made too early throws without
// having registered part of the phases.
void TolviInstanceSimulation::registerPhaseEventsOnGlobalInstance() {
    if (!instance_)
        throw TolviInternalError("TolviInstanceSimulation object is not attached to an Tolvi instance. Call "
                                 "attachTo function before calling this function.");
    if (!phaseStreamSets_[0])
        throw TolviInternalError("Simulation event handler is not set. Call setEventHandler function before "
                                 "calling this function");
    for (int32_t phase = 0; phase < TOLVI_SIM_PHASE_NUM; ++phase) {
        TolviRequest request("event_registerProxyEventSource", 0);
        request.params().addMemberString(TolviPackedString("name"), kPhases[phase].name);
        instance_->callFunction(request);
    }
}

// Emits the event of one phase at the given time. The set must exist even if nobody listens:
// without an earlier setEventHandler this throws, also for a phase that has no streams.
void TolviInstanceSimulation::notifySimulationPhase(uint64_t time, int32_t phase) {
    // The unsigned comparison catches negative numbers too: -1 becomes 4294967295, which is above
    // the limit. It must come before the array access below.
    if (uint32_t(phase) >= uint32_t(TOLVI_SIM_PHASE_NUM))
        throw TolviInternalError("Invalid simulation phase");
    EventStreamSet* set = phaseStreamSets_[size_t(phase)].get();
    if (!set) throw TolviInternalError("TolviInstanceSimulation has not been set up to emit events.");
    if (!set->empty()) {
        emitEventBeginAll(*set, time);
        emitEventEndAll(*set);
    }
    // Runs after the event has been emitted, and also when no stream is listening, because the end
    // of the initial reset matters to the instance regardless of debuggers.
    if (phase == TOLVI_SIM_PHASE_INITIAL_RESET_LEAVE) instantiationComplete();
}

} // namespace r0main
} // namespace tolvi
