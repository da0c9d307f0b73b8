#include "standins/coremodel/core_checkpoint.h"

#include "standins/coremodel/executing_core.h"

#include <stdexcept>

namespace korctmodel {

CoreCheckpoint::CoreCheckpoint(ExecutingCore& core, ruravi::CAInterface* owner)
    : cp::BaseCheckpoint(owner), core_(core) {}

void CoreCheckpoint::serializeState() {
    cp::SerializationInterface* s = openStream("root");
    s->start_object("core");
    core_.a64().visitState([s](const char* name, auto& value) { s->field(name, value); });
    uint64_t start = core_.startAddress();
    s->field("start_address", start);
    // How far ahead of the saved time the core's next instruction runs.
    uint64_t resumeAfter = core_.resumeAfter();
    s->field("resume_after", resumeAfter);
    s->end_object("core");
    if (getMode() != Restoring) return;
    if (!core_.a64().validState()) throw std::runtime_error("the saved core state is not one the core can be in");
    core_.setStartAddress(start);
    core_.setResumeAfter(resumeAfter);
    core_.stateRestored();
}

} // namespace korctmodel
