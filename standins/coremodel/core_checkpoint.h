#pragma once
// The checkpoint of one executing core, published on its debug target: the interpreter's state and
// where the core restarts out of reset, in the stream "root".  A restored core goes on from the
// saved instruction as if it had never stopped; simulated time starts afresh, as the engine's
// restore leaves it.  A core saved stopped for good (HLT, a bus error) is restored so, with its
// message, until a reset.  Whether a core is held in reset is not the core's to keep: what drives
// its reset input (the test device) asserts it again, and its release restarts the core.

#include "model/base/base_checkpoint.h"

namespace korctmodel {

class ExecutingCore;

class CoreCheckpoint : public cp::BaseCheckpoint {
public:
    // owner: the core's debug target (not owned).
    CoreCheckpoint(ExecutingCore& core, ruravi::CAInterface* owner);

protected:
    void serializeState() override;

private:
    ExecutingCore& core_;
};

} // namespace korctmodel
