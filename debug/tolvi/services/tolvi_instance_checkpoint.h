#pragma once
// Saving and restoring the state of an instance into a checkpoint directory, on a debugger's
// request: the service reads the directory and hands it to the delegates its owner installs.

#include "debug/tolvi/tolvi_errors.h"

#include <string>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviReceivedRequest;

using CheckpointFunction = TolviErrorCode (*)(void* object, const std::string& checkpointDir);

struct CheckpointDelegate {
    void* object = nullptr;
    CheckpointFunction function = nullptr;
};

class TolviInstanceCheckpoint {
public:
    explicit TolviInstanceCheckpoint(TolviInstance* instance = nullptr);
    TolviInstanceCheckpoint(const TolviInstanceCheckpoint&) = delete;
    TolviInstanceCheckpoint& operator=(const TolviInstanceCheckpoint&) = delete;

    // Once: a second attach throws TolviInternalError and keeps the first.
    void attachTo(TolviInstance* instance);
    void setSaveDelegate(void* object, CheckpointFunction function) { save_ = {object, function}; }
    void setRestoreDelegate(void* object, CheckpointFunction function) { restore_ = {object, function}; }
    // A delegate of object answers E_not_implemented again: for an owner that goes while the
    // instance stays.
    void dropDelegatesOf(const void* object);

    // With a root set, a directory that does not resolve inside it is refused before any delegate
    // runs.  Without one set here, the instance's connection names it while peers of other
    // machines may connect (TolviConnectionInterface::checkpointRootForPeers).
    void setRootDirectory(const std::string& root) { root_ = root; }
    const std::string& getRootDirectory() const { return root_; }

    TolviInstance* getInstance() const { return instance_; }

    void handleSave(TolviReceivedRequest& request);
    void handleRestore(TolviReceivedRequest& request);

private:
    void handle(TolviReceivedRequest& request, const CheckpointDelegate& delegate, TolviErrorCode refusal,
                const char* failure);

    TolviInstance* instance_ = nullptr;
    CheckpointDelegate save_;
    CheckpointDelegate restore_;
    std::string root_;
};

} // namespace r0main
} // namespace tolvi
