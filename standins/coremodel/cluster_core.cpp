/*
 * Remembers input levels and interrupt lines as last reported and works out the run state on
 * demand, so there are no transitions to keep in step.
 */
#include "standins/coremodel/cluster_core.h"

namespace korctmodel {

IdleCore::IdleCore(const CoreSetup& setup) {
    (void)setup;
}

void IdleCore::inputChanged(CoreInput input, bool asserted) {
    inputs_[static_cast<size_t>(input)] = asserted;
}

void IdleCore::setInterruptLines(bool irq, bool fiq) {
    irq_ = irq;
    fiq_ = fiq;
}

RunState IdleCore::runState() const {
    // Either reset is enough: releasing one while the other is held still answers InReset.
    return input(CoreInput::Reset) || input(CoreInput::PowerOnReset) ? RunState::InReset : RunState::Idle;
}

std::unique_ptr<ClusterCore> makeIdleCore(const CoreSetup& setup) {
    return std::make_unique<IdleCore>(setup);
}

} // namespace korctmodel
