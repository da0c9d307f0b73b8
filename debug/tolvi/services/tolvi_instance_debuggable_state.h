#pragma once
// The debuggable-state request and acknowledge of one instance: the debugger sets or clears the
// request, the model raises the acknowledge once the instance can be inspected.  Both flags live in
// the model behind two delegates.

#include "debug/tolvi/tolvi_errors.h"

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviReceivedRequest;

using DebuggableStateSetRequestFunction = TolviErrorCode (*)(void* object, bool request);
using DebuggableStateGetAcknowledgeFunction = TolviErrorCode (*)(void* object, bool& acknowledge);

class TolviInstanceDebuggableState {
public:
    explicit TolviInstanceDebuggableState(TolviInstance* instance = nullptr);
    TolviInstanceDebuggableState(const TolviInstanceDebuggableState&) = delete;
    TolviInstanceDebuggableState& operator=(const TolviInstanceDebuggableState&) = delete;

    // Once: a second attach throws TolviInternalError and keeps the first.
    void attachTo(TolviInstance* instance);
    TolviInstance* getInstance() const { return instance_; }

    void setSetRequestDelegate(void* object, DebuggableStateSetRequestFunction function) {
        setRequest_ = {object, function};
    }
    void setGetAcknowledgeDelegate(void* object, DebuggableStateGetAcknowledgeFunction function) {
        getAcknowledge_ = {object, function};
    }

    void handleSetRequest(TolviReceivedRequest& request);
    void handleGetAcknowledge(TolviReceivedRequest& request);

private:
    struct SetRequest {
        void* object;
        DebuggableStateSetRequestFunction function;
    };
    struct GetAcknowledge {
        void* object;
        DebuggableStateGetAcknowledgeFunction function;
    };
    void send(TolviReceivedRequest& request);

    TolviInstance* instance_ = nullptr;
    SetRequest setRequest_;
    GetAcknowledge getAcknowledge_;
};

} // namespace r0main
} // namespace tolvi
