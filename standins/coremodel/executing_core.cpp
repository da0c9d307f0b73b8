#include "standins/coremodel/executing_core.h"

#include "framework/trace/component_trace.h"
#include "standins/coremodel/core_checkpoint.h"
#include "standins/coremodel/core_debug.h"
#include "standins/coremodel/core_trace.h"

#include "framework/connect/behaviour.h"
#include "framework/util/core_states.h"
#include "protocols/generated_ports.h"
#include "pv/bus_master.h"
#include "pv/image_writer.h"
#include "pv/pv_bus.h"
#include "pv/transaction_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace korctmodel {

namespace {

using vk::v1_scheduler::SchedulerRunnable;

// MPIDR_EL1: multiprocessor format, uniprocessor bit clear, the core in affinity level 0.
uint64_t affinity(unsigned core) {
    return 0x80000000u | core;
}

// std::llround of a time in ticks (half away from zero), inline: asked on every traced instruction.
// The same result: below 2^52 the fraction x - trunc(x) is exact, and from there on every double is
// whole.
inline uint64_t roundTicks(double ticks) {
    if (!(ticks >= 0 && ticks < 0x1p52)) return uint64_t(std::llround(ticks));
    const uint64_t whole = uint64_t(ticks);
    return whole + (ticks - double(whole) >= 0.5 ? 1 : 0);
}

int log2Size(unsigned size) {
    switch (size) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    default:
        return 3;
    }
}

} // namespace

ExecutingCore::ExecutingCore(const CoreSetup& setup)
    : IdleCore(setup), index_(setup.index), services_(setup.services),
      scheduler_(setup.services.scheduler()) {
    name_ = services_.path() + ".cpu" + std::to_string(index_);

    // The bus master sends to link_, which hands every request to the cluster's port.
    link_ = std::make_unique<pv::Bus>();
    link_->doReadAccess.addBehaviour(vk::BehaviourBinding(this, &ExecutingCore::forwardRead));
    link_->doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &ExecutingCore::forwardWrite));
    master_ = std::make_unique<pv::BusMasterImpl>(name_ + ".busmaster", nullptr);
    vk::connectPorts(&master_->busPort(), link_.get());
    generator_.reset(master_->create());
    generator_->setMasterId(index_);
    generator_->setPrivileged(true);
    generator_->setBusMasterObserver(&windowRevocations_);

    a64::CoreConfig config;
    config.mpidr = affinity(index_);
    core_ = std::make_unique<a64::Core>(static_cast<a64::MemoryInterface&>(*this), config);
    if (a64::CodeShare* share = services_.codeShare()) core_->joinCodeShare(*share, index_);
    if (uint64_t* writes = services_.storageWritesOfCores()) ownStorageWrites_ = writes;
    // Calls out of the core from within an instruction: what it counted in bulk is counted first.
    core_->setCounterSource([this] {
        trace_->catchUp(true);
        return services_.counterValue();
    });
    core_->setSendEventHook([this] {
        trace_->catchUp(true);
        services_.sendEvent(index_);
    });
    // Another core's store into the granule this one sleeps on (or the cluster's clear) woke it.
    core_->setWakeHook([this] {
        if (core_->state() == a64::CoreState::Running) wake();
    });
    core_->setCodeMaintenanceHook([this](uint64_t address, uint64_t size) { services_.codeWritten(address, size); });
    core_->setTimerHook([this] {
        trace_->catchUp(true);
        updateTimers();
    });
    core_->setWarningHook([this](const std::string& text) { services_.warn(name_ + ": " + text); });
    if (vk::ComponentRegistry* components = services_.components())
        components->registerComponent((vk::LoadedImage::kRegistryPrefix + name_).c_str(), &loadedImage_);

    debug_ = std::make_unique<CoreDebugTarget>(*this, name_, services_.engine());
    checkpoint_ = std::make_unique<CoreCheckpoint>(*this, debug_.get());
    debug_->interfaceRegistry().RegisterInterface(cp::CheckpointInterface::kInterfaceName,
                                                  cp::CheckpointInterface::kInterfaceRevision, checkpoint_.get());
    trace_ =
        std::make_unique<CoreTrace>(debug_->trace(), *core_, kDefaultQuantum, [this] { return timeInQuantum(); });

    if (scheduler_) {
        wake_.reset(scheduler_->createThreadSignal((name_ + ".wake").c_str()));
        thread_.reset(scheduler_->createThread(name_.c_str(), static_cast<SchedulerRunnable*>(this)));
        if (thread_) thread_->start();
        // A run in which every core waits for what nothing will bring ends at once.
        idleEnd_ = static_cast<vk::v1_scheduler::SchedulerIdleEnd*>(
            scheduler_->ObtainInterface(vk::v1_scheduler::SchedulerIdleEnd::kInterfaceName,
                                        vk::v1_scheduler::SchedulerIdleEnd::kInterfaceRevision, nullptr));
        if (idleEnd_ && thread_) idleEnd_->addWorker();
    }
    fs::CoreStates::add(this, [this] { return stateText(); });
}

ExecutingCore::~ExecutingCore() {
    fs::CoreStates::remove(this);
    if (idleEnd_ && thread_) idleEnd_->removeWorker();
    // The thread goes first: nothing may run on a core that is being taken apart.
    thread_.reset();
    wake_.reset();
    if (vk::ComponentRegistry* components = services_.components())
        components->unregisterComponent((vk::LoadedImage::kRegistryPrefix + name_).c_str());
    if (core_) core_->setTraceObserver(nullptr);
    trace_.reset();
    if (checkpoint_) debug_->interfaceRegistry().UnregisterInterface(cp::CheckpointInterface::kInterfaceName);
    checkpoint_.reset();
    debug_.reset();
    core_.reset();
    if (generator_) generator_->setBusMasterObserver(nullptr);
    generator_.reset();
    if (master_ && link_) master_->busPort().disconnect(link_.get());
    master_.reset();
}

std::string ExecutingCore::imageHint() const {
    const uint64_t pc = core_->pc();
    const vk::LoadedImages images = vk::lookUpLoadedImages(services_.components(), pc);
    if (!images.any || images.holds || !images.hasEntry) return "";
    char text[256];
    std::snprintf(text, sizeof text,
                  "; the PC 0x%llx is in memory no image was loaded into; the image's entry is 0x%llx: "
                  "`-C elfloader.elf=` starts the cores at their reset address, `-a` at the entry",
                  static_cast<unsigned long long>(pc), static_cast<unsigned long long>(images.entry));
    return text;
}

void ExecutingCore::setStartAddress(uint64_t pc) {
    startAddress_ = pc;
    core_->setResetAddress(pc); // RVBAR_EL1
}

void ExecutingCore::stateRestored() {
    // A stop for good is part of the state: restored, the core refuses steps and runs with its
    // message until a reset, as it did when it stopped.
    if (core_->state() == a64::CoreState::Stopped) {
        fatalStop_ = core_->stopMessage();
        stoppedForGood_.store(true, std::memory_order_release);
    } else if (stoppedForGood()) {
        stoppedForGood_.store(false, std::memory_order_release);
        fatalStop_.clear();
    }
    trace_->countsRebased();
    core_->flushDirectPages();
    wasHeld_ = held();
    core_->setInterruptLines(irq(), fiq());
    takeOtherInterruptInputs();
    updateTimers();
    if (core_->state() == a64::CoreState::Running) wake();
}

void ExecutingCore::takeOtherInterruptInputs() {
    core_->setNmiLines(input(CoreInput::IrqNmi), input(CoreInput::FiqNmi));
    core_->setSErrorLine(input(CoreInput::SError));
}

bool ExecutingCore::held() const {
    return input(CoreInput::Reset) || input(CoreInput::PowerOnReset);
}

void ExecutingCore::inputChanged(CoreInput which, bool asserted) {
    IdleCore::inputChanged(which, asserted);
    if (which == CoreInput::IrqNmi || which == CoreInput::FiqNmi || which == CoreInput::SError) {
        takeOtherInterruptInputs();
        // As for irq and fiq: taken at the next instruction boundary.
        if (running_ && asserted) core_->requestBreak();
        if (core_->state() == a64::CoreState::Running) wake();
        return;
    }
    if (which != CoreInput::Reset && which != CoreInput::PowerOnReset) return;
    if (held()) {
        wasHeld_ = true;
        core_->requestBreak();
        updateTimers();
    } else if (wasHeld_) {
        wasHeld_ = false;
        restart();
    }
}

void ExecutingCore::simulationReset() {
    // A core held in reset restarts when it is released.
    if (!held()) restart();
}

// The core starts afresh at its start address, also after a stop for good.
void ExecutingCore::restart() {
    if (stoppedForGood()) {
        stoppedForGood_.store(false, std::memory_order_release);
        fatalStop_.clear();
    }
    trace_->catchUp(false);
    retiredBeforeReset_ += core_->instructionCount();
    core_->reset();
    trace_->countsRebased();
    core_->setPc(startAddress_);
    core_->setInterruptLines(irq(), fiq());
    takeOtherInterruptInputs();
    updateTimers(); // reset disabled them
    wake();
}

void ExecutingCore::setInterruptLines(bool irqLine, bool fiqLine) {
    IdleCore::setInterruptLines(irqLine, fiqLine);
    core_->setInterruptLines(irqLine, fiqLine);
    // An interrupt asked for while the core runs is taken at the next instruction boundary.
    if (running_ && (irqLine || fiqLine)) core_->requestBreak();
    if (core_->state() == a64::CoreState::Running) wake();
}

void ExecutingCore::signalEvent() {
    core_->signalEvent();
    if (core_->state() == a64::CoreState::Running) wake();
}

void ExecutingCore::wake() {
    if (!parked_ || !wake_) return;
    wake_->notify();
    services_.woken(index_);
}

void ExecutingCore::yieldToWoken() {
    if (!running_) return;
    yielding_ = true;
    core_->requestBreak();
}

CoreOutput ExecutingCore::standbyOutput() const {
    if (held() || core_->state() != a64::CoreState::WaitingForInterrupt) return CoreOutput::None;
    return core_->waitingForEvent() ? CoreOutput::StandbyWfe : CoreOutput::StandbyWfi;
}

void ExecutingCore::setStandby(CoreOutput output) {
    if (output == standby_) return;
    const CoreOutput was = standby_;
    standby_ = output;
    if (was != CoreOutput::None) services_.drive(index_, was, false);
    if (output != CoreOutput::None) services_.drive(index_, output, true);
}

bool ExecutingCore::park() {
    setStandby(standbyOutput());
    // What the output drove may have woken the core already (or held it in reset).
    bool waited = false;
    if (held() || core_->state() == a64::CoreState::WaitingForInterrupt) {
        waitForWake();
        waited = true;
    }
    // A wake that leaves the core waiting keeps its output as it is.
    setStandby(standbyOutput());
    return waited;
}

void ExecutingCore::waitForWake() {
    parked_ = true;
    if (idleEnd_)
        idleEnd_->waitIdle(wake_.get());
    else
        scheduler_->wait(wake_.get());
    parked_ = false;
}

void ExecutingCore::updateTimers() {
    static constexpr CoreOutput kOutputs[2] = {CoreOutput::PhysicalTimerIrq, CoreOutput::VirtualTimerIrq};
    static constexpr a64::Core::TimerKind kKinds[2] = {a64::Core::TimerKind::Physical,
                                                       a64::Core::TimerKind::Virtual};
    // What an output drives may come back here (through the counter): looked at again after it.
    if (updatingTimers_) {
        timersAgain_ = true;
        return;
    }
    updatingTimers_ = true;
    do {
        timersAgain_ = false;
        const uint64_t count = services_.counterValue();
        const bool inReset = held();
        for (unsigned k = 0; k < 2; ++k) {
            const a64::GenericTimer timer = core_->timer(kKinds[k]);
            const bool asserted = !inReset && timer.asserted(count);
            if (asserted != timerAsserted_[k]) {
                timerAsserted_[k] = asserted;
                services_.drive(index_, kOutputs[k], asserted);
            }
            uint64_t at;
            if (timer.assertsAt(count, at)) services_.requestCounterUpdate(at);
        }
    } while (timersAgain_);
    updatingTimers_ = false;
}

void ExecutingCore::busMapChanged(uint64_t base, uint64_t size) {
    refusedRead_.clear();
    refusedWrite_.clear();
    master_->busMapChanged(base, size);
    core_->flushDirectPages();
    grantedRuns_.clear();
}

void ExecutingCore::WindowRevocations::channelsInvalidated(uint64_t first, uint64_t last) {
    // Most revocations are of one-shot routes to pages that never had a window.
    auto& runs = owner_.grantedRuns_;
    if (!runs.overlaps(first, last)) return;
    owner_.core_->flushDirectPages();
    runs.clear();
}

RunState ExecutingCore::runState() const {
    if (held()) return RunState::InReset;
    return core_->state() == a64::CoreState::Running ? RunState::Running : RunState::Idle;
}

// ---- Memory ----

pv::Tx_Result ExecutingCore::forwardRead(pv::DownstreamRequest<pv::AccessRead>* request) {
    auto& port = services_.memoryPort();
    return port.doReadAccess.isUnbound() ? pv::DECODEABORT : port.doReadAccess(request);
}

pv::Tx_Result ExecutingCore::forwardWrite(pv::DownstreamRequest<pv::AccessWrite>* request) {
    auto& port = services_.memoryPort();
    return port.doWriteAccess.isUnbound() ? pv::DECODEABORT : port.doWriteAccess(request);
}

uint8_t* ExecutingCore::directPage(uint64_t page, a64::AccessKind kind) {
    const a64::DirectRun run = directRun(page, kind);
    if (!run.host || run.first > page || run.first + (run.size - 1) < page + a64::kPageMask) return nullptr;
    return run.host + (page - run.first);
}

a64::DirectRun ExecutingCore::directRun(uint64_t address, a64::AccessKind kind) {
    // Fetches come before the instruction begins, data accesses within it.
    trace_->catchUp(kind != a64::AccessKind::Fetch);
    const bool isRead = kind != a64::AccessKind::Write;
    const uint64_t page = address & ~a64::kPageMask;
    a64::DirectRun run;
    run.first = page;
    run.size = a64::kPageSize;
    std::unordered_set<uint64_t>& refused = isRead ? refusedRead_ : refusedWrite_;
    if (refused.count(page)) return run;
    generator_->setInstruction(kind == a64::AccessKind::Fetch);
    pv::AccessHeader header;
    pv::DirectAccessDescriptor window;
    const bool granted = generator_->requestDirectAccess(isRead, nullptr, &header, address, &window);
    generator_->setInstruction(false);
    const bool around = window.first <= address && address <= window.last;
    if (granted && window.hostPointer && around && window.last - window.first < ~uint64_t(0)) {
        run.host = window.hostPointer;
        run.first = window.first;
        run.size = window.last - window.first + 1;
        grantedRuns_.insert(window.first, window.last);
        return run;
    }
    if (around && (window.first > page || window.last < page + a64::kPageMask)) {
        // Bytes of the page a device watches: the rest of it may be direct, asked at its own address.
        run.first = window.first;
        run.size = window.last - window.first + 1;
        return run;
    }
    refused.insert(page);
    return run;
}

bool ExecutingCore::access(uint64_t address, unsigned size, void* data, bool isWrite) {
    auto* bytes = static_cast<uint8_t*>(data);
    // Devices see EL0 accesses as unprivileged.
    const bool privileged = core_->currentEl() > 0;
    if (privileged != privileged_) {
        privileged_ = privileged;
        generator_->setPrivileged(privileged);
    }
    // An access of 1, 2, 4, 8 or 16 bytes is one beat at its own address, aligned or not, as a
    // device's wide registers take it.  Any other size (the part of an access on one side of a page
    // boundary) goes as beats of 1, 2, 4 or 8 bytes aligned to their size, the largest that fit, in
    // address order: no beat reaches past the part or into the next page.
    while (size) {
        unsigned beat = size;
        if (size & (size - 1)) {
            beat = 8;
            while (beat > size || (address & (beat - 1)))
                beat >>= 1;
        }
        const int log2 = __builtin_ctz(beat);
        const uint64_t writesBefore = isWrite ? pv::storageWrites() : 0;
        const bool ok = isWrite ? generator_->write(address, log2, bytes, false, nullptr)
                                : generator_->read(address, log2, bytes, false, nullptr);
        // A store into plain RAM (one the memory would have let the core make directly): the code
        // share has seen it, no ISB needs to compare for it.
        if (ok && isWrite && generator_->lastAccessGranted()) *ownStorageWrites_ += pv::storageWrites() - writesBefore;
        if (!ok) {
            decodeError_ = generator_->lastResult() == pv::DECODEABORT;
            return false;
        }
        address += beat;
        bytes += beat;
        size -= beat;
    }
    return true;
}

bool ExecutingCore::fetch(uint64_t address, uint32_t& opcode) {
    trace_->catchUp(false); // before the instruction begins
    generator_->setInstruction(true);
    uint8_t bytes[4];
    const bool ok = access(address, 4, bytes, false);
    generator_->setInstruction(false);
    if (ok) std::memcpy(&opcode, bytes, 4);
    return ok;
}

bool ExecutingCore::read(uint64_t address, unsigned size, void* data) {
    trace_->catchUp(true);
    return access(address, size, data, false);
}

bool ExecutingCore::write(uint64_t address, unsigned size, const void* data) {
    trace_->catchUp(true);
    uint8_t bytes[16];
    std::memcpy(bytes, data, size);
    return access(address, size, bytes, true);
}

size_t ExecutingCore::debugRead(uint64_t address, uint8_t* data, size_t units, unsigned unitSize) {
    return size_t(pv::readDebugUnits(*generator_, address, data, units, unsigned(log2Size(unitSize))).units);
}

size_t ExecutingCore::debugWrite(uint64_t address, const uint8_t* data, size_t units, unsigned unitSize) {
    const size_t done =
        size_t(pv::writeDebugUnits(*generator_, address, data, units, unsigned(log2Size(unitSize))).units);
    if (done) services_.codeWritten(address, done * unitSize);
    return done;
}

bool ExecutingCore::loadBytes(uint64_t address, const uint8_t* data, size_t size) {
    const bool ok = pv::writeImageBytes(*generator_, address, data, size).ok;
    if (size) services_.codeWritten(address, size);
    return ok;
}

bool ExecutingCore::loadZeros(uint64_t address, uint64_t size, uint64_t* failedAt) {
    const pv::ImageWrite written = pv::writeImageZeros(*generator_, address, size);
    if (size) services_.codeWritten(address, size);
    if (!written.ok && failedAt) *failedAt = written.firstFailure;
    return written.ok;
}

// ---- Execution ----

ExecutingCore::Slice ExecutingCore::runSlice(uint64_t maxInstructions) {
    if (held()) return Slice::Parked;
    // Other cores may have run since this core's last slice, and its reservation watches no one
    // else's stores: a store-exclusive across a slice boundary fails, as it may after a switch.
    core_->clearExclusiveMonitor();
    return continueSlice(maxInstructions);
}

ExecutingCore::Slice ExecutingCore::continueSlice(uint64_t maxInstructions) {
    followTrace();
    // The kernel has caught up with the core: its time within the quantum starts again from here.
    if (scheduler_ && trace_->syncFollowed()) trace_->sync(scheduler_->getCurrentTime());
    Slice result;
    if (cycleStepDone()) {
        result = cyclesStepped();
    } else {
        // Without costs a cycle is an instruction: the slice ends where the step does.
        if (cycleStepping_ && !costs_) maxInstructions = std::min(maxInstructions, stepRemaining());
        if (debug_->watching()) {
            result = runWatched(maxInstructions);
        } else {
            running_ = true;
            if (cycleStepping_ && costs_)
                runCostedStep(maxInstructions);
            else
                core_->run(maxInstructions);
            running_ = false;
            result = sliceState();
        }
        // A core that can go on no further stops the run its own way.
        if (result != Slice::Break && result != Slice::Halted && cycleStepDone()) result = cyclesStepped();
    }
    trace_->catchUp(false);
    trace_->periodic();
    return result;
}

ExecutingCore::Slice ExecutingCore::sliceState() const {
    switch (core_->state()) {
    case a64::CoreState::Running:
        return Slice::Ran;
    case a64::CoreState::WaitingForInterrupt:
        return Slice::Parked;
    default:
        return Slice::Halted;
    }
}

// Traced execution only while someone listens: switching drops the core's direct data pages.
void ExecutingCore::followTrace() {
    trace_->followCounts();
    traced_ = trace_->instructionLevel();
    a64::TraceObserver* const observer = traced_ ? trace_.get() : nullptr;
    if (observer == observer_) return;
    observer_ = observer;
    core_->setTraceObserver(observer);
}

// The interpreter prices what it decodes and sums the costs as it runs, at full speed.
void ExecutingCore::setCostHandler(vk::CpiPluginHandlerInterface* handler) {
    if (costs_ && !handler) costedBefore_ += instructionCount() - costedFrom_;
    if (!costs_ && handler) costedFrom_ = instructionCount();
    costs_ = handler;
    handlerCosts_.handler = handler;
    core_->setInstructionCosts(handler ? &handlerCosts_ : nullptr);
}

uint64_t ExecutingCore::cycleCount() const {
    return uint64_t((core_->costUnits() + kUnitsPerCycle / 2) / kUnitsPerCycle) +
           (instructionCount() - costedInstructions());
}

void ExecutingCore::runCostedStep(uint64_t maxInstructions) {
    uint64_t ran = 0;
    while (ran < maxInstructions && !cycleStepDone() && core_->state() == a64::CoreState::Running) {
        // n instructions of at most `most` each end at the step's end at the latest, and only the
        // last can reach it; one instruction may cost anything.  An instruction priced above `most`
        // on its decoding is not started: the next run plans by it.
        const a64::CostUnits left = cycleStepEnd_ - cyclesRun(), most = handlerCosts_.most;
        const a64::CostUnits fit = most ? left / most : ~a64::CostUnits(0);
        const uint64_t n = fit < 2 ? 1 : fit > maxInstructions - ran ? maxInstructions - ran : uint64_t(fit);
        core_->setCostBound(n == 1 ? ~a64::CostUnits(0) : most);
        const uint64_t before = instructionCount();
        core_->run(n);
        const uint64_t done = instructionCount() - before;
        ran += done;
        // Ended early other than before an instruction priced above `most` (which runs next): as
        // the run would (a break asked for, a wait, a stop).
        if (done < n && handlerCosts_.most == most) break;
    }
    core_->setCostBound(~a64::CostUnits(0));
}

bool ExecutingCore::beginCycleStep(uint64_t cycles) {
    if (cycleStepping_) return false;
    // From where the core stands, fraction included: the instruction that reaches the count ends it.
    cycleStepEnd_ = cyclesRun() + CycleUnits(cycles) * kUnitsPerCycle;
    cycleStepping_ = true;
    // Quanta granted before, for running ahead, were not bounded by the step.
    granted_ = 0;
    return true;
}

ExecutingCore::Slice ExecutingCore::cyclesStepped() {
    cycleStepping_ = false;
    trace_->catchUp(false);
    // Ended while another core's step is on its way: this core runs on with it.
    if (!debug_->cyclesStepped()) return sliceState();
    // As after a single step: a breakpoint where the core stands is not hit again at once.
    standStill();
    return Slice::Break;
}

uint64_t ExecutingCore::localTime() const {
    if (!scheduler_) return 0;
    const uint64_t pending = instructionCount() - sliceStartCount_;
    return rateBaseTicks_ +
           roundTicks(double(timedInstructions_ + pending - rateBaseInstructions_) * ticksPerInstruction());
}

// Asked on every traced instruction: what it calls is copied in (elsewhere it stays out of line).
[[gnu::flatten]] uint64_t ExecutingCore::timeInQuantum() const {
    if (!scheduler_) return 0;
    // The ticks spent but not yet waited for, and those of this slice so far.
    const uint64_t now = localTime();
    return owed_ + (now > localTicks_ ? now - localTicks_ : 0);
}

double ExecutingCore::frequency() const {
    vk::v1_scheduler::FrequencySource* clock = services_.clock();
    const double hz = clock ? clock->getFrequency() : 0;
    return hz > 0 ? hz : kDefaultFrequency;
}

double ExecutingCore::ticksPerInstruction() const {
    // Asked every quantum: the divisions only when the clock or the tick period changed.
    const double hz = frequency();
    const double period = tickPeriod();
    if (hz != rateFrequency_ || period != ratePeriod_) {
        rateFrequency_ = hz;
        ratePeriod_ = period;
        ticksPerInstruction_ = 1.0 / hz / period;
    }
    return ticksPerInstruction_;
}

double ExecutingCore::tickPeriod() const {
    // Fixed once the simulation runs, which is when the thread asks every quantum.
    return tickPeriod_ > 0 ? tickPeriod_ : scheduler_->getTickPeriod();
}

void ExecutingCore::standStill() {
    stoppedAt_ = core_->pc();
    stoppedCount_ = instructionCount();
}

void ExecutingCore::setPcByDebugger(uint64_t pc) {
    core_->setPc(pc);
    // As a core leaving debug state: a wait in WFI or WFE ends, and the core runs from there.
    if (core_->state() != a64::CoreState::WaitingForInterrupt) return;
    core_->endWait();
    wake();
}

uint64_t ExecutingCore::statePc() const {
    // A core waits with its PC past the WFI or WFE, where it goes on.
    const bool waiting = !held() && core_->state() == a64::CoreState::WaitingForInterrupt;
    return waiting ? core_->pc() - 4 : core_->pc();
}

bool ExecutingCore::waits() const {
    return !held() && core_->state() == a64::CoreState::WaitingForInterrupt && !irq() && !fiq();
}

std::string ExecutingCore::stateText() const {
    const char* state = "runs";
    if (held())
        state = "in reset";
    else if (stoppedForGood() || core_->state() == a64::CoreState::Stopped)
        state = "stopped";
    else if (core_->state() == a64::CoreState::WaitingForInterrupt)
        state = core_->waitingForEvent() ? "WFE" : "WFI";
    char pc[24];
    std::snprintf(pc, sizeof pc, "0x%llx", static_cast<unsigned long long>(statePc()));
    return name_.substr(name_.rfind('.') + 1) + " " + state + " at " + pc;
}

bool ExecutingCore::standsStillAt(uint64_t pc) const {
    return pc == stoppedAt_ && instructionCount() == stoppedCount_;
}

// One instruction at a time, looking for breakpoints before each and for the end of a step after.
ExecutingCore::Slice ExecutingCore::runWatched(uint64_t maxInstructions) {
    running_ = true;
    yielding_ = false;
    Slice result = Slice::Ran;
    for (uint64_t n = 0; n < maxInstructions; ++n) {
        // An interrupt is taken before the instruction it precedes: a breakpoint at its vector is
        // hit before the vector's instruction runs, and a step that takes it ends at the vector.
        if (core_->takePendingInterrupt()) {
            const uint32_t step = debug_->stepBreakpoint();
            if (step != CoreDebugTarget::kNoHit) {
                trace_->catchUp(false);
                if (debug_->hit(step)) {
                    standStill();
                    result = Slice::Break;
                    break;
                }
            }
        }
        const uint64_t pc = core_->pc();
        if (core_->state() == a64::CoreState::Running && !standsStillAt(pc)) {
            const uint32_t id = debug_->programBreakpointAt(pc);
            if (id != CoreDebugTarget::kNoHit) {
                trace_->catchUp(false);
                standStill();
                debug_->hit(id);
                result = Slice::Break;
                break;
            }
        }
        const uint32_t step = debug_->stepBreakpoint();
        const uint64_t before = instructionCount();
        core_->run(1);
        const bool retired = instructionCount() != before;
        if (step != CoreDebugTarget::kNoHit && retired) {
            trace_->catchUp(false);
            // Ended while another core's step is on its way: this core runs on with it.
            if (debug_->hit(step)) {
                standStill();
                result = Slice::Break;
                break;
            }
        }
        if (core_->state() != a64::CoreState::Running || !retired) break;
        if (stopPending_ || cycleStepDone() || yielding_) break;
    }
    running_ = false;
    return result == Slice::Break ? result : sliceState();
}

uint64_t ExecutingCore::quantumInstructions() {
    if (quantumCycles_) return quantumCycles_;
    const uint64_t ticks = scheduler_->getGlobalQuantum();
    if (ticks == 0) return kDefaultQuantum;
    const double hz = frequency();
    const double period = tickPeriod();
    if (ticks != quantumTicks_ || hz != quantumFrequency_ || period != quantumPeriod_) {
        quantumTicks_ = ticks;
        quantumFrequency_ = hz;
        quantumPeriod_ = period;
        const double cycles = double(ticks) * period * hz;
        quantumInstructions_ = cycles < 1 ? 1 : cycles > 1e12 ? uint64_t(1e12) : uint64_t(cycles);
    }
    return quantumInstructions_;
}

// Starts quanta and runs up to `budget` instructions of them, stopping before anything that reaches
// outside the core; `fenced` tells whether that stopped the run.  Inlined: a batch calls it
// every quantum.
__attribute__((always_inline)) inline uint64_t ExecutingCore::runFenced(uint64_t budget, bool& fenced) {
    running_ = true;
    const uint64_t ran = core_->runFenced(budget, fenced);
    running_ = false;
    return ran;
}

// Runs the granted quanta while the kernel stays `owed_` ticks behind, fenced: the run stops before
// anything that reaches outside the core.  True when every granted quantum ran whole, their time
// owed.  Otherwise the kernel has caught up, and the quantum that stopped, of which `partial`
// instructions ran, goes on as any quantum: what stopped it runs at the time it would have had
// without the run-ahead.  One run covers all the quanta: what a quantum boundary does to the core
// (no exclusive reservation survives it) holds for the whole run, as a fenced run takes no
// reservation, and no quantum but the last ends where "PERIODIC" is due.
bool ExecutingCore::runAheadQuanta(uint64_t quantum, uint64_t& partial) {
    const uint64_t budget = granted_ * quantum;
    granted_ = 0;
    sliceStartCount_ = instructionCount();
    trace_->followCounts();
    bool fenced = false;
    const uint64_t ran = runFenced(budget, fenced);
    const bool whole = ran == budget && core_->state() == a64::CoreState::Running;
    trace_->catchUp(false);
    // Only the last quantum may end where "PERIODIC" is due (aheadQuanta): it fires there.
    if (whole) trace_->periodic();
    // Where the run stopped: inside a quantum, before the first instruction of one (a fence), or at
    // the end of one whose last instruction parked or stopped the core.
    partial = whole ? 0 : ran % quantum;
    if (!whole && partial == 0 && ran > 0 && !fenced) partial = quantum;
    const uint64_t wholeQuanta = ran - partial;
    quantaRunAhead_ += wholeQuanta / quantum;
    if (wholeQuanta) owed_ += spendTime(wholeQuanta);
    if (whole) return true;
    sliceStartCount_ = instructionCount() - partial;
    payOwed();
    return false;
}

// How many quanta may run before the thread waits for the `ticks` it just spent: nothing else of
// the simulation can act until after their end, nothing follows the core step by step, no stop is
// asked for, and no quantum but the last ends where "PERIODIC" is due (its listener may then follow
// the core step by step).  The time owed is bounded (batches follow one another only up to it), so the
// kernel's time, which debuggers read while the simulation runs, stays that little behind the
// core's; a stop asked from outside takes effect at the core's time (payOwed tells the scheduler).
uint64_t ExecutingCore::aheadQuanta(uint64_t ticks) {
    if (!runAhead_ || stopPending_) return 0;
    // Among other working cores the answer is no, quantum after quantum: asked again after ever
    // longer pauses (waiting after a quantum is always right).
    if (askAheadIn_) {
        --askAheadIn_;
        return 0;
    }
    // A step of cycles with costs plans its runs by the costs: on the thread's own turn.
    if (observer_ || trace_->instructionLevel() || debug_->watching() || held() ||
        core_->state() != a64::CoreState::Running || (cycleStepping_ && costs_))
        return 0;
    const uint64_t ahead = owed_ + ticks;
    const uint64_t quiet = runAhead_->quietTicks();
    if (quiet <= ahead) {
        askAheadIn_ = aheadRefusals_ < kMaxRunAheadQuanta ? aheadRefusals_++ : kMaxRunAheadQuanta;
        return 0;
    }
    aheadRefusals_ = 0;
    // A quantum's ticks, rounded up: the last one must end strictly before anyone else's turn.
    const uint64_t next = uint64_t(std::ceil(double(quantumInstructions()) * ticksPerInstruction())) + 1;
    const uint64_t most = kMaxOwedQuanta * next;
    if (ahead >= most) return 0;
    const uint64_t quanta = std::min<uint64_t>({kMaxRunAheadQuanta, (quiet - ahead - 1) / next, (most - ahead) / next,
                                                trace_->quantaBeforePeriodic(quantumInstructions())});
    // A step of cycles (here an instruction each: no costs are taken) ends on the thread's own
    // turn, after the quanta ahead.
    return cycleStepping_ ? std::min(quanta, stepRemaining() / quantumInstructions()) : quanta;
}

bool ExecutingCore::quantumBatchable() {
    if (stopPending_ || granted_ || owed_ || batchedPartial_ || observer_ || (cycleStepping_ && costs_) ||
        trace_->instructionLevel() || debug_->watching() || held() || core_->state() != a64::CoreState::Running)
        return false;
    trace_->followCounts();
    batchFollowed_ = trace_->periodicListened() || trace_->countedInBulk();
    // Asked at the start of every batch: nothing that runs in one changes the clock or the quantum.
    batchQuantum_ = quantumInstructions();
    batchRate_ = ticksPerInstruction();
    batchMostTicks_ = uint64_t(std::ceil(double(batchQuantum_) * batchRate_)) + 1;
    // Whole ticks per instruction: spendTime rounds nothing while the product stays exact in a
    // double, and every quantum then takes the same ticks.
    batchTicks_ = 0;
    constexpr double kExact = 9007199254740992.0; // 2^53
    if (batchRate_ >= 1 && batchRate_ < 4294967296.0 && batchRate_ == std::floor(batchRate_)) {
        const uint64_t rate = uint64_t(batchRate_);
        const uint64_t exactInstructions = uint64_t(kExact) / rate;
        if (exactInstructions > batchQuantum_) {
            batchTicks_ = batchQuantum_ * rate;
            batchExactSpan_ = exactInstructions - batchQuantum_;
        }
    }
    return true;
}

// A quantum as the thread would run it, fenced: a quantum boundary ends any exclusive reservation,
// and a fenced run takes none.
uint64_t ExecutingCore::runBatchedQuantum(uint64_t limitTicks) {
    const uint64_t quantum = batchQuantum_;
    if (batchMostTicks_ >= limitTicks) return 0;
    // The quantum in which a step of cycles ends runs on the thread's own turn.
    if (__builtin_expect(cycleStepping_, 0) && stepRemaining() < quantum) return 0;
    // A "PERIODIC" listener may have come to follow the core step by step: the quantum then runs
    // on the thread's turn.  Counts taken in bulk are counted after every quantum: another core's
    // quantum may look at them.
    if (__builtin_expect(batchFollowed_, 0)) {
        if (trace_->instructionLevel() || debug_->watching()) return 0;
        trace_->followCounts();
    }
    sliceStartCount_ = instructionCount();
    bool fenced = false;
    const uint64_t ran = runFenced(quantum, fenced);
    if (__builtin_expect(batchFollowed_, 0)) trace_->catchUp(false);
    if (ran == quantum && core_->state() == a64::CoreState::Running) {
        ++quantaBatched_;
        if (__builtin_expect(batchFollowed_, 0)) trace_->periodic(); // as after the thread's own quantum
        if (batchTicks_ && rate_ == batchRate_ && timedInstructions_ - rateBaseInstructions_ <= batchExactSpan_) {
            // What spendTime answers, without its rounding.
            timedInstructions_ += quantum;
            localTicks_ += batchTicks_;
            resumeAt_ += batchTicks_; // the thread wakes after the quanta the batch ran for it
            return batchTicks_;
        }
        const uint64_t ticks = spendTime(quantum, batchRate_);
        resumeAt_ += ticks;
        return ticks;
    }
    // Stopped: the rest of the quantum, from the instruction that stopped it, on the thread's turn.
    batchedPartial_ = ran;
    return 0;
}

void ExecutingCore::payOwed() {
    if (!owed_) return;
    const uint64_t ticks = owed_;
    owed_ = 0;
    if (runAhead_) runAhead_->aheadBy(ticks);
    resumeAt_ = scheduler_->getCurrentTime() + ticks;
    scheduler_->wait(ticks);
}

uint64_t ExecutingCore::resumeAfter() const {
    if (!scheduler_) return 0;
    const uint64_t now = scheduler_->getCurrentTime();
    return resumeAt_ > now ? resumeAt_ - now : 0;
}

// One instruction per clock cycle; the fractions of a tick carry over to the next quantum.
uint64_t ExecutingCore::spendTime(uint64_t instructions) { return spendTime(instructions, ticksPerInstruction()); }

uint64_t ExecutingCore::spendTime(uint64_t instructions, double rate) {
    // Time follows the instruction total at the current rate, rounded once: no error piles up.
    if (rate != rate_) {
        rate_ = rate;
        rateBaseTicks_ = localTicks_;
        rateBaseInstructions_ = timedInstructions_;
    }
    timedInstructions_ += instructions;
    const uint64_t target =
        rateBaseTicks_ + uint64_t(std::llround(double(timedInstructions_ - rateBaseInstructions_) * rate));
    const uint64_t ticks = target - localTicks_;
    localTicks_ = target;
    return ticks;
}

void ExecutingCore::threadProc() {
    tickPeriod_ = scheduler_->getTickPeriod();
    runAhead_ = static_cast<vk::v1_scheduler::SchedulerRunAhead*>(scheduler_->ObtainInterface(
        vk::v1_scheduler::SchedulerRunAhead::kInterfaceName, vk::v1_scheduler::SchedulerRunAhead::kInterfaceRevision,
        nullptr));
    batch_ = static_cast<vk::v1_scheduler::SchedulerQuantumBatch*>(scheduler_->ObtainInterface(
        vk::v1_scheduler::SchedulerQuantumBatch::kInterfaceName,
        vk::v1_scheduler::SchedulerQuantumBatch::kInterfaceRevision, nullptr));
    for (;;) {
        if (resumeWait_) {
            const uint64_t ticks = resumeWait_;
            resumeWait_ = 0;
            resumeAt_ = scheduler_->getCurrentTime() + ticks;
            scheduler_->wait(ticks);
        }
        // A stop asked of this core while the run that resumed it was announced is made at once.
        while (stopPending_) {
            payOwed();
            stopPending_ = false;
            scheduler_->stopAcknowledge(this);
        }
        const uint64_t quantum = quantumInstructions();
        uint64_t before = instructionCount();
        Slice slice;
        if (batchedPartial_) {
            // A batch ran this quantum up to what reaches outside the core: that runs now.
            const uint64_t partial = batchedPartial_;
            batchedPartial_ = 0;
            before = instructionCount() - partial;
            sliceStartCount_ = before;
            slice = continueSlice(quantum - partial);
        } else if (granted_) {
            uint64_t partial = 0;
            if (runAheadQuanta(quantum, partial)) {
                granted_ = aheadQuanta(0);
                if (!granted_) payOwed();
                continue;
            }
            before = instructionCount() - partial;
            slice = continueSlice(quantum - partial);
        } else {
            sliceStartCount_ = before;
            // Woken from a wait: a short slice first, so that the cores woken with it look too
            // before any of them runs a whole quantum (a lock released to several waiters goes
            // to one, the others go back to sleep and wake at its release).
            slice = runSlice(wokenSlice_ ? std::max<uint64_t>(1, quantum / kWokenSliceDivisor) : quantum);
            wokenSlice_ = false;
        }
        const uint64_t ran = instructionCount() - before;
        // At a breakpoint the simulation stops here, whether or not the engine asked this core.  Set
        // before the core waits out its time: a stop that another core acknowledges meanwhile (its
        // breakpoint in the same quantum) is this one's too, and clears it.
        if (slice == Slice::Break) stopPending_ = true;
        if (ran) {
            const uint64_t ticks = spendTime(ran);
            // Alone in the simulation: the next quanta run now, and this one's wait joins theirs.
            if (slice == Slice::Ran) granted_ = aheadQuanta(ticks);
            owed_ += ticks;
            if (granted_) continue;
            // Waited even when no whole tick passed: other processes of this time run first.
            const uint64_t total = owed_;
            owed_ = 0;
            // After a whole quantum, a batch may run the next ones.
            resumeAt_ = scheduler_->getCurrentTime() + total;
            if (batch_ && slice == Slice::Ran && total == ticks)
                batch_->waitQuantum(total, this);
            else
                scheduler_->wait(total);
        } else {
            payOwed();
        }
        if (stopPending_) continue;
        if (slice == Slice::Halted) {
            // The software cannot go on: the run ends with an error that says why.  A core restored
            // stopped for good said so in the run it stopped in.
            if (!stoppedForGood()) {
                fatalStop_ = core_->stopMessage() + imageHint();
                stoppedForGood_.store(true, std::memory_order_release);
                const std::string message = name_ + ": " + fatalStop_;
                auto& simulation = debug_->simExecPort();
                if (simulation.stopAndFatalError.isUnbound())
                    std::fprintf(stderr, "%s\n", message.c_str());
                else
                    simulation.stopAndFatalError(message);
            }
            // The engine stops the simulation through the thread that runs now, this one: the
            // stop is acknowledged before the thread ends, or it would be lost and the other
            // cores would run on.
            if (stopPending_) {
                stopPending_ = false;
                scheduler_->stopAcknowledge(this);
            }
            // Parked until a reset starts the core afresh.
            while (stoppedForGood())
                waitForWake();
            continue;
        }
        if (slice == Slice::Parked && ran == 0) wokenSlice_ = park();
    }
}

void ExecutingCore::breakQuantum(uint64_t) {
    if (running_) core_->requestBreak();
}

bool ExecutingCore::stopRequest() {
    // The scheduler asks the thread that runs now: this core stops at its next instruction
    // boundary and acknowledges the stop itself.
    if (!thread_) return false;
    stopPending_ = true;
    core_->requestBreak();
    return true;
}

bool ExecutingCore::setThreadProperty(uint32_t property, uint64_t value) {
    switch (property) {
    case SchedulerRunnable::TP_DEFAULT_QUANTUM_SIZE:
        quantumCycles_ = value;
        return true;
    case SchedulerRunnable::TP_BREAK_QUANTUM:
        if (running_) core_->requestBreak();
        return true;
    default:
        return false;
    }
}

bool ExecutingCore::getThreadProperty(uint32_t property, uint64_t& value) {
    switch (property) {
    case SchedulerRunnable::TP_DEFAULT_QUANTUM_SIZE:
        value = quantumCycles_;
        return true;
    case SchedulerRunnable::TP_LOCAL_TIME:
        value = localTicks_;
        return true;
    case SchedulerRunnable::TP_TIME_AHEAD:
        value = timeInQuantum();
        return true;
    default:
        return false;
    }
}

std::unique_ptr<ClusterCore> makeExecutingCore(const CoreSetup& setup) {
    return std::make_unique<ExecutingCore>(setup);
}

} // namespace korctmodel
