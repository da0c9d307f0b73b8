#pragma once
// An interpreting A64 core: the base integer instruction set, exception levels 0 and 1, no MMU
// and no floating point.  Every instruction address is decoded once into a per-page cache of
// handlers (a SUBS or CCMP and the conditional branch after it into one, likewise a load and a CBZ
// or CBNZ, a register move and a load based on the moved register, a compare and the CCMP after it,
// and two like loads or stores); each handler passes control straight to the next, also into
// another page already in the page cache, and the run loop sees the core again only when a branch
// goes to a page not at hand, at the end of the budget or of a long chain, or when an instruction
// calls out of the core.
// Loads and stores reach RAM through a window over a run of pages contiguous in the host, else a
// table of direct pages.

#include "standins/coremodel/a64/a64_memory.h"
#include "standins/coremodel/a64/a64_timer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace korctmodel::a64 {

class Core;
struct DecodedInsn;
struct CodePage;
struct Exec;
struct Ops;

using Handler = const DecodedInsn* (*)(Core&, const DecodedInsn*);

// One decoded instruction.  Register numbers are slots of Core's register array (see Core::kZr).
struct DecodedInsn {
    Handler fn;
    uint64_t imm;
    uint64_t imm2;
    uint32_t runEnd; // see CodePage
    uint8_t rd, rn, rm, ra;
};

// Observer of what the core does, for the core component's trace sources: instructionStart feeds
// "INST_START"; instructionEnd feeds "INST" (PC, OPCODE, ISET A64, INST_COUNT from
// Core::instructionCount, MODE from Core::currentEl), "INST_END" and, when execution does not
// continue at pc + 4, the branch sources; memoryAccess the load and store sources; exception,
// exceptionReturn and systemCall "EXCEPTION", "EXCEPTION_RETURN" and "SYSCALL" (IMM).  While an
// observer is attached the core runs one instruction at a time and data accesses bypass the direct
// pages, so that every access is seen; without one, tracing costs nothing.
class TraceObserver {
public:
    virtual ~TraceObserver() = default;
    virtual void instructionStart(uint64_t pc, uint32_t opcode) { (void)pc, (void)opcode; }
    // `nextPc` is where execution continues (a taken branch shows as a target other than pc + 4).
    virtual void instructionEnd(uint64_t pc, uint32_t opcode, uint64_t nextPc) {
        (void)pc, (void)opcode, (void)nextPc;
    }
    virtual void memoryAccess(uint64_t address, unsigned size, bool write, const void* data) {
        (void)address, (void)size, (void)write, (void)data;
    }
    // A synchronous exception or an interrupt taken to EL1; `syndrome` is ESR_EL1 (0 for IRQ and FIQ).
    virtual void exception(uint64_t pc, uint64_t vector, uint32_t syndrome) {
        (void)pc, (void)vector, (void)syndrome;
    }
    virtual void exceptionReturn(uint64_t pc, uint64_t target) { (void)pc, (void)target; }
    // SVC, HVC or SMC with its immediate, before the exception is taken.
    virtual void systemCall(uint64_t pc, uint32_t immediate) { (void)pc, (void)immediate; }
};

// Costs in fixed point: units of 10^-18 cycle.
using CostUnits = unsigned __int128;

// The cost of instructions for a core that sums them as it runs (an instruction-cost handler's): asked
// once per decoded instruction, kept with the decoded code.  `most` is the most any answer was since
// the core last asked for all of them again (Core::setInstructionCosts).
class InstructionCosts {
public:
    virtual ~InstructionCosts() = default;
    virtual CostUnits units(uint32_t opcode) = 0;
    CostUnits most = 0;
};

// The decoded code of the cores on one memory (a cluster's), page by page: which doublewords each
// core watches (a bit per core: a slot decoded there, or a word ending a measured run).  A store by
// one core into a doubleword another one watches drops that core's code there at once, and no core
// keeps a page that holds any core's code direct for writes: a core's ISB has nothing to compare for
// the stores of the cores of its share.  A core alone has a share of its own.
// The share also knows which cores sleep in WFE on an exclusive reservation: while one does, no core
// keeps that page direct for writes, so that a store into the reserved granule clears the sleeper's
// monitor and wakes it, as the global monitor's clear is an event.
class CodeShare {
public:
    static constexpr unsigned kMaxCores = 8;
    struct Page {
        uint8_t watched[kPageSize / 8] = {}; // bit n: core n watches the doubleword
        uint8_t holders = 0;                 // bit n: core n holds decoded code in the page
        uint8_t sleepers = 0;                // bit n: core n sleeps on a reservation in the page
    };
    CodeShare() = default;
    CodeShare(const CodeShare&) = delete;
    CodeShare& operator=(const CodeShare&) = delete;

    // The page's record, null when no core holds code there.
    const Page* find(uint64_t page) const {
        const auto it = pages_.find(page);
        return it == pages_.end() ? nullptr : &it->second;
    }
    const std::unordered_map<uint64_t, Page>& pages() const { return pages_; }

private:
    friend class Core;
    void join(Core& core, unsigned index);
    void leave(unsigned index);
    // Core `index` holds code in `page` from now on; the first holder makes every core drop the page
    // from its direct writes.
    Page& hold(uint64_t page, unsigned index);
    void release(uint64_t page, unsigned index);
    // Core `index` stored `size` bytes at `address` (inside one page), whose doublewords' marks are in
    // `watched`: the other cores watching any of them drop their code there.
    void stored(unsigned index, const uint8_t* watched, uint64_t address, unsigned size);
    // Core `index` sleeps on its reservation of the granule at `granule`, or no longer does.
    void sleepOn(uint64_t granule, unsigned index);
    void wakeFrom(unsigned index);
    // Core `index` stored `size` bytes at `address` (inside one page): the cores sleeping on a granule
    // they touch lose their reservation with an event.
    void storedIntoReservations(unsigned index, uint64_t address, unsigned size);
    bool sleeping() const { return sleepers_ != 0; }

    std::array<Core*, kMaxCores> members_{};
    std::array<uint64_t, kMaxCores> sleepingOn_{}; // the granule of each core of sleepers_
    uint8_t sleepers_ = 0;
    std::unordered_map<uint64_t, Page> pages_; // nodes stay where they are: cores point into them
};

struct CoreConfig {
    uint64_t resetPc = 0;
    unsigned resetEl = 1; // 0 or 1
    uint64_t mpidr = 0x80000000;
    uint64_t midr = 0x000f0000;            // implementer 0: not a product
    uint64_t counterFrequency = 100000000; // CNTFRQ_EL0
};

enum class CoreState { Running, WaitingForInterrupt, Stopped };

class Core {
public:
    // Register slots: 0..30 are X0..X30, kZr reads as zero, kSp is the current stack pointer and
    // writes to the zero register go to kDiscard.
    static constexpr unsigned kZr = 31;
    static constexpr unsigned kSp = 32;
    static constexpr unsigned kDiscard = 33;
    // The block DC ZVA zeroes, as DCZID_EL0 reports it (log2 of its words in BS).
    static constexpr uint64_t kZeroBlockBytes = 64;
    // SCTLR_EL1.DZE: DC ZVA allowed at EL0.
    static constexpr uint64_t kSctlrDze = uint64_t(1) << 14;
    // The cache line CTR_EL0 reports for both caches, and what IC IVAU drops of decoded code.
    static constexpr uint64_t kCacheLineBytes = 64;
    // SCTLR_EL1.UCT: CTR_EL0 readable at EL0.
    static constexpr uint64_t kSctlrUct = uint64_t(1) << 15;
    // SCTLR_EL1.A (alignment check), SA and SA0 (stack alignment check at EL1, EL0), UMA (DAIF at
    // EL0), nTWI and nTWE (WFI, WFE at EL0 without a trap).
    static constexpr uint64_t kSctlrA = uint64_t(1) << 1;
    static constexpr uint64_t kSctlrSa = uint64_t(1) << 3;
    static constexpr uint64_t kSctlrSa0 = uint64_t(1) << 4;
    static constexpr uint64_t kSctlrUma = uint64_t(1) << 9;
    static constexpr uint64_t kSctlrNtwi = uint64_t(1) << 16;
    static constexpr uint64_t kSctlrNtwe = uint64_t(1) << 18;
    // The cache levels CLIDR_EL1 and CCSIDR_EL1 describe: a level 1 instruction and data cache of
    // kCacheLineBytes lines, kCacheWays ways of kCacheSets sets (32 KiB each).
    static constexpr unsigned kCacheWays = 4;
    static constexpr unsigned kCacheSets = 128;
    // The instruction syndrome of a data abort (ESR_EL1.ISS): valid, access size (log2), sign
    // extension, register, 64-bit register, acquire/release.
    static constexpr uint32_t kIssValid = uint32_t(1) << 24;
    static constexpr uint32_t issSize(unsigned log2) { return uint32_t(log2) << 22; }
    static constexpr uint32_t kIssSignExtend = uint32_t(1) << 21;
    static constexpr uint32_t issRegister(unsigned slot) { return uint32_t(slot > 30 ? 31 : slot) << 16; }
    static constexpr uint32_t kIssSixtyFour = uint32_t(1) << 15;
    static constexpr uint32_t kIssAcquireRelease = uint32_t(1) << 14;
    // The ID registers as the core is.  ID_AA64PFR0_EL1: EL0 and EL1 in AArch64 only, no EL2 or EL3,
    // floating point and Advanced SIMD not implemented, no system-register interface to the GIC.
    static constexpr uint64_t kIdAa64Pfr0 = 0x0000000000ff0011;
    // ID_AA64DFR0_EL1: the least the architecture allows (debug v8, two breakpoints, two watchpoints,
    // no PMU, no trace); the core has none of their registers.
    static constexpr uint64_t kIdAa64Dfr0 = 0x0000000000101006;
    // ID_AA64MMFR0_EL1: 52-bit physical addresses (the memory map's), 8-bit ASIDs, little-endian only,
    // no translation granule (there is no MMU).
    static constexpr uint64_t kIdAa64Mmfr0 = 0x00000000ff000006;

    Core(MemoryInterface& memory, const CoreConfig& config = {});
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void reset();

    // Executes up to `maxInstructions`; returns how many retired.  Returns early when the core
    // stops, waits for an interrupt, or a service call hook asks to stop.
    uint64_t run(uint64_t maxInstructions) {
        // Quantum after quantum a running core without an observer: straight into the loop.
        return fastRun(maxInstructions) ? runFast(maxInstructions) : runOther(maxInstructions);
    }

    CoreState state() const { return state_; }
    // Why the core stopped (empty while it runs).
    const std::string& stopMessage() const { return stopMessage_; }
    void stop(const std::string& message);
    // Stopped by an instruction that began and did not retire (the trace counted its start).
    bool stoppedInInstruction() const { return stoppedInInstruction_; }

    // Registers.  x(31) is the zero register.
    uint64_t x(unsigned n) const { return r_[n]; }
    void setX(unsigned n, uint64_t value) {
        if (n < 31) r_[n] = value;
    }
    uint64_t sp() const { return r_[kSp]; }
    // Where a register slot is kept, for readers that compare many at once.
    const uint64_t& registerSlot(unsigned n) const { return r_[n]; }
    void setSp(uint64_t value) { r_[kSp] = value; }
    uint64_t pc() const { return pc_; }
    void setPc(uint64_t value) { pc_ = value; }
    uint32_t nzcv() const { return flags(); } // bits 31..28
    void setNzcv(uint32_t value) { setFlags(value & 0xf0000000u); }
    unsigned currentEl() const { return el_; }
    uint64_t instructionCount() const { return icount_; }

    // Level-sensitive interrupt inputs, sampled between blocks and when DAIF changes.
    void setInterruptLines(bool irq, bool fiq);
    // Their non-maskable variants, level-sensitive too: taken to the IRQ or FIQ vector whatever
    // PSTATE.I and F say, but not while the core handles an exception (from its entry up to the ERET
    // that ends it), as though every exception entry masked them.
    void setNmiLines(bool irqNmi, bool fiqNmi);
    // The SError input: its assertion makes an SError pending, which is taken once PSTATE.A is clear
    // (and is no longer pending then), whatever the input does meanwhile.
    void setSErrorLine(bool asserted);
    bool serrorPending() const { return serrorPending_; }
    // ESR_EL1 of an SError: EC 0x2f, IL, DFSC asynchronous SError (AET uncontainable).
    static constexpr uint32_t kSErrorSyndrome = (0x2fu << 26) | (1u << 25) | 0x11u;
    // A waiting core (WaitingForInterrupt) waits in WFE rather than WFI.
    bool waitingForEvent() const { return waitingForEvent_; }

    // The EL1 physical and virtual timers, as their registers stand.
    enum class TimerKind { Physical, Virtual };
    GenericTimer timer(TimerKind kind) const;
    // Called after a timer's control or compare value was written (by the program, or by a
    // debugger through writeSystemRegister): its output may have changed.
    void setTimerHook(std::function<void()> hook) { timerHook_ = std::move(hook); }
    // CNTKCTL_EL1 out of reset: EL0 reads the counters and CNTFRQ_EL0, not the timers.
    static constexpr uint64_t kCntkctlReset = 0x3;

    // Called for SVC #imm before any exception is taken.  Returning true means handled: execution
    // continues after the SVC.  Returning false takes the exception (or stops, see stop()).
    using ServiceCallHook = std::function<bool(Core&, uint32_t immediate)>;
    void setServiceCallHook(ServiceCallHook hook) { svcHook_ = std::move(hook); }

    void setTraceObserver(TraceObserver* observer);

    // Where the core starts after a reset (in place of CoreConfig::resetPc), as RVBAR_EL1 tells.
    void setResetAddress(uint64_t pc) { config_.resetPc = pc; }
    // Called with a line to show the user (without the core's name) the first time an instruction of
    // a class the core does not run is taken as the undefined-instruction exception.
    void setWarningHook(std::function<void(const std::string&)> hook) { warningHook_ = std::move(hook); }
    // With costs, every instruction retired adds its cost to costUnits() (null: none); a run at full
    // speed.  Asked again (the same object, another CPI file loaded), every decoded instruction is
    // priced again.  Between runs only.
    void setInstructionCosts(InstructionCosts* costs);
    // The costs of the instructions retired while costs were set, since the core was made.
    CostUnits costUnits() const { return cycles_; }
    // No instruction priced above `bound` starts in this run (from the next run on: none): it is the
    // next one run.  A step of cycles plans its runs by the most an instruction has cost.
    void setCostBound(CostUnits bound) { costBound_ = bound; }

    // The virtual and physical counters (CNTVCT_EL0, CNTPCT_EL0); the instruction count without one.
    void setCounterSource(std::function<uint64_t()> source) { counterSource_ = std::move(source); }
    // SEV: the other cores of the cluster receive an event (signalEvent).
    void setSendEventHook(std::function<void()> hook) { sendEventHook_ = std::move(hook); }
    // IC IVAU and IC IALLUIS: every core of the cluster, this one among them, drops its decoded code
    // over [address, address + size) (invalidateCode).  Without a hook this core alone does.
    void setCodeMaintenanceHook(std::function<void(uint64_t address, uint64_t size)> hook) {
        codeMaintenanceHook_ = std::move(hook);
    }
    // An event from another core: sets the event register and ends a wait in WFE.
    void signalEvent();
    // A debugger moved the program counter: a wait in WFI or WFE ends, as it does for a core that
    // leaves debug state.
    void endWait() {
        if (state_ != CoreState::WaitingForInterrupt) return;
        state_ = CoreState::Running;
        waitingForEvent_ = false;
    }
    // Takes a pending interrupt now, before the next instruction (a wait for it ends): true when
    // one was taken, the program counter at its vector.
    bool takePendingInterrupt();
    // Forgets an exclusive reservation (another core ran meanwhile): the next store-exclusive fails.
    // A store of that core would have cleared the monitor with an event: the event register is set,
    // so that a WFE after the failed store-exclusive does not sleep through a wake-up that came before.
    // A core asleep in WFE keeps its reservation: the share sees every store into it.
    void clearExclusiveMonitor() {
        if (!exclusiveValid_ || (state_ == CoreState::WaitingForInterrupt && waitingForEvent_)) return;
        exclusiveValid_ = false;
        eventRegister_ = true;
        share_->wakeFrom(shareIndex_);
    }
    // The global monitor of this core was cleared (another core's store into the reserved granule,
    // the cluster's clear request): the reservation ends, and the event wakes a WFE (the wake hook
    // tells the core's thread).
    void monitorCleared();
    // Called when something outside the core's own run (monitorCleared) ended its wait.
    void setWakeHook(std::function<void()> hook) { wakeHook_ = std::move(hook); }
    // The size of the reservation granule (CTR_EL0.ERG): a store anywhere in it clears the monitor.
    static constexpr uint64_t kReservationGranule = 64;
    // Ends run() after the instruction in progress (from a handler, or from a memory access it makes);
    // asked between two instructions (an observer told of the end of one), before the next.
    void requestBreak() {
        limit_ = icount_ + (atBoundary_ ? 0 : 1);
        setChainLimit(0);
        stopMovable_ = false;
    }

    // While fenced, run() ends before the first instruction that would reach outside the core (an
    // access or fetch without a direct page, the counters, SEV, a service call hook) or take an
    // exclusive reservation or store: that instruction has had no effect and is the next one run.
    // fenceHit() tells that the last run ended so.
    void setFenced(bool fenced) {
        fenced_ = fenced;
        fenceHit_ = false;
    }
    bool fenceHit() const { return fenceHit_; }
    // run() fenced (setFenced(true) around it), after the end of any exclusive reservation (a
    // quantum boundary ends it, and a fenced run takes none); `fenced` tells whether a fence ended
    // it.  One call per quantum of a batch: the run loop is inlined here.
    uint64_t runFenced(uint64_t maxInstructions, bool& fenced);

    // The memory map changed: drops every direct page pointer the platform handed out, and the
    // decoded code.
    void flushDirectPages();
    // Memory changed behind the core over a known range (loader, a debugger through a core, cache
    // maintenance): drops the decoded code there.
    void invalidateCode(uint64_t address, uint64_t size);
    // Memory may have changed behind the core anywhere (another master, a debugger through a memory's
    // own view; at an ISB when MemoryInterface::writesBehind moved): the decoded code is compared with
    // memory, and what differs dropped, as is code fetched through the memory system.  True when
    // something was dropped.
    bool revalidateCode();
    // Joins the cores of `share` as core `index` (below CodeShare::kMaxCores, one per core), before it
    // has decoded anything; the share outlives the core.
    void joinCodeShare(CodeShare& share, unsigned index);
    // Times decoded code was dropped over a range of its page (for tests: stores beside code drop
    // none).
    uint64_t codeInvalidations() const;
    // Decodings that fused an instruction with the next one, over the pages whose code was not
    // dropped whole since (the decoder's reach, for tests and statistics).
    uint64_t fusedDecodings() const;

    // System register access for debuggers and the platform, with the access rules of the current
    // exception level; false for an unknown or inaccessible register.
    bool readSystemRegister(uint32_t encoding, uint64_t& value) const;
    // The system registers the core keeps beside PSTATE and the stack pointers, by their checkpoint
    // names and encodings; read without access rules.
    struct SystemRegister {
        const char* name;
        uint8_t op0, op1, crn, crm, op2;
        uint64_t Core::*field;
    };
    static constexpr size_t kSystemRegisterCount = 30;
    static const SystemRegister kSystemRegisters[kSystemRegisterCount];
    uint64_t systemRegister(size_t index) const { return this->*kSystemRegisters[index].field; }
    // PSTATE as SPSR_EL1 keeps it: NZCV, DAIF, the exception level and the stack pointer selection.
    uint32_t pstate() const { return flags() | daif_ | modeBits(); }
    // PSTATE.M alone (the exception level and the stack pointer selection): no flags computed.
    uint32_t modeBits() const { return (el_ << 2) | (spSel_ ? 1u : 0u); }
    // Grows whenever a system register may have been written (any way): a trace that saw the same
    // value needs no look at them.
    uint64_t systemRegisterWrites() const { return systemWrites_; }
    bool writeSystemRegister(uint32_t encoding, uint64_t value);
    // A system register the core serves or names: its encoding (sysReg), the architecture's name, who
    // may access it (SystemRegisterInfo::kR1 ... kW0) and with which gate at EL0; its value: a kept
    // field (writes keep the bits of `value`) or a constant in `value`, unless `read` and `write`
    // handle it.  A register the core names but does not serve has no access and says why in
    // `absent`.  kSystemRegisterTable lists them all, by encoding; findSystemRegister answers null for
    // an encoding the core does not serve (an access is UNDEFINED).
    struct SystemRegisterInfo {
        static constexpr uint8_t kR1 = 1, kW1 = 2, kR0 = 4, kW0 = 8; // reads and writes at EL1, EL0
        // What must allow an EL0 access the register grants EL0, else it traps to EL1 (EC 0x18).
        enum Gate : uint8_t { kOpen, kGateUct, kGateUma, kGateTimer };
        uint32_t encoding;
        const char* name;
        uint8_t access;
        uint8_t gate;
        uint64_t Core::*field;
        uint64_t value;
        uint64_t (*read)(const Core&);
        void (*write)(Core&, uint64_t);
        const char* absent;
    };
    static const SystemRegisterInfo kSystemRegisterTable[];
    static const size_t kSystemRegisterTableSize;
    static const SystemRegisterInfo* findSystemRegister(uint32_t encoding);
    // The register's name for messages: the architecture's, else the generic S<op0>_<op1>_C<n>_C<m>_<op2>.
    static std::string systemRegisterName(uint32_t encoding);
    // op0:op1:CRn:CRm:op2 packed as in bits 19..5 of MRS and MSR.
    static constexpr uint32_t sysReg(unsigned op0, unsigned op1, unsigned crn, unsigned crm, unsigned op2) {
        return ((op0 - 2) << 14) | (op1 << 11) | (crn << 7) | (crm << 3) | op2;
    }

    // Visits the state a checkpoint keeps as visit(name, value): registers, system registers,
    // PSTATE, the exclusive reservation, the run state and the instruction count.  Decoded code and
    // the page caches are rebuilt from memory.  After a restore the caller checks validState().
    template <class Visit> void visitState(Visit&& visit);
    // False when restored values cannot be the core's (an exception level above 1, an unknown run
    // state).
    bool validState() const { return el_ <= 1 && uint32_t(state_) <= uint32_t(CoreState::Stopped); }

private:
    friend struct Exec;
    friend struct Ops;
    friend class CodeShare;

    struct TlbEntry {
        uint64_t tag = ~uint64_t(0);
        uint8_t* host = nullptr;
    };
    static constexpr unsigned kTlbSize = 256;
    // A run of direct pages contiguous in the host: an access of up to 16 bytes starting at an
    // offset below `limit` from `base` lies inside, at host address guest + delta.  Empty: limit 0.
    struct Window {
        uint64_t base = 0;
        uint64_t limit = 0;
        uintptr_t delta = 0;
    };
    static constexpr uint64_t kMaxAccess = 16;
    static constexpr unsigned kPageCacheSize = 64;

    // A compare fused with its branch leaves its operands: the flags are computed when read.
    uint32_t flags() const { return lazyFlags_ ? lazySubtractionFlags() : nzcv_; }
    void setFlags(uint32_t value) {
        nzcv_ = value;
        lazyFlags_ = false;
    }
    uint32_t lazySubtractionFlags() const;

    uint64_t pcOf(const DecodedInsn* insn) const;
    uint32_t opcodeOf(const DecodedInsn* insn) const;
    // Handlers run one into the next without returning to the run loop.  While they do, the count
    // before a slot is countBias_ plus the slot's key (its address in slots), so that nothing
    // counts per instruction and a branch inside the page adds one constant.  The count is settled
    // in icount_ when the chain leaves (retire) or calls out of the core (sync).
    static uint64_t key(const DecodedInsn* insn) { return uintptr_t(insn) / sizeof(DecodedInsn); }
    void retire(const DecodedInsn* insn) { icount_ = countBias_ + key(insn) + 1; }
    void sync(const DecodedInsn* insn) { icount_ = countBias_ + key(insn); }
    // A chain starts at `insn` in the current page with the count in icount_.
    void startChain(const DecodedInsn* insn);
    // `costed`: the costs' bias too, from the settled cycles_.
    void startChain(const DecodedInsn* insn, bool costed);
    CodePage* codePage(uint64_t pageAddress);
    const DecodedInsn* enterPage(uint64_t pc);
    // A running core without an observer: straight into the run loop.
    bool fastRun(uint64_t maxInstructions) const {
        return state_ == CoreState::Running && maxInstructions != 0 && !observer_;
    }
    uint64_t runOther(uint64_t maxInstructions);
    uint64_t runFast(uint64_t maxInstructions);
    // `costed`: costs_ set (constant through a run: the loop is made once for each).
    uint64_t runLoop(uint64_t maxInstructions, bool costed);
    uint64_t runTraced(uint64_t maxInstructions);

    // True, with the host address, for a data access wholly inside a direct page already looked up.
    template <unsigned Size> bool directRead(uint64_t address, const uint8_t*& host) const;
    template <unsigned Size> bool directWrite(uint64_t address, uint8_t*& host) const;
    // The same for a page holding decoded code: doublewords that no decoded slot or measured run
    // watches (data beside the code) are direct all the same.  Asked on the slow path only: the
    // handlers' common path stays as it is.
    bool directWriteBesideCode(uint64_t address, unsigned size, uint8_t*& host) const;
    // The same for the handlers: a page direct whole answers from its entry and the doublewords'
    // marks alone.
    template <unsigned Size> bool directWriteBesideCode(uint64_t address, uint8_t*& host) const;
    template <typename T> bool load(uint64_t address, T& value);
    template <typename T> bool store(uint64_t address, T value);
    // The host address of a slow access (not crossing a page) that may touch memory directly: a
    // whole direct page goes in the page table and its run in the window (`wholePage`), a page
    // that is direct only in part (a device watches the rest) is kept in the part table and its run
    // in the window.  Null when the access goes through the memory system.  `known` asks nothing
    // outside the core: what the part table holds alone.
    uint8_t* lookUpDirect(uint64_t address, unsigned size, AccessKind kind, bool& wholePage);
    uint8_t* knownDirect(uint64_t address, unsigned size, AccessKind kind);
    // The window over a run [lo, hi) around `page`, for writes minus the pages holding decoded code.
    void setWindow(uint64_t page, uint64_t lo, uint64_t hi, uintptr_t hostOfZero, bool write);
    // The fetch pointer of a code page and the bytes it reaches.
    void lookUpCode(CodePage& page);
    // The write window minus a page that now holds decoded code: the larger side stays.
    void dropFromWriteWindow(uint64_t page);
    bool loadSlow(uint64_t address, unsigned size, void* data);
    bool storeSlow(uint64_t address, unsigned size, const void* data);

    // Another core of the share stored `size` bytes at `address` (inside one page) where this one
    // watches: the code there is dropped, and marks no longer needed cleared.
    void storedByAnother(uint64_t address, unsigned size);
    // The page holds code of no core any more: stores there may go direct again.
    void dropFromDirectWrites(uint64_t page);
    // A core sleeps on a reservation in the page: every store there takes storeSlow.
    void checkStoresTo(uint64_t page);
    // ISB: what may have changed behind the core since the last one is compared with memory.
    bool synchronizeCode() {
        const uint64_t behind = memory_.writesBehind();
        if (behind == seenBehind_) return false;
        seenBehind_ = behind;
        return revalidateCode();
    }

    // IC IVAU, IC IALLUIS: the cores of the cluster drop their code over the range, this one among them.
    void maintainCode(uint64_t address, uint64_t size) {
        if (codeMaintenanceHook_)
            codeMaintenanceHook_(address, size);
        else
            invalidateCode(address, size);
    }
    // Stops on an instruction that did not retire: pc is that instruction.
    const DecodedInsn* fault(const DecodedInsn* insn, const std::string& message);
    const DecodedInsn* undefined(const DecodedInsn* insn, const char* what = nullptr);
    // A bus error of a data access: the synchronous external abort once software has written VBAR_EL1
    // (`syndrome` holds what the instruction tells of itself: ISV, SAS, SSE, SRT, SF, AR), else the
    // core stops.
    const DecodedInsn* dataAbort(const DecodedInsn* insn, uint64_t address, unsigned size, bool write,
                                 uint32_t syndrome);
    // A bus error of the fetch at `pc`: true when the instruction abort was taken (pc_ is its
    // vector); false when the core is to stop (no VBAR_EL1 written, or the vector itself failed).
    bool instructionAbort(uint64_t pc);
    // What a stop on an instruction the core does not run says of it: its class and what to do.
    static const char* unsupportedClass(uint32_t opcode);
    // An instruction the core does not run, or an access it does not serve: the undefined-instruction
    // exception once VBAR_EL1 was written (the first of each class told through the warning hook),
    // else a stop that says `what`.
    const DecodedInsn* undefinedAs(const DecodedInsn* insn, const std::string& what);
    // MRS, MSR or SYS that the core does not serve, named in the message.
    const DecodedInsn* undefinedSystem(const DecodedInsn* insn);
    // A trap of an EL0 instruction to EL1 (EC 0x18 system register access, EC 0x01 WFI or WFE) with
    // its syndrome, once VBAR_EL1 was written; else a stop that says `what`.
    const DecodedInsn* trapToEl1(const DecodedInsn* insn, uint32_t syndrome, const std::string& what);
    // How an access of a register (null: none there) goes at the current exception level.
    enum class SystemAccess : uint8_t { Allowed, Undefined, Trapped };
    SystemAccess systemAccess(const SystemRegisterInfo* r, uint32_t encoding, bool write) const;
    // The timers' registers: Kind 0 the physical timer, 1 the virtual; Field 0 TVAL, 1 CTL, 2 CVAL.
    template <unsigned Kind, unsigned Field> static uint64_t readTimer(const Core& c);
    template <unsigned Kind, unsigned Field> static void writeTimer(Core& c, uint64_t value);
    uint64_t readRegister(const SystemRegisterInfo& r) const;
    void writeRegister(const SystemRegisterInfo& r, uint64_t value);
    // An MRS or MSR that readSystemRegister or writeSystemRegister refused: trapped or UNDEFINED.
    const DecodedInsn* refusedSystem(const DecodedInsn* insn);
    // The EC 0x18 trap of the system instruction (MRS, MSR, MSR immediate, SYS).
    const DecodedInsn* systemTrap(const DecodedInsn* insn, const std::string& what);
    // EC 0x18's ISS of a system instruction (MRS, MSR, MSR immediate, SYS), from its opcode.
    static uint32_t systemAccessIss(uint32_t opcode);
    // An access the alignment rules refuse: the data abort with the alignment fault status (0x21)
    // once VBAR_EL1 was written, else a stop.
    const DecodedInsn* alignmentFault(const DecodedInsn* insn, uint64_t address, bool write);
    // A load or store based on SP while the stack pointer is not 16-byte aligned and SCTLR_EL1.SA
    // (SA0 at EL0) checks it: the SP alignment fault (EC 0x26), else a stop.
    const DecodedInsn* stackAlignmentFault(const DecodedInsn* insn);
    // SCTLR_EL1.A checks an access (of one register's size) that is not aligned to its size.  Asked
    // on the slow paths only: while A is set no access takes the direct pages.
    bool misaligned(uint64_t address, unsigned size) const {
        return (sctlrEl1_ & kSctlrA) && (address & (size - 1));
    }
    bool stackCheckFails() const {
        return (r_[kSp] & 15) && (sctlrEl1_ & (el_ ? kSctlrSa : kSctlrSa0));
    }
    // SCTLR_EL1 was written: the checks it turns on or off take effect (a check of every access sends
    // every access off the direct pages, a stack check has the code decoded again with it).
    void sctlrWritten(uint64_t previous);
    // Has the code decoded with the stack alignment check when SA or SA0 is set, without it otherwise.
    void updateStackChecks();
    bool stackChecks_ = false; // the decoded code checks SP-based accesses
    // Whether loads and stores may use the direct pages and window (no observer, no alignment check).
    void updateDirectData() { directData_ = observer_ == nullptr && !(sctlrEl1_ & kSctlrA); }
    // Drops the direct pages, windows and the marks of code pages written: they are found again.
    void forgetDirectAccess();
    // Ends the run before this instruction, which has not retired (fenced runs).
    const DecodedInsn* fenceBefore(const DecodedInsn* insn);
    // Whether reading this system register asks the counter source.
    static bool readsCounter(uint32_t encoding);
    // Whether writing it calls out of the core (a timer's registers: the counter, the timer hook).
    static bool writesTimer(uint32_t encoding);
    // EL0 access to the counters and timers, as CNTKCTL_EL1 allows it.
    bool el0TimerAccess(uint32_t encoding) const;
    void timerWritten() {
        if (timerHook_) timerHook_();
    }
    // The synchronous exception of `insn` to the current level's vector (FAR_EL1 set to *far when given);
    // the instruction counts as retired.  Null: the run goes on at the vector.
    const DecodedInsn* synchronousException(const DecodedInsn* insn, uint32_t syndrome, const uint64_t* far = nullptr);
    void takeException(uint64_t preferredReturn, uint64_t vectorOffset, uint32_t syndrome);
    bool interruptPending() const;
    void takeInterrupt();
    void exceptionReturn(uint64_t pc);
    void setPstate(uint32_t spsr);
    void selectStack(unsigned el, bool spx);
    uint64_t counter() const;

    MemoryInterface& memory_;
    CoreConfig config_;

    uint64_t r_[34] = {};
    uint64_t pc_ = 0;
    // The flags are those of lazyA_ - lazyB_ (64 bits when lazyX_) when lazyFlags_.  The operands
    // apart: two plain stores (side by side the compiler packs them through a vector register).
    uint64_t lazyA_ = 0;
    uint32_t nzcv_ = 0;
    bool lazyFlags_ = false;
    bool lazyX_ = false;
    uint64_t lazyB_ = 0;
    unsigned el_ = 1;
    bool spSel_ = true;
    uint32_t daif_ = 0; // bits 9..6
    uint64_t spEl_[2] = {};

    uint64_t tpidrEl0_ = 0, tpidrroEl0_ = 0, tpidrEl1_ = 0;
    uint64_t vbarEl1_ = 0, elrEl1_ = 0, spsrEl1_ = 0, esrEl1_ = 0, farEl1_ = 0;
    static constexpr uint64_t kSctlrReset = 0x30d00800; // the RES1 bits
    uint64_t sctlrEl1_ = kSctlrReset, cpacrEl1_ = 0, mairEl1_ = 0, tcrEl1_ = 0, ttbr0El1_ = 0, ttbr1El1_ = 0;
    uint64_t contextidrEl1_ = 0, cntkctlEl1_ = kCntkctlReset, mdscrEl1_ = 0, amairEl1_ = 0, parEl1_ = 0, afsr0El1_ = 0,
             afsr1El1_ = 0;
    uint64_t csselrEl1_ = 0, actlrEl1_ = 0, osdlrEl1_ = 0;
    uint64_t oslsrEl1_ = kOslsrReset; // OSLM (the OS lock there) and OSLK
    static constexpr uint64_t kOslsrReset = 0xa;
    uint64_t cntfrqEl0_ = 0; // the configuration's frequency out of reset
    uint64_t cntpCtlEl0_ = 0, cntpCvalEl0_ = 0, cntvCtlEl0_ = 0, cntvCvalEl0_ = 0; // ENABLE and IMASK, CVAL
    uint64_t systemWrites_ = 0; // see systemRegisterWrites()

    // Software wrote VBAR_EL1 since the reset: external aborts are taken, not stops.
    bool vectorsInstalled_ = false;

    bool exclusiveValid_ = false;
    uint64_t exclusiveAddress_ = 0;
    unsigned exclusiveSize_ = 0;

    bool irqLine_ = false, fiqLine_ = false;
    bool irqNmiLine_ = false, fiqNmiLine_ = false;
    bool serrorLine_ = false;    // the input's level
    bool serrorPending_ = false;
    bool handling_ = false;      // from an exception's entry to its ERET: no NMI is taken
    bool asyncLines_ = false;    // any of the inputs above asks for the core (masked or not)
    void updateAsyncLines() {
        asyncLines_ = irqLine_ || fiqLine_ || irqNmiLine_ || fiqNmiLine_ || serrorPending_;
    }
    // Whether the share watches the reservation for this core: while it sleeps in WFE on one.
    void followReservation() {
        share_->wakeFrom(shareIndex_);
        if (exclusiveValid_ && state_ == CoreState::WaitingForInterrupt && waitingForEvent_)
            share_->sleepOn(exclusiveAddress_ & ~(kReservationGranule - 1), shareIndex_);
    }
    // A line the core takes now went up: a waiting core runs.
    void wakeForLines() {
        if (state_ == CoreState::WaitingForInterrupt && asyncLines_) state_ = CoreState::Running;
    }

    CoreState state_ = CoreState::Running;
    std::string stopMessage_;
    uint64_t icount_ = 0;
    uint64_t notRetired_ = 0; // the instruction that faulted counts no retirement
    bool stoppedInInstruction_ = false;

    // Execution context of the page being run.
    CodePage* curPage_ = nullptr;
    uint64_t curBase_ = 0;
    // Where the last fast run ended, while its pages live: the next run starts there without a
    // look-up when pc_ is still resumePc_ (null: look up).
    const DecodedInsn* resumeSlot_ = nullptr;
    CodePage* resumePage_ = nullptr;
    uint64_t resumeBase_ = 0, resumePc_ = 0; // resumePage_'s address, kept beside: no load of the page

    std::unordered_map<uint64_t, std::unique_ptr<CodePage>> pages_;
    CodeShare ownShare_;
    CodeShare* share_ = &ownShare_;
    unsigned shareIndex_ = 0;
    uint64_t seenBehind_ = ~uint64_t(0); // MemoryInterface::writesBehind at the last ISB
    // Every page of pages_ released from the share.
    void releaseCode();
    struct PageCacheEntry {
        uint64_t tag = ~uint64_t(0);
        CodePage* page = nullptr;
    };
    std::array<PageCacheEntry, kPageCacheSize> pageCache_;
    std::array<TlbEntry, kTlbSize> readTlb_;
    std::array<TlbEntry, kTlbSize> writeTlb_;
    Window readWindow_, writeWindow_; // never covering a page that holds decoded code, for writes
    // The bytes of a page the core may touch directly: [first, end) but for [holeFirst, holeEnd), so
    // one run, or the two runs on either side of a stretch a device watches.
    struct DirectBytes {
        uint16_t first = 0, end = 0, holeFirst = 0, holeEnd = 0;
        static DirectBytes whole() { return DirectBytes{0, uint16_t(kPageSize), 0, 0}; }
        bool covers(unsigned offset, unsigned size) const {
            return offset >= first && offset + size <= end &&
                   (offset + size <= holeFirst || offset >= holeEnd);
        }
        // Adds the run [lo, hi): kept beside the one known when it lies below or above it (the
        // bytes between them the hole), else in its place.
        void add(unsigned lo, unsigned hi);
    };
    // Pages that hold decoded code and are direct for writes (the bytes codeWriteBytes_ holds): a store
    // there is checked against the decoded slots it covers (Exec::storeIntoCode) without a look-up of
    // the page or of its memory.
    struct CodeWriteEntry {
        uint64_t tag = ~uint64_t(0);
        uint8_t* host = nullptr;
        CodePage* page = nullptr;
        uint64_t wholeTag = ~uint64_t(0); // the tag when the page is direct whole
    };
    std::array<CodeWriteEntry, kPageCacheSize> codeWrites_;
    uint64_t besideAddress_ = 0; // a store's address, from its handler to the path beside the code
    bool directData_ = true;

    ServiceCallHook svcHook_;
    TraceObserver* observer_ = nullptr;
    std::function<uint64_t()> counterSource_;
    std::function<void()> sendEventHook_;
    std::function<void(uint64_t, uint64_t)> codeMaintenanceHook_;
    std::function<void()> timerHook_;
    std::function<void(const std::string&)> warningHook_;
    std::vector<std::string> warnedClasses_; // the classes of undefined instructions told of
    std::function<void()> wakeHook_;
    bool eventRegister_ = false;
    bool waitingForEvent_ = false;
    uint64_t limit_ = 0; // icount_ at which the current run() ends
    uint64_t countBias_ = 0; // see key()
    // Taken branches and branches not taken chain on while the count at the end of the target's run
    // stays within this (at most limit_, and at most kChainLength ahead; 0 when running one
    // instruction at a time); the bound keeps the run loop, and what it checks, within reach.
    uint64_t chainLimit_ = 0;
    // Its low 32 bits, against which the low 32 bits of a run's end count (countBias_ plus the
    // slot's runEnd) are checked, signed: a run ends within a few thousand of the count.  Without
    // a chain, a quarter of that range below the count: every run ends above it.
    uint32_t runLimit_ = 0;
    void setChainLimit(uint64_t limit) { setChainLimit(limit, costed_); }
    void setChainLimit(uint64_t limit, bool costed) {
        chainLimit_ = limit;
        runLimit_ = limit ? uint32_t(limit) : uint32_t(icount_) - 0x40000000u;
        // A costed run chains through Exec::chainShort, which sums the run left behind: no run fits
        // the taken branches' check, the real limit is kept for it and for branches not taken.
        straightLimit_ = runLimit_;
        if (costed) runLimit_ = uint32_t(icount_) - 0x40000000u;
    }
    // Costed runs: the cycles before a slot of the current page are costBias_ plus the page's
    // costBefore entry for it, while the count stands in countBias_ == costCountBias_.  Settling
    // takes the count settled in icount_ to where the last run ended.
    InstructionCosts* costs_ = nullptr;
    bool costed_ = false;
    CostUnits cycles_ = 0;   // settled
    CostUnits costBias_ = 0;
    uint64_t costCountBias_ = 0;
    uint32_t straightLimit_ = 0;
    CostUnits costBound_ = ~CostUnits(0);
    void settleCosts();
    void rebaseCosts(const DecodedInsn* insn);
    // A branch of a costed run to `target` in the current page, the count in countBias_.
    void chainCosts(const DecodedInsn* target);
    // The slot where the budget of the dispatch ends, holding Exec::budgetEnd in place of
    // stopSaved_ (none: null).  When the budget ends within kChainLength (stopMovable_), a branch
    // whose target's run the budget does not cover moves the stop and chains on.
    DecodedInsn* stopSlot_ = nullptr;
    Handler stopSaved_ = nullptr;
    bool stopMovable_ = false;
    bool atBoundary_ = false; // run() is between two instructions (telling the observer of the end of one)
    bool fenced_ = false;    // see setFenced
    bool fenceHit_ = false;
    // Pages direct only in part, per direction: `bytes` at host + offset, bytes [refusedFirst,
    // refusedEnd) through the memory system without asking again.
    struct PartEntry {
        uint64_t tag = ~uint64_t(0);
        uintptr_t host = 0; // the host address of the page's offset 0
        DirectBytes bytes;
        uint16_t refusedFirst = 0, refusedEnd = 0;
    };
    std::array<PartEntry, kPageCacheSize> readParts_, writeParts_;
    // The bytes each entry of codeWrites_ takes directly, kept apart: the fields before stay where
    // they were, in their cache lines.
    std::array<DirectBytes, kPageCacheSize> codeWriteBytes_;
    // What the memory system says of the bytes around `page` + `at`, kept in `part` (a run of the
    // page, or bytes refused); the run.
    DirectRun learnPart(PartEntry& part, uint64_t page, unsigned at, unsigned size, AccessKind kind);
    // Mixed from more than the low bits: a program's page 0 and a device page a few MiB up apart.
    static unsigned partIndex(uint64_t page) {
        return unsigned((page >> 12) ^ (page >> 20) ^ (page >> 28)) & (kPageCacheSize - 1);
    }
};

template <class Visit> void Core::visitState(Visit&& visit) {
    for (unsigned i = 0; i <= kSp; ++i)
        visit(("x" + std::to_string(i)).c_str(), r_[i]);
    visit("pc", pc_);
    setFlags(flags());
    visit("nzcv", nzcv_);
    visit("el", el_);
    visit("spsel", spSel_);
    visit("daif", daif_);
    visit("sp_el0", spEl_[0]);
    visit("sp_el1", spEl_[1]);
    ++systemWrites_; // a restore may write them
    for (const SystemRegister& r : kSystemRegisters)
        visit(r.name, this->*r.field);
    visit("exclusive_valid", exclusiveValid_);
    visit("exclusive_address", exclusiveAddress_);
    visit("exclusive_size", exclusiveSize_);
    uint32_t state = uint32_t(state_);
    visit("run_state", state);
    state_ = CoreState(state);
    visit("stop_message", stopMessage_);
    visit("instruction_count", icount_);
    visit("not_retired", notRetired_);
    visit("event_register", eventRegister_);
    visit("waiting_for_event", waitingForEvent_);
    visit("vectors_installed", vectorsInstalled_);
    visit("serror_pending", serrorPending_);
    visit("handling_exception", handling_);
    updateAsyncLines();
    sctlrWritten(~sctlrEl1_); // a restore may have changed what it checks
    followReservation();
}

} // namespace korctmodel::a64
