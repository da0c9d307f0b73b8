/*
 * Handles stepping requests counted in instructions or cycles, leaving the counts themselves to
 * three delegates. Plain requests are answered before their handler returns. A synchronous step
 * differs: its handler sets the step count, records the request on the instance and starts
 * simulation time, and the response follows when the simulation stops. step_syncStepSetup chooses
 * beforehand the event buffer that is recorded with such a step.
 */
#include "debug/tolvi/services/tolvi_instance_step.h"

#include "debug/tolvi/services/tolvi_not_implemented.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

const char kTolviInstanceStepClassName[] = "TolviInstanceStep";
// Simulation time belongs to the engine's instance, which always has this id.
constexpr uint64_t kEngineInstId = 1;

// Shared by step_setup and step_syncStep, which set the count through the same delegate.
const char kSetFailure[] = "Failed to set the remaining step count";

} // namespace

TolviInstanceStep::TolviInstanceStep(TolviInstance* instance)
    : setRemaining_{nullptr, &notImplemented}, getRemaining_{nullptr, &notImplemented}, getCounter_{
                                                                                            nullptr,
                                                                                            &notImplemented} {
    if (instance) attachTo(instance);
}

// The instance must not be null, as it is used at once. It is stored before the functions are
// registered, because send drops a response while no instance is set.
void TolviInstanceStep::attachTo(TolviInstance* instance) {
    instance_ = instance;
    logger_.name = instance->getInstanceName();
    TolviFunctionDecoder& decoder = instance->decoder();
    decoder.registerFunction(this, "step_setup", &TolviInstanceStep::handleSetup,
                             kTolviInstanceStepClassName);
    decoder.registerFunction(this, "step_getRemainingSteps", &TolviInstanceStep::handleGetRemainingSteps,
                             kTolviInstanceStepClassName);
    decoder.registerFunction(this, "step_getStepCounterValue", &TolviInstanceStep::handleGetStepCounterValue,
                             kTolviInstanceStepClassName);
    decoder.registerFunction(this, "step_syncStep", &TolviInstanceStep::handleSyncStep,
                             kTolviInstanceStepClassName);
    decoder.registerFunction(this, "step_syncStepSetup", &TolviInstanceStep::handleSyncStepSetup,
                             kTolviInstanceStepClassName);
}

void TolviInstanceStep::send(TolviReceivedRequest& request) {
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstanceStep::answerError(TolviReceivedRequest& request, int32_t code, const std::string& message) {
    request.setErrorResponse(code, message, std::string());
    send(request);
}

// On false the error response has already been sent, so the caller must return without answering
// again. The comparison is exact: a missing unit becomes "instruction", while "Cycle" is refused.
bool TolviInstanceStep::readUnit(TolviReceivedRequest& request, std::string& unit) {
    unit = request.getOptionalArgString("unit", "instruction");
    if (unit == "instruction" || unit == "cycle") return true;
    answerError(request, E_unit_not_supported, "The unit must be one of \"instruction\" or \"cycle\"");
    return false;
}

// Only sets the count and does not start simulation time; step_syncStep does both.
void TolviInstanceStep::handleSetup(TolviReceivedRequest& request) {
    uint64_t steps = 1;
    request.getOptionalArgU64("steps", steps);
    std::string unit;
    if (!readUnit(request, unit)) return;
    const TolviErrorCode code = setRemaining_.function(setRemaining_.object, steps, unit);
    if (code != E_ok) return answerError(request, code, kSetFailure);
    request.setNullResult();
    send(request);
}

// Common path of both counter reads, which differ only in the delegate and the failure text. The
// unit is checked first, so a delegate sees no unit other than the two accepted ones.
void TolviInstanceStep::handleGet(TolviReceivedRequest& request,
                                  const Delegate<StepGetRemainingFunction>& delegate, const char* failure) {
    std::string unit;
    if (!readUnit(request, unit)) return;
    // Read only after E_ok, which promises a written value; preset all the same.
    uint64_t value = 0;
    const TolviErrorCode code = delegate.function(delegate.object, value, unit);
    if (code != E_ok) return answerError(request, code, failure);
    request.beginResult().appendU64(value);
    send(request);
}

void TolviInstanceStep::handleGetRemainingSteps(TolviReceivedRequest& request) {
    handleGet(request, getRemaining_, "Failed to get the remaining step count");
}

void TolviInstanceStep::handleGetStepCounterValue(TolviReceivedRequest& request) {
    handleGet(request, getCounter_, "Failed to get the step count");
}

void TolviInstanceStep::handleSyncStepSetup(TolviReceivedRequest& request) {
    // All ones means that no buffer is wanted. A call without evBufId therefore skips the validity
    // check and clears a buffer chosen earlier, as does passing 18446744073709551615 explicitly.
    uint64_t evBufId = ~uint64_t(0);
    request.getOptionalArgU64("evBufId", evBufId);
    if (evBufId != ~uint64_t(0) && !(instance_ && instance_->isValidEventBufferId(evBufId)))
        return answerError(request, E_unknown_event_buffer_id,
                           "Unknown event buffer id (in step_syncStepSetup())");
    // A refused id leaves the buffer of earlier steps in place.
    syncStepEvBufId_ = evBufId;
    // Success is answered with an empty object, not with the null result that step_setup gives.
    TolviU64JsonWriter result = TolviU64JsonWriter::openObject(request.beginResult());
    result.closeObject();
    send(request);
}

// A successful call returns without a response. With steps 5 and unit "cycle", the delegate gets 5
// and "cycle", the request id is recorded with the current event buffer, and simulation time is
// started; the caller waits until a stop answers it.
void TolviInstanceStep::handleSyncStep(TolviReceivedRequest& request) {
    uint64_t steps = 1;
    request.getOptionalArgU64("steps", steps);
    std::string unit;
    if (!readUnit(request, unit)) return;
    if (!instance_) return;
    // Refused steps change nothing: both checks come before the delegate sets the counter.  A second
    // step would replace the record of the first, whose caller would then never be answered.
    if (instance_->hasPendingSyncStep())
        return answerError(request, E_stepping_blocked, "A synchronous step is already pending.");
    // Checked before the count is set, since a new count would otherwise affect a run already in
    // progress.
    if (instance_->isSimulationTimeRunning())
        return answerError(request, E_stepping_blocked,
                           "Cannot synchronously single step when simulation time is running.");
    // The count must be in place before the run starts, and a failure here is answered at once
    // because no record exists yet.
    const TolviErrorCode code = setRemaining_.function(setRemaining_.object, steps, unit);
    if (code != E_ok) return answerError(request, code, kSetFailure);

    // The id is kept because the response outlives this handler, and it later tells
    // withdrawPendingSyncStep which record is meant.
    const uint64_t requestId = request.responseRequestId();
    // Recorded before the run request, because the simulation may stop before that call returns,
    // and the stop needs the record to find whom to answer.
    instance_->setPendingSyncStep(requestId, syncStepEvBufId_);
    TolviRequest run(TolviPackedString("simulationTime_run"), kEngineInstId);
    try {
        TolviInstance::callFunction(instance_->callState(), run, true);
    } catch (const TolviErrorException& e) {
        // Answered here, so the record goes: a later stop must not answer the request a second time.
        // When a stop has answered it meanwhile, that answer stands.
        if (instance_->withdrawPendingSyncStep(requestId))
            answerError(request, e.getErrorCode(), e.getMessage());
    }
}

} // namespace r0main
} // namespace tolvi
