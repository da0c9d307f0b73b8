#include "standins/coremodel/executing_core.h"

#include "framework/connect/behaviour.h"
#include "protocols/generated_ports.h"
#include "pv/bus_master.h"
#include "pv/pv_bus.h"
#include "pv/transaction_generator.h"

#include <cmath>
#include <cstring>

namespace korctmodel {

namespace {

using vk::v1_scheduler::SchedulerRunnable;

// MPIDR_EL1: multiprocessor format, uniprocessor bit clear, the core in affinity level 0.
uint64_t affinity(unsigned core) {
    return 0x80000000u | core;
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

    a64::CoreConfig config;
    config.mpidr = affinity(index_);
    core_ = std::make_unique<a64::Core>(static_cast<a64::MemoryInterface&>(*this), config);
    core_->setCounterSource([this] { return services_.counterValue(); });
    core_->setSendEventHook([this] { services_.sendEvent(index_); });

    if (scheduler_) {
        wake_.reset(scheduler_->createThreadSignal((name_ + ".wake").c_str()));
        thread_.reset(scheduler_->createThread(name_.c_str(), static_cast<SchedulerRunnable*>(this)));
        if (thread_) thread_->start();
    }
}

ExecutingCore::~ExecutingCore() {
    // The thread goes first: nothing may run on a core that is being taken apart.
    thread_.reset();
    wake_.reset();
    core_.reset();
    generator_.reset();
    if (master_ && link_) master_->busPort().disconnect(link_.get());
    master_.reset();
}

void ExecutingCore::setStartAddress(uint64_t pc) {
    startAddress_ = pc;
}

bool ExecutingCore::held() const {
    return input(CoreInput::Reset) || input(CoreInput::PowerOnReset);
}

void ExecutingCore::inputChanged(CoreInput which, bool asserted) {
    IdleCore::inputChanged(which, asserted);
    if (which != CoreInput::Reset && which != CoreInput::PowerOnReset) return;
    if (held()) {
        wasHeld_ = true;
        core_->requestBreak();
    } else if (wasHeld_) {
        // Out of reset: the core starts afresh at its start address.
        wasHeld_ = false;
        core_->reset();
        core_->setPc(startAddress_);
        core_->setInterruptLines(irq(), fiq());
        wake();
    }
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
    if (parked_ && wake_) wake_->notify();
}

void ExecutingCore::busMapChanged(uint64_t base, uint64_t size) {
    refusedRead_.clear();
    refusedWrite_.clear();
    master_->busMapChanged(base, size);
    core_->flushDirectPages();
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
    const bool isRead = kind != a64::AccessKind::Write;
    std::unordered_set<uint64_t>& refused = isRead ? refusedRead_ : refusedWrite_;
    if (refused.count(page)) return nullptr;
    generator_->setInstruction(kind == a64::AccessKind::Fetch);
    pv::AccessHeader header;
    pv::DirectAccessDescriptor window;
    const bool granted = generator_->requestDirectAccess(isRead, nullptr, &header, page, &window);
    generator_->setInstruction(false);
    if (granted && window.hostPointer && window.first <= page && window.last >= page + a64::kPageMask)
        return window.hostPointer + (page - window.first);
    refused.insert(page);
    return nullptr;
}

bool ExecutingCore::access(uint64_t address, unsigned size, void* data, bool isWrite) {
    auto* bytes = static_cast<uint8_t*>(data);
    if (size == 16) // a pair: two doublewords
        return access(address, 8, bytes, isWrite) && access(address + 8, 8, bytes + 8, isWrite);
    const bool ok = isWrite ? generator_->write(address, log2Size(size), bytes, false, nullptr)
                            : generator_->read(address, log2Size(size), bytes, false, nullptr);
    return ok;
}

bool ExecutingCore::fetch(uint64_t address, uint32_t& opcode) {
    generator_->setInstruction(true);
    uint8_t bytes[4];
    const bool ok = access(address, 4, bytes, false);
    generator_->setInstruction(false);
    if (ok) std::memcpy(&opcode, bytes, 4);
    return ok;
}

bool ExecutingCore::read(uint64_t address, unsigned size, void* data) {
    return access(address, size, data, false);
}

bool ExecutingCore::write(uint64_t address, unsigned size, const void* data) {
    uint8_t bytes[16];
    std::memcpy(bytes, data, size);
    return access(address, size, bytes, true);
}

// ---- Execution ----

ExecutingCore::Slice ExecutingCore::runSlice(uint64_t maxInstructions) {
    if (held()) return Slice::Parked;
    running_ = true;
    core_->run(maxInstructions);
    running_ = false;
    switch (core_->state()) {
    case a64::CoreState::Running:
        return Slice::Ran;
    case a64::CoreState::WaitingForInterrupt:
        return Slice::Parked;
    default:
        return Slice::Halted;
    }
}

uint64_t ExecutingCore::quantumInstructions() {
    if (quantumCycles_) return quantumCycles_;
    const uint64_t ticks = scheduler_->getGlobalQuantum();
    if (ticks == 0) return kDefaultQuantum;
    vk::v1_scheduler::FrequencySource* clock = services_.clock();
    const double hz = clock && clock->getFrequency() > 0 ? clock->getFrequency() : kDefaultFrequency;
    const double cycles = double(ticks) * scheduler_->getTickPeriod() * hz;
    return cycles < 1 ? 1 : cycles > 1e12 ? uint64_t(1e12) : uint64_t(cycles);
}

// One instruction per clock cycle; the fractions of a tick carry over to the next quantum.
void ExecutingCore::advanceTime(uint64_t instructions) {
    vk::v1_scheduler::FrequencySource* clock = services_.clock();
    const double hz = clock && clock->getFrequency() > 0 ? clock->getFrequency() : kDefaultFrequency;
    const double period = scheduler_->getTickPeriod();
    const double exact = double(instructions) / hz / period + cycleRemainder_;
    const double whole = std::floor(exact);
    cycleRemainder_ = exact - whole;
    const uint64_t ticks = uint64_t(whole);
    localTicks_ += ticks;
    scheduler_->wait(ticks);
}

void ExecutingCore::threadProc() {
    for (;;) {
        if (stopPending_) {
            stopPending_ = false;
            scheduler_->stopAcknowledge(this);
        }
        const uint64_t before = core_->instructionCount();
        const Slice slice = runSlice(quantumInstructions());
        const uint64_t ran = core_->instructionCount() - before;
        if (ran) advanceTime(ran);
        if (stopPending_) continue;
        if (slice == Slice::Halted) return;
        if (slice == Slice::Parked && ran == 0) {
            parked_ = true;
            scheduler_->wait(wake_.get());
            parked_ = false;
        }
    }
}

void ExecutingCore::breakQuantum(uint64_t) {
    if (running_) core_->requestBreak();
}

bool ExecutingCore::stopRequest() {
    // Only while this core runs can it stop at its next instruction boundary.
    if (!running_) return false;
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
    default:
        return false;
    }
}

std::unique_ptr<ClusterCore> makeExecutingCore(const CoreSetup& setup) {
    return std::make_unique<ExecutingCore>(setup);
}

} // namespace korctmodel
