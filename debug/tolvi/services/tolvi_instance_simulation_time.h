#pragma once
// The simulation-time service of the engine's instance: run, stop and read simulation time through
// the engine's delegates, and TOLVI_SIMULATION_TIME_EVENT at every start and stop.  Its functions
// and its event source are offered on the global instance as well.

#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/tolvi_errors.h"

#include <cstdint>
#include <memory>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviInstanceEvent;
class TolviReceivedRequest;

// Why simulation time stopped, the REASON field of a stop event.
enum SimulationTimeStopReason : int32_t {
    kStopReasonUnknown = 0,
    kStopReasonStop = 1,
    kStopReasonBreakpoint = 2,
    kStopReasonEventCounterOverflow = 3,
};

class TolviInstanceSimulationTime {
public:
    using RunFunction = TolviErrorCode (*)(void* object);
    using GetTimeFunction = TolviErrorCode (*)(void* object, uint64_t& ticks, uint64_t& tickHz,
                                               bool& running);

    // Attaches, then declares the event source, for whichever is given.
    explicit TolviInstanceSimulationTime(TolviInstance* instance = nullptr,
                                         TolviInstanceEvent* eventHandler = nullptr);
    TolviInstanceSimulationTime(const TolviInstanceSimulationTime&) = delete;
    TolviInstanceSimulationTime& operator=(const TolviInstanceSimulationTime&) = delete;
    // Disables the streams still enabled.
    ~TolviInstanceSimulationTime();

    // Registers the three functions on the instance and as proxies on the global instance; the error
    // code of the last proxy registration.  A second attach throws TolviInternalError.
    int32_t attachTo(TolviInstance* instance);
    // Declares TOLVI_SIMULATION_TIME_EVENT; a second call throws TolviInternalError.
    EventStreamSet* setEventHandler(TolviInstanceEvent* eventHandler);
    // Offers the event source on the global instance, this instance being its target.
    void registerEventOnGlobalInstance();
    // One event to every enabled stream; the reason is sent only with a stop.
    void notifySimulationTimeEvent(int32_t reason);

    void setRunDelegate(void* object, RunFunction function) { run_ = {object, function}; }
    void setStopDelegate(void* object, RunFunction function) { stop_ = {object, function}; }
    void setGetTimeDelegate(void* object, GetTimeFunction function) { getTime_ = {object, function}; }

    EventStreamSet* enabledStreams() const { return enabledStreams_.get(); }

private:
    struct RunDelegate {
        void* object;
        RunFunction function;
    };
    struct GetTimeDelegate {
        void* object;
        GetTimeFunction function;
    };

    void handleRun(TolviReceivedRequest& request);
    void handleStop(TolviReceivedRequest& request);
    void handleGet(TolviReceivedRequest& request);
    void answer(TolviReceivedRequest& request, TolviErrorCode code, const char* message);
    static TolviErrorCode createStream(void* object, EventStream*& stream, const EventSourceInfo& source,
                                       const std::vector<std::string>& fields);

    TolviInstance* instance_ = nullptr;
    std::unique_ptr<EventStreamSet> enabledStreams_;
    RunDelegate run_;
    RunDelegate stop_;
    GetTimeDelegate getTime_;
};

} // namespace r0main
} // namespace tolvi
