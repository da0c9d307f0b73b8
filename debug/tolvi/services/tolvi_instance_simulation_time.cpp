/*
 * Serves requests to run, stop and read simulation time, and reports changes of the running state
 * as events. A request reaches its handler through the instance's decoder, the handler calls the
 * delegate set for it, and the response leaves through the same decoder. Events take another path:
 * createStream makes streams that work on the set held here, and notifySimulationTimeEvent reads
 * the time once and writes one event to that set. attachTo and setEventHandler may come in either
 * order, but both must have run before registerEventOnGlobalInstance.
 */
#include "debug/tolvi/services/tolvi_instance_simulation_time.h"

#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_not_implemented.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

#include <vector>

namespace tolvi {
namespace r0main {

namespace {

constexpr const char* kTolviInstanceSimulationTimeClassName = "TolviInstanceSimulationTime";
constexpr const char* kEventName = "TOLVI_SIMULATION_TIME_EVENT";

// Default of the get-time delegate. It leaves its output arguments untouched, so the caller's
// presets stay: handleGet answers with an error and drops them, while notifySimulationTimeEvent
// sends its zeros and the stopped state.
TolviErrorCode getTimeNotImplemented(void*, uint64_t&, uint64_t&, bool&) {
    return E_not_implemented;
}

} // namespace

// The delegates hold callable defaults before the body attaches, so a request served before a
// setter has run does not meet a null function pointer.
TolviInstanceSimulationTime::TolviInstanceSimulationTime(TolviInstance* instance,
                                                         TolviInstanceEvent* eventHandler)
    : run_{nullptr, &notImplemented}, stop_{nullptr, &notImplemented}, getTime_{nullptr,
                                                                                &getTimeNotImplemented} {
    if (instance) attachTo(instance);
    if (eventHandler) setEventHandler(eventHandler);
}

TolviInstanceSimulationTime::~TolviInstanceSimulationTime() {
    if (!enabledStreams_) return;
    // Each disable leaves the set; the streams themselves belong to the event service.
    const std::vector<EventStream*> streams(enabledStreams_->begin(), enabledStreams_->end());
    // The loop walks the copy because a set that shrinks during the walk could invalidate the
    // iterator in use.
    for (EventStream* s : streams)
        s->disable();
}

int32_t TolviInstanceSimulationTime::attachTo(TolviInstance* instance) {
    // Both checks come before the first change, so a refused call leaves the object as it was, and
    // a valid attach can still follow a refused null.
    if (instance_) throw TolviInternalError("SimulationTime add-on already attached to TolviInstance");
    if (!instance) throw TolviInternalError("Cannot attach to a nullptr Tolvi instance");
    instance_ = instance;
    using Handler = void (TolviInstanceSimulationTime::*)(TolviReceivedRequest&);
    const struct {
        const char* name;
        Handler handler;
    } functions[] = {
        {"simulationTime_run", &TolviInstanceSimulationTime::handleRun},
        {"simulationTime_stop", &TolviInstanceSimulationTime::handleStop},
        {"simulationTime_get", &TolviInstanceSimulationTime::handleGet},
    };
    for (const auto& f : functions)
        instance->decoder().registerFunction(this, f.name, f.handler, kTolviInstanceSimulationTimeClassName);
    int32_t code = E_ok;
    // The proxies follow once all three functions are registered locally, so a forwarded call
    // finds its target in the decoder.
    for (const auto& f : functions)
        code = instance->registerProxyFunctionOnGlobalInstance(0, f.name);
    return code;
}

// The set doubles as the mark that the source is declared: it is null until this call and refuses
// a second one. It stays owned by this object, and the returned pointer is only borrowed. The
// handler must not be null, which the constructor checks before calling.
EventStreamSet* TolviInstanceSimulationTime::setEventHandler(TolviInstanceEvent* eventHandler) {
    if (enabledStreams_) throw TolviInternalError("SimulationTime event handler is already set");
    EventSourceEntry& source = eventHandler->addEventSource(kEventName);
    source.description = "This event is emitted whenever the simulation time starts or stops progressing.";
    // For example, TICKS 1500 with TICK_HZ 1000 means 1.5 seconds of simulation time.
    source.addField("TICKS", "uint", 8,
                    "Current simulation time in ticks. One tick is 1/TICK_HZ seconds long.");
    source.addField("TICK_HZ", "uint", 8, "Time resolution of the TICKS value in Hz.");
    source.addField("RUNNING", "bool", 1, "True if the simulation is now running, else False (stopped).");
    source.addField(
        "REASON", "uint", 8,
        "Reason why simulation time stopped. Optional: Only present when stopped (RUNNING=False).");
    // The values match SimulationTimeStopReason in the header, so a change there is needed here
    // too. The call below names no field, so keep it directly after the REASON field.
    const struct {
        uint64_t value;
        const char* symbol;
    } reasons[] = {{0, "UNKNOWN"}, {1, "STOP"}, {2, "BREAKPOINT"}, {3, "EVENT_COUNTER_OVERFLOW"}};
    for (const auto& r : reasons)
        source.addEnumElement(r.value, r.symbol, std::string());
    source.addField("INST_ID", "uint", 8,
                    "The instance id which originally caused the simulation time event. Optional.");
    source.createStream = CreateEventStreamDelegate{this, &TolviInstanceSimulationTime::createStream};
    enabledStreams_.reset(new EventStreamSet);
    return enabledStreams_.get();
}

// Static because the delegate stores a plain function pointer; object is the this pointer given in
// setEventHandler. The new stream is handed to the caller, which takes over its ownership.
TolviErrorCode TolviInstanceSimulationTime::createStream(void* object, EventStream*& stream,
                                                         const EventSourceInfo&,
                                                         const std::vector<std::string>&) {
    stream = new TolviEventStream(static_cast<TolviInstanceSimulationTime*>(object)->enabledStreams_.get());
    return E_ok;
}

void TolviInstanceSimulationTime::registerEventOnGlobalInstance() {
    if (!instance_)
        throw TolviInternalError("SimulationTime object is not attached to an Tolvi instance. Call attachTo "
                                 "function before calling this function.");
    if (!enabledStreams_)
        throw TolviInternalError("SimulationTime event handler is not set. Call setEventHandler function "
                                 "before calling this function");
    // The name must be the one the source was declared with, hence the shared constant.
    TolviRequest request("event_registerProxyEventSource", 0);
    request.params().addMemberString(TolviPackedString("name"), kEventName);
    instance_->callFunction(request);
}

// The running state comes from the delegate, not from the caller. With reason 2, a delegate
// reporting a stopped simulation leads to REASON 2, and one reporting a running simulation to no
// REASON field. Reason 0 is left out even for a stop.
void TolviInstanceSimulationTime::notifySimulationTimeEvent(int32_t reason) {
    if (!enabledStreams_) throw TolviInternalError("Event handler not set on SimulationTime add-on");
    // With no stream enabled, the delegate is not asked for the time.
    if (enabledStreams_->empty()) return;
    uint64_t ticks = 0, tickHz = 0;
    bool running = false;
    // A failure is not reported: the event carries what the delegate left.
    getTime_.function(getTime_.object, ticks, tickHz, running);
    EventStreamSet& set = *enabledStreams_;
    emitEventBeginAll(set, ticks);
    addFieldAll(set, "TICKS", TolviValue::makeU64(ticks));
    addFieldAll(set, "TICK_HZ", TolviValue::makeU64(tickHz));
    addFieldAll(set, "RUNNING", TolviValue::makeBool(running));
    // The reason is no value the trace ranges filter.
    if (!running && reason != 0) addFieldAll(set, "REASON", TolviValue::makeS64(reason), false);
    emitEventEndAll(set);
}

// Sends exactly one response, an error or a null result. The instance is used unchecked, because
// handlers become reachable only through attachTo, which stores it first.
void TolviInstanceSimulationTime::answer(TolviReceivedRequest& request, TolviErrorCode code,
                                         const char* message) {
    if (code != E_ok) {
        request.setErrorResponse(code, message, std::string());
    } else {
        request.setNullResult();
    }
    instance_->decoder().sendResponse(request);
}

void TolviInstanceSimulationTime::handleRun(TolviReceivedRequest& request) {
    answer(request, run_.function(run_.object), "Failed to run simulation time");
}

void TolviInstanceSimulationTime::handleStop(TolviReceivedRequest& request) {
    answer(request, stop_.function(stop_.object), "Failed to stop simulation time");
}

void TolviInstanceSimulationTime::handleGet(TolviReceivedRequest& request) {
    // Preset to all ones, so values that a delegate leaves unwritten despite E_ok stand out from a
    // real time of 0.
    uint64_t ticks = ~uint64_t(0), tickHz = ~uint64_t(0);
    bool running = false;
    const TolviErrorCode code = getTime_.function(getTime_.object, ticks, tickHz, running);
    if (code != E_ok) return answer(request, code, "Failed to get simulation time");
    TolviU64JsonWriter result = TolviU64JsonWriter::openObject(request.beginResult());
    result.addMemberU64(TolviPackedString("ticks"), ticks);
    result.addMemberU64(TolviPackedString("tickHz"), tickHz);
    result.addMemberBool(TolviPackedString("running"), running);
    result.closeObject();
    instance_->decoder().sendResponse(request);
}

} // namespace r0main
} // namespace tolvi
