#pragma once
// A core that executes: the A64 interpreter behind a memory adapter on the cluster's "pvbus_m0".
// RAM pages are touched through the direct-access windows the bus grants (dropped when the bus map
// changes); everything else goes as bus transactions carrying the core's index as master id.
//
// Under a scheduler the core is a scheduler thread: it runs a quantum of instructions at a time
// (one instruction per cycle of the cluster's clock), parks in WFI and WFE until an interrupt or
// an event wakes it, and stops at the next instruction boundary when the simulation asks it to.
// Its cycles, which a step of cycles counts, are one per instruction unless an instruction-cost
// handler (the CPI plug-in) prices them.

#include "framework/component/loaded_image.h"
#include "framework/component/scheduler_idle_end.h"
#include "framework/component/scheduler_run_ahead.h"
#include "framework/component/scheduler_interface.h"
#include "framework/util/range_set.h"
#include "pv/pv_bus.h"
#include "pv/slave_memory.h"
#include "standins/coremodel/a64/a64_core.h"
#include "standins/coremodel/cluster_core.h"
#include "standins/coremodel/cycle_units.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pv {
class BusMasterImpl;
class TransactionGenerator;
} // namespace pv

namespace korctmodel {

class CoreCheckpoint;
class CoreDebugTarget;
class CoreTrace;

class ExecutingCore final : public IdleCore,
                      private a64::MemoryInterface,
                      private vk::v1_scheduler::SchedulerRunnable,
                      private vk::v1_scheduler::BatchedQuanta {
public:
    // Instructions per quantum when the scheduler has no global quantum.
    static constexpr uint64_t kDefaultQuantum = 10000;
    // The clock assumed while the cluster has none (Hz).
    static constexpr double kDefaultFrequency = 100e6;
    // Quanta run ahead of the kernel in one batch at most (see aheadQuanta).
    static constexpr uint64_t kMaxRunAheadQuanta = 64;
    // Quanta of time the core owes the kernel at most: batches follow one another up to it.  Each
    // payment is a wait of the thread (some 3,000 host instructions); at 64 quanta that was 2 % of
    // an untraced run.  The kernel's time that a debugger reads while the cores run stays within
    // 1024 quanta of theirs (a millisecond at the default clock); at a stop they agree.
    static constexpr uint64_t kMaxOwedQuanta = 1024;
    // The first slice after a wake-up is this part of a quantum.
    static constexpr uint64_t kWokenSliceDivisor = 8;

    explicit ExecutingCore(const CoreSetup& setup);
    ~ExecutingCore() override;

    void inputChanged(CoreInput input, bool asserted) override;
    void setInterruptLines(bool irq, bool fiq) override;
    void busMapChanged(uint64_t base, uint64_t size) override;
    // Every instruction retired since the start, across resets: time and the tick count follow it
    // and never go back.
    uint64_t instructionCount() const override { return retiredBeforeReset_ + core_->instructionCount(); }
    RunState runState() const override;
    void signalEvent() override;
    void clearExclusiveMonitor() override { core_->monitorCleared(); }
    void yieldToWoken() override;
    void invalidateCode(uint64_t address, uint64_t size) override { core_->invalidateCode(address, size); }
    void revalidateCode() override { core_->revalidateCode(); }
    // With a handler every instruction costs what the handler answers, asked once per decoded
    // instruction (a handler set anew, another CPI file's, is asked again for all); without one,
    // one cycle.
    void setCostHandler(vk::CpiPluginHandlerInterface* handler) override;
    // The cycles of every instruction retired since the start, across resets.
    uint64_t cycleCount() const override;
    // A step of cycles: the core runs until its cycle count has grown by `cycles`, then ends its
    // slice at a breakpoint (Slice::Break) and asks for the stop.  False while one is on its way.
    bool beginCycleStep(uint64_t cycles);
    void endCycleStep() { cycleStepping_ = false; }
    void simulationReset() override;
    void counterChanged() override { updateTimers(); }

    a64::Core& a64() { return *core_; }
    // Quanta this core ran ahead of the kernel, alone in the simulation.
    uint64_t quantaRunAhead() const { return quantaRunAhead_; }
    // Quanta of this core that another core's thread ran in a batch.
    uint64_t quantaBatched() const { return quantaBatched_; }
    unsigned index() const { return index_; }
    // Where the core (re)starts out of reset.
    void setStartAddress(uint64_t pc);
    uint64_t startAddress() const { return startAddress_; }
    // The interpreter's state was replaced (a checkpoint restore): drops what was derived from the
    // old state and takes the current inputs again.
    void stateRestored();
    // Ticks from now until the thread runs its next instruction: its quanta run ahead of the
    // kernel, so a save finds it up to a quantum (or a batch) ahead.  A restored core waits them
    // out first, and so runs each instruction at the time the unbroken run would.
    uint64_t resumeAfter() const;
    void setResumeAfter(uint64_t ticks) { resumeWait_ = ticks; }
    // Instructions retired before the interpreter's last reset, which instructionCount() adds: a
    // restored core counts on from the saved run's total.
    uint64_t retiredBeforeReset() const { return retiredBeforeReset_; }
    void setRetiredBeforeReset(uint64_t count) { retiredBeforeReset_ = count; }
    // The standby output driven high (None, StandbyWfi or StandbyWfe).  A restore takes it without
    // driving it: its receivers' checkpoints hold what they saw, and a second edge would run what
    // waits for the next change (a reset deferred until the core stops waiting) too early.
    CoreOutput standby() const { return standby_; }
    void restoreStandby(CoreOutput output) { standby_ = output; }
    // The simulation starts or resumes: a debugger's run or step begins by executing the instruction
    // where the core stands, whether a breakpoint is set there or not.
    void resumed() { standStill(); }
    // A fatal stop (HLT, a refused access, ...) ended the core's thread: it runs no more, and says
    // why.
    bool stoppedForGood() const { return stoppedForGood_.load(std::memory_order_acquire); }
    const std::string& fatalStop() const { return fatalStop_; }
    // A debugger's write of the program counter; it ends a wait in WFI or WFE.
    void setPcByDebugger(uint64_t pc);
    // Waiting in WFI or WFE with no interrupt asserted to end it: the core runs no instruction
    // until one comes.
    bool waits() const;
    // "cpu0 WFI at 0x1234": the core's name, what it does (runs, WFI, WFE, stopped, in reset) and
    // its PC (waiting: the wait instruction's).
    std::string stateText() const;
    uint64_t statePc() const;

    // Ran: the slice is used up; Parked: waiting (WFI, WFE, reset); Halted: stopped for good;
    // Break: a breakpoint or a single step was reached.
    enum class Slice { Ran, Parked, Halted, Break };
    // Runs up to `maxInstructions` now, without the scheduler; answers what the core does next.
    Slice runSlice(uint64_t maxInstructions);

    // A debugger's read or write of `units` units of `unitSize` bytes (1, 2, 4 or 8) from `address`,
    // aligned to the unit (pv::readDebugUnits, pv::writeDebugUnits): a device gets one debug access of
    // the unit's size per unit, memory the block as ranges.  Answers the units done before the first
    // that failed (all of them: none failed).
    size_t debugRead(uint64_t address, uint8_t* data, size_t units, unsigned unitSize);
    size_t debugWrite(uint64_t address, const uint8_t* data, size_t units, unsigned unitSize);
    // An image's bytes into memory as the platform's image loader writes them (pv::writeImageBytes).
    // False when a write was refused.
    bool loadBytes(uint64_t address, const uint8_t* data, size_t size);
    // An image's zero-fill as one range (pv::writeImageZeros); false, with the address that failed,
    // when no memory holds it.
    bool loadZeros(uint64_t address, uint64_t size, uint64_t* failedAt);
    // What the application loads through this core wrote, and their entry (listed in the component
    // registry, as the image loader's is).
    vk::LoadedImage& loadedImage() { return loadedImage_; }
    CoreDebugTarget& debugTarget() { return *debug_; }
    CoreTrace& trace() { return *trace_; }

    // The scheduler thread, null without a scheduler.
    vk::v1_scheduler::SchedulerThread* thread() const { return thread_.get(); }
    // The body of the thread, public for hosts that run it themselves.
    void threadProc() override;

private:
    // a64::MemoryInterface
    uint8_t* directPage(uint64_t pageAddress, a64::AccessKind kind) override;
    // The window the bus grants around the address, kept for revocations; a refused page is kept too.
    a64::DirectRun directRun(uint64_t address, a64::AccessKind kind) override;
    bool fetch(uint64_t address, uint32_t& opcode) override;
    bool read(uint64_t address, unsigned size, void* data) override;
    bool write(uint64_t address, unsigned size, const void* data) override;
    bool decodeError() const override { return decodeError_; }
    // Writes into the memories' storage that no core of the cluster made (other masters, debuggers,
    // loaders): the cores' own stores into RAM, direct or through the bus, drop the code they cover.
    uint64_t writesBehind() override { return pv::storageWrites() - *ownStorageWrites_; }

    // SchedulerRunnable
    const char* getName() const override { return name_.c_str(); }
    void breakQuantum(uint64_t ticks) override;
    bool stopRequest() override;
    void clearStopRequest() override { stopPending_ = false; }
    bool setThreadProperty(uint32_t property, uint64_t value) override;
    bool getThreadProperty(uint32_t property, uint64_t& value) override;

    // BatchedQuanta
    bool quantumBatchable() override;
    uint64_t runBatchedQuantum(uint64_t limitTicks) override;
    Runner quantumRunner() override {
        return Runner{[](void* self, uint64_t limitTicks) {
                          return static_cast<ExecutingCore*>(self)->runBatchedQuantum(limitTicks);
                      },
                      this};
    }

    // The handler's costs as the interpreter asks them: their units, each cost converted once.
    class HandlerCosts final : public a64::InstructionCosts {
    public:
        vk::CpiPluginHandlerInterface* handler = nullptr;
        a64::CostUnits units(uint32_t opcode) override {
            return cache_.units(handler->ComputeCpi(opcode, kA64CodeType));
        }

    private:
        static constexpr int32_t kA64CodeType = 4;
        CostUnitCache cache_;
    };

    pv::Tx_Result forwardRead(pv::DownstreamRequest<pv::AccessRead>* request);
    pv::Tx_Result forwardWrite(pv::DownstreamRequest<pv::AccessWrite>* request);
    bool held() const;
    void restart();
    Slice runWatched(uint64_t maxInstructions);
    // The core stands still where it is: its next instruction is executed without looking for a
    // breakpoint there, one it reaches by executing is hit.
    void standStill();
    bool standsStillAt(uint64_t pc) const;
    // Instructions retired while costs were taken.
    uint64_t costedInstructions() const {
        return costedBefore_ + (costs_ ? instructionCount() - costedFrom_ : 0);
    }
    // The cycles run, a costed instruction's fraction of a cycle kept (cycleCount rounds).
    CycleUnits cyclesRun() const {
        return core_->costUnits() + CycleUnits(instructionCount() - costedInstructions()) * kUnitsPerCycle;
    }
    bool cycleStepDone() const { return cycleStepping_ && cyclesRun() >= cycleStepEnd_; }
    // A step of cycles with costs: runs of as many instructions as cannot pass its end at the most
    // an instruction has cost, up to `maxInstructions` in all.
    void runCostedStep(uint64_t maxInstructions);
    // Whole cycles: asked only where every instruction is one.
    uint64_t stepRemaining() const {
        const CycleUnits run = cyclesRun();
        if (run >= cycleStepEnd_) return 0;
        const CycleUnits left = (cycleStepEnd_ - run + kUnitsPerCycle - 1) / kUnitsPerCycle;
        return left > ~uint64_t(0) ? ~uint64_t(0) : uint64_t(left);
    }
    // The stop of a step of cycles whose cycles have run.
    Slice cyclesStepped();
    Slice sliceState() const;
    void followTrace();
    uint64_t localTime() const;
    // The core's time ahead of the kernel's, in ticks: what the instruction that runs now adds to
    // the kernel's time.
    uint64_t timeInQuantum() const;
    double frequency() const;
    double ticksPerInstruction() const;
    double tickPeriod() const;
    bool access(uint64_t address, unsigned size, void* data, bool write);
    uint64_t quantumInstructions();
    // Time for instructions run: the ticks the thread owes the kernel for them.
    uint64_t spendTime(uint64_t instructions);
    uint64_t spendTime(uint64_t instructions, double ticksPerInstruction);
    Slice continueSlice(uint64_t maxInstructions);
    uint64_t runFenced(uint64_t budget, bool& fenced);
    bool runAheadQuanta(uint64_t quantum, uint64_t& partial);
    uint64_t aheadQuanta(uint64_t ticks);
    // Waits the ticks the thread has run ahead of the kernel.
    void payOwed();
    void wake();
    // Waits to be woken, its standby output telling meanwhile that the core waits in WFI or WFE;
    // true when it waited.
    bool park();
    void waitForWake();
    // The standby output that tells how the core waits now (None: it does not wait in WFI or WFE).
    CoreOutput standbyOutput() const;
    void setStandby(CoreOutput output);
    // The interrupt inputs other than irq and fiq, to the interpreter.
    void takeOtherInterruptInputs();
    // Drives each timer's output from its condition against the counter, and asks the counter to
    // tell when an output low now will go high.  Held in reset, the outputs are low.
    void updateTimers();

    unsigned index_;
    std::string name_;
    CoreServices& services_;
    vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    std::unique_ptr<pv::Bus> link_; // the bus master's peer; forwards to the cluster's port
    std::unique_ptr<pv::BusMasterImpl> master_;
    std::unique_ptr<pv::TransactionGenerator> generator_;
    bool privileged_ = true;                                  // as the generator's attributes say
    bool decodeError_ = false;                                // the last failed access's kind
    std::unordered_set<uint64_t> refusedRead_, refusedWrite_; // pages without a direct window
    // Drops the interpreter's host pointers when the bus revokes a channel that granted one.
    class WindowRevocations : public pv::BusMasterObserver {
    public:
        explicit WindowRevocations(ExecutingCore& owner) : owner_(owner) {}
        void channelsInvalidated(uint64_t first, uint64_t last) override;
        void potentialDeadlock(bool, bool, bool) override {}

    private:
        ExecutingCore& owner_;
    };
    WindowRevocations windowRevocations_{*this};
    // What the interpreter may reach directly (the runs of every window granted).
    vk::RangeSet grantedRuns_;
    std::unique_ptr<a64::Core> core_;
    uint64_t startAddress_ = 0;
    std::unique_ptr<CoreDebugTarget> debug_;
    std::unique_ptr<CoreCheckpoint> checkpoint_; // published on debug_
    std::unique_ptr<CoreTrace> trace_;
    bool traced_ = false;          // the interpreter reports every step to trace_
    a64::TraceObserver* observer_ = nullptr;         // the interpreter's: trace_ or none
    vk::CpiPluginHandlerInterface* costs_ = nullptr; // not owned
    HandlerCosts handlerCosts_;
    uint64_t costedFrom_ = 0;   // instructionCount() when costs were last taken up
    uint64_t costedBefore_ = 0; // instructions costed before that
    bool cycleStepping_ = false;   // a step of cycles ends when cyclesRun() reaches cycleStepEnd_
    CycleUnits cycleStepEnd_ = 0;
    // Where the core stood still (at the last stop or resume), not yet gone on from: a breakpoint
    // there is not hit before the core executes that instruction.
    uint64_t stoppedAt_ = 0;
    uint64_t stoppedCount_ = ~uint64_t(0); // instructionCount() there; none before the first
    bool wasHeld_ = false;

    std::unique_ptr<vk::v1_scheduler::ThreadSignal> wake_;
    std::unique_ptr<vk::v1_scheduler::SchedulerThread> thread_;
    bool parked_ = false;  // waiting on wake_
    // What writesBehind leaves out: the cluster's count (CoreServices::storageWritesOfCores), or this one.
    uint64_t storageWrites_ = 0;
    uint64_t* ownStorageWrites_ = &storageWrites_;
    CoreOutput standby_ = CoreOutput::None; // the standby output driven high, if any
    bool timerAsserted_[2] = {};            // the physical and the virtual timer's outputs
    bool updatingTimers_ = false, timersAgain_ = false;
    bool stopPending_ = false;
    uint64_t quantumCycles_ = 0;     // from the thread property; 0: the global quantum
    double tickPeriod_ = 0;          // seconds per tick, taken when the thread starts
    // What the last quantum was derived from, and the results.
    mutable double rateFrequency_ = 0, ratePeriod_ = 0, ticksPerInstruction_ = 0;
    uint64_t quantumTicks_ = 0;
    double quantumFrequency_ = 0, quantumPeriod_ = 0;
    uint64_t quantumInstructions_ = 0;
    // Run-ahead: the scheduler's answer how long the thread is alone (null: it cannot tell), and the
    // ticks of the quanta run but not yet waited for.
    vk::v1_scheduler::SchedulerRunAhead* runAhead_ = nullptr;
    uint64_t owed_ = 0;
    uint64_t resumeWait_ = 0; // restored: ticks to wait before the first instruction
    uint64_t granted_ = 0; // quanta that may still run before the thread waits
    uint64_t quantaRunAhead_ = 0;
    uint64_t aheadRefusals_ = 0; // refusals in a row
    uint64_t askAheadIn_ = 0;    // quanta before asking again
    // Batches: the scheduler's (null: it runs none).
    vk::v1_scheduler::SchedulerQuantumBatch* batch_ = nullptr;
    // The scheduler's end of a run in which every core waits (null: it has none).
    vk::v1_scheduler::SchedulerIdleEnd* idleEnd_ = nullptr;

    // What every batched quantum reads or writes, on two cache lines of their own: between two
    // quanta of this core the others' run through the cache.
    alignas(64) uint64_t sliceStartCount_ = 0; // instruction count at the start of the thread's quantum
    uint64_t localTicks_ = 0;                  // simulated time the thread has spent
    uint64_t resumeAt_ = 0;                    // kernel time the thread's last timed wait ends at
    uint64_t retiredBeforeReset_ = 0;          // the interpreter's counts before its resets
    uint64_t timedInstructions_ = 0;           // instructions the thread has spent time on
    double rate_ = 0;                          // ticks per instruction when the base below was taken
    uint64_t rateBaseTicks_ = 0, rateBaseInstructions_ = 0;
    // The instructions of a batched quantum that stopped, left for the thread's own turn.
    uint64_t batchedPartial_ = 0;
    uint64_t batchQuantum_ = 0, batchMostTicks_ = 0; // taken when a batch starts
    double batchRate_ = 0;
    // A whole quantum's ticks when an instruction takes whole ticks (else 0), and the instructions
    // past the rate's base up to which their count times the rate stays exact in a double.
    uint64_t batchTicks_ = 0, batchExactSpan_ = 0;
    uint64_t quantaBatched_ = 0; // quanta run in batches
    // "PERIODIC" has a listener (it may be due after each quantum) or instructions are counted in
    // bulk (counted after each quantum).
    bool batchFollowed_ = false;
    bool running_ = false;       // inside the thread body's slice
    bool yielding_ = false;      // the slice ends for a core this one woke
    bool wokenSlice_ = false;    // the next slice is the first after a wake-up
    std::string fatalStop_;      // written before stoppedForGood_
    vk::LoadedImage loadedImage_;
    // A stop at a PC in memory no loader wrote: what says so, and where the image starts.
    std::string imageHint() const;
    std::atomic<bool> stoppedForGood_{false};
};

std::unique_ptr<ClusterCore> makeExecutingCore(const CoreSetup& setup);

} // namespace korctmodel
