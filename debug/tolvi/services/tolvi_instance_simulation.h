#pragma once
// The simulation service of the engine's instance: instantiation parameters, instantiation, reset,
// shutdown and the wait for instantiation, offered on the global instance as well; and the
// simulation phases as event sources.  The phase and wait state is guarded by one mutex, because the
// phase that completes instantiation may be notified on another thread than the one that serves
// the waiting calls.

#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_value.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviConnectionInterface;
class TolviInstance;
class TolviInstanceEvent;
class TolviReceivedRequest;

// The phases a simulation passes through, in the order of a plain run.
enum TolviSimulationPhase : int32_t {
    TOLVI_SIM_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE = 0,
    TOLVI_SIM_PHASE_INSTANTIATE_ENTER,
    TOLVI_SIM_PHASE_INSTANTIATE,
    TOLVI_SIM_PHASE_INSTANTIATE_LEAVE,
    TOLVI_SIM_PHASE_INIT_ENTER,
    TOLVI_SIM_PHASE_INIT,
    TOLVI_SIM_PHASE_INIT_LEAVE,
    TOLVI_SIM_PHASE_BEFORE_END_OF_ELABORATION,
    TOLVI_SIM_PHASE_END_OF_ELABORATION,
    TOLVI_SIM_PHASE_INITIAL_RESET_ENTER,
    TOLVI_SIM_PHASE_INITIAL_RESET,
    TOLVI_SIM_PHASE_INITIAL_RESET_LEAVE,
    TOLVI_SIM_PHASE_START_OF_SIMULATION,
    TOLVI_SIM_PHASE_RESET_ENTER,
    TOLVI_SIM_PHASE_RESET,
    TOLVI_SIM_PHASE_RESET_LEAVE,
    TOLVI_SIM_PHASE_END_OF_SIMULATION,
    TOLVI_SIM_PHASE_TERMINATE_ENTER,
    TOLVI_SIM_PHASE_TERMINATE,
    TOLVI_SIM_PHASE_TERMINATE_LEAVE,
    TOLVI_SIM_PHASE_NUM
};

// "Invalid simulation phase" for a number outside 0 to TOLVI_SIM_PHASE_NUM.
std::string simulationPhaseName(int32_t phase);
std::string simulationPhaseDescription(int32_t phase);

struct InstantiationParameterValue {
    std::string name;
    TolviValue value;
};

struct InstantiationError {
    std::string severity;
    std::string code;
    std::string message;
    std::string parameterName;
};

struct InstantiationResult {
    bool success = true;
    std::vector<InstantiationError> errors;
};

// Bit 0: allowPartialReset.
struct ResetOptions {
    uint64_t flags = 0;
    bool allowPartialReset() const { return (flags & 1) != 0; }
};

class TolviInstanceSimulation {
public:
    using InstantiateFunction = TolviErrorCode (*)(void* object, InstantiationResult* result);
    using ResetFunction = TolviErrorCode (*)(void* object, const ResetOptions* options);
    using RequestShutdownFunction = TolviErrorCode (*)(void* object);
    using GetParameterInfoFunction = TolviErrorCode (*)(void* object, std::vector<ResourceInfo>* list);
    using SetParameterValueFunction = TolviErrorCode (*)(void* object,
                                                         const InstantiationParameterValue* value);

    explicit TolviInstanceSimulation(TolviInstance* instance = nullptr,
                                     TolviConnectionInterface* connection = nullptr);
    TolviInstanceSimulation(const TolviInstanceSimulation&) = delete;
    TolviInstanceSimulation& operator=(const TolviInstanceSimulation&) = delete;
    // Disables the phase streams still enabled.
    ~TolviInstanceSimulation();

    // Registers the functions of the time before instantiation, on the instance and as proxies on
    // the global instance.  A null instance or a second attach throws TolviInternalError.
    void attachTo(TolviInstance* instance);
    // Parameters and instantiate leave, reset arrives; the error code of the reset proxy
    // registration.  Runs once: a second call throws.
    int32_t setInstantiated();

    void setInstantiateDelegate(void* object, InstantiateFunction function) {
        instantiate_ = {object, function};
    }
    void setResetDelegate(void* object, ResetFunction function) { reset_ = {object, function}; }
    void setRequestShutdownDelegate(void* object, RequestShutdownFunction function) {
        requestShutdown_ = {object, function};
    }
    void setGetInstantiationParameterInfoDelegate(void* object, GetParameterInfoFunction function) {
        getParameterInfo_ = {object, function};
    }
    void setSetInstantiationParameterValueDelegate(void* object, SetParameterValueFunction function) {
        setParameterValue_ = {object, function};
    }
    // The parameter list is fetched once, on the first request for it.
    void cacheInstantiationParameterInfo();

    // Declares the phase event sources; a second call throws TolviInternalError.
    void setEventHandler(TolviInstanceEvent* eventHandler);
    // Offers the phase sources on the global instance, this instance being their target.
    void registerPhaseEventsOnGlobalInstance();
    // One event of the phase (time in ticks) to its enabled streams; the phase that completes the
    // first reset also answers the calls waiting for instantiation.
    void notifySimulationPhase(uint64_t time, int32_t phase);

    TolviConnectionInterface* connection() const { return connection_; }
    bool isInstantiated() const;
    size_t pendingInstantiationWaits() const;
    size_t cachedParameterInfoCount() const;
    EventStreamSet* phaseStreams(int32_t phase) const {
        return phase >= 0 && phase < TOLVI_SIM_PHASE_NUM ? phaseStreamSets_[size_t(phase)].get() : nullptr;
    }

private:
    template <typename F> struct Delegate {
        void* object;
        F function;
    };

    void handleGetParameterInfo(TolviReceivedRequest& request);
    void handleSetParameterValues(TolviReceivedRequest& request);
    void handleInstantiate(TolviReceivedRequest& request);
    void handleRequestShutdown(TolviReceivedRequest& request);
    void handleWaitForInstantiation(TolviReceivedRequest& request);
    void handleReset(TolviReceivedRequest& request);
    void instantiationComplete();
    void send(TolviReceivedRequest& request);
    static TolviErrorCode createPhaseStream(void* object, EventStream*& stream, const EventSourceInfo& source,
                                            const std::vector<std::string>& fields);

    TolviInstance* instance_ = nullptr;
    TolviConnectionInterface* connection_ = nullptr;
    Delegate<InstantiateFunction> instantiate_;
    Delegate<ResetFunction> reset_;
    Delegate<RequestShutdownFunction> requestShutdown_;
    Delegate<GetParameterInfoFunction> getParameterInfo_;
    Delegate<SetParameterValueFunction> setParameterValue_;
    int32_t parameterInfoCacheState_ = 0;
    std::vector<ResourceInfo> parameterInfo_;
    mutable std::mutex mutex_;
    std::array<std::unique_ptr<EventStreamSet>, TOLVI_SIM_PHASE_NUM> phaseStreamSets_;
    std::map<uint64_t, int32_t> phaseOfEventSource_;
    bool instantiated_ = false;
    std::vector<uint64_t> pendingInstantiationWaits_;
};

} // namespace r0main
} // namespace tolvi
