#include "debug/tolvi/services/tolvi_instance_checkpoint.h"

#include "debug/tolvi/services/tolvi_confined_path.h"
#include "debug/tolvi/services/tolvi_not_implemented.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

namespace {

const char kTolviInstanceCheckpointClassName[] = "TolviInstanceCheckpoint";

} // namespace

TolviInstanceCheckpoint::TolviInstanceCheckpoint(TolviInstance* instance) {
    save_.function = &notImplemented;
    restore_.function = &notImplemented;
    if (instance) attachTo(instance);
}

void TolviInstanceCheckpoint::attachTo(TolviInstance* instance) {
    if (instance_) throw TolviInternalError("Checkpoint add-on already attached to an Tolvi instance");
    instance_ = instance;
    TolviFunctionDecoder& decoder = instance->decoder();
    decoder.registerFunction(this, "checkpoint_save", &TolviInstanceCheckpoint::handleSave,
                             kTolviInstanceCheckpointClassName);
    decoder.registerFunction(this, "checkpoint_restore", &TolviInstanceCheckpoint::handleRestore,
                             kTolviInstanceCheckpointClassName);
}

void TolviInstanceCheckpoint::dropDelegatesOf(const void* object) {
    if (save_.object == object) save_ = {nullptr, &notImplemented};
    if (restore_.object == object) restore_ = {nullptr, &notImplemented};
}

void TolviInstanceCheckpoint::handleSave(TolviReceivedRequest& request) {
    handle(request, save_, E_error_saving_checkpoint, "Failed to save checkpoint");
}

void TolviInstanceCheckpoint::handleRestore(TolviReceivedRequest& request) {
    handle(request, restore_, E_error_restoring_checkpoint, "Failed to restore checkpoint");
}

void TolviInstanceCheckpoint::handle(TolviReceivedRequest& request, const CheckpointDelegate& delegate,
                                     TolviErrorCode refusal, const char* failure) {
    std::string dir;
    request.getArgString("checkpointDir", dir);
    // Asked at each call: a server for remote peers may have been started after this add-on.
    std::string root = root_;
    if (root.empty() && instance_ && instance_->callState().connection)
        root = instance_->callState().connection->checkpointRootForPeers();
    if (!root.empty() && !pathResolvesInside(root, dir)) {
        request.setErrorResponse(
            refusal, std::string(failure) + ": checkpointDir is outside the checkpoint root", std::string());
    } else {
        const TolviErrorCode code = delegate.function(delegate.object, dir);
        if (code != E_ok)
            request.setErrorResponse(code, failure, std::string());
        else
            request.setNullResult();
    }
    if (instance_) instance_->decoder().sendResponse(request);
}

} // namespace r0main
} // namespace tolvi
