#include "standins/coremodel/a64/a64_core.h"

#include "standins/coremodel/a64/a64_exec.h"

#include <cinttypes>
#include <cstdio>

namespace korctmodel::a64 {

namespace {

std::string hex(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIx64, digits, value);
    return text;
}

constexpr uint32_t kDaifMask = 0x3c0;
constexpr uint32_t kSErrorBit = 0x100;
constexpr uint32_t kIrqBit = 0x80;
constexpr uint32_t kFiqBit = 0x40;
// ESR_EL1: IL (a 32-bit instruction); of an abort: EA (the stand-in's class of external abort: a slave
// error), WnR, and the status code of a synchronous external abort.
constexpr uint32_t kEsrIl = uint32_t(1) << 25;
constexpr uint32_t kEsrExternalType = uint32_t(1) << 9;
constexpr uint32_t kEsrWrite = uint32_t(1) << 6;
constexpr uint32_t kSynchronousExternalAbort = 0x10;
// Offsets of the asynchronous exceptions in a vector table's group of four.
constexpr uint64_t kIrqVector = 0x80;
constexpr uint64_t kFiqVector = 0x100;
constexpr uint64_t kSErrorVector = 0x180;
// Instructions a chain of branches inside one page may run before the run loop looks again.
constexpr uint64_t kChainLength = 4096;

// Exec::budgetEnd in the slot where a chain must stop, for one dispatch (Exec::plantStop):
// straight-line handlers run on into the next slot without looking at the budget.
class StopSlot {
public:
    StopSlot(Core& core, DecodedInsn* slot) : core_(core) { Exec::plantStop(core_, slot); }
    ~StopSlot() { Exec::liftStop(core_); }
    StopSlot(const StopSlot&) = delete;
    StopSlot& operator=(const StopSlot&) = delete;

private:
    Core& core_;
};

} // namespace

Core::Core(MemoryInterface& memory, const CoreConfig& config)
    : memory_(memory), config_(config), cntfrqEl0_(config.counterFrequency) {
    ownShare_.join(*this, 0);
    reset();
}

Core::~Core() {
    releaseCode();
    share_->wakeFrom(shareIndex_);
    share_->leave(shareIndex_);
}

void CodeShare::join(Core& core, unsigned index) { members_.at(index) = &core; }

void CodeShare::leave(unsigned index) { members_.at(index) = nullptr; }

CodeShare::Page& CodeShare::hold(uint64_t page, unsigned index) {
    Page& record = pages_[page];
    if (!record.holders && !record.sleepers)
        for (Core* core : members_)
            if (core) core->dropFromDirectWrites(page);
    record.holders = uint8_t(record.holders | (1u << index));
    return record;
}

void CodeShare::release(uint64_t page, unsigned index) {
    const auto it = pages_.find(page);
    if (it == pages_.end()) return;
    const uint8_t keep = uint8_t(~(1u << index));
    it->second.holders &= keep;
    for (uint8_t& mark : it->second.watched)
        mark &= keep;
    if (!it->second.holders && !it->second.sleepers) pages_.erase(it);
}

void CodeShare::sleepOn(uint64_t granule, unsigned index) {
    const uint64_t page = granule & ~kPageMask;
    Page& record = pages_[page];
    record.sleepers = uint8_t(record.sleepers | (1u << index));
    sleepingOn_[index] = granule;
    sleepers_ = uint8_t(sleepers_ | (1u << index));
    for (Core* core : members_)
        if (core) core->checkStoresTo(page);
}

void CodeShare::wakeFrom(unsigned index) {
    const uint8_t bit = uint8_t(1u << index);
    if (!(sleepers_ & bit)) return;
    sleepers_ = uint8_t(sleepers_ & ~bit);
    const auto it = pages_.find(sleepingOn_[index] & ~kPageMask);
    if (it == pages_.end()) return;
    it->second.sleepers = uint8_t(it->second.sleepers & ~bit);
    if (!it->second.holders && !it->second.sleepers) pages_.erase(it);
}

void CodeShare::storedIntoReservations(unsigned index, uint64_t address, unsigned size) {
    unsigned others = sleepers_ & ~(1u << index);
    while (others) {
        const unsigned core = unsigned(__builtin_ctz(others));
        others &= others - 1;
        const uint64_t granule = sleepingOn_[core];
        if (address < granule + Core::kReservationGranule && granule < address + size && members_[core])
            members_[core]->monitorCleared();
    }
}

void CodeShare::stored(unsigned index, const uint8_t* watched, uint64_t address, unsigned size) {
    const unsigned offset = unsigned(address & kPageMask);
    unsigned others = 0;
    for (unsigned d = offset >> 3; d <= (offset + size - 1) >> 3; ++d)
        others |= watched[d];
    others &= ~(1u << index);
    while (others) {
        const unsigned core = unsigned(__builtin_ctz(others));
        others &= others - 1;
        if (members_[core]) members_[core]->storedByAnother(address, size);
    }
}

void Core::joinCodeShare(CodeShare& share, unsigned index) {
    releaseCode();
    pages_.clear();
    pageCache_.fill(PageCacheEntry{});
    codeWrites_.fill(CodeWriteEntry{});
    resumeSlot_ = nullptr;
    curPage_ = nullptr;
    share_->wakeFrom(shareIndex_);
    share_->leave(shareIndex_);
    share.join(*this, index);
    share_ = &share;
    shareIndex_ = index;
}

void Core::releaseCode() {
    for (const auto& entry : pages_)
        share_->release(entry.first, shareIndex_);
}

void Core::storedByAnother(uint64_t address, unsigned size) {
    const auto it = pages_.find(address & ~kPageMask);
    if (it != pages_.end()) Exec::storedBehind(*it->second, unsigned(address & kPageMask), size);
}

void Core::dropFromDirectWrites(uint64_t page) {
    TlbEntry& w = writeTlb_[(page >> 12) & (kTlbSize - 1)];
    if (w.tag == page >> 12) w = TlbEntry{};
    dropFromWriteWindow(page);
}

void Core::checkStoresTo(uint64_t page) {
    dropFromDirectWrites(page);
    // Stores beside this core's code in the page, too.
    CodeWriteEntry& code = codeWrites_[(page >> 12) & (kPageCacheSize - 1)];
    if (code.tag == page) code = CodeWriteEntry{};
}

void Core::monitorCleared() {
    if (!exclusiveValid_) return;
    exclusiveValid_ = false;
    share_->wakeFrom(shareIndex_);
    signalEvent();
    if (wakeHook_) wakeHook_();
}

void Core::reset() {
    for (auto& reg : r_)
        reg = 0;
    spEl_[0] = spEl_[1] = 0;
    pc_ = config_.resetPc;
    setFlags(0);
    el_ = config_.resetEl > 0 ? 1 : 0;
    spSel_ = el_ > 0;
    daif_ = kDaifMask;
    ++systemWrites_;
    tpidrEl0_ = tpidrroEl0_ = tpidrEl1_ = 0;
    vbarEl1_ = elrEl1_ = spsrEl1_ = esrEl1_ = farEl1_ = 0;
    vectorsInstalled_ = false;
    cntfrqEl0_ = config_.counterFrequency;
    cntkctlEl1_ = kCntkctlReset;
    cntpCtlEl0_ = cntvCtlEl0_ = 0;
    cntpCvalEl0_ = cntvCvalEl0_ = 0;
    exclusiveValid_ = false;
    share_->wakeFrom(shareIndex_);
    eventRegister_ = waitingForEvent_ = false;
    // The inputs keep their levels; what they made pending is gone.
    serrorPending_ = false;
    handling_ = false;
    updateAsyncLines();
    state_ = CoreState::Running;
    stopMessage_.clear();
    stoppedInInstruction_ = false;
    icount_ = 0;
    releaseCode();
    pages_.clear();
    resumeSlot_ = nullptr;
    pageCache_.fill(PageCacheEntry{});
    readTlb_.fill(TlbEntry{});
    writeTlb_.fill(TlbEntry{});
    readWindow_ = writeWindow_ = Window{};
    codeWrites_.fill(CodeWriteEntry{});
    readParts_.fill(PartEntry{});
    writeParts_.fill(PartEntry{});
    curPage_ = nullptr;
}

void Core::stop(const std::string& message) {
    state_ = CoreState::Stopped;
    stopMessage_ = message;
}

void Core::setInterruptLines(bool irq, bool fiq) {
    irqLine_ = irq;
    fiqLine_ = fiq;
    updateAsyncLines();
    if (irq || fiq) wakeForLines();
}

void Core::setNmiLines(bool irqNmi, bool fiqNmi) {
    irqNmiLine_ = irqNmi;
    fiqNmiLine_ = fiqNmi;
    updateAsyncLines();
    if (irqNmi || fiqNmi) wakeForLines();
}

void Core::setSErrorLine(bool asserted) {
    const bool rose = asserted && !serrorLine_;
    serrorLine_ = asserted;
    if (!rose) return;
    serrorPending_ = true;
    updateAsyncLines();
    wakeForLines();
}

GenericTimer Core::timer(TimerKind kind) const {
    return kind == TimerKind::Physical ? GenericTimer{cntpCtlEl0_, cntpCvalEl0_}
                                       : GenericTimer{cntvCtlEl0_, cntvCvalEl0_};
}

void Core::signalEvent() {
    eventRegister_ = true;
    if (state_ == CoreState::WaitingForInterrupt && waitingForEvent_) {
        eventRegister_ = false;
        waitingForEvent_ = false;
        state_ = CoreState::Running;
    }
}

void Core::setTraceObserver(TraceObserver* observer) {
    observer_ = observer;
    directData_ = observer == nullptr;
    readTlb_.fill(TlbEntry{});
    writeTlb_.fill(TlbEntry{});
    readWindow_ = writeWindow_ = Window{};
    codeWrites_.fill(CodeWriteEntry{});
    readParts_.fill(PartEntry{});
    writeParts_.fill(PartEntry{});
}

void Core::flushDirectPages() {
    readTlb_.fill(TlbEntry{});
    writeTlb_.fill(TlbEntry{});
    readWindow_ = writeWindow_ = Window{};
    codeWrites_.fill(CodeWriteEntry{});
    readParts_.fill(PartEntry{});
    writeParts_.fill(PartEntry{});
    // What an address holds may have changed with the map: decoded code goes too.  Slots are reset
    // in place, never freed, so a handler that caused this keeps running safely.
    for (auto& entry : pages_) {
        entry.second->host = nullptr;
        entry.second->hostKnown = false;
        entry.second->fusedDecodings = 0;
        Exec::measureRuns(*entry.second, 0, kInsnsPerPage - 1);
        for (unsigned i = 0; i < kInsnsPerPage; ++i)
            Exec::resetSlot(entry.second->insns[i]);
    }
}

uint64_t Core::fusedDecodings() const {
    uint64_t total = 0;
    for (const auto& entry : pages_)
        total += entry.second->fusedDecodings;
    return total;
}

uint64_t Core::codeInvalidations() const {
    uint64_t total = 0;
    for (const auto& entry : pages_)
        total += entry.second->invalidations;
    return total;
}

void Core::invalidateCode(uint64_t address, uint64_t size) {
    if (size == 0 || pages_.empty()) return;
    const uint64_t last = address + size - 1 < address ? ~uint64_t(0) : address + size - 1;
    const uint64_t first = address & ~kPageMask;
    const auto drop = [&](CodePage& code) {
        const uint64_t page = code.base;
        const uint64_t from = page > address ? 0 : (address - page) >> 2;
        const uint64_t to = (last - page) >= kPageSize ? kInsnsPerPage - 1 : (last - page) >> 2;
        Exec::invalidateSlots(code, unsigned(from), unsigned(to));
    };
    // A range of more pages than the core holds code in (up to the whole address space): by those.
    if ((last - first) / kPageSize >= pages_.size()) {
        for (auto& entry : pages_)
            if (entry.first >= first && entry.first <= last) drop(*entry.second);
        return;
    }
    for (uint64_t page = first;; page += kPageSize) {
        auto it = pages_.find(page);
        if (it != pages_.end()) drop(*it->second);
        if (last - page < kPageSize) break;
    }
}

bool Core::revalidateCode() {
    bool dropped = false;
    for (auto& entry : pages_)
        dropped |= Exec::revalidate(*this, *entry.second);
    return dropped;
}

CodePage* Core::codePage(uint64_t pageAddress) {
    PageCacheEntry& slot = pageCache_[(pageAddress >> 12) & (kPageCacheSize - 1)];
    if (slot.tag == pageAddress) return slot.page;
    auto it = pages_.find(pageAddress);
    if (it == pages_.end()) {
        auto page = std::make_unique<CodePage>();
        page->base = pageAddress;
        for (unsigned i = 0; i < kInsnsPerPage; ++i)
            Exec::resetSlot(page->insns[i]);
        DecodedInsn& end = page->insns[kInsnsPerPage];
        end = DecodedInsn{&Exec::pageEnd, 0, 0, uint32_t(key(&end)), 0, 0, 0, 0}; // a run of its own, empty
        // Stores to a page holding code, any core's, take the slow path, which drops the decoded copies.
        CodeShare::Page& shared = share_->hold(pageAddress, shareIndex_);
        page->watched = shared.watched;
        page->bit = uint8_t(1u << shareIndex_);
        Exec::measureRuns(*page, 0, kInsnsPerPage - 1);
        dropFromDirectWrites(pageAddress);
        it = pages_.emplace(pageAddress, std::move(page)).first;
    }
    slot.tag = pageAddress;
    slot.page = it->second.get();
    return slot.page;
}

const DecodedInsn* Core::enterPage(uint64_t pc) {
    if (pc & 3) {
        stop("A64 core stopped: misaligned program counter " + hex(pc, 16));
        return nullptr;
    }
    curPage_ = codePage(pc & ~kPageMask);
    curBase_ = curPage_->base;
    return &curPage_->insns[(pc & kPageMask) >> 2];
}

bool Core::interruptPending() const {
    return (fiqLine_ && !(daif_ & kFiqBit)) || (irqLine_ && !(daif_ & kIrqBit)) ||
           (serrorPending_ && !(daif_ & kSErrorBit)) || ((fiqNmiLine_ || irqNmiLine_) && !handling_);
}

// By priority: the non-maskable ones, SError, FIQ, IRQ.
void Core::takeInterrupt() {
    const bool nmi = !handling_;
    if (nmi && fiqNmiLine_) return takeException(pc_, kFiqVector, 0);
    if (nmi && irqNmiLine_) return takeException(pc_, kIrqVector, 0);
    if (serrorPending_ && !(daif_ & kSErrorBit)) {
        serrorPending_ = false;
        updateAsyncLines();
        return takeException(pc_, kSErrorVector, kSErrorSyndrome);
    }
    const bool fiq = fiqLine_ && !(daif_ & kFiqBit);
    takeException(pc_, fiq ? kFiqVector : kIrqVector, 0);
}

bool Core::takePendingInterrupt() {
    if (state_ == CoreState::WaitingForInterrupt && interruptPending()) state_ = CoreState::Running;
    if (state_ != CoreState::Running || !interruptPending()) return false;
    takeInterrupt();
    return true;
}

// The count at which a run of `maxInstructions` from `start` ends; a budget past the range of the
// count (an unlimited run) ends at its top instead of wrapping below the start.
static uint64_t runLimit(uint64_t start, uint64_t maxInstructions) {
    return maxInstructions > ~start ? ~uint64_t(0) : start + maxInstructions;
}

uint64_t Core::runOther(uint64_t maxInstructions) {
    if (state_ == CoreState::WaitingForInterrupt && interruptPending()) state_ = CoreState::Running;
    if (state_ != CoreState::Running || maxInstructions == 0) return 0;
    return observer_ ? runTraced(maxInstructions) : runFast(maxInstructions);
}

uint64_t Core::runFast(uint64_t maxInstructions) { return runLoop(maxInstructions); }

// Inlined into runFenced, which runs every quantum of a batch.
__attribute__((always_inline)) inline uint64_t Core::runLoop(uint64_t maxInstructions) {
    const uint64_t start = icount_;
    limit_ = runLimit(start, maxInstructions);
    // A run that goes on where the last one ended (quantum after quantum) finds its slot at hand.
    const DecodedInsn* insn = nullptr;
    if (resumeSlot_ && pc_ == resumePc_ && !(asyncLines_ && interruptPending())) {
        curPage_ = resumePage_;
        curBase_ = resumeBase_;
        insn = resumeSlot_;
    }
    while (state_ == CoreState::Running && icount_ < limit_) {
        if (!insn) {
            if (asyncLines_ && interruptPending()) takeInterrupt();
            insn = enterPage(pc_);
            if (!insn) break;
        }
        // A chain ends at the latest at the end of its page.  When the budget ends before, the slot
        // where it ends stops the chain for this dispatch (taken branches check the budget).
        const uint64_t remaining = limit_ - icount_;
        // Without tail calls every handler returns to this loop: no chains.
        setChainLimit(!Exec::kChain ? 0 : remaining > kChainLength ? icount_ + kChainLength : limit_);
        startChain(insn);
        stopMovable_ = Exec::kChain && chainLimit_ == limit_;
        DecodedInsn* const slot = const_cast<DecodedInsn*>(insn);
        StopSlot stop(*this, uint64_t(&curPage_->insns[kInsnsPerPage] - insn) > remaining ? slot + remaining : nullptr);
        insn = insn->fn(*this, insn);
    }
    resumeSlot_ = insn;
    if (insn) {
        pc_ = resumePc_ = pcOf(insn);
        resumePage_ = curPage_;
        resumeBase_ = curBase_;
    }
    return icount_ - start;
}

uint64_t Core::runFenced(uint64_t maxInstructions, bool& fenced) {
    clearExclusiveMonitor();
    setFenced(true);
    const uint64_t ran = fastRun(maxInstructions) ? runLoop(maxInstructions) : runOther(maxInstructions);
    fenced = fenceHit_;
    setFenced(false);
    return ran;
}

uint64_t Core::runTraced(uint64_t maxInstructions) {
    const uint64_t start = icount_;
    limit_ = runLimit(start, maxInstructions);
    while (state_ == CoreState::Running && icount_ < limit_) {
        if (asyncLines_ && interruptPending()) takeInterrupt();
        // Mostly the next instruction is in the page of the last (pages live until a reset, which
        // forgets curPage_).
        const DecodedInsn* insn;
        if (curPage_ && (pc_ & ~kPageMask) == curPage_->base && !(pc_ & 3)) {
            curBase_ = curPage_->base;
            insn = &curPage_->insns[(pc_ & kPageMask) >> 2];
        } else {
            insn = enterPage(pc_);
            if (!insn) break;
        }
        const uint64_t pc = pc_;
        DecodedInsn* slot = const_cast<DecodedInsn*>(insn);
        setChainLimit(0);
        stopMovable_ = false;
        startChain(slot); // nothing of this instruction is counted yet
        if (!Exec::ensureDecoded(*this, slot)) {
            if (state_ == CoreState::Running && !fenceHit_) continue; // an instruction abort: on at its vector
            break;
        }
        const uint32_t opcode = opcodeOf(slot);
        observer_->instructionStart(pc, opcode);
        const uint64_t before = icount_;
        const DecodedInsn* next;
        {
            StopSlot stop(*this, slot + 1);
            next = slot->fn(*this, slot);
        }
        if (next) pc_ = pcOf(next);
        if (icount_ != before) {
            atBoundary_ = true;
            observer_->instructionEnd(pc, opcode, pc_);
            atBoundary_ = false;
        }
    }
    return icount_ - start;
}

void Core::DirectBytes::add(unsigned lo, unsigned hi) {
    const bool oneRun = first < end && holeFirst == holeEnd;
    if (oneRun && hi <= first) {
        if (hi < first) holeFirst = uint16_t(hi), holeEnd = first;
        first = uint16_t(lo);
    } else if (oneRun && lo >= end) {
        if (lo > end) holeFirst = end, holeEnd = uint16_t(lo);
        end = uint16_t(hi);
    } else {
        *this = DirectBytes{uint16_t(lo), uint16_t(hi), 0, 0};
    }
}

uint8_t* Core::knownDirect(uint64_t address, unsigned size, AccessKind kind) {
    const uint64_t page = address & ~kPageMask;
    const PartEntry& part = (kind == AccessKind::Write ? writeParts_ : readParts_)[partIndex(page)];
    const unsigned offset = unsigned(address & kPageMask);
    if (part.tag != page || !part.bytes.covers(offset, size)) return nullptr;
    return reinterpret_cast<uint8_t*>(part.host + offset);
}

DirectRun Core::learnPart(PartEntry& part, uint64_t page, unsigned at, unsigned size, AccessKind kind) {
    const DirectRun run = memory_.directRun(page + at, kind);
    const uint64_t runLast = run.first + (run.size ? run.size - 1 : 0);
    const bool around = run.size && run.first <= page + at && runLast >= page + at;
    // The run's bytes in this page, as offsets [lo, hi).
    const unsigned lo = unsigned(std::max(run.first, page) - page);
    const unsigned hi = unsigned(std::min(runLast, page + kPageMask) - page + 1);
    part.tag = page;
    if (!run.host || !around) {
        // Kept: the core does not ask again for these bytes until the map changes.
        part.refusedFirst = uint16_t(around ? lo : at);
        part.refusedEnd = uint16_t(around ? hi : at + size);
        return DirectRun{};
    }
    const uintptr_t pageHost = uintptr_t(run.host) - uintptr_t(run.first) + uintptr_t(page);
    if (part.host != pageHost) part.bytes = DirectBytes{};
    part.host = pageHost;
    part.bytes.add(lo, hi);
    return run;
}

uint8_t* Core::lookUpDirect(uint64_t address, unsigned size, AccessKind kind, bool& wholePage) {
    const bool write = kind == AccessKind::Write;
    const uint64_t page = address & ~kPageMask;
    const unsigned offset = unsigned(address & kPageMask);
    wholePage = false;
    PartEntry& part = (write ? writeParts_ : readParts_)[partIndex(page)];
    if (part.tag == page) {
        if (part.bytes.covers(offset, size)) return reinterpret_cast<uint8_t*>(part.host + offset);
        if (offset < part.refusedEnd && offset + size > part.refusedFirst) return nullptr;
    } else {
        part = PartEntry{};
    }
    const DirectRun run = learnPart(part, page, offset, size, kind);
    if (!run.host) return nullptr;
    const uintptr_t hostOfZero = uintptr_t(run.host) - uintptr_t(run.first);
    uint8_t* const host = reinterpret_cast<uint8_t*>(hostOfZero + address);
    if (part.bytes.first == 0 && part.bytes.end == kPageSize && part.bytes.holeFirst == part.bytes.holeEnd) {
        part = PartEntry{};
        wholePage = true;
        if (write && share_->find(page)) return host; // stores there go on taking this path
        (write ? writeTlb_ : readTlb_)[(page >> 12) & (kTlbSize - 1)] =
            TlbEntry{page >> 12, reinterpret_cast<uint8_t*>(hostOfZero + page)};
    } else {
        if (!part.bytes.covers(offset, size)) {
            // Out of the run: through the memory system, and what lies past the run's end is kept
            // too, so that the next such access asks nothing.
            const unsigned past = unsigned(std::min(run.first + run.size, page + kPageSize) - page);
            if (past < offset + size) learnPart(part, page, past, offset + size - past, kind);
            return nullptr;
        }
        if (write && share_->find(page)) return host;
    }
    if (run.size > kPageSize || !wholePage)
        setWindow(page, run.first, run.first + run.size, hostOfZero, write);
    return host;
}

void Core::setWindow(uint64_t page, uint64_t lo, uint64_t hi, uintptr_t hostOfZero, bool write) {
    // For writes the part around this page without a page holding decoded code, any core's.
    if (write) {
        for (const auto& code : share_->pages()) {
            if (code.first + kPageSize <= lo || code.first >= hi) continue;
            if (code.first < page)
                lo = code.first + kPageSize;
            else
                hi = code.first;
        }
    }
    if (hi <= lo || hi - lo < kMaxAccess) return;
    Window& window = write ? writeWindow_ : readWindow_;
    window.base = lo;
    window.limit = hi - lo - (kMaxAccess - 1);
    window.delta = hostOfZero;
}

void Core::dropFromWriteWindow(uint64_t page) {
    Window& w = writeWindow_;
    const uint64_t end = w.base + w.limit + (kMaxAccess - 1);
    if (w.limit == 0 || page >= end || page + kPageSize <= w.base) return;
    const uint64_t below = page > w.base ? page - w.base : 0;
    const uint64_t above = end > page + kPageSize ? end - (page + kPageSize) : 0;
    if (below >= above && below >= kMaxAccess) {
        w.limit = below - (kMaxAccess - 1);
    } else if (above >= kMaxAccess) {
        w.base = page + kPageSize;
        w.limit = above - (kMaxAccess - 1);
    } else {
        w = Window{};
    }
}

bool Core::loadSlow(uint64_t address, unsigned size, void* data) {
    const uint64_t offset = address & kPageMask;
    if (offset + size > kPageSize) {
        // Crossing into the next page: two accesses.
        const unsigned first = unsigned(kPageSize - offset);
        return loadSlow(address, first, data) &&
               loadSlow(address + first, size - first, static_cast<uint8_t*>(data) + first);
    }
    if (directData_) {
        if (const uint8_t* host = knownDirect(address, size, AccessKind::Read)) {
            std::memcpy(data, host, size);
            return true;
        }
    }
    if (fenced_) {
        fenceHit_ = true;
        return false;
    }
    bool ok = false;
    if (directData_) {
        bool wholePage;
        if (const uint8_t* host = lookUpDirect(address, size, AccessKind::Read, wholePage)) {
            std::memcpy(data, host, size);
            ok = true;
        }
    }
    if (!ok) ok = memory_.read(address, size, data);
    if (ok && observer_) observer_->memoryAccess(address, size, false, data);
    return ok;
}

bool Core::storeSlow(uint64_t address, unsigned size, const void* data) {
    const uint64_t offset = address & kPageMask;
    const uint64_t page = address & ~kPageMask;
    // Direct RAM that holds decoded code: reaches nothing outside the core, fenced or not.
    uint8_t* host;
    if (directWriteBesideCode(address, size, host)) {
        std::memcpy(host, data, size);
        return true;
    }
    const unsigned codeIndex = unsigned(page >> 12) & (kPageCacheSize - 1);
    const CodeWriteEntry& code = codeWrites_[codeIndex];
    if (code.tag == page && codeWriteBytes_[codeIndex].covers(unsigned(offset), size)) {
        Exec::storeIntoCode(*code.page, code.host, unsigned(offset), size, data);
        share_->stored(shareIndex_, code.page->watched, address, size);
        return true;
    }
    if (offset + size > kPageSize) {
        const unsigned first = unsigned(kPageSize - offset);
        return storeSlow(address, first, data) &&
               storeSlow(address + first, size - first, static_cast<const uint8_t*>(data) + first);
    }
    const auto codePageAt = pages_.find(page);
    CodePage* const holdsCode = codePageAt == pages_.end() ? nullptr : codePageAt->second.get();
    uint8_t* direct = directData_ ? knownDirect(address, size, AccessKind::Write) : nullptr;
    if (!direct && fenced_) {
        fenceHit_ = true;
        return false;
    }
    bool wholePage = false;
    if (!direct && directData_) direct = lookUpDirect(address, size, AccessKind::Write, wholePage);
    const CodeShare::Page* const slept = share_->sleeping() ? share_->find(page) : nullptr;
    const bool sleepers = slept && slept->sleepers;
    if (direct && holdsCode) {
        // Kept with the bytes the page takes directly, whole or beside the bytes a device watches
        // (unless a core sleeps on a reservation there: stores come here while it does).
        const PartEntry& part = writeParts_[partIndex(page)];
        uint8_t* const pageHost = direct - offset;
        if (!sleepers) {
            codeWrites_[codeIndex] = CodeWriteEntry{page, pageHost, holdsCode, wholePage ? page : ~uint64_t(0)};
            codeWriteBytes_[codeIndex] = wholePage ? DirectBytes::whole() : part.bytes;
        }
        Exec::storeIntoCode(*holdsCode, pageHost, unsigned(offset), size, data);
        share_->stored(shareIndex_, holdsCode->watched, address, size);
        if (sleepers) share_->storedIntoReservations(shareIndex_, address, size);
        return true;
    }
    bool ok = false;
    if (direct) {
        std::memcpy(direct, data, size);
        ok = true;
    } else {
        ok = memory_.write(address, size, data);
    }
    if (ok && holdsCode) invalidateCode(address, size);
    if (ok) {
        const CodeShare::Page* shared = holdsCode ? nullptr : share_->find(page);
        const uint8_t* watched = holdsCode ? holdsCode->watched : shared ? shared->watched : nullptr;
        if (watched) share_->stored(shareIndex_, watched, address, size);
        if (sleepers) share_->storedIntoReservations(shareIndex_, address, size);
    }
    if (ok && observer_) observer_->memoryAccess(address, size, true, data);
    return ok;
}

void Core::lookUpCode(CodePage& page) {
    page.hostKnown = true;
    page.host = nullptr;
    // The page's runs in order: where a device watches some bytes the run around them stops, and
    // the bytes after them come in a run of their own.  One host block for the page, one stretch
    // watched (the bytes from the first not granted to the last).
    uintptr_t hostOfZero = 0;
    bool granted = false;
    uint64_t watchedFirst = kPageSize, watchedEnd = 0;
    for (uint64_t at = 0; at < kPageSize;) {
        const DirectRun run = memory_.directRun(page.base + at, AccessKind::Fetch);
        const uint64_t last = run.first + (run.size ? run.size - 1 : 0);
        const bool around = run.size && run.first <= page.base + at && last >= page.base + at;
        const uint64_t end = around ? std::min(last - page.base + 1, kPageSize) : kPageSize;
        const uintptr_t zero = uintptr_t(run.host) - uintptr_t(run.first);
        if (run.host && around && (!granted || zero == hostOfZero)) {
            granted = true;
            hostOfZero = zero;
        } else {
            watchedFirst = std::min(watchedFirst, at);
            watchedEnd = end;
        }
        at = end;
    }
    if (!granted) return;
    page.host = reinterpret_cast<const uint8_t*>(hostOfZero + uintptr_t(page.base));
    page.deviceFirst = uint16_t(watchedEnd ? watchedFirst : 0);
    page.deviceEnd = uint16_t(watchedEnd);
}

const DecodedInsn* Core::fault(const DecodedInsn* insn, const std::string& message) {
    pc_ = pcOf(insn);
    sync(insn); // this one did not retire
    stop(message);
    stoppedInInstruction_ = true;
    return nullptr;
}

const DecodedInsn* Core::undefined(const DecodedInsn* insn, const char* what) {
    // UDF (the permanently undefined space, what never-written memory holds) is the architecture's
    // Undefined Instruction exception; anything else not decoded is an instruction this core lacks.
    if (!what && (opcodeOf(insn) >> 16) == 0) {
        const uint64_t pc = pcOf(insn);
        sync(insn);
        takeException(pc, 0, 1u << 25); // EC 0 (unknown reason), IL
        retire(insn);
        return nullptr;
    }
    std::string message =
        "A64 core stopped: unsupported instruction " + hex(opcodeOf(insn), 8) + " at " + hex(pcOf(insn), 16);
    message += std::string(" (") + (what ? what : unsupportedClass(opcodeOf(insn))) + ")";
    return fault(insn, message);
}

const char* Core::unsupportedClass(uint32_t op) {
    const uint32_t op0 = (op >> 25) & 0xf;
    const bool loadStore = (op0 & 0x5) == 0x4;
    if ((loadStore && ((op >> 26) & 1)) || (op0 & 0x7) == 0x7)
        return "floating point and SIMD: the stand-in cores have no such registers; build with "
               "-mgeneral-regs-only";
    // Atomic memory operations (LDADD, SWP, ... of the register forms), CAS and CASP.
    const bool atomicMemory = (op & 0x3f200c00u) == 0x38200000u;
    const bool compareAndSwap = (op & 0x3fa00000u) == 0x08a00000u || (op & 0xbfa00000u) == 0x08200000u;
    if (atomicMemory || compareAndSwap)
        return "LSE atomics: not in the stand-in cores; build with -march=armv8-a -mno-outline-atomics";
    if ((op & 0x7fe0e000u) == 0x1ac04000u)
        return "CRC32: not in the stand-in cores; build with -march=armv8-a, without +crc";
    return "not in the base integer set the stand-in cores run";
}

const DecodedInsn* Core::fenceBefore(const DecodedInsn* insn) {
    // Anything the instruction did so far was to direct pages and its own temporaries: running it
    // again does the same.
    pc_ = pcOf(insn);
    sync(insn);
    fenceHit_ = true;
    limit_ = icount_;
    return nullptr;
}

namespace {

// The counter and timer registers of EL0: op0 3, op1 3, CRn 14, any CRm and op2.
constexpr uint32_t kTimerGroup = Core::sysReg(3, 3, 14, 0, 0);
constexpr bool inTimerGroup(uint32_t encoding) { return (encoding & ~0x7fu) == kTimerGroup; }
constexpr uint32_t kCntfrq = Core::sysReg(3, 3, 14, 0, 0);
constexpr uint32_t kCntpct = Core::sysReg(3, 3, 14, 0, 1);
constexpr uint32_t kCntvct = Core::sysReg(3, 3, 14, 0, 2);
constexpr uint32_t kCntpTval = Core::sysReg(3, 3, 14, 2, 0);
constexpr uint32_t kCntpCtl = Core::sysReg(3, 3, 14, 2, 1);
constexpr uint32_t kCntpCval = Core::sysReg(3, 3, 14, 2, 2);
constexpr uint32_t kCntvTval = Core::sysReg(3, 3, 14, 3, 0);
constexpr uint32_t kCntvCtl = Core::sysReg(3, 3, 14, 3, 1);
constexpr uint32_t kCntvCval = Core::sysReg(3, 3, 14, 3, 2);
// CNTKCTL_EL1's EL0 access bits.
constexpr uint64_t kEl0Pcten = 1, kEl0Vcten = 2, kEl0Vten = 1u << 8, kEl0Pten = 1u << 9;

} // namespace

bool Core::readsCounter(uint32_t encoding) {
    return encoding == kCntpct || encoding == kCntvct || encoding == kCntpCtl || encoding == kCntpTval ||
           encoding == kCntvCtl || encoding == kCntvTval;
}

bool Core::writesTimer(uint32_t encoding) {
    return encoding == kCntpCtl || encoding == kCntpCval || encoding == kCntpTval || encoding == kCntvCtl ||
           encoding == kCntvCval || encoding == kCntvTval;
}

bool Core::el0TimerAccess(uint32_t encoding) const {
    switch (encoding) {
    case kCntfrq:
        return cntkctlEl1_ & (kEl0Pcten | kEl0Vcten);
    case kCntpct:
        return cntkctlEl1_ & kEl0Pcten;
    case kCntvct:
        return cntkctlEl1_ & kEl0Vcten;
    case kCntpTval:
    case kCntpCtl:
    case kCntpCval:
        return cntkctlEl1_ & kEl0Pten;
    case kCntvTval:
    case kCntvCtl:
    case kCntvCval:
        return cntkctlEl1_ & kEl0Vten;
    default:
        return false;
    }
}

const DecodedInsn* Core::dataAbort(const DecodedInsn* insn, uint64_t address, unsigned size, bool write,
                                   uint32_t syndrome) {
    if (fenceHit_) return fenceBefore(insn);
    ++systemWrites_;
    farEl1_ = address;
    if (!vectorsInstalled_)
        return fault(insn, std::string("A64 core stopped: bus error on ") + (write ? "write" : "read") + " of " +
                               std::to_string(size) + " bytes at " + hex(address, 16) + " by instruction " +
                               hex(opcodeOf(insn), 8) + " at " + hex(pcOf(insn), 16));
    // EC 0x24 from EL0, 0x25 from EL1; a slave error sets EA (a decode error leaves it clear).
    const uint32_t ec = el_ == 0 ? 0x24 : 0x25;
    const uint32_t esr = ec << 26 | kEsrIl | syndrome | (memory_.decodeError() ? 0 : kEsrExternalType) |
                         (write ? kEsrWrite : 0) | kSynchronousExternalAbort;
    const uint64_t pc = pcOf(insn);
    sync(insn);
    takeException(pc, 0, esr);
    farEl1_ = address;
    // Counted as one instruction, as an undefined one is: the handler's time follows.
    retire(insn);
    return nullptr;
}

bool Core::instructionAbort(uint64_t pc) {
    if (!vectorsInstalled_) return false;
    const uint64_t vector = vbarEl1_ + (el_ == 0 ? 0x400 : (spSel_ ? 0x200 : 0));
    if (vector == pc) return false; // the handler could never be reached
    // EC 0x20 from EL0, 0x21 from EL1.
    const uint32_t ec = el_ == 0 ? 0x20 : 0x21;
    const uint32_t esr =
        ec << 26 | kEsrIl | (memory_.decodeError() ? 0 : kEsrExternalType) | kSynchronousExternalAbort;
    takeException(pc, 0, esr);
    farEl1_ = pc;
    return true;
}

uint32_t Core::lazySubtractionFlags() const {
    return lazyX_ ? subtractionFlags<true>(lazyA_, lazyB_) : subtractionFlags<false>(lazyA_, lazyB_);
}

void Core::selectStack(unsigned el, bool spx) {
    const unsigned from = (el_ > 0 && spSel_) ? 1 : 0;
    const unsigned to = (el > 0 && spx) ? 1 : 0;
    spEl_[from] = r_[kSp];
    r_[kSp] = spEl_[to];
    el_ = el;
    spSel_ = spx;
}

void Core::setPstate(uint32_t spsr) {
    setFlags(spsr & 0xf0000000u);
    daif_ = spsr & kDaifMask;
    selectStack((spsr >> 2) & 3, spsr & 1);
}

void Core::takeException(uint64_t preferredReturn, uint64_t vectorOffset, uint32_t syndrome) {
    const uint64_t base = el_ == 0 ? 0x400 : (spSel_ ? 0x200 : 0);
    ++systemWrites_;
    spsrEl1_ = pstate();
    elrEl1_ = preferredReturn;
    // Synchronous exceptions and SError have a syndrome; IRQ and FIQ leave ESR_EL1 alone.
    const bool syndromeValid = vectorOffset == 0 || vectorOffset == kSErrorVector;
    if (syndromeValid) esrEl1_ = syndrome;
    selectStack(1, true);
    daif_ = kDaifMask;
    handling_ = true;
    exclusiveValid_ = false;
    pc_ = vbarEl1_ + base + vectorOffset;
    if (observer_) observer_->exception(preferredReturn, pc_, syndromeValid ? syndrome : 0);
}

void Core::exceptionReturn(uint64_t pc) {
    const uint32_t spsr = uint32_t(spsrEl1_);
    const unsigned mode = spsr & 0x1f;
    uint64_t target = elrEl1_;
    if (mode != 0 && mode != 4 && mode != 5) {
        pc_ = pc;
        stop("A64 core stopped: exception return at " + hex(pc, 16) + " to an unsupported state (SPSR_EL1 " +
             hex(spsr, 8) + ")");
        return;
    }
    setPstate(spsr);
    handling_ = false;
    exclusiveValid_ = false;
    eventRegister_ = true; // an exception return is an event
    if (observer_) observer_->exceptionReturn(pc, target);
    pc_ = target;
}

const Core::SystemRegister Core::kSystemRegisters[kSystemRegisterCount] = {
    {"tpidr_el0", 3, 3, 13, 0, 2, &Core::tpidrEl0_},       {"tpidrro_el0", 3, 3, 13, 0, 3, &Core::tpidrroEl0_},
    {"tpidr_el1", 3, 0, 13, 0, 4, &Core::tpidrEl1_},       {"vbar_el1", 3, 0, 12, 0, 0, &Core::vbarEl1_},
    {"elr_el1", 3, 0, 4, 0, 1, &Core::elrEl1_},            {"spsr_el1", 3, 0, 4, 0, 0, &Core::spsrEl1_},
    {"esr_el1", 3, 0, 5, 2, 0, &Core::esrEl1_},            {"far_el1", 3, 0, 6, 0, 0, &Core::farEl1_},
    {"sctlr_el1", 3, 0, 1, 0, 0, &Core::sctlrEl1_},        {"cpacr_el1", 3, 0, 1, 0, 2, &Core::cpacrEl1_},
    {"mair_el1", 3, 0, 10, 2, 0, &Core::mairEl1_},         {"tcr_el1", 3, 0, 2, 0, 2, &Core::tcrEl1_},
    {"ttbr0_el1", 3, 0, 2, 0, 0, &Core::ttbr0El1_},        {"ttbr1_el1", 3, 0, 2, 0, 1, &Core::ttbr1El1_},
    {"contextidr_el1", 3, 0, 13, 0, 1, &Core::contextidrEl1_}, {"cntkctl_el1", 3, 0, 14, 1, 0, &Core::cntkctlEl1_},
    {"mdscr_el1", 2, 0, 0, 2, 2, &Core::mdscrEl1_},        {"amair_el1", 3, 0, 10, 3, 0, &Core::amairEl1_},
    {"par_el1", 3, 0, 7, 4, 0, &Core::parEl1_},            {"afsr0_el1", 3, 0, 5, 1, 0, &Core::afsr0El1_},
    {"afsr1_el1", 3, 0, 5, 1, 1, &Core::afsr1El1_},
    {"cntfrq_el0", 3, 3, 14, 0, 0, &Core::cntfrqEl0_},     {"cntp_ctl_el0", 3, 3, 14, 2, 1, &Core::cntpCtlEl0_},
    {"cntp_cval_el0", 3, 3, 14, 2, 2, &Core::cntpCvalEl0_}, {"cntv_ctl_el0", 3, 3, 14, 3, 1, &Core::cntvCtlEl0_},
    {"cntv_cval_el0", 3, 3, 14, 3, 2, &Core::cntvCvalEl0_}};

uint64_t Core::counter() const {
    return counterSource_ ? counterSource_() : icount_;
}

bool Core::readSystemRegister(uint32_t enc, uint64_t& v) const {
    const bool el0 = el_ == 0;
    if (inTimerGroup(enc)) {
        if (el0 && !el0TimerAccess(enc)) return false;
        // Without EL2 the virtual offset is 0: both counts are the system counter's.
        switch (enc) {
        case kCntfrq:
            v = cntfrqEl0_;
            return true;
        case kCntpct:
        case kCntvct:
            v = counter();
            return true;
        case kCntpCtl:
            v = timer(TimerKind::Physical).readControl(counter());
            return true;
        case kCntpCval:
            v = cntpCvalEl0_;
            return true;
        case kCntpTval:
            v = timer(TimerKind::Physical).timerValue(counter());
            return true;
        case kCntvCtl:
            v = timer(TimerKind::Virtual).readControl(counter());
            return true;
        case kCntvCval:
            v = cntvCvalEl0_;
            return true;
        case kCntvTval:
            v = timer(TimerKind::Virtual).timerValue(counter());
            return true;
        default:
            return false;
        }
    }
    switch (enc) {
    case sysReg(3, 3, 4, 2, 0):
        v = flags();
        return true;
    case sysReg(3, 3, 13, 0, 2):
        v = tpidrEl0_;
        return true;
    case sysReg(3, 3, 13, 0, 3):
        v = tpidrroEl0_;
        return true;
    case sysReg(3, 3, 0, 0, 1): { // CTR_EL0: RES1, CWG, ERG, DminLine, L1Ip PIPT, IminLine
        if (el0 && !(sctlrEl1_ & kSctlrUct)) return false;
        const uint64_t line = uint64_t(__builtin_ctzll(kCacheLineBytes / 4));
        v = (uint64_t(1) << 31) | (line << 24) | (line << 20) | (line << 16) | (uint64_t(3) << 14) | line;
        return true;
    }
    case sysReg(3, 3, 0, 0, 7): // DCZID_EL0: BS, and DZP where DC ZVA is not allowed
        v = uint64_t(__builtin_ctzll(kZeroBlockBytes / 4)) | ((el0 && !(sctlrEl1_ & kSctlrDze)) ? 0x10 : 0);
        return true;
    default:
        break;
    }
    if (el0) return false;
    switch (enc) {
    case sysReg(3, 3, 4, 2, 1):
        v = daif_;
        return true;
    case sysReg(3, 0, 4, 2, 2):
        v = uint64_t(el_) << 2;
        return true;
    case sysReg(3, 0, 4, 2, 0):
        v = spSel_ ? 1 : 0;
        return true;
    case sysReg(3, 0, 4, 1, 0):
        v = (el_ > 0 && spSel_) ? spEl_[0] : r_[kSp];
        return true;
    case sysReg(3, 0, 0, 0, 0):
        v = config_.midr;
        return true;
    case sysReg(3, 0, 0, 0, 5):
        v = config_.mpidr;
        return true;
    case sysReg(3, 0, 0, 0, 6): // REVIDR_EL1
    case sysReg(3, 0, 0, 6, 0): // ID_AA64ISAR0_EL1: no AES, SHA, CRC32, atomics
    case sysReg(3, 0, 0, 6, 1): // ID_AA64ISAR1_EL1: no pointer authentication, LRCPC, JSCVT
        v = 0;
        return true;
    case sysReg(3, 0, 0, 4, 0): // ID_AA64PFR0_EL1
        v = kIdAa64Pfr0;
        return true;
    case sysReg(3, 0, 0, 5, 0): // ID_AA64DFR0_EL1
        v = kIdAa64Dfr0;
        return true;
    case sysReg(3, 0, 0, 7, 0): // ID_AA64MMFR0_EL1
        v = kIdAa64Mmfr0;
        return true;
    case sysReg(3, 0, 4, 0, 0):
        v = spsrEl1_;
        return true;
    case sysReg(3, 0, 4, 0, 1):
        v = elrEl1_;
        return true;
    case sysReg(3, 0, 5, 2, 0):
        v = esrEl1_;
        return true;
    case sysReg(3, 0, 6, 0, 0):
        v = farEl1_;
        return true;
    case sysReg(3, 0, 12, 0, 0):
        v = vbarEl1_;
        return true;
    case sysReg(3, 0, 13, 0, 4):
        v = tpidrEl1_;
        return true;
    case sysReg(3, 0, 1, 0, 0):
        v = sctlrEl1_;
        return true;
    case sysReg(3, 0, 1, 0, 2):
        v = cpacrEl1_;
        return true;
    case sysReg(3, 0, 2, 0, 0):
        v = ttbr0El1_;
        return true;
    case sysReg(3, 0, 2, 0, 1):
        v = ttbr1El1_;
        return true;
    case sysReg(3, 0, 2, 0, 2):
        v = tcrEl1_;
        return true;
    case sysReg(3, 0, 10, 2, 0):
        v = mairEl1_;
        return true;
    case sysReg(3, 0, 10, 3, 0):
        v = amairEl1_;
        return true;
    case sysReg(3, 0, 13, 0, 1):
        v = contextidrEl1_;
        return true;
    case sysReg(3, 0, 14, 1, 0):
        v = cntkctlEl1_;
        return true;
    case sysReg(3, 0, 7, 4, 0):
        v = parEl1_;
        return true;
    case sysReg(3, 0, 5, 1, 0):
        v = afsr0El1_;
        return true;
    case sysReg(3, 0, 5, 1, 1):
        v = afsr1El1_;
        return true;
    case sysReg(2, 0, 0, 2, 2):
        v = mdscrEl1_;
        return true;
    default:
        return false;
    }
}

bool Core::writeSystemRegister(uint32_t enc, uint64_t v) {
    ++systemWrites_;
    if (inTimerGroup(enc)) {
        if (el_ == 0 && !el0TimerAccess(enc)) return false;
        switch (enc) {
        case kCntfrq: // written at the highest exception level only, EL1 here
            if (el_ == 0) return false;
            cntfrqEl0_ = uint32_t(v);
            return true;
        case kCntpCtl:
            cntpCtlEl0_ = v & GenericTimer::kWritable;
            break;
        case kCntpCval:
            cntpCvalEl0_ = v;
            break;
        case kCntpTval: {
            GenericTimer t = timer(TimerKind::Physical);
            t.setTimerValue(counter(), v);
            cntpCvalEl0_ = t.compare;
            break;
        }
        case kCntvCtl:
            cntvCtlEl0_ = v & GenericTimer::kWritable;
            break;
        case kCntvCval:
            cntvCvalEl0_ = v;
            break;
        case kCntvTval: {
            GenericTimer t = timer(TimerKind::Virtual);
            t.setTimerValue(counter(), v);
            cntvCvalEl0_ = t.compare;
            break;
        }
        default: // the counters are read only
            return false;
        }
        timerWritten();
        return true;
    }
    switch (enc) {
    case sysReg(3, 3, 4, 2, 0):
        setFlags(uint32_t(v) & 0xf0000000u);
        return true;
    case sysReg(3, 3, 13, 0, 2):
        tpidrEl0_ = v;
        return true;
    default:
        break;
    }
    if (el_ == 0) return false;
    switch (enc) {
    case sysReg(3, 3, 13, 0, 3):
        tpidrroEl0_ = v;
        return true;
    case sysReg(3, 3, 4, 2, 1):
        daif_ = uint32_t(v) & kDaifMask;
        return true;
    case sysReg(3, 0, 4, 2, 0):
        selectStack(el_, v & 1);
        return true;
    case sysReg(3, 0, 4, 1, 0):
        if (!spSel_) return false; // SP_EL0 is the stack in use
        spEl_[0] = v;
        return true;
    case sysReg(3, 0, 4, 0, 0):
        spsrEl1_ = uint32_t(v);
        return true;
    case sysReg(3, 0, 4, 0, 1):
        elrEl1_ = v;
        return true;
    case sysReg(3, 0, 5, 2, 0):
        esrEl1_ = uint32_t(v);
        return true;
    case sysReg(3, 0, 6, 0, 0):
        farEl1_ = v;
        return true;
    case sysReg(3, 0, 12, 0, 0):
        vbarEl1_ = v & ~uint64_t(0x7ff);
        vectorsInstalled_ = true;
        return true;
    case sysReg(3, 0, 13, 0, 4):
        tpidrEl1_ = v;
        return true;
    case sysReg(3, 0, 1, 0, 0):
        sctlrEl1_ = v;
        return true;
    case sysReg(3, 0, 1, 0, 2):
        cpacrEl1_ = v;
        return true;
    case sysReg(3, 0, 2, 0, 0):
        ttbr0El1_ = v;
        return true;
    case sysReg(3, 0, 2, 0, 1):
        ttbr1El1_ = v;
        return true;
    case sysReg(3, 0, 2, 0, 2):
        tcrEl1_ = v;
        return true;
    case sysReg(3, 0, 10, 2, 0):
        mairEl1_ = v;
        return true;
    case sysReg(3, 0, 10, 3, 0):
        amairEl1_ = v;
        return true;
    case sysReg(3, 0, 13, 0, 1):
        contextidrEl1_ = v;
        return true;
    case sysReg(3, 0, 14, 1, 0):
        cntkctlEl1_ = v;
        return true;
    case sysReg(3, 0, 7, 4, 0):
        parEl1_ = v;
        return true;
    case sysReg(3, 0, 5, 1, 0):
        afsr0El1_ = v;
        return true;
    case sysReg(3, 0, 5, 1, 1):
        afsr1El1_ = v;
        return true;
    case sysReg(2, 0, 0, 2, 2):
        mdscrEl1_ = v;
        return true;
    default:
        return false;
    }
}

} // namespace korctmodel::a64
