// Debug breakpoints: validation of requests, ids, the three lists, watched values and the
// single-instruction step.  A component that binds the matching behaviour of the user port replaces
// each call.

#include "debug/rebo/rebo_base.h"

#include <algorithm>
#include <cstring>

namespace vk {

using namespace ruravi;

namespace {

// Used in two ways below: as the argument of REBOBptClear it selects the temporary breakpoints,
// and in pendingStepId_ it means that no step is under way.
constexpr uint32_t kReboBreakpointsNone = 0xFFFFFFFFu;

// Indexed by the numeric breakpoint type, so the order of the names must follow the REBO_BPT_
// values. The result only fills error messages; 6 and above give "UNKNOWN".
const char* typeName(uint32_t type) {
    static const char* const names[] = {"PROGRAM", "MEMORY", "REGISTER", "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"};
    return type < 6 ? names[type] : "UNKNOWN";
}

// Reads exactly eight bytes, so the caller's buffer must hold at least that many. The bytes 34 12
// followed by six zeros give 0x1234.
uint64_t littleEndian(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

Breakpoint::Breakpoint(const REBOBptRequest_t& request_, uint32_t id_) : id(id_), request(request_) {}

// Yields at most the first eight bytes of the watched location. A failed read is reported and
// gives 0, which the caller cannot tell from a real zero; types other than memory and register
// also give 0.
uint64_t Breakpoint::GetCurrentValue(REBOBase& target) const {
    if (request.type == REBO_BPT_MEMORY) {
        uint8_t buffer[64] = {};
        uint32_t read = 0;
        // One unit of unitSize bytes is read into a zeroed buffer. The bytes beyond a narrow unit
        // stay zero, so decoding all eight still gives the right number.
        if (target.REBOMemRead(request.address, 1, unitSize, buffer, &read, 0) != REBO_STATUS_OK) {
            target.reportError("Breakpoint::GetCurrentValue: Could not read memory value");
            return 0;
        }
        return littleEndian(buffer);
    }
    if (request.type == REBO_BPT_REGISTER) {
        REBOReg_t value;
        std::memset(&value, 0, sizeof value);
        value.regNumber = request.regNumber;
        uint32_t read = 0;
        if (target.REBORegRead(1, &value, &read, 0) != REBO_STATUS_OK) {
            target.reportError("Breakpoint::GetCurrentValue: Could not read register value");
            return 0;
        }
        return littleEndian(value.bytes);
    }
    return 0;
}

// The result points at the element inside its list, so do not keep it across a call that adds or
// removes breakpoints.
Breakpoint* REBOBase::findBreakpoint(uint32_t id) {
    for (auto* list : {&programBreakpoints_, &registerBreakpoints_, &memoryBreakpoints_})
        for (Breakpoint& breakpoint : *list)
            if (breakpoint.id == id)
                return &breakpoint;
    return nullptr;
}

uint32_t REBOBase::drawBreakpointId() {
    // 0 and 0xFFFFFFFF are never handed out; ids in use are skipped.
    do {
        // 0xFFFFFFFE is the last id before the count starts again at 1. 0 has to stay free because
        // setBreakpoint leaves it in *id on failure and pendingStepId_ uses it for a step without
        // a breakpoint.
        nextBreakpointId_ = nextBreakpointId_ >= 0xFFFFFFFEu ? 1 : nextBreakpointId_ + 1;
    } while (findBreakpoint(nextBreakpointId_));
    return nextBreakpointId_;
}

REBOReturn_t REBOBase::REBOBptSet(REBOBptRequest_t* request, uint32_t* id) {
    // A bound port receives both pointers as they came; the null test below covers only the
    // built-in path.
    if (!userPort_.REBOBptSet.isUnbound())
        return userPort_.REBOBptSet(request, id);
    if (!request || !id) {
        reportError("REBOBptSet(): Both pointer arguments 'request' and 'breakpoint_id' must not be 0.\n");
        return REBO_STATUS_IllegalArgument;
    }
    return setBreakpoint(request, id);
}

// Validates first and stores last: each refusal returns before a list is touched and leaves *id at
// 0. The request is also an output, since an empty condition is rewritten in the caller's struct.
REBOReturn_t REBOBase::setBreakpoint(REBOBptRequest_t* request, uint32_t* id) {
    *id = 0;
    const uint32_t type = request->type;
    if (type == REBO_BPT_MEMORY || type == REBO_BPT_REGISTER) {
        // Only the low eight bits count, and of those only the lowest three are accepted: 0x103 is
        // treated as 0x03 and passes, 0x08 is refused.
        const uint32_t trigger = request->triggerType & 0xFF;
        if (trigger == 0) {
            reportError("REBOBptSet(): No trigger type bit set in 'triggerType' for breakpoint of type 'REBO_BPT_%s'.",
                        typeName(type));
            return REBO_STATUS_IllegalArgument;
        }
        if (trigger & ~7u) {
            reportError("REBOBptSet(): Unsupported trigger type bit set in 'triggerType' for breakpoint of type "
                        "'REBO_BPT_%s'.",
                        typeName(type));
            return REBO_STATUS_IllegalArgument;
        }
    }
    // This test and the next two leave only types below REBO_BPT_EXCEPTION, which keeps the shift
    // in the feature test within range.
    if (type > REBO_BPT_EXCEPTION && type < REBO_BPT_USER_DEFINED) {
        reportError("REBOBptSet(): Unknown and unsupported breakpoint type '%u'.", type);
        return REBO_STATUS_IllegalArgument;
    }
    if (type == REBO_BPT_EXCEPTION) {
        reportError("REBOBptSet(): Breakpoint type 'ruravi::REBO_BPT_EXCEPTION' is not supported.");
        return REBO_STATUS_ArgNotSupported;
    }
    if (type >= REBO_BPT_USER_DEFINED) {
        reportError("REBOBptSet(): There was an attempt to use an unknown user defined breakpoint type in this model.");
        return REBO_STATUS_ArgNotSupported;
    }
    // handledBreakpoints holds one bit per type value, so type 1 is tested with mask 0x2.
    if ((features_.handledBreakpoints & (1u << type)) == 0) {
        reportError("REBOBptSet(): Breakpoints of type 'REBO_BPT_%s' are not supported in this model.", typeName(type));
        return REBO_STATUS_ArgNotSupported;
    }
    // The operator is checked before useFormalCondition is looked at, so an unsigned comparison is
    // refused even when the formal condition is switched off. The range test needs these operators
    // to have consecutive values.
    const uint32_t op = request->formalCondition.conditionOperator;
    if (op >= REBO_BPT_COND_GREATER_THAN_UNSIGNED && op <= REBO_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED) {
        reportError("REBOBptSet(): Unsupported condition operator set in 'formalCondition.conditionOperator'.");
        return REBO_STATUS_ArgNotSupported;
    }
    if (type != REBO_BPT_REGISTER) {
        const uint32_t spaceIndex = request->address.location.space;
        if (spaceIndex >= spaces_.size()) {
            reportError("REBOBptSet(): Cannot find memory space requested by breakpoint.");
            return REBO_STATUS_GeneralError;
        }
        const uint64_t address = request->address.location.addr;
        bool valid = false;
        for (const MemoryBlockRecord& block : spaces_[spaceIndex].blocks) {
            if (!block.holds(address))
                continue;
            // A range must fit into what is left of a single block. With a block at 0x1000 of size
            // 0x100 and address 0x10F0, 0x10 remains: a range of 0x10 passes, 0x11 does not.
            // Subtracting avoids the overflow that address plus length could cause.
            if (type != REBO_BPT_PROGRAM_RANGE ||
                request->sizeOfAddressRange <= block.size - (address - block.startAddr)) {
                valid = true;
                break;
            }
        }
        if (!valid) {
            reportError("REBOBptSet(): Breakpoint for invalid address requested.");
            return REBO_STATUS_GeneralError;
        }
    }
    if (!request->useFormalCondition) {
        // strnlen bounds the scan, so a condition array without a terminator is not read past its
        // end. Empty text turns into an unconditional formal condition.
        if (strnlen(request->conditions, sizeof request->conditions) != 0) {
            reportError("REBOBptSet(): Free form breakpoint conditions are not supported.");
            return REBO_STATUS_ArgNotSupported;
        }
        request->useFormalCondition = true;
        request->formalCondition.conditionOperator = REBO_BPT_COND_UNCONDITIONAL;
    }

    // Drawn before the target is queried, so a refusal further down uses up an id although nothing
    // is stored.
    const uint32_t newId = drawBreakpointId();
    Breakpoint breakpoint(*request, newId);
    if (type == REBO_BPT_MEMORY) {
        countSpaces();
        const uint32_t wanted = request->address.location.space;
        // Asks for one space at a time and compares ids, because the position in the listing need
        // not equal the id. A failed query ends the whole call, while a listing without a match
        // falls through to the store after the loop.
        for (uint32_t i = 0; i < features_.nrMemSpaces; ++i) {
            REBOMemSpaceInfo_t info;
            std::memset(static_cast<void*>(&info), 0, sizeof info);
            uint32_t got = 0;
            if (REBOMemGetSpaces(i, 1, &got, &info) != REBO_STATUS_OK || got == 0) {
                reportError("REBOBptSet(): No memory space with index %u found when querying for memory breakpoint.",
                            wanted);
                return REBO_STATUS_GeneralError;
            }
            if (info.memSpaceId != wanted)
                continue;
            auto byId = spaceIndexById_.find(wanted);
            if (byId == spaceIndexById_.end())
                return REBO_STATUS_GeneralError;
            const MemorySpaceRecord& space = spaces_[byId->second];
            // A request for both read and write needs both abilities; no other trigger bit is
            // checked against the space.
            if (((request->triggerType & REBO_BPT_TRIGGER_ON_READ) && !space.readWatch) ||
                ((request->triggerType & REBO_BPT_TRIGGER_ON_WRITE) && !space.writeWatch))
                return REBO_STATUS_ArgNotSupported;
            breakpoint.bitWidth = space.bitsPerMau;
            // Bits are rounded up to bytes, so 12 bits take 2. The cap of 8 matches what
            // littleEndian can decode: a 128-bit unit is watched through its first eight bytes
            // only.
            breakpoint.unitSize = std::min<uint32_t>((space.bitsPerMau + 7) / 8, 8);
            // unitSize must be set before this call, since it is the length of the read.
            breakpoint.savedValue = breakpoint.GetCurrentValue(*this);
            break;
        }
        // A space that is not published keeps a breakpoint without a watched value.
        memoryBreakpoints_.push_back(breakpoint);
    } else if (type == REBO_BPT_REGISTER) {
        // The loop has no upper bound of its own. It ends at the matching register, or when
        // REBORegGetMap fails or returns nothing, which is how an unknown number is detected.
        for (uint32_t i = 0;; ++i) {
            REBORegInfo_t info;
            std::memset(static_cast<void*>(&info), 0, sizeof info);
            uint32_t got = 0;
            if (REBORegGetMap(REBO_REG_ALLGROUPS, i, 1, &got, &info) != REBO_STATUS_OK || got == 0) {
                reportError("REBOBptSet(): No register with index %u found when querying registers for register "
                            "breakpoint.",
                            request->regNumber);
                return REBO_STATUS_GeneralError;
            }
            if (info.regNumber != request->regNumber)
                continue;
            // The register number doubles as an index into registers_. A number beyond that table
            // skips the watch check and is still accepted.
            if (request->regNumber < registers_.size()) {
                const RegisterDescription& d = registers_[request->regNumber].description;
                if (((request->triggerType & REBO_BPT_TRIGGER_ON_READ) && !d.readWatchable) ||
                    ((request->triggerType & REBO_BPT_TRIGGER_ON_WRITE) && !d.writeWatchable))
                    return REBO_STATUS_ArgNotSupported;
            }
            breakpoint.bitWidth = info.bitsWide;
            breakpoint.savedValue = breakpoint.GetCurrentValue(*this);
            break;
        }
        registerBreakpoints_.push_back(breakpoint);
    } else {
        programBreakpoints_.push_back(breakpoint);
    }
    *id = newId;
    // Set, clear and configure all finish with this same refresh. The step code adds and removes
    // its own breakpoint without it.
    callbacks_.refresh(4);
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOBptRead(uint32_t breakpointId, REBOBptRequest_t* requestOut) {
    if (!userPort_.REBOBptRead.isUnbound())
        return userPort_.REBOBptRead(breakpointId, requestOut);
    if (!requestOut)
        return REBO_STATUS_IllegalArgument;
    // The caller gets the request as stored, including a condition that setBreakpoint rewrote as
    // unconditional.
    const Breakpoint* breakpoint = findBreakpoint(breakpointId);
    if (!breakpoint)
        return REBO_STATUS_ArgNotSupported;
    *requestOut = breakpoint->request;
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                      REBOBptDescription_t* breakpoints) {
    // Here the null checks come before the port, unlike in the other calls, and a bound port finds
    // *actual already zero.
    if (!actual) {
        reportError("REBOBptGetList(): pointer 'actualNumOfBpts' must not be zero.");
        return REBO_STATUS_IllegalArgument;
    }
    if (!breakpoints) {
        reportError("REBOBptGetList(): pointer 'breakpoints' must not be zero.");
        return REBO_STATUS_IllegalArgument;
    }
    *actual = 0;
    if (!userPort_.REBOBptGetList.isUnbound())
        return userPort_.REBOBptGetList(start, desired, actual, breakpoints);
    // Counts through the three lists as one sequence: program, register, memory. With 2, 1 and 3
    // entries, start 1 and desired 3 return the second program breakpoint, the register one and
    // the first memory one.
    uint64_t position = 0;
    for (auto* list : {&programBreakpoints_, &registerBreakpoints_, &memoryBreakpoints_})
        for (const Breakpoint& breakpoint : *list) {
            // position advances for skipped entries too. A start past the end or a desired count
            // of 0 therefore returns OK with *actual at 0. A pending step's breakpoint is listed
            // like the others.
            if (position++ < start || *actual >= desired)
                continue;
            breakpoints[*actual].bptNumber = breakpoint.id;
            breakpoints[*actual].bptInfo = breakpoint.request;
            ++*actual;
        }
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOBptClear(uint32_t breakpointId) {
    if (!userPort_.REBOBptClear.isUnbound())
        return userPort_.REBOBptClear(breakpointId);
    size_t removed = 0;
    for (auto* list : {&programBreakpoints_, &registerBreakpoints_, &memoryBreakpoints_}) {
        const size_t before = list->size();
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [&](const Breakpoint& breakpoint) {
                                       // Step breakpoints are marked temporary, so this bulk clear
                                       // also removes the one of a pending step.
                                       if (breakpointId == kReboBreakpointsNone)
                                           return breakpoint.request.temporary != 0 ||
                                                  breakpoint.id == kReboBreakpointsNone;
                                       return breakpoint.id == breakpointId;
                                   }),
                    list->end());
        removed += before - list->size();
    }
    // This also applies to the bulk form: with no temporary breakpoint present it returns an
    // error.
    if (removed == 0)
        return REBO_STATUS_GeneralError;
    // Clearing a step's breakpoint ends the step: nothing of it may refuse the next one, and its run
    // stops as the step would have stopped it.
    const bool stepEnded =
        pendingStepId_ != kReboBreakpointsNone && pendingStepId_ != 0 && !findBreakpoint(pendingStepId_);
    // Reset before the refresh and the stop, so code reached from either already sees no step
    // pending. A step tracked by instruction count has id 0 and owns no breakpoint, so clearing
    // never ends it.
    if (stepEnded)
        pendingStepId_ = kReboBreakpointsNone;
    callbacks_.refresh(4);
    if (stepEnded && !execPort_.stop.isUnbound())
        execPort_.stop();
    return REBO_STATUS_OK;
}

REBOReturn_t REBOBase::REBOBptConfigure(uint32_t breakpointId, REBOBptConfigure_t configuration) {
    if (!userPort_.REBOBptConfigure.isUnbound())
        return userPort_.REBOBptConfigure(breakpointId, configuration);
    Breakpoint* breakpoint = findBreakpoint(breakpointId);
    if (!breakpoint) {
        reportError("REBOBptConfigure(): No breakpoint with id=%u found.", breakpointId);
        return REBO_STATUS_GeneralError;
    }
    // Any configuration value other than REBO_BPT_Enable disables the breakpoint.
    breakpoint->request.enabled = configuration == REBO_BPT_Enable ? 1 : 0;
    // Enabling takes a new saved value, so the one kept from before a disabled period is dropped.
    if (configuration == REBO_BPT_Enable)
        breakpoint->savedValue = breakpoint->GetCurrentValue(*this);
    callbacks_.refresh(4);
    return REBO_STATUS_OK;
}

// Takes new saved values for register and memory breakpoints, disabled ones included, and resets
// the hit state in all three lists. Program breakpoints have no value to read.
void REBOBase::refreshWatchedValues() {
    for (auto* list : {&programBreakpoints_, &registerBreakpoints_, &memoryBreakpoints_})
        for (Breakpoint& breakpoint : *list) {
            if (list != &programBreakpoints_)
                breakpoint.savedValue = breakpoint.GetCurrentValue(*this);
            breakpoint.hitState = 0;
        }
}

REBOReturn_t REBOBase::REBOExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) {
    if (!userPort_.REBOExecSingleStep.isUnbound())
        return userPort_.REBOExecSingleStep(instructionCount, stepCycle, stepOver);
    if (stepOver)
        return REBO_STATUS_ArgNotSupported;
    if (execModeIsRunning())
        return REBO_STATUS_TargetBusy;
    // Cycle steps go to the port with their count and set up none of the pending-step state used
    // for instructions.
    if (stepCycle) {
        if (execPort_.stepCycle.isUnbound())
            return REBO_STATUS_CmdNotSupported;
        return execPort_.stepCycle(instructionCount);
    }
    // Counts 0 and 1 both lead to one instruction.
    if (instructionCount >= 2)
        return REBO_STATUS_ArgNotSupported;
    if (pendingStepId_ != kReboBreakpointsNone) return REBO_STATUS_TargetBusy;
    return stepOneInstruction();
}

// Falls back to space 0 when there is no such register, the read fails or the value names no known
// space, so the caller always gets a usable number.
uint32_t REBOBase::programCounterSpace() {
    if (pcMemSpaceRegister_ >= registers_.size())
        return 0;
    REBOReg_t value;
    std::memset(static_cast<void*>(&value), 0, sizeof value);
    value.regNumber = pcMemSpaceRegister_;
    uint32_t read = 0;
    if (REBORegRead(1, &value, &read, 0) != REBO_STATUS_OK || read != 1)
        return 0;
    uint64_t space = 0;
    std::memcpy(&space, value.bytes, sizeof space);
    // The limit before the lookup keeps the cast from dropping bits: 0x100000001 would otherwise
    // be looked up as 1.
    const bool known = space < spaces_.size() || (space < kReboBreakpointsNone &&
                                                  mergedSpaces_.count(static_cast<uint32_t>(space)) != 0);
    return known ? static_cast<uint32_t>(space) : 0;
}

// The fallback calls run without testing it; stepOneInstruction has done so before.
REBOReturn_t REBOBase::runStep() {
    return execPort_.runStep.isUnbound() ? execPort_.run() : execPort_.runStep();
}

// A bound stepEnded decides the result; otherwise a simulation stop is requested and the answer is
// true.
bool REBOBase::endStep() {
    if (!execPort_.stepEnded.isUnbound()) return execPort_.stepEnded();
    requestSimStop();
    return true;
}

// Forgets the step and removes its breakpoint but does not stop the run. For a counted step the id
// is 0, which no breakpoint carries, so nothing is erased.
void REBOBase::cancelSteps() {
    if (pendingStepId_ == kReboBreakpointsNone)
        return;
    const uint32_t id = pendingStepId_;
    pendingStepId_ = kReboBreakpointsNone;
    programBreakpoints_.erase(std::remove_if(programBreakpoints_.begin(), programBreakpoints_.end(),
                                             [&](const Breakpoint& breakpoint) { return breakpoint.id == id; }),
                              programBreakpoints_.end());
}

// Tracks the step in one of two ways: by the instruction count at its start if that port is bound,
// otherwise by a temporary breakpoint at the current program counter.
REBOReturn_t REBOBase::stepOneInstruction() {
    if (execPort_.run.isUnbound())
        return REBO_STATUS_CmdNotSupported;
    if (!reboPort_.GetInstructionCount.isUnbound()) {
        // The count must be taken before the run starts, or it would not mark the beginning of the
        // step. A failed count refuses the step, whereas a failed run falls through to the
        // breakpoint way.
        const REBOReturn_t status = reboPort_.GetInstructionCount(stepStartCount_);
        if (status != REBO_STATUS_OK)
            return status;
        if (runStep() == REBO_STATUS_OK) {
            // 0 marks a step without a breakpoint. It differs from kReboBreakpointsNone, so a
            // second step request is answered with busy.
            pendingStepId_ = 0;
            return REBO_STATUS_OK;
        }
    }
    REBOBptRequest_t request;
    std::memset(static_cast<void*>(&request), 0, sizeof request);
    // This request is built here and stored directly, so the type, feature and address checks of
    // setBreakpoint do not apply to it.
    request.type = REBO_BPT_INST_STEP;
    request.address.location.space = programCounterSpace();
    request.address.location.addr = REBOGetPC();
    request.enabled = 1;
    request.useFormalCondition = true;
    request.formalCondition.conditionOperator = REBO_BPT_COND_UNCONDITIONAL;
    request.temporary = 1;
    const uint32_t id = drawBreakpointId();
    programBreakpoints_.emplace_back(request, id);
    // The breakpoint and its id must be in place before runStep, because the target may execute as
    // soon as that is called.
    pendingStepId_ = id;
    const REBOReturn_t status = runStep();
    if (status == REBO_STATUS_OK)
        return REBO_STATUS_OK;
    // Undoes the setup after a failed start. A leftover pendingStepId_ would make each later
    // instruction step return busy, and the breakpoint would stay in the list.
    programBreakpoints_.erase(std::remove_if(programBreakpoints_.begin(), programBreakpoints_.end(),
                                             [&](const Breakpoint& breakpoint) { return breakpoint.id == id; }),
                              programBreakpoints_.end());
    pendingStepId_ = kReboBreakpointsNone;
    return status;
}

} // namespace vk
