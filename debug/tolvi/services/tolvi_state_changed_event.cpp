// The instance's TOLVI_STATE_CHANGED source on its event add-on: declared once, its streams kept in
// the instance's set while they are enabled.

#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"

namespace tolvi {
namespace r0main {

namespace {

// Subscribes the instance to the run state first, so that its first change is judged right.
TolviErrorCode createStateChangedStream(void* object, EventStream*& stream, const EventSourceInfo&,
                                        const std::vector<std::string>&) {
    TolviInstance* instance = static_cast<TolviInstance*>(object);
    instance->updateSimulationRunState();
    stream = new TolviEventStream(instance->stateChangedStreams());
    return E_ok;
}

} // namespace

void TolviInstance::setEventHandler(TolviInstanceEvent* eventAddOn) {
    if (stateChangedStreams_) throw TolviInternalError("TolviInstance event handler is already set");
    EventSourceEntry& source = eventAddOn->addEventSource("TOLVI_STATE_CHANGED");
    source.description =
        "This event is generated whenever the state of this instance is modified while the simulation is "
        "not running";
    source.createStream = CreateEventStreamDelegate{this, &createStateChangedStream};
    eventHandler_ = eventAddOn;
    eventBuffers_ = eventAddOn;
    stateChangedStreams_.reset(new EventStreamSet());
    emitStateChanged_ = [this] {
        emitEventBeginAll(*stateChangedStreams_, 0);
        emitEventEndAll(*stateChangedStreams_);
    };
}

} // namespace r0main
} // namespace tolvi
