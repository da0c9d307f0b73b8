#pragma once
// The trace sources of one executing core, on its debug target's component trace: "CORE_INFO" and
// "CORE_ENDIAN" (both answer a state query), "INST", "INST_START", "INST_END", "CCFAIL", "PERIODIC",
// "SYSCALL", "SYNC", the exceptions ("EXCEPTION", "EXCEPTION_END", "EXCEPTION_RETURN", "MODE_CHANGE"),
// the taken branches ("BRA_DIR", "BRA_INDIR"), the data accesses ("CORE_LOADS", "CORE_STORES" and the
// flat translation of each, "MMU_TRANS"), the cache maintenance instructions by address, set/way or
// all ("CACHE_MAINTENANCE_OP") and the registers an instruction changed ("CORE_REGS64", "CPSR",
// "SPSR", "SYSREG_WRITE64").
// While a consumer listens to an instruction-level source the core runs traced (one instruction at a
// time, every step reported); otherwise tracing costs one check per slice.  Count pointers alone on
// "INST" or "INST_END" are counted in bulk, and a "PERIODIC" listener may say from which count on it
// needs the next: neither keeps the core from running untraced and ahead.

#include "framework/trace/activation_flag_monitor.h"
#include "framework/trace/typed_event_source.h"
#include "standins/coremodel/a64/a64_core.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vk {
class ComponentTrace;
}

namespace korctmodel {

class CoreTrace : public a64::TraceObserver {
public:
    // `localTime`: the core's time within the current quantum in scheduler ticks, read per
    // instruction (the time since the core's last "SYNC").
    CoreTrace(vk::ComponentTrace& owner, a64::Core& core, uint64_t quantumSize,
              std::function<uint64_t()> localTime);
    ~CoreTrace() override;

    // True while a consumer listens to a source that needs the core to run traced.
    bool instructionLevel() const {
        return instructionLevel_.isActive() || stepped(inst_) || stepped(instEnd_) || (bypassed_ && anyBypassed());
    }
    // Count pointers alone on "INST" or "INST_END" leave the core untraced: it counts what it ran
    // into them at the end of every run and before every call out of the core.  followCounts takes
    // up who listens (before a run), countedInBulk tells whether the core counts so, and catchUp
    // counts the instructions run since (`inInstruction`: from within an instruction, which "INST"
    // counted as it began).
    void followCounts();
    bool countedInBulk() const { return bulkInst_ || bulkInstEnd_; }
    void catchUp(bool inInstruction) {
        if (bulkInst_ || bulkInstEnd_) countInBulk(inInstruction);
    }
    // The core's count was replaced (a reset, a restore): the pointers go on from it.
    void countsRebased();
    // After each slice: "PERIODIC" with the instruction count, unless its listeners wait for a
    // later count.
    void periodic();
    // Someone listens to "PERIODIC".
    bool periodicListened() const;
    // Quanta of `quantum` instructions the core may run from now before "PERIODIC" is due at the
    // end of the last of them (UINT64_MAX when no one listens).
    uint64_t quantaBeforePeriodic(uint64_t quantum) const;
    // The core's time was folded into the simulation's, which is now at `time` ticks: "SYNC".
    bool syncFollowed() const { return sync_.needsFiring(); }
    void sync(uint64_t time) { sync_.fire(time); }

    void instructionStart(uint64_t pc, uint32_t opcode) override;
    void instructionEnd(uint64_t pc, uint32_t opcode, uint64_t nextPc) override;
    void memoryAccess(uint64_t address, unsigned size, bool write, const void* data) override;
    void exception(uint64_t pc, uint64_t vector, uint32_t syndrome) override;
    void exceptionReturn(uint64_t pc, uint64_t target) override;
    void systemCall(uint64_t pc, uint32_t immediate) override;

    // Values of the ISET field.
    static constexpr uint8_t kIsetA64 = 4;

private:
    class StateSource;
    class PeriodicSource;
    // The disassembly text: ".inst 0x" and the opcode's eight digits.
    static constexpr unsigned kDisassemblyLength = 16;
    using InstSource =
        vk::EventSource<uint64_t, uint32_t, uint8_t, uint8_t, bool, uint8_t, uint8_t, uint64_t, uint64_t,
                        vk::text_of_length<kDisassemblyLength>, uint8_t, uint64_t, bool, uint64_t, bool>;
    // VADDR, RESPONSE, LOCK, TRANS, SIZE, ELEMENT_SIZE, DATA
    using AccessSource =
        vk::EventSource<uint64_t, uint8_t, uint8_t, bool, uint16_t, uint16_t, vk::size_and_pointer<256>>;
    // SIDE, PAGESIZE, VADDR, PADDR, ASID, VMID, Hyp, nG, NSDESC, MEMTYPE, OUTERCACHE_TYPE, OUTERCACHE_RA,
    // OUTERCACHE_WA, INNERCACHE_TYPE, INNERCACHE_RA, INNERCACHE_WA, SH
    using TranslationSource = vk::EventSource<uint8_t, uint8_t, uint64_t, uint64_t, uint16_t, uint16_t, uint8_t,
                                              uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                              uint8_t, uint8_t, uint8_t>;
    // PC, TARGET_PC, TARGET_ISET, INST_COUNT
    using BranchSource = vk::EventSource<uint64_t, uint64_t, uint8_t, uint64_t>;

    // What the register sources compare, instruction after instruction.
    struct Registers {
        alignas(16) uint64_t x[32] = {}; // X0..X30, then the current stack pointer
        uint32_t pstate = 0;
        uint64_t system[a64::Core::kSystemRegisterCount] = {};
        uint64_t systemWrites = 0; // the core's count of them when `system` was last compared
    };
    void capture(Registers& registers) const;
    bool registersFollowed() const { return registersFollowed_.isActive(); }
    // Reports every register that changed since the last report.
    void reportRegisters();
    uint8_t mode() const;
    bool anyBypassed() const;
    // A source whose listeners need its events one by one.
    static bool stepped(const vk::EventSourceBase& source) {
        return source.needsFiring() && !source.countPointersOnly();
    }
    void countInBulk(bool inInstruction);

    a64::Core& core_;
    std::function<uint64_t()> localTime_;
    std::unique_ptr<StateSource> coreInfo_, endian_;
    InstSource inst_;
    vk::EventSource<uint64_t> instStart_, instEnd_, ccfail_;
    std::unique_ptr<PeriodicSource> periodic_;
    vk::EventSource<uint32_t, uint64_t> syscall_;
    vk::EventSource<uint64_t> sync_;
    vk::EventSource<uint64_t, uint16_t, uint32_t> exception_; // PC, VECTOR, SYNDROME
    vk::EventSource<uint64_t> exceptionEnd_;
    // PC, ISET, TARGET_PC, TARGET_ISET, INST_COUNT
    vk::EventSource<uint64_t, uint8_t, uint64_t, uint8_t, uint64_t> exceptionReturn_;
    vk::EventSource<uint8_t> modeChange_;
    BranchSource directBranch_, indirectBranch_;
    AccessSource loads_, stores_;
    TranslationSource translation_;
    vk::EventSource<uint8_t, uint8_t, uint8_t, uint64_t> maintenance_; // SIDE, FUNCTION, SCOPE, DATA
    vk::EventSource<uint8_t, uint64_t> registers64_;              // ID, VALUE
    vk::EventSource<uint32_t> cpsr_;                              // VALUE
    vk::EventSource<uint32_t, uint8_t> spsr_;                     // VALUE, MODE
    vk::EventSource<uint32_t, uint64_t, uint64_t> systemWrites_;  // REGNUM, VALUE, UPDATED_VALUE
    // The 128-bit system registers' writes, as a trace expects of an A64 core: the core has none of
    // them, so it never fires.
    vk::EventSource<uint32_t, uint64_t, uint64_t> systemWrites128_;
    // The other sources a trace looks for that the core never has (never fired).
    std::vector<std::unique_ptr<vk::EventSourceBase>> absent_;
    // Any source that makes the core run traced, and any register source; declared after the sources
    // they watch.
    vk::ActivationFlagMonitor instructionLevel_, registersFollowed_;
    std::vector<vk::EventSourceBase*> instructionSources_;
    bool bypassed_ = false; // the environment sends events elsewhere too: every source may need firing

    // The instruction in progress.
    uint64_t instPc_ = 0, instCount_ = 0;
    uint32_t instOpcode_ = 0;
    Registers last_;
    bool primed_ = false; // last_ holds the registers as last reported
    // Counted in bulk, and the core's counts up to which the pointers have been counted.
    bool bulkInst_ = false, bulkInstEnd_ = false;
    uint64_t instCounted_ = 0, instEndCounted_ = 0;
};

} // namespace korctmodel
