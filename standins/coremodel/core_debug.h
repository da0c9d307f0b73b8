#pragma once
// The debug target of one executing core: registers X0-X30, SP, PC and NZCV, the core's view of
// memory (debug accesses on its bus port), program breakpoints, single steps of instructions or
// cycles, the instruction and cycle counts and application loading ("LoadApp:<file>" and the load
// call) through the object loaders.

#include "debug/rebo/rebo_base.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace korctmodel {

class ExecutingCore;

// The count of "Velora-Step64:<cycles>": decimal digits only, ended by a NUL within `room` bytes,
// and at most 64 bits.  False for anything else.
bool parseCycleCount(const char* digits, size_t room, uint64_t& cycles);

class CoreDebugTarget : public vk::REBOBase {
public:
    // Register numbers.
    static constexpr uint32_t kSp = 31, kPc = 32, kNzcv = 33, kRegisterCount = 34;

    // `engine`: the execution-control provider ("reboExec", "simExec"), null without one.
    CoreDebugTarget(ExecutingCore& core, const std::string& name, vk::ComponentBase* engine);
    ~CoreDebugTarget() override;

    Status REBOGetInstructionCount(uint64_t* instructionCount) override;
    Status REBOGetCycleCount(uint64_t* cycleCount, bool systemCycles) override;
    // A step of cycles runs the simulation until this core has run that many more cycles (as
    // REBOGetCycleCount counts them), then stops it.  Instruction steps are the base's.  A core
    // waiting in WFI or WFE refuses both (REBO_STATUS_TargetBusy, the reason in the last error).
    Status REBOExecSingleStep(uint32_t count, int8_t stepCycle, int8_t stepOver) override;
    // A core that has stopped for good refuses to run or step (REBO_STATUS_TargetNotResponding), with
    // the reason in the last error.
    Status REBOExecContinue() override;
    Status doLoadApplication(const char* filename, bool loadData, bool verbose,
                             const char* parameters) override;

    // Breakpoints the core must look for before each instruction: enabled program breakpoints and
    // a pending single step.
    bool watching() const;
    // Before the instruction at `pc`: the id of an enabled program breakpoint there, or kNoHit.
    static constexpr uint32_t kNoHit = 0xFFFFFFFFu;
    uint32_t programBreakpointAt(uint64_t pc) const;
    // The id of the pending step breakpoint, or kNoHit.
    uint32_t stepBreakpoint() const;
    // A breakpoint (or the step) was reached: tells the debuggers, ends a step, asks for the stop;
    // false when the simulation runs on (the step ended while another core's is on its way).
    bool hit(uint32_t id);
    // The cycles of a step of cycles have run: asks for the stop, as hit.
    bool cyclesStepped() { return endStep(); }
    // A stop ends the steps of instructions and of cycles alike.
    void cancelSteps() override;
    // The simulation starts or resumes: the core first executes the instruction where it stands.
    void signalModeChangeRun() override;

    // "Velora-Step64:<cycles>": a step of cycles beyond 32 bits.
    static constexpr const char* kStep64Command = "Velora-Step64:";

protected:
    Status handleBypassCommand(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                               char* response) override;

private:
    Status stepCycles(uint64_t cycles);
    // True, with the last error set, when the core has stopped for good: `call` cannot run it.
    bool refusedForGood(const char* call);
    // True, with the last error set, when the core waits in WFI or WFE for an interrupt nobody asked
    // for: a step of `call` would not end.
    bool refusedWhileWaiting(const char* call);
    uint32_t readRegister(uint32_t id, uint64_t* words);
    uint32_t writeRegister(uint32_t id, const uint64_t* words);

    ExecutingCore& core_;
};

} // namespace korctmodel
