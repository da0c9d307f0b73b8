/*
 * Saves and restores a core through one routine: the same field calls write values out when saving
 * and fill the variables when restoring. The interpreter's fields pass by reference, the rest
 * through locals. Only a restore goes on to check the values and hand the locals to the core.
 */
#include "standins/coremodel/core_checkpoint.h"

#include "standins/coremodel/executing_core.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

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
    uint64_t retired = core_.retiredBeforeReset();
    s->field("retired_before_reset", retired);
    // The standby output the core drives: 0 none, 1 standbywfi, 2 standbywfe.
    const CoreOutput outputs[] = {CoreOutput::None, CoreOutput::StandbyWfi, CoreOutput::StandbyWfe};
    // Stored as a position in the table, so StandbyWfe gives 2. An output missing from the table
    // would give 3, which the restore refuses.
    uint8_t standby = uint8_t(std::find(std::begin(outputs), std::end(outputs), core_.standby()) -
                              std::begin(outputs));
    s->field("standby", standby);
    s->end_object("core");
    if (getMode() != Restoring) return;
    if (!core_.a64().validState()) throw std::runtime_error("the saved core state is not one the core can be in");
    // Compared by subtraction because the sum itself could wrap: with an instruction count of 10,
    // the largest accepted value is UINT64_MAX - 10.
    if (retired > UINT64_MAX - core_.a64().instructionCount())
        throw std::runtime_error("retired_before_reset " + std::to_string(retired) +
                                 " and instruction_count overflow the core's count");
    if (standby >= std::size(outputs))
        throw std::runtime_error("standby " + std::to_string(standby) + " is no standby output");
    core_.setStartAddress(start);
    core_.setResumeAfter(resumeAfter);
    core_.setRetiredBeforeReset(retired);
    core_.restoreStandby(outputs[standby]);
    // Comes last, when the start address, resume offset, retired count and standby output are all
    // in place.
    core_.stateRestored();
}

} // namespace korctmodel
