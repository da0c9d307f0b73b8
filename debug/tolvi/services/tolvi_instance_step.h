#pragma once
// Stepping one instance by instructions or cycles.  The counters live in the model behind three
// delegates; a synchronous step runs simulation time and is answered by the instance once time has
// stopped again, with the events its event buffer recorded meanwhile.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"

#include <cstdint>
#include <string>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviReceivedRequest;

using StepSetRemainingFunction = TolviErrorCode (*)(void* object, uint64_t steps, const std::string& unit);
using StepGetRemainingFunction = TolviErrorCode (*)(void* object, uint64_t& steps, const std::string& unit);
using StepGetCounterFunction = TolviErrorCode (*)(void* object, uint64_t& count, const std::string& unit);

class TolviInstanceStep {
public:
    explicit TolviInstanceStep(TolviInstance* instance = nullptr);
    TolviInstanceStep(const TolviInstanceStep&) = delete;
    TolviInstanceStep& operator=(const TolviInstanceStep&) = delete;

    // Once per instance: the decoder refuses the second registration of the functions.
    void attachTo(TolviInstance* instance);
    TolviInstance* getInstance() const { return instance_; }
    const TolviLogger& logger() const { return logger_; }

    void setRemainingStepSetDelegate(void* object, StepSetRemainingFunction function) {
        setRemaining_ = {object, function};
    }
    void setRemainingStepGetDelegate(void* object, StepGetRemainingFunction function) {
        getRemaining_ = {object, function};
    }
    void setStepCounterGetDelegate(void* object, StepGetCounterFunction function) {
        getCounter_ = {object, function};
    }

    // The event buffer whose content answers each synchronous step; all ones: none.
    uint64_t getSyncStepEvBufId() const { return syncStepEvBufId_; }

    void handleSetup(TolviReceivedRequest& request);
    void handleGetRemainingSteps(TolviReceivedRequest& request);
    void handleGetStepCounterValue(TolviReceivedRequest& request);
    void handleSyncStep(TolviReceivedRequest& request);
    void handleSyncStepSetup(TolviReceivedRequest& request);

private:
    template <typename F> struct Delegate {
        void* object;
        F function;
    };
    // The unit argument; empty after answering E_unit_not_supported.
    bool readUnit(TolviReceivedRequest& request, std::string& unit);
    void answerError(TolviReceivedRequest& request, int32_t code, const std::string& message);
    void send(TolviReceivedRequest& request);
    void handleGet(TolviReceivedRequest& request, const Delegate<StepGetRemainingFunction>& delegate,
                   const char* failure);

    TolviInstance* instance_ = nullptr;
    Delegate<StepSetRemainingFunction> setRemaining_;
    Delegate<StepGetRemainingFunction> getRemaining_;
    Delegate<StepGetCounterFunction> getCounter_;
    TolviLogger logger_{""};
    uint64_t syncStepEvBufId_ = ~uint64_t(0);
};

} // namespace r0main
} // namespace tolvi
