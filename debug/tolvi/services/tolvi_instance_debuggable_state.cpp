#include "debug/tolvi/services/tolvi_instance_debuggable_state.h"

#include "debug/tolvi/services/tolvi_not_implemented.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

const char kTolviInstanceDebuggableStateClassName[] = "TolviInstanceDebuggableState";

} // namespace

TolviInstanceDebuggableState::TolviInstanceDebuggableState(TolviInstance* instance)
    : setRequest_{nullptr, &notImplemented}, getAcknowledge_{nullptr, &notImplemented} {
    if (instance) attachTo(instance);
}

void TolviInstanceDebuggableState::attachTo(TolviInstance* instance) {
    if (instance_) throw TolviInternalError("DebuggableState add-on already attached to an TolviInstance");
    instance_ = instance;
    TolviFunctionDecoder& decoder = instance->decoder();
    decoder.registerFunction(this, "debuggableState_setRequest",
                             &TolviInstanceDebuggableState::handleSetRequest,
                             kTolviInstanceDebuggableStateClassName);
    decoder.registerFunction(this, "debuggableState_getAcknowledge",
                             &TolviInstanceDebuggableState::handleGetAcknowledge,
                             kTolviInstanceDebuggableStateClassName);
}

void TolviInstanceDebuggableState::send(TolviReceivedRequest& request) {
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstanceDebuggableState::handleSetRequest(TolviReceivedRequest& request) {
    bool flag = true;
    request.getArgBool("request", flag);
    const TolviErrorCode code = setRequest_.function(setRequest_.object, flag);
    if (code != E_ok)
        request.setErrorResponse(code, "Failed to set debuggable-state-request flag", std::string());
    else
        request.setNullResult();
    send(request);
}

void TolviInstanceDebuggableState::handleGetAcknowledge(TolviReceivedRequest& request) {
    bool acknowledge = false;
    const TolviErrorCode code = getAcknowledge_.function(getAcknowledge_.object, acknowledge);
    if (code != E_ok) {
        request.setErrorResponse(code, "Failed to get debuggable-state-acknowledged flag", std::string());
    } else {
        request.beginResult().appendBool(acknowledge);
    }
    send(request);
}

} // namespace r0main
} // namespace tolvi
