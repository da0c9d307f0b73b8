#include "debug/tolvi/services/tolvi_instance_per_instance_execution.h"

#include "debug/tolvi/services/tolvi_not_implemented.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

const char kTolviInstancePerInstanceExecutionClassName[] = "TolviInstancePerInstanceExecution";

} // namespace

TolviInstancePerInstanceExecution::TolviInstancePerInstanceExecution(TolviInstance* instance)
    : setState_{nullptr, &notImplemented}, getState_{nullptr, &notImplemented} {
    if (instance) attachTo(instance);
}

void TolviInstancePerInstanceExecution::attachTo(TolviInstance* instance) {
    instance_ = instance;
    logger_.name = instance->getInstanceName();
    TolviFunctionDecoder& decoder = instance->decoder();
    decoder.registerFunction(this, "perInstanceExecution_setState",
                             &TolviInstancePerInstanceExecution::handleSetState,
                             kTolviInstancePerInstanceExecutionClassName);
    decoder.registerFunction(this, "perInstanceExecution_getState",
                             &TolviInstancePerInstanceExecution::handleGetState,
                             kTolviInstancePerInstanceExecutionClassName);
}

void TolviInstancePerInstanceExecution::send(TolviReceivedRequest& request) {
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstancePerInstanceExecution::handleSetState(TolviReceivedRequest& request) {
    bool enable = false;
    if (!request.getArgBool("enable", enable)) {
        TolviErrorUnknownMember missing(std::string("enable"));
        missing.setErrorCode(E_missing_mandatory_argument);
        missing.setMessage("Missing mandatory argument.");
        throw missing;
    }
    const TolviErrorCode code = setState_.function(setState_.object, enable);
    if (code != E_ok)
        request.setErrorResponse(code, "Failed to set execution state", std::string());
    else
        request.setNullResult();
    send(request);
}

void TolviInstancePerInstanceExecution::handleGetState(TolviReceivedRequest& request) {
    bool enable = false;
    const TolviErrorCode code = getState_.function(getState_.object, enable);
    if (code != E_ok) {
        request.setErrorResponse(code, "Failed to get execution state", std::string());
    } else {
        TolviU64JsonWriter result = TolviU64JsonWriter::openObject(request.beginResult());
        result.addMemberBool("enable", enable);
        result.closeObject();
    }
    send(request);
}

} // namespace r0main
} // namespace tolvi
