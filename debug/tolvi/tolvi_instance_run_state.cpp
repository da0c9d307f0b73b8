// An instance's view of whether simulation time runs, the waits built on it, the deferred answer
// of a synchronous step and the TOLVI_STATE_CHANGED notification.  The run-state mutex guards the
// flags, the subscription and the deferred step; it is never held while a protocol call waits, so
// that an event delivered on the waiting thread can take it.

#include "debug/tolvi/tolvi_call_stubs.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

#include <thread>

namespace tolvi {
namespace r0main {

namespace {

constexpr uint64_t kEngineInstId = 1;
const char kSimulationTimeCallback[] = "ec_TolviInstance_TOLVI_SIMULATION_TIME_EVENT";

// The thread that is subscribing, so that a nested use on it does not wait for itself.
thread_local const TolviInstance* tSubscribing = nullptr;

} // namespace

void TolviInstance::updateSimulationRunState() {
    {
        std::unique_lock<std::mutex> lock(runStateMutex_);
        if (simulationTimeStreamId_ != ~uint64_t(0)) return;
        if (subscribing_) {
            // A nested use on the subscribing thread sees the state as it is so far.
            if (tSubscribing == this) return;
            runStateChanged_.wait(lock, [this] { return !subscribing_; });
            if (simulationTimeStreamId_ != ~uint64_t(0)) return;
        }
        subscribing_ = true;
    }
    const TolviInstance* outer = tSubscribing;
    tSubscribing = this;
    uint64_t esId = ~uint64_t(0);
    try {
        EventSourceInfo info;
        event_getEventSource(throwingCaller_, kEngineInstId, "TOLVI_SIMULATION_TIME_EVENT", info);
        EventStreamCreateOptions options;
        options.hasFields = true;
        options.fields.push_back("RUNNING");
        options.ecFunc = kSimulationTimeCallback;
        eventStream_create(throwingCaller_, kEngineInstId, info.evSrcId, getInstanceId(), options, esId);
        uint64_t eventsBefore;
        {
            std::lock_guard<std::mutex> lock(runStateMutex_);
            simulationTimeStreamId_ = esId;
            eventsBefore = simulationTimeEvents_;
        }
        TolviRequest get(TolviPackedString("simulationTime_get"), kEngineInstId);
        callFunction(callState_, get, true);
        TolviU64JsonObjectReader result = get.result.openObject();
        result.getMemberU64(TolviPackedString("ticks"));
        result.getMemberU64(TolviPackedString("tickHz"));
        const bool running = result.getMemberBool(TolviPackedString("running"));
        std::lock_guard<std::mutex> lock(runStateMutex_);
        // An event that came in meanwhile is newer than the answer.
        if (simulationTimeEvents_ == eventsBefore) simulationTimeRunning_ = running;
        subscribing_ = false;
    } catch (...) {
        tSubscribing = outer;
        {
            std::lock_guard<std::mutex> lock(runStateMutex_);
            subscribing_ = false;
        }
        runStateChanged_.notify_all();
        throw;
    }
    tSubscribing = outer;
    runStateChanged_.notify_all();
}

bool TolviInstance::isSimulationTimeRunning() {
    updateSimulationRunState();
    std::lock_guard<std::mutex> lock(runStateMutex_);
    return simulationTimeRunning_;
}

void TolviInstance::resetRunStateNotifications() {
    std::lock_guard<std::mutex> lock(runStateMutex_);
    runningNotified_ = false;
    stoppedNotified_ = false;
}

void TolviInstance::runSimulationTimeAndWait() {
    if (isSimulationTimeRunning()) return;
    resetRunStateNotifications();
    TolviRequest run(TolviPackedString("simulationTime_run"), kEngineInstId);
    callFunction(callState_, run, true);
    waitForSimulationRunning();
}

void TolviInstance::stopSimulationTimeAndWait() {
    if (!isSimulationTimeRunning()) return;
    resetRunStateNotifications();
    TolviRequest stop(TolviPackedString("simulationTime_stop"), kEngineInstId);
    callFunction(callState_, stop, true);
    waitForSimulationStopped();
}

void TolviInstance::runSimulationTimeUntilStop() {
    updateSimulationRunState();
    resetRunStateNotifications();
    TolviRequest run(TolviPackedString("simulationTime_run"), kEngineInstId);
    callFunction(callState_, run, true);
    waitForSimulationStopped();
}

void TolviInstance::waitForSimulationRunning() {
    waitForRunStateFlag(&TolviInstance::runningNotified_);
}

void TolviInstance::waitForSimulationStopped() {
    waitForRunStateFlag(&TolviInstance::stoppedNotified_);
}

void TolviInstance::waitForRunStateFlag(bool TolviInstance::*flag) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(runStateMutex_);
            if (this->*flag) return;
        }
        // A thread with a message queue serves it meanwhile: the event may come through it.
        const uint32_t rc = callState_.connection ? callState_.connection->processAsyncMessages(true)
                                                  : uint32_t(E_current_thread_does_not_have_a_message_queue);
        if (rc == E_ok) continue;
        if (rc != uint32_t(E_current_thread_does_not_have_a_message_queue))
            throw TolviErrorException(int32_t(rc));
        std::unique_lock<std::mutex> lock(runStateMutex_);
        runStateChanged_.wait(lock, [this, flag] { return this->*flag; });
        return;
    }
}

void TolviInstance::setSimulationTimeCallback(TolviEventCallback callback) {
    {
        std::lock_guard<std::mutex> lock(runStateMutex_);
        simulationTimeCallback_ = std::move(callback);
    }
    updateSimulationRunState();
}

void TolviInstance::destroyStateEventStreams() {
    uint64_t esId;
    {
        std::lock_guard<std::mutex> lock(runStateMutex_);
        esId = simulationTimeStreamId_;
        simulationTimeStreamId_ = ~uint64_t(0);
        simulationTimeRunning_ = false;
    }
    if (esId != ~uint64_t(0)) eventStream_destroy(throwingCaller_, kEngineInstId, esId);
}

int32_t TolviInstance::onSimulationTimeEvent(uint64_t esId, const std::map<std::string, TolviValue>& fields,
                                             uint64_t time, uint64_t sInstId, bool syncEc,
                                             std::string& errorText) {
    const auto field = fields.find("RUNNING");
    const bool running = field != fields.end() && field->second.getAsBool();
    TolviEventCallback callback;
    {
        std::lock_guard<std::mutex> lock(runStateMutex_);
        simulationTimeRunning_ = running;
        ++simulationTimeEvents_;
        if (running)
            runningNotified_ = true;
        else
            stoppedNotified_ = true;
        callback = simulationTimeCallback_;
    }
    runStateChanged_.notify_all();
    if (!running) answerPendingSyncStep();
    if (callback) return callback(esId, fields, time, sInstId, syncEc, errorText);
    return E_ok;
}

void TolviInstance::setPendingSyncStep(uint64_t requestId, uint64_t eventBufferId) {
    std::lock_guard<std::mutex> lock(runStateMutex_);
    pendingSyncStepRequestId_ = requestId;
    pendingSyncStepEventBufferId_ = eventBufferId;
}

bool TolviInstance::hasPendingSyncStep() const {
    std::lock_guard<std::mutex> lock(runStateMutex_);
    return pendingSyncStepRequestId_ != ~uint64_t(0);
}

bool TolviInstance::withdrawPendingSyncStep(uint64_t requestId) {
    std::lock_guard<std::mutex> lock(runStateMutex_);
    if (requestId == ~uint64_t(0) || pendingSyncStepRequestId_ != requestId) return false;
    pendingSyncStepRequestId_ = ~uint64_t(0);
    pendingSyncStepEventBufferId_ = 0;
    return true;
}

void TolviInstance::answerPendingSyncStep() {
    uint64_t requestId, bufferId;
    {
        std::lock_guard<std::mutex> lock(runStateMutex_);
        if (pendingSyncStepRequestId_ == ~uint64_t(0) || !eventBuffers_) return;
        requestId = pendingSyncStepRequestId_;
        bufferId = pendingSyncStepEventBufferId_;
        pendingSyncStepRequestId_ = ~uint64_t(0);
        pendingSyncStepEventBufferId_ = 0;
    }
    TolviInterface* router = callState_.router;
    const uint64_t* content = eventBuffers_->getEventBufferContent(bufferId, requestId);
    if (content) {
        if (router) router->tolviHandleMessage(content);
    } else {
        TolviU64Buffer words;
        if (bufferId == ~uint64_t(0)) {
            TolviU64JsonWriter response = TolviU64JsonWriter::openResponse(words, requestId, E_ok);
            writeSyncStepResult(words, std::vector<SyncStepResultEvent>());
            response.finishResponse();
        } else {
            writeErrorResponse(words, requestId, E_unknown_event_buffer_id,
                               "Unknown event buffer id (in TOLVI_SIMULATION_TIME_EVENT)");
        }
        if (router) router->tolviHandleMessage(words.begin);
    }
    eventBuffers_->resetEventBuffer(bufferId);
}

void TolviInstance::notifyStateChanged() {
    if (stateChangedListener_) stateChangedListener_();
    if (!stateChangedStreams_ || stateChangedStreams_->empty() || !emitStateChanged_) return;
    // Only a change made while time stands still is reported.
    if (isSimulationTimeRunning()) return;
    emitStateChanged_();
}

} // namespace r0main
} // namespace tolvi
