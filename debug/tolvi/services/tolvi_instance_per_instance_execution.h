#pragma once
// Switching the execution of one instance on and off for a debugger; the state lives in the model
// behind two delegates.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviReceivedRequest;

using ExecutionSetStateFunction = TolviErrorCode (*)(void* object, bool enable);
using ExecutionGetStateFunction = TolviErrorCode (*)(void* object, bool& enable);

class TolviInstancePerInstanceExecution {
public:
    explicit TolviInstancePerInstanceExecution(TolviInstance* instance = nullptr);
    TolviInstancePerInstanceExecution(const TolviInstancePerInstanceExecution&) = delete;
    TolviInstancePerInstanceExecution& operator=(const TolviInstancePerInstanceExecution&) = delete;

    // Once per instance: the decoder refuses the second registration of the functions.
    void attachTo(TolviInstance* instance);
    TolviInstance* getInstance() const { return instance_; }
    const TolviLogger& logger() const { return logger_; }

    void setSetStateDelegate(void* object, ExecutionSetStateFunction function) {
        setState_ = {object, function};
    }
    void setGetStateDelegate(void* object, ExecutionGetStateFunction function) {
        getState_ = {object, function};
    }

    void handleSetState(TolviReceivedRequest& request);
    void handleGetState(TolviReceivedRequest& request);

private:
    struct SetState {
        void* object;
        ExecutionSetStateFunction function;
    };
    struct GetState {
        void* object;
        ExecutionGetStateFunction function;
    };
    void send(TolviReceivedRequest& request);

    TolviInstance* instance_ = nullptr;
    SetState setState_;
    GetState getState_;
    TolviLogger logger_{""};
};

} // namespace r0main
} // namespace tolvi
