/*
 * Runs A64 code for one core: each page of code becomes an array of decoded slots, and a run loop
 * calls their handlers until the budget, a stop, a wait or a fence ends the run. Loads and stores
 * first look for host memory that the memory system has granted and otherwise go through its read
 * and write calls. Cores joined in a CodeShare learn through it of stores into their decoded code
 * and into the reservations they sleep on. Exceptions, interrupts and system registers work on the
 * same fields, and a handler that returns nullptr has left the next address in pc_.
 */
#include "standins/coremodel/a64/a64_core.h"

#include "standins/coremodel/a64/a64_exec.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace korctmodel::a64 {

namespace {

// The digits are a minimum and leave out the "0x": hex(0x40, 8) gives 0x00000040, and a wider
// value is printed in full. The longest result, 16 digits, fits the buffer with room to spare.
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
constexpr uint32_t kAlignmentFault = 0x21;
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
    // The object spans a single dispatch, so the slot gets its own handler back when the scope
    // ends, whichever handler ended the chain. Copying is ruled out, as a copy would lift the stop
    // a second time.
    StopSlot(Core& core, DecodedInsn* slot) : core_(core) { Exec::plantStop(core_, slot); }
    ~StopSlot() { Exec::liftStop(core_); }
    StopSlot(const StopSlot&) = delete;
    StopSlot& operator=(const StopSlot&) = delete;

private:
    Core& core_;
};

} // namespace

// Joining ownShare_ at index 0 comes before reset(), which already calls on the share.
// joinCodeShare later trades this private share for a common one.
Core::Core(MemoryInterface& memory, const CoreConfig& config)
    : memory_(memory), config_(config), cntfrqEl0_(config.counterFrequency) {
    ownShare_.join(*this, 0);
    reset();
}

// The holds are given back while pages_ still lists them, and leaving comes last: it clears the
// member pointer that other cores' stores and holds would call through. A share that was joined
// must therefore outlive the core.
Core::~Core() {
    releaseCode();
    share_->wakeFrom(shareIndex_);
    share_->leave(shareIndex_);
}

// The index is also the core's bit in the uint8_t masks of holders, sleepers and watched marks, so
// it must be below 8 and belong to one core only. at() throws for an index past the members.
void CodeShare::join(Core& core, unsigned index) { members_.at(index) = &core; }

void CodeShare::leave(unsigned index) { members_.at(index) = nullptr; }

// The first holder or sleeper turns the page into one whose stores must be noticed, so all members
// drop their write shortcuts to it. Later holders find that done, because lookUpDirect makes no
// shortcut while the share has a record of the page. Core 2 sets bit 0x04 in holders.
CodeShare::Page& CodeShare::hold(uint64_t page, unsigned index) {
    Page& record = pages_[page];
    if (!record.holders && !record.sleepers)
        for (Core* core : members_)
            if (core) core->dropFromDirectWrites(page);
    record.holders = uint8_t(record.holders | (1u << index));
    return record;
}

// Takes back the core's bit in holders and in the watched marks; the record goes when no core
// holds the page or sleeps on it. A CodePage keeps a pointer to the record's marks, so the core
// must not use that page after releasing it.
void CodeShare::release(uint64_t page, unsigned index) {
    const auto it = pages_.find(page);
    if (it == pages_.end()) return;
    const uint8_t keep = uint8_t(~(1u << index));
    it->second.holders &= keep;
    for (uint8_t& mark : it->second.watched)
        mark &= keep;
    if (!it->second.holders && !it->second.sleepers) pages_.erase(it);
}

// Registers a core that waits for a store to its reservation. All members lose their write
// shortcuts to the page, so their next stores there arrive in storeSlow, which calls
// storedIntoReservations. Granule 0x80001240 is entered under page 0x80001000. There is one place
// per core in sleepingOn_, so an earlier sleep has to be ended with wakeFrom first.
void CodeShare::sleepOn(uint64_t granule, unsigned index) {
    const uint64_t page = granule & ~kPageMask;
    Page& record = pages_[page];
    record.sleepers = uint8_t(record.sleepers | (1u << index));
    sleepingOn_[index] = granule;
    sleepers_ = uint8_t(sleepers_ | (1u << index));
    for (Core* core : members_)
        if (core) core->checkStoresTo(page);
}

// Does nothing for a core that is not asleep, which is why reset, the destructor and joinCodeShare
// can call it without asking. The page's record goes with its last sleeper if no core holds code
// there.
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
    // The sleepers wake in turn from the storing core on, the first woken running first: a lock
    // released to several goes to each in turn, not always to the lowest numbered.
    for (unsigned k = 1; k < kMaxCores; ++k) {
        // Starting from index 2 the visit begins at 3, wraps at kMaxCores and ends at 1; the
        // storing core itself is left out. The mask is read again at each step because
        // monitorCleared takes the woken core's bit away during the loop.
        const unsigned core = (index + k) % kMaxCores;
        if (!(sleepers_ & (1u << core))) continue;
        const uint64_t granule = sleepingOn_[core];
        // Two half-open ranges overlap: an 8-byte store at 0x103c ends at 0x1044 and so reaches a
        // granule that begins at 0x1040, although it starts before it.
        if (address < granule + Core::kReservationGranule && granule < address + size && members_[core])
            members_[core]->monitorCleared();
    }
}

// The watched array has one byte for every 8 bytes of the page, with one bit per core. A 4-byte
// store at offset 0xfe ends at 0x101 and so gathers marks 0x1f and 0x20. The store must lie within
// one page, or the index would run past the marks; storeSlow splits a crossing store before it
// gets here.
void CodeShare::stored(unsigned index, const uint8_t* watched, uint64_t address, unsigned size) {
    const unsigned offset = unsigned(address & kPageMask);
    unsigned others = 0;
    for (unsigned d = offset >> 3; d <= (offset + size - 1) >> 3; ++d)
        others |= watched[d];
    others &= ~(1u << index);
    // Takes the cores from the lowest bit up; others & (others - 1) clears the bit just handled.
    // The storing core was masked out above, as it drops its own decoded copies itself.
    while (others) {
        const unsigned core = unsigned(__builtin_ctz(others));
        others &= others - 1;
        if (members_[core]) members_[core]->storedByAnother(address, size);
    }
}

// Moves the core to another share. All decoded pages go, because each points to marks inside the
// old share's records, and so do the pointers into those pages: pageCache_, codeWrites_,
// resumeSlot_ and curPage_. releaseCode has to run before pages_ is cleared, since it walks that
// map. The slots are freed here, so this belongs between runs, not inside a handler.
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

// Gives back the holds only; pages_ stays as it is, and reset and joinCodeShare clear it right
// afterwards.
void Core::releaseCode() {
    for (const auto& entry : pages_)
        share_->release(entry.first, shareIndex_);
}

// A mark can only matter for a page this core has decoded; for other pages there is nothing to
// drop.
void Core::storedByAnother(uint64_t address, unsigned size) {
    const auto it = pages_.find(address & ~kPageMask);
    if (it != pages_.end()) Exec::storedBehind(*it->second, unsigned(address & kPageMask), size);
}

// The table is direct-mapped by the low bits of the page number, so the tag is compared first:
// another page that shares the place keeps its entry. Page 0x80005000 has the tag 0x80005. The
// write window is a range of its own and is cut separately.
void Core::dropFromDirectWrites(uint64_t page) {
    TlbEntry& w = writeTlb_[(page >> 12) & (kTlbSize - 1)];
    if (w.tag == page >> 12) w = TlbEntry{};
    dropFromWriteWindow(page);
}

void Core::checkStoresTo(uint64_t page) {
    dropFromDirectWrites(page);
    // Stores beside this core's code in the page, too.
    CodeWriteEntry& code = codeWrites_[(page >> 12) & (kPageCacheSize - 1)];
    // The codeWrites_ path in storeSlow tells the cores that hold code but not those that sleep,
    // so its entry has to go when a core falls asleep on the page. storeSlow makes no new one
    // while the sleep lasts.
    if (code.tag == page) code = CodeWriteEntry{};
}

// Another core's store has taken the reservation, and that counts as an event for a core waiting
// in WFE. The test of exclusiveValid_ limits this to one event per lost reservation. The sleep is
// ended in the share before the event is signalled and the hook runs.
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
    // There are two levels here, EL0 and EL1: a resetEl of 2 or 3 starts at EL1 too. Above EL0 the
    // core starts on SP_EL1.
    el_ = config_.resetEl > 0 ? 1 : 0;
    spSel_ = el_ > 0;
    daif_ = kDaifMask;
    ++systemWrites_;
    tpidrEl0_ = tpidrroEl0_ = tpidrEl1_ = 0;
    vbarEl1_ = elrEl1_ = spsrEl1_ = esrEl1_ = farEl1_ = 0;
    csselrEl1_ = 0;
    oslsrEl1_ = kOslsrReset;
    sctlrEl1_ = kSctlrReset;
    // Until VBAR_EL1 is written again, faults and unsupported instructions stop the core with a
    // message instead of being taken to a vector. A plain UDF is the exception: undefined() takes
    // it either way.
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
    // The holds are returned while pages_ still lists the pages. Then the slots are freed, and
    // resumeSlot_, pageCache_, curPage_ and the entries that forgetDirectAccess clears must not
    // outlive them. That is also why reset may not be called from inside a handler.
    releaseCode();
    pages_.clear();
    resumeSlot_ = nullptr;
    pageCache_.fill(PageCacheEntry{});
    forgetDirectAccess();
    curPage_ = nullptr;
    stackChecks_ = false;
    updateDirectData();
}

// Changes the state only: the run loops see that it is no longer Running and end. Registers, pc_
// and the instruction count stay for inspection until a reset.
void Core::stop(const std::string& message) {
    state_ = CoreState::Stopped;
    stopMessage_ = message;
}

// These inputs are levels: a line that stays high is pending again as soon as its mask allows, and
// one that falls before it is taken leaves nothing behind. Only raised lines call for a wake.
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

// SError works by edge, unlike the interrupt lines. The calls true, true, false, true make it
// pending twice, at the first and the last. Once latched it stays pending after the line falls,
// until takeInterrupt takes it or a reset drops it.
void Core::setSErrorLine(bool asserted) {
    const bool rose = asserted && !serrorLine_;
    serrorLine_ = asserted;
    if (!rose) return;
    serrorPending_ = true;
    updateAsyncLines();
    wakeForLines();
}

// Returns a copy. Changing it does not reach the registers, so writeTimer stores the new compare
// value back itself.
GenericTimer Core::timer(TimerKind kind) const {
    return kind == TimerKind::Physical ? GenericTimer{cntpCtlEl0_, cntpCvalEl0_}
                                       : GenericTimer{cntvCtlEl0_, cntvCvalEl0_};
}

// The event register holds a single event however many arrive. A core waiting in WFE uses the
// event up at once and runs on; for a running core, or one in WFI, it stays set.
void Core::signalEvent() {
    eventRegister_ = true;
    if (state_ == CoreState::WaitingForInterrupt && waitingForEvent_) {
        eventRegister_ = false;
        waitingForEvent_ = false;
        state_ = CoreState::Running;
    }
}

// Shortcuts made so far would let accesses bypass loadSlow and storeSlow, where the observer is
// told, so they are forgotten whenever the observer changes.
void Core::setTraceObserver(TraceObserver* observer) {
    observer_ = observer;
    updateDirectData();
    forgetDirectAccess();
}

// Each page gets running sums of its slots' costs, so a stretch costs one subtraction. Units 1, 3,
// 0, 2 give the sums 0, 1, 4, 4, 6, and slots 1 to 3 cost 6 - 1 = 5. The core and its pages keep
// the raw pointer, so the costs must stay alive until another call replaces them; nullptr ends the
// costing and frees the sums.
void Core::setInstructionCosts(InstructionCosts* costs) {
    costs_ = costs;
    costed_ = costs != nullptr;
    if (costs) costs->most = 0;
    for (auto& entry : pages_) {
        CodePage& page = *entry.second;
        page.costs = costs;
        if (!costs) {
            page.costBefore.reset();
            continue;
        }
        // Every decoded slot asked again; slots not decoded cost nothing until they are.
        page.costBefore = std::make_unique<CostUnits[]>(kInsnsPerPage + 1);
        CostUnits* const before = page.costBefore.get();
        for (unsigned i = 0; i < kInsnsPerPage; ++i) {
            // A slot still pointing at decodeHere has no opcode of its own yet, so asking for its
            // cost would price a stale or empty word.
            const CostUnits units = page.insns[i].fn != &Exec::decodeHere ? costs->units(page.opcode[i]) : 0;
            if (units > costs->most) costs->most = units;
            before[i + 1] = before[i] + units;
        }
    }
    setChainLimit(chainLimit_);
}

// The part entries also remember refusals, so after this the memory system is asked again about
// bytes it refused before.
void Core::forgetDirectAccess() {
    readTlb_.fill(TlbEntry{});
    writeTlb_.fill(TlbEntry{});
    readWindow_ = writeWindow_ = Window{};
    codeWrites_.fill(CodeWriteEntry{});
    readParts_.fill(PartEntry{});
    writeParts_.fill(PartEntry{});
}

void Core::flushDirectPages() {
    forgetDirectAccess();
    // What an address holds may have changed with the map: decoded code goes too.  Slots are reset
    // in place, never freed, so a handler that caused this keeps running safely.
    for (auto& entry : pages_) {
        // With hostKnown false the memory system is asked again for the page's host memory, and
        // with all slots reset each instruction is fetched and decoded anew when next reached.
        entry.second->host = nullptr;
        entry.second->hostKnown = false;
        entry.second->fusedDecodings = 0;
        Exec::measureRuns(*entry.second, 0, kInsnsPerPage - 1);
        for (unsigned i = 0; i < kInsnsPerPage; ++i)
            Exec::resetSlot(entry.second->insns[i]);
    }
}

// Sums over the pages held at the moment. The counts live in the pages, so reset loses them, and
// flushDirectPages and updateStackChecks set them to zero.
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

// Drops the decoded slots that overlap the bytes given. Address 0x1006 with size 4 ends at 0x1009,
// which in page 0x1000 means slots 1 and 2: a partly covered instruction counts. Size 0 does
// nothing.
void Core::invalidateCode(uint64_t address, uint64_t size) {
    if (size == 0 || pages_.empty()) return;
    // A range that would wrap past the top of the address space is cut at its last byte, so
    // address + size may overflow without the range starting again at zero.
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
        // The test comes before the step: page += kPageSize could wrap to zero in the last page of
        // the address space, and the loop would not end.
        if (last - page < kPageSize) break;
    }
}

// The results are joined with |= and not ||, so the remaining pages are checked even after one has
// dropped slots.
bool Core::revalidateCode() {
    bool dropped = false;
    for (auto& entry : pages_)
        dropped |= Exec::revalidate(*this, *entry.second);
    return dropped;
}

// Finds or makes the decoded page for a page-aligned address. pageCache_ is a small direct-mapped
// front for pages_. A new page starts with undecoded slots that decode themselves when first run.
// The pages are held by unique_ptr, so pointers to them and their slots survive growth of the map,
// until reset or joinCodeShare frees them.
CodePage* Core::codePage(uint64_t pageAddress) {
    PageCacheEntry& slot = pageCache_[(pageAddress >> 12) & (kPageCacheSize - 1)];
    if (slot.tag == pageAddress) return slot.page;
    auto it = pages_.find(pageAddress);
    if (it == pages_.end()) {
        auto page = std::make_unique<CodePage>();
        page->base = pageAddress;
        page->stackChecks = stackChecks_;
        for (unsigned i = 0; i < kInsnsPerPage; ++i)
            Exec::resetSlot(page->insns[i]);
        DecodedInsn& end = page->insns[kInsnsPerPage];
        end = DecodedInsn{&Exec::pageEnd, 0, 0, uint32_t(key(&end)), 0, 0, 0, 0}; // a run of its own, empty
        // Stores to a page holding code, any core's, take the slow path, which drops the decoded copies.
        CodeShare::Page& shared = share_->hold(pageAddress, shareIndex_);
        page->watched = shared.watched;
        page->bit = uint8_t(1u << shareIndex_);
        Exec::measureRuns(*page, 0, kInsnsPerPage - 1);
        // hold clears the members' write shortcuts only for a page no core held or slept on, so
        // this core clears its own here whatever the record said before.
        dropFromDirectWrites(pageAddress);
        if (costed_) {
            page->costBefore = std::make_unique<CostUnits[]>(kInsnsPerPage + 1);
            page->costs = costs_;
        }
        it = pages_.emplace(pageAddress, std::move(page)).first;
    }
    slot.tag = pageAddress;
    slot.page = it->second.get();
    return slot.page;
}

// Gives the slot of an address: pc 0x80001024 is slot 0x24 >> 2 = 9 of page 0x80001000. It returns
// nullptr only for a misaligned pc with no vectors installed, after stopping the core. With
// vectors, pc_ has moved to the handler; that address is aligned, since VBAR_EL1 is kept with its
// low 11 bits clear, so one check is enough.
const DecodedInsn* Core::enterPage(uint64_t pc) {
    if (pc & 3) {
        if (!vectorsInstalled_) {
            stop("A64 core stopped: misaligned program counter " + hex(pc, 16));
            return nullptr;
        }
        // The PC alignment fault, taken where the misaligned address would be fetched.
        takeException(pc, 0, (0x22u << 26) | kEsrIl);
        farEl1_ = pc;
        pc = pc_;
    }
    curPage_ = codePage(pc & ~kPageMask);
    curBase_ = curPage_->base;
    return &curPage_->insns[(pc & kPageMask) >> 2];
}

// FIQ, IRQ and SError wait for their DAIF masks. The non-maskable lines ignore those and are held
// off by handling_ alone, which is set from the entry of an exception until the next exception
// return.
bool Core::interruptPending() const {
    return (fiqLine_ && !(daif_ & kFiqBit)) || (irqLine_ && !(daif_ & kIrqBit)) ||
           (serrorPending_ && !(daif_ & kSErrorBit)) || ((fiqNmiLine_ || irqNmiLine_) && !handling_);
}

// By priority: the non-maskable ones, SError, FIQ, IRQ.
void Core::takeInterrupt() {
    // To be called only when interruptPending() holds, as all callers check: the last line takes
    // an IRQ for want of anything else, without looking at its line again.
    const bool nmi = !handling_;
    if (nmi && fiqNmiLine_) return takeException(pc_, kFiqVector, 0);
    if (nmi && irqNmiLine_) return takeException(pc_, kIrqVector, 0);
    if (serrorPending_ && !(daif_ & kSErrorBit)) {
        // An SError is used up when taken, unlike a level. The flag is cleared before
        // updateAsyncLines, which would otherwise still count it.
        serrorPending_ = false;
        updateAsyncLines();
        return takeException(pc_, kSErrorVector, kSErrorSyndrome);
    }
    const bool fiq = fiqLine_ && !(daif_ & kFiqBit);
    takeException(pc_, fiq ? kFiqVector : kIrqVector, 0);
}

// Ends a WFI or WFE if an interrupt can be taken now, then moves pc_ to its vector. No instruction
// is run or counted. False means that nothing changed, for instance because the core is stopped or
// the interrupt is masked.
bool Core::takePendingInterrupt() {
    if (state_ == CoreState::WaitingForInterrupt && interruptPending()) state_ = CoreState::Running;
    if (state_ != CoreState::Running || !interruptPending()) return false;
    takeInterrupt();
    return true;
}

// The count at which a run of `maxInstructions` from `start` ends; a budget past the range of the
// count (an unlimited run) ends at its top instead of wrapping below the start.
static uint64_t runLimit(uint64_t start, uint64_t maxInstructions) {
    // From 10 with a budget of 5 the limit is 15. With a budget of ~0 the sum would wrap to 9,
    // below the start, and the run would end before its first instruction, so the limit becomes
    // ~0.
    return maxInstructions > ~start ? ~uint64_t(0) : start + maxInstructions;
}

// Returns 0 for a core that cannot run: stopped, still waiting, or given no budget. An observer
// needs instruction-by-instruction dispatch and so selects the traced loop.
uint64_t Core::runOther(uint64_t maxInstructions) {
    if (state_ == CoreState::WaitingForInterrupt && interruptPending()) state_ = CoreState::Running;
    if (state_ != CoreState::Running || maxInstructions == 0) return 0;
    return observer_ ? runTraced(maxInstructions) : runFast(maxInstructions);
}

uint64_t Core::runFast(uint64_t maxInstructions) {
    // Passing a literal lets the compiler make two copies of the inlined loop, so the one without
    // costs carries no tests for them.
    return costed_ ? runLoop(maxInstructions, true) : runLoop(maxInstructions, false);
}

// Inlined into runFenced, which runs every quantum of a batch.
__attribute__((always_inline)) inline uint64_t Core::runLoop(uint64_t maxInstructions, bool costed) {
    // In this loop a non-null insn means that the run goes on at that slot. When it is null, pc_
    // holds the next address, and this is the point where a pending interrupt is taken and the
    // page is entered. The result may be less than the budget when the core stops, waits or meets
    // a fence.
    const uint64_t start = icount_;
    limit_ = runLimit(start, maxInstructions);
    // A run that goes on where the last one ended (quantum after quantum) finds its slot at hand.
    const DecodedInsn* insn = nullptr;
    // The kept slot is good only if pc_ is still where the last run left it and no interrupt wants
    // to be taken first; otherwise the normal entry below does both. reset and joinCodeShare clear
    // resumeSlot_ when they free the slots.
    if (resumeSlot_ && pc_ == resumePc_ && !(asyncLines_ && interruptPending())) {
        curPage_ = resumePage_;
        curBase_ = resumeBase_;
        insn = resumeSlot_;
    }
    // A costed dispatch's costs are settled into cycles_ when the next one starts elsewhere, the
    // page changes or the run ends: not after each (an acquire load ends a dispatch).
    bool unsettled = false;
    while (state_ == CoreState::Running && icount_ < limit_) {
        if (!insn) {
            if (costed && unsettled) settleCosts(), unsettled = false;
            if (asyncLines_ && interruptPending()) takeInterrupt();
            insn = enterPage(pc_);
            if (!insn) break;
        }
        // A chain ends at the latest at the end of its page.  When the budget ends before, the slot
        // where it ends stops the chain for this dispatch (taken branches check the budget).
        const uint64_t remaining = limit_ - icount_;
        // Without tail calls every handler returns to this loop: no chains.
        setChainLimit(!Exec::kChain ? 0 : remaining > kChainLength ? icount_ + kChainLength : limit_, costed);
        startChain(insn, false);
        // On where the last dispatch ended, in its page: the costs' bias holds.
        if (costed && !(unsettled && countBias_ == costCountBias_)) {
            if (unsettled) settleCosts();
            rebaseCosts(insn);
        }
        stopMovable_ = Exec::kChain && chainLimit_ == limit_;
        DecodedInsn* const slot = const_cast<DecodedInsn*>(insn);
        // With 24 slots left in the page and 10 instructions remaining, the stop goes into the
        // slot 10 places on. With 24 or more remaining none is planted, as the extra slot at the
        // page's end stops the chain in time.
        StopSlot stop(*this, uint64_t(&curPage_->insns[kInsnsPerPage] - insn) > remaining ? slot + remaining : nullptr);
        insn = insn->fn(*this, insn);
        unsettled = costed;
    }
    if (costed && unsettled) settleCosts();
    // After a nullptr the handler or enterPage has set pc_ already, and the next run has no slot
    // to resume and enters by address. Otherwise pc_ is stale during the chain and is worked out
    // from the slot here.
    resumeSlot_ = insn;
    if (insn) {
        pc_ = resumePc_ = pcOf(insn);
        resumePage_ = curPage_;
        resumeBase_ = curBase_;
    }
    return icount_ - start;
}

// Runs until an access needs the memory system. loadSlow or storeSlow then sets fenceHit_ and
// refuses, and fenceBefore puts the core back in front of that instruction. When fenced comes back
// true, the instruction at pc_ has not been run or counted.
uint64_t Core::runFenced(uint64_t maxInstructions, bool& fenced) {
    clearExclusiveMonitor();
    setFenced(true);
    const uint64_t ran = !fastRun(maxInstructions) ? runOther(maxInstructions)
                         : costed_             ? runLoop(maxInstructions, true)
                                               : runLoop(maxInstructions, false);
    fenced = fenceHit_;
    setFenced(false);
    return ran;
}

// Dispatches one instruction at a time, so that the observer sees its start and its end.
// Interrupts are looked at before each, and an exception entry is reported by takeException
// itself.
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
        // A limit of 0 keeps taken branches from chaining on, and the stop in the next slot below
        // ends straight-line code. slot + 1 exists for the page's last instruction too, as the
        // array has one extra slot.
        setChainLimit(0);
        stopMovable_ = false;
        startChain(slot); // nothing of this instruction is counted yet
        if (!Exec::ensureDecoded(*this, slot)) {
            // Nothing was executed, so the observer hears of no instruction. The loop goes on when
            // the fetch was turned into an exception, and ends when the core stopped or the fence
            // was met.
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
        if (costed_) settleCosts();
        if (next) pc_ = pcOf(next);
        // An instruction that did not retire, because the core stopped or the fence refused it,
        // gets a start but no end. One that raised an exception was counted and does get its end,
        // with pc_ at the vector.
        if (icount_ != before) {
            atBoundary_ = true;
            observer_->instructionEnd(pc, opcode, pc_);
            atBoundary_ = false;
        }
    }
    return icount_ - start;
}

// The set is one range [first, end) less at most one hole. Adding 0x210 to 0x1000 to the range 0
// to 0x200 gives 0 to 0x1000 with the hole 0x200 to 0x210; ranges that touch join without one. If
// there is a hole already, or the ranges overlap, or the set is empty, only the new range is kept.
// Forgetting bytes costs a further question to the memory system, nothing else.
void Core::DirectBytes::add(unsigned lo, unsigned hi) {
    const bool oneRun = first < end && holeFirst == holeEnd;
    if (oneRun && hi <= first) {
        // The hole ends at the old first, so it has to be noted before first is overwritten on the
        // next line.
        if (hi < first) holeFirst = uint16_t(hi), holeEnd = first;
        first = uint16_t(lo);
    } else if (oneRun && lo >= end) {
        if (lo > end) holeFirst = end, holeEnd = uint16_t(lo);
        end = uint16_t(hi);
    } else {
        *this = DirectBytes{uint16_t(lo), uint16_t(hi), 0, 0};
    }
}

// Looks only at what has been learned and asks the memory system nothing, so a fenced run may use
// it. The access must be covered completely: one byte in the hole or outside the range gives
// nullptr.
uint8_t* Core::knownDirect(uint64_t address, unsigned size, AccessKind kind) {
    const uint64_t page = address & ~kPageMask;
    const PartEntry& part = (kind == AccessKind::Write ? writeParts_ : readParts_)[partIndex(page)];
    const unsigned offset = unsigned(address & kPageMask);
    if (part.tag != page || !part.bytes.covers(offset, size)) return nullptr;
    return reinterpret_cast<uint8_t*>(part.host + offset);
}

// Asks the memory system about the run around page + at and notes the part that lies in this page.
// A run of 0x10200 bytes from 0x80000000 reaches into page 0x80010000 with lo 0 and hi 0x200. A
// null host in the result means refused.
DirectRun Core::learnPart(PartEntry& part, uint64_t page, unsigned at, unsigned size, AccessKind kind) {
    const DirectRun run = memory_.directRun(page + at, kind);
    // The last byte and not the end: a run up to the top of the address space would have an end of
    // zero.
    const uint64_t runLast = run.first + (run.size ? run.size - 1 : 0);
    const bool around = run.size && run.first <= page + at && runLast >= page + at;
    // The run's bytes in this page, as offsets [lo, hi).
    const unsigned lo = unsigned(std::max(run.first, page) - page);
    const unsigned hi = unsigned(std::min(runLast, page + kPageMask) - page + 1);
    part.tag = page;
    // If the refused run is known, all of its bytes in this page are marked; if the answer does
    // not contain the byte asked for, only the bytes of the access are.
    if (!run.host || !around) {
        // Kept: the core does not ask again for these bytes until the map changes.
        part.refusedFirst = uint16_t(around ? lo : at);
        part.refusedEnd = uint16_t(around ? hi : at + size);
        return DirectRun{};
    }
    // Where the page's first byte would be in the host, even if the run starts later in the page.
    // It is kept as an integer because that address may lie outside the host block. An entry has
    // one such base, so bytes learned for another base are dropped below.
    const uintptr_t pageHost = uintptr_t(run.host) - uintptr_t(run.first) + uintptr_t(page);
    if (part.host != pageHost) part.bytes = DirectBytes{};
    part.host = pageHost;
    part.bytes.add(lo, hi);
    return run;
}

// Finds host memory for an access and keeps what it learned in the fastest form that fits: a TLB
// entry for a whole page, a part entry for some of its bytes, and a window for a long run. nullptr
// sends the access through the memory system. wholePage tells storeSlow how much of the page it
// may keep for its own shortcut.
uint8_t* Core::lookUpDirect(uint64_t address, unsigned size, AccessKind kind, bool& wholePage) {
    const bool write = kind == AccessKind::Write;
    const uint64_t page = address & ~kPageMask;
    const unsigned offset = unsigned(address & kPageMask);
    wholePage = false;
    PartEntry& part = (write ? writeParts_ : readParts_)[partIndex(page)];
    if (part.tag == page) {
        if (part.bytes.covers(offset, size)) return reinterpret_cast<uint8_t*>(part.host + offset);
        // With 0x200 to 0x210 refused, an 8-byte access at 0x20c touches the range and goes to the
        // memory system without a new question.
        if (offset < part.refusedEnd && offset + size > part.refusedFirst) return nullptr;
    } else {
        part = PartEntry{};
    }
    const DirectRun run = learnPart(part, page, offset, size, kind);
    if (!run.host) return nullptr;
    // The host address minus the guest address. Unsigned arithmetic may wrap here; adding any
    // address of the run brings it back into the host block.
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
    // A run of exactly one page is served by its TLB entry, so the single window of this direction
    // is left for something longer or for a partly direct page.
    if (run.size > kPageSize || !wholePage)
        setWindow(page, run.first, run.first + run.size, hostOfZero, write);
    return host;
}

// Keeps one window per direction, the new one replacing the old. For a write around page 0x5000
// with the run 0 to 0x10000 and records for pages 0x2000 and 0x8000, the window becomes 0x3000 to
// 0x8000. lookUpDirect does not come here for a write to a page that has a record itself.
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
    // The limit counts the allowed start addresses, so one comparison is right for all access
    // sizes. If kMaxAccess were 16, a range of 0x1000 bytes would give 0xff1: the last start is
    // 0xff0, whose 16 bytes end exactly at 0x1000.
    window.limit = hi - lo - (kMaxAccess - 1);
    window.delta = hostOfZero;
}

// Cuts a page out and keeps the longer side. From a window over 0 to 0x10000, page 0x3000 leaves
// 0x3000 bytes below and 0xc000 above, so the window starts again at 0x4000. A side shorter than
// kMaxAccess has no valid start address and the window is emptied. delta stays, as the mapping is
// the same.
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

// A load the inline shortcuts did not serve. False means that the caller must raise an abort, or
// that the fence was met: dataAbort tells the two apart by fenceHit_.
bool Core::loadSlow(uint64_t address, unsigned size, void* data) {
    const uint64_t offset = address & kPageMask;
    // A 4-byte load at page offset 0xffe becomes two loads of 2 bytes, since the next page may lie
    // elsewhere in the host or be refused. The observer is told of each part by itself.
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
    // From here on the memory system is called, be it only to ask for a direct run, and a fenced
    // run has to end before that.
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

// Tries the cheapest route first: direct memory beside code, then the kept entry of a code page,
// then a split at the page's end, then known direct bytes, and last the memory system. Whatever
// the route into a page with decoded code, the decoded copies that the bytes touch must be
// dropped, in this core and in the others that watch them.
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
        // The bytes are in memory before the other cores are told, so what they decode next is the
        // new code.
        share_->stored(shareIndex_, code.page->watched, address, size);
        return true;
    }
    // The first part is written before the second is tried. If the fence refuses the second, the
    // whole instruction runs again later and writes the same bytes once more.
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
            // The last member names the page only when all of it is direct. Otherwise it is ~0,
            // which is not page-aligned and so equals no page address.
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
    // Only after the write succeeded: a refused store leaves memory as it was, and the decoded
    // slots are still right.
    if (ok && holdsCode) invalidateCode(address, size);
    if (ok) {
        // The marks come from this core's own page if it has one, else from the share's record,
        // which exists if another core holds or sleeps on the page. With neither there is nobody
        // to tell.
        const CodeShare::Page* shared = holdsCode ? nullptr : share_->find(page);
        const uint8_t* watched = holdsCode ? holdsCode->watched : shared ? shared->watched : nullptr;
        if (watched) share_->stored(shareIndex_, watched, address, size);
        if (sleepers) share_->storedIntoReservations(shareIndex_, address, size);
    }
    if (ok && observer_) observer_->memoryAccess(address, size, true, data);
    return ok;
}

// Finds the host memory to fetch a page from, and the one stretch in it that has to be fetched
// otherwise. If the runs are 0 to 0x200 granted, 0x200 to 0x210 refused and the rest granted,
// deviceFirst is 0x200 and deviceEnd 0x210. With a second refusal at 0x400 to 0x410 the stretch is
// 0x200 to 0x410, granted bytes between them included.
void Core::lookUpCode(CodePage& page) {
    // Set even if nothing is granted, so that a page without host memory is not asked about at
    // each decoding. flushDirectPages clears it.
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
        // An answer that does not contain the byte asked for tells nothing about the rest of the
        // page, so all of it is taken as refused. In the other case end lies past at, so the loop
        // moves on.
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
    // Without a refused run watchedEnd is still 0 and both offsets become 0, an empty stretch.
    page.deviceFirst = uint16_t(watchedEnd ? watchedFirst : 0);
    page.deviceEnd = uint16_t(watchedEnd);
}

// Stops the core at the instruction itself: pc_ points at it and the count leaves it out. The
// nullptr is for the handler to return, and the run loop then ends on the state.
const DecodedInsn* Core::fault(const DecodedInsn* insn, const std::string& message) {
    pc_ = pcOf(insn);
    sync(insn); // this one did not retire
    stop(message);
    stoppedInInstruction_ = true;
    return nullptr;
}

const DecodedInsn* Core::undefined(const DecodedInsn* insn, const char* what) {
    // UDF (the permanently undefined space, what never-written memory holds) is the architecture's
    // Undefined Instruction exception whether or not vectors were installed; anything else not decoded
    // is an instruction this core lacks.
    if (!what && (opcodeOf(insn) >> 16) == 0) return synchronousException(insn, kEsrIl); // EC 0 (unknown), IL
    return undefinedAs(insn, what ? what : unsupportedClass(opcodeOf(insn)));
}

// Picks the words for a message; the instruction is refused either way. The text is also the key
// by which undefinedAs warns once, so instructions that share a text share one warning.
const char* Core::unsupportedClass(uint32_t op) {
    const uint32_t op0 = (op >> 25) & 0xf;
    // op0 is bits 28 to 25, and x1x0 is the load and store group, where bit 26 marks the vector
    // registers. LDR Q0, [X0] is 0x3dc00000: op0 is 0b1110 and bit 26 is set, so it counts as
    // SIMD. The pattern x111 is the SIMD data processing group.
    const bool loadStore = (op0 & 0x5) == 0x4;
    if ((loadStore && ((op >> 26) & 1)) || (op0 & 0x7) == 0x7)
        return "floating point and SIMD: the stand-in cores have no such registers; build with "
               "-mgeneral-regs-only";
    // Atomic memory operations (LDADD, SWP, ... of the register forms), CAS and CASP.
    const bool atomicMemory = (op & 0x3f200c00u) == 0x38200000u;
    const bool compareAndSwap = (op & 0x3fa00000u) == 0x08a00000u || (op & 0xbfa00000u) == 0x08200000u;
    if (atomicMemory || compareAndSwap)
        return "LSE atomics: not in the stand-in cores; build with -march=armv8-a -mno-outline-atomics";
    // CRC32B W0, W1, W2 is 0x1ac24020, and the mask leaves 0x1ac04000: the register numbers, the
    // size and the choice of polynomial are masked out.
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
    // With the limit at the present count the run loops end at once, although the core is still
    // Running and has budget left.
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

// The registers whose value depends on the count at the moment of reading. The control registers
// belong here as their status bit is worked out from it; the CVAL registers do not, as they return
// the stored compare value.
bool Core::readsCounter(uint32_t encoding) {
    return encoding == kCntpct || encoding == kCntvct || encoding == kCntpCtl || encoding == kCntpTval ||
           encoding == kCntvCtl || encoding == kCntvTval;
}

bool Core::writesTimer(uint32_t encoding) {
    return encoding == kCntpCtl || encoding == kCntpCval || encoding == kCntpTval || encoding == kCntvCtl ||
           encoding == kCntvCval || encoding == kCntvTval;
}

// What CNTKCTL_EL1 lets EL0 use. The frequency may be read if either counter may; each timer has a
// bit for its three registers together. Encodings outside the group are refused.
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
    // A false from a load or store may come from the fence and not from a bus error. This has to
    // be asked before any register is changed, as the instruction will run again.
    if (fenceHit_) return fenceBefore(insn);
    ++systemWrites_;
    farEl1_ = address;
    if (!vectorsInstalled_)
        return fault(insn, std::string("A64 core stopped: bus error on ") + (write ? "write" : "read") + " of " +
                               std::to_string(size) + " bytes at " + hex(address, 16) + " by instruction " +
                               hex(opcodeOf(insn), 8) + " at " + hex(pcOf(insn), 16));
    // EC 0x24 from EL0, 0x25 from EL1; a slave error sets EA (a decode error leaves it clear).
    const uint32_t ec = el_ == 0 ? 0x24 : 0x25;
    // A refused read at EL1 that is not a decode error, with syndrome 0, gives 0x94000000 |
    // 0x02000000 | 0x200 | 0x10 = 0x96000210; a write adds 0x40. The syndrome argument carries
    // further bits from the caller.
    const uint32_t esr = ec << 26 | kEsrIl | syndrome | (memory_.decodeError() ? 0 : kEsrExternalType) |
                         (write ? kEsrWrite : 0) | kSynchronousExternalAbort;
    return synchronousException(insn, esr, &address);
}

// Turns a failed fetch into an exception. False means that it cannot be taken and the caller has
// to deal with the failure. No instruction is counted, as none was fetched.
bool Core::instructionAbort(uint64_t pc) {
    if (!vectorsInstalled_) return false;
    const uint64_t vector = vbarEl1_ + (el_ == 0 ? 0x400 : (spSel_ ? 0x200 : 0));
    // With VBAR_EL1 at 0x80000000 and the core at EL1 on SP_EL1, the handler is at 0x80000200. If
    // the fetch that failed was from there, the exception would lead back to the same fetch for
    // ever.
    if (vector == pc) return false; // the handler could never be reached
    // EC 0x20 from EL0, 0x21 from EL1.
    const uint32_t ec = el_ == 0 ? 0x20 : 0x21;
    const uint32_t esr =
        ec << 26 | kEsrIl | (memory_.decodeError() ? 0 : kEsrExternalType) | kSynchronousExternalAbort;
    takeException(pc, 0, esr);
    farEl1_ = pc;
    return true;
}

// The operands of a subtraction are kept, and its flags are computed from them when something
// asks. lazyX_ tells the 64-bit form from the 32-bit one, whose sign and carry come from other
// bits.
uint32_t Core::lazySubtractionFlags() const {
    return lazyX_ ? subtractionFlags<true>(lazyA_, lazyB_) : subtractionFlags<false>(lazyA_, lazyB_);
}

// r_[kSp] is the stack pointer in use and spEl_ keeps the one that is not; the entry of the one in
// use is stale. The old value is saved before the new one is loaded, so staying on the same stack
// changes nothing. EL0 uses SP_EL0 whatever spx says. el_ and spSel_ change last because the first
// line needs their old values.
void Core::selectStack(unsigned el, bool spx) {
    const unsigned from = (el_ > 0 && spSel_) ? 1 : 0;
    const unsigned to = (el > 0 && spx) ? 1 : 0;
    spEl_[from] = r_[kSp];
    r_[kSp] = spEl_[to];
    el_ = el;
    spSel_ = spx;
}

// Unpacks a saved state: 0x3c5 gives clear flags, all four masks set, level (0x3c5 >> 2) & 3 = 1
// and SP_EL1. The caller must have checked the mode, as a level of 2 or 3 would be taken over as
// it is.
void Core::setPstate(uint32_t spsr) {
    setFlags(spsr & 0xf0000000u);
    daif_ = spsr & kDaifMask;
    selectStack((spsr >> 2) & 3, spsr & 1);
}

// The return address is the instruction itself, so an exception return without a change of ELR_EL1
// runs it again. FAR_EL1 is written only when there is an address to report.
const DecodedInsn* Core::synchronousException(const DecodedInsn* insn, uint32_t syndrome, const uint64_t* far) {
    const uint64_t pc = pcOf(insn);
    sync(insn);
    takeException(pc, 0, syndrome);
    if (far) farEl1_ = *far;
    // Counted as one instruction: the handler's time follows.
    retire(insn);
    return nullptr;
}

// Enters a vector at EL1. With VBAR_EL1 at 0x80000000 an IRQ from EL0 goes to 0x80000000 + 0x400 +
// 0x80 = 0x80000480, and one from EL1 on SP_EL1 to 0x80000280. The group and SPSR_EL1 must be
// taken from the old state, so both come before selectStack and the new masks. All of DAIF is
// masked for the handler, and a reservation does not survive.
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

// Accepts the modes 0 (EL0), 4 (EL1 on SP_EL0) and 5 (EL1 on SP_EL1). Others, such as 0x10, an
// AArch32 mode, stop the core at the return itself before any state has changed. The pc argument
// is the address of the return instruction. Clearing handling_ lets non-maskable interrupts in
// again.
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

// Each row leads from a lower-case name and encoding straight to the field, past the masks,
// handlers and access rules of kSystemRegisterTable. The array has a fixed size, so a new row
// needs kSystemRegisterCount raised as well.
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
    {"cntv_cval_el0", 3, 3, 14, 3, 2, &Core::cntvCvalEl0_}, {"csselr_el1", 3, 2, 0, 0, 0, &Core::csselrEl1_},
    {"actlr_el1", 3, 0, 1, 0, 1, &Core::actlrEl1_},        {"oslsr_el1", 2, 0, 1, 1, 4, &Core::oslsrEl1_},
    {"osdlr_el1", 2, 0, 1, 3, 4, &Core::osdlrEl1_}};

// Without a source the number of instructions run serves as the time, so a timer advances by one
// per instruction.
uint64_t Core::counter() const {
    return counterSource_ ? counterSource_() : icount_;
}

namespace {

using Info = Core::SystemRegisterInfo;
constexpr uint8_t kR1 = Info::kR1, kW1 = Info::kW1, kR0 = Info::kR0, kW0 = Info::kW0;
// The digit names the exception level: kRw1 and kRo1 leave EL0 nothing, while kRw opens a register
// to both levels, subject to its gate.
constexpr uint8_t kRw1 = kR1 | kW1, kRo1 = kR1, kRw = kRw1 | kR0 | kW0;
constexpr uint8_t kOpen = Info::kOpen, kGateUct = Info::kGateUct, kGateUma = Info::kGateUma,
                  kGateTimer = Info::kGateTimer;

// The level 1 caches as CLIDR_EL1 and CCSIDR_EL1 tell: separate instruction and data caches at
// level 1 (Ctype1 0b011), which are the points of unification and of coherence (LoUIS, LoC, LoUU 1).
constexpr uint64_t kClidr = 0x3 | (uint64_t(1) << 21) | (uint64_t(1) << 24) | (uint64_t(1) << 27);
// LineSize (log2 of the line's bytes minus 4), Associativity and NumSets, each minus one.
constexpr uint64_t kCcsidrL1 = uint64_t(__builtin_ctzll(Core::kCacheLineBytes) - 4) |
                               (uint64_t(Core::kCacheWays - 1) << 3) | (uint64_t(Core::kCacheSets - 1) << 13);

// ISR_EL1: the pending SError (A), IRQ (I) and FIQ (F), masked or not.
constexpr uint64_t kIsrA = 1u << 8, kIsrI = 1u << 7, kIsrF = 1u << 6;

} // namespace

namespace {

constexpr uint64_t kAll = ~uint64_t(0);

// A kept register; a constant; a register with handlers; one that is not there.
constexpr Info kept(uint32_t enc, const char* name, uint8_t access, uint64_t Core::*field, uint64_t mask = kAll,
                    uint8_t gate = kOpen) {
    // Here value is the mask that a write is cut with: 0xffffffff keeps the upper half of a 32-bit
    // register at zero.
    return Info{enc, name, access, gate, field, mask, nullptr, nullptr, nullptr};
}
constexpr Info constant(uint32_t enc, const char* name, uint64_t value, uint8_t access = kRo1, uint8_t gate = kOpen) {
    // Here value is what a read returns. There is no field to write to, so the access given must
    // not include a write right.
    return Info{enc, name, access, gate, nullptr, value, nullptr, nullptr, nullptr};
}
constexpr Info handled(uint32_t enc, const char* name, uint8_t access, uint64_t (*read)(const Core&),
                       void (*write)(Core&, uint64_t) = nullptr, uint8_t gate = kOpen) {
    // A missing read or write handler has to go with a missing right in access: OSLAR_EL1 has no
    // read handler and is write-only.
    return Info{enc, name, access, gate, nullptr, 0, read, write, nullptr};
}
constexpr Info absent(uint32_t enc, const char* name, const char* why) {
    // With no rights at all systemAccess answers Undefined, and the reason given ends up in the
    // message of undefinedSystem.
    return Info{enc, name, 0, kOpen, nullptr, 0, nullptr, nullptr, why};
}

constexpr uint32_t R(unsigned op0, unsigned op1, unsigned crn, unsigned crm, unsigned op2) {
    return Core::sysReg(op0, op1, crn, crm, op2);
}

} // namespace

// Kind is 0 for the physical and 1 for the virtual timer; Field is 0 for TVAL, 1 for CTL and 2 for
// CVAL. The first two are worked out from the count at the time of the read.
template <unsigned Kind, unsigned Field> uint64_t Core::readTimer(const Core& c) {
    const GenericTimer t = c.timer(TimerKind(Kind));
    return Field == 0 ? t.timerValue(c.counter()) : Field == 1 ? t.readControl(c.counter()) : t.compare;
}

// A timer has no stored TVAL: by the architecture, writing 50 at a count of 1000 sets the compare
// value to 1050, so compare is what is kept. Of the control value only the writable bits are
// stored. timerWritten is called after the fields have changed, so that it finds the new setting.
template <unsigned Kind, unsigned Field> void Core::writeTimer(Core& c, uint64_t v) {
    uint64_t& compare = Kind == 0 ? c.cntpCvalEl0_ : c.cntvCvalEl0_;
    if (Field == 0) {
        GenericTimer t = c.timer(TimerKind(Kind));
        t.setTimerValue(c.counter(), v);
        compare = t.compare;
    } else if (Field == 1) {
        (Kind == 0 ? c.cntpCtlEl0_ : c.cntvCtlEl0_) = v & GenericTimer::kWritable;
    } else {
        compare = v;
    }
    c.timerWritten();
}

// Every register the core serves or names, by encoding; docs/cores.md lists them.  The ID register
// space (op0 3, op1 0, CRn 0, CRm 1 to 7) reads as zero where nothing is listed.
const Core::SystemRegisterInfo Core::kSystemRegisterTable[] = {
    // Debug: the OS lock and double lock, and the debug control a start-up clears.
    kept(R(2, 0, 0, 2, 2), "MDSCR_EL1", kRw1, &Core::mdscrEl1_),
    handled(R(2, 0, 1, 0, 4), "OSLAR_EL1", kW1, nullptr,
            [](Core& c, uint64_t v) { c.oslsrEl1_ = (c.oslsrEl1_ & ~uint64_t(2)) | ((v & 1) << 1); }),
    kept(R(2, 0, 1, 1, 4), "OSLSR_EL1", kRo1, &Core::oslsrEl1_),
    kept(R(2, 0, 1, 3, 4), "OSDLR_EL1", kRw1, &Core::osdlrEl1_, 1),
    // Identification.
    handled(R(3, 0, 0, 0, 0), "MIDR_EL1", kRo1, [](const Core& c) { return c.config_.midr; }),
    handled(R(3, 0, 0, 0, 5), "MPIDR_EL1", kRo1, [](const Core& c) { return c.config_.mpidr; }),
    constant(R(3, 0, 0, 0, 6), "REVIDR_EL1", 0),
    // The AArch32 ID registers: no AArch32 at any exception level, so none of its features.
    constant(R(3, 0, 0, 1, 0), "ID_PFR0_EL1", 0), constant(R(3, 0, 0, 1, 1), "ID_PFR1_EL1", 0),
    constant(R(3, 0, 0, 1, 2), "ID_DFR0_EL1", 0), constant(R(3, 0, 0, 1, 3), "ID_AFR0_EL1", 0),
    constant(R(3, 0, 0, 1, 4), "ID_MMFR0_EL1", 0), constant(R(3, 0, 0, 1, 5), "ID_MMFR1_EL1", 0),
    constant(R(3, 0, 0, 1, 6), "ID_MMFR2_EL1", 0), constant(R(3, 0, 0, 1, 7), "ID_MMFR3_EL1", 0),
    constant(R(3, 0, 0, 2, 0), "ID_ISAR0_EL1", 0), constant(R(3, 0, 0, 2, 1), "ID_ISAR1_EL1", 0),
    constant(R(3, 0, 0, 2, 2), "ID_ISAR2_EL1", 0), constant(R(3, 0, 0, 2, 3), "ID_ISAR3_EL1", 0),
    constant(R(3, 0, 0, 2, 4), "ID_ISAR4_EL1", 0), constant(R(3, 0, 0, 2, 5), "ID_ISAR5_EL1", 0),
    constant(R(3, 0, 0, 2, 6), "ID_MMFR4_EL1", 0), constant(R(3, 0, 0, 2, 7), "ID_ISAR6_EL1", 0),
    constant(R(3, 0, 0, 3, 0), "MVFR0_EL1", 0), constant(R(3, 0, 0, 3, 1), "MVFR1_EL1", 0),
    constant(R(3, 0, 0, 3, 2), "MVFR2_EL1", 0), constant(R(3, 0, 0, 3, 4), "ID_PFR2_EL1", 0),
    constant(R(3, 0, 0, 3, 5), "ID_DFR1_EL1", 0), constant(R(3, 0, 0, 3, 6), "ID_MMFR5_EL1", 0),
    // The AArch64 ID registers.
    constant(R(3, 0, 0, 4, 0), "ID_AA64PFR0_EL1", Core::kIdAa64Pfr0),
    constant(R(3, 0, 0, 4, 1), "ID_AA64PFR1_EL1", 0), constant(R(3, 0, 0, 4, 4), "ID_AA64ZFR0_EL1", 0),
    constant(R(3, 0, 0, 4, 5), "ID_AA64SMFR0_EL1", 0),
    constant(R(3, 0, 0, 5, 0), "ID_AA64DFR0_EL1", Core::kIdAa64Dfr0),
    constant(R(3, 0, 0, 5, 1), "ID_AA64DFR1_EL1", 0), constant(R(3, 0, 0, 5, 4), "ID_AA64AFR0_EL1", 0),
    constant(R(3, 0, 0, 5, 5), "ID_AA64AFR1_EL1", 0),
    constant(R(3, 0, 0, 6, 0), "ID_AA64ISAR0_EL1", 0), constant(R(3, 0, 0, 6, 1), "ID_AA64ISAR1_EL1", 0),
    constant(R(3, 0, 0, 6, 2), "ID_AA64ISAR2_EL1", 0),
    constant(R(3, 0, 0, 7, 0), "ID_AA64MMFR0_EL1", Core::kIdAa64Mmfr0),
    constant(R(3, 0, 0, 7, 1), "ID_AA64MMFR1_EL1", 0), constant(R(3, 0, 0, 7, 2), "ID_AA64MMFR2_EL1", 0),
    constant(R(3, 0, 0, 7, 3), "ID_AA64MMFR3_EL1", 0), constant(R(3, 0, 0, 7, 4), "ID_AA64MMFR4_EL1", 0),
    // System control.
    handled(R(3, 0, 1, 0, 0), "SCTLR_EL1", kRw1, [](const Core& c) { return c.sctlrEl1_; },
            [](Core& c, uint64_t v) {
                // The old value is handed on so that sctlrWritten can act on the changed bits
                // alone.
                const uint64_t before = c.sctlrEl1_;
                c.sctlrEl1_ = v;
                c.sctlrWritten(before);
            }),
    kept(R(3, 0, 1, 0, 1), "ACTLR_EL1", kRw1, &Core::actlrEl1_),
    kept(R(3, 0, 1, 0, 2), "CPACR_EL1", kRw1, &Core::cpacrEl1_),
    kept(R(3, 0, 2, 0, 0), "TTBR0_EL1", kRw1, &Core::ttbr0El1_),
    kept(R(3, 0, 2, 0, 1), "TTBR1_EL1", kRw1, &Core::ttbr1El1_),
    kept(R(3, 0, 2, 0, 2), "TCR_EL1", kRw1, &Core::tcrEl1_),
    // Exceptions and PSTATE.
    kept(R(3, 0, 4, 0, 0), "SPSR_EL1", kRw1, &Core::spsrEl1_, 0xffffffff),
    kept(R(3, 0, 4, 0, 1), "ELR_EL1", kRw1, &Core::elrEl1_),
    handled(R(3, 0, 4, 1, 0), "SP_EL0", kRw1, [](const Core& c) { return c.spEl_[0]; },
            [](Core& c, uint64_t v) { c.spEl_[0] = v; }),
    handled(R(3, 0, 4, 2, 0), "SPSel", kRw1, [](const Core& c) { return uint64_t(c.spSel_ ? 1 : 0); },
            [](Core& c, uint64_t v) { c.selectStack(c.el_, v & 1); }),
    handled(R(3, 0, 4, 2, 2), "CurrentEL", kRo1, [](const Core& c) { return uint64_t(c.el_) << 2; }),
    kept(R(3, 0, 5, 1, 0), "AFSR0_EL1", kRw1, &Core::afsr0El1_),
    kept(R(3, 0, 5, 1, 1), "AFSR1_EL1", kRw1, &Core::afsr1El1_),
    kept(R(3, 0, 5, 2, 0), "ESR_EL1", kRw1, &Core::esrEl1_, 0xffffffff),
    kept(R(3, 0, 6, 0, 0), "FAR_EL1", kRw1, &Core::farEl1_),
    kept(R(3, 0, 7, 4, 0), "PAR_EL1", kRw1, &Core::parEl1_),
    kept(R(3, 0, 10, 2, 0), "MAIR_EL1", kRw1, &Core::mairEl1_),
    kept(R(3, 0, 10, 3, 0), "AMAIR_EL1", kRw1, &Core::amairEl1_),
    handled(R(3, 0, 12, 0, 0), "VBAR_EL1", kRw1, [](const Core& c) { return c.vbarEl1_; },
            [](Core& c, uint64_t v) {
                // A vector table is aligned to 0x800 bytes: writing 0x80000923 keeps 0x80000800.
                // takeException can then add its offsets and get an aligned address. From this
                // write on, exceptions are taken where the core would have stopped with a message.
                c.vbarEl1_ = v & ~uint64_t(0x7ff);
                c.vectorsInstalled_ = true;
            }),
    handled(R(3, 0, 12, 0, 1), "RVBAR_EL1", kRo1, [](const Core& c) { return c.config_.resetPc; }),
    handled(R(3, 0, 12, 1, 0), "ISR_EL1", kRo1, [](const Core& c) {
        // The lines are reported as they stand, without regard to DAIF; for SError it is the
        // latched flag that counts and not the line.
        return (c.serrorPending_ ? kIsrA : 0) | (c.irqLine_ || c.irqNmiLine_ ? kIsrI : 0) |
               (c.fiqLine_ || c.fiqNmiLine_ ? kIsrF : 0);
    }),
    kept(R(3, 0, 13, 0, 1), "CONTEXTIDR_EL1", kRw1, &Core::contextidrEl1_),
    kept(R(3, 0, 13, 0, 4), "TPIDR_EL1", kRw1, &Core::tpidrEl1_),
    kept(R(3, 0, 14, 1, 0), "CNTKCTL_EL1", kRw1, &Core::cntkctlEl1_),
    // The caches: what a clean or invalidate by set and way walks.
    handled(R(3, 1, 0, 0, 0), "CCSIDR_EL1", kRo1,
            [](const Core& c) { return c.csselrEl1_ <= 1 ? kCcsidrL1 : uint64_t(0); }),
    constant(R(3, 1, 0, 0, 1), "CLIDR_EL1", kClidr),
    constant(R(3, 1, 0, 0, 7), "AIDR_EL1", 0),
    kept(R(3, 2, 0, 0, 0), "CSSELR_EL1", kRw1, &Core::csselrEl1_, 0xf),
    // EL0's own.
    handled(R(3, 3, 0, 0, 1), "CTR_EL0", kRo1 | kR0, [](const Core&) {
        // RES1, CWG, ERG, DminLine, L1Ip PIPT, IminLine.
        const uint64_t line = uint64_t(__builtin_ctzll(Core::kCacheLineBytes / 4));
        // The sizes are log2 of 4-byte words: a line of 64 bytes gives 4, and the register would
        // read 0x8444c004.
        return (uint64_t(1) << 31) | (line << 24) | (line << 20) | (line << 16) | (uint64_t(3) << 14) | line;
    }, nullptr, kGateUct),
    handled(R(3, 3, 0, 0, 7), "DCZID_EL0", kRo1 | kR0, [](const Core& c) {
        // BS, and DZP where DC ZVA is not allowed.
        return uint64_t(__builtin_ctzll(Core::kZeroBlockBytes / 4)) |
               ((c.el_ == 0 && !(c.sctlrEl1_ & Core::kSctlrDze)) ? 0x10 : 0);
    }),
    handled(R(3, 3, 4, 2, 0), "NZCV", kRw, [](const Core& c) { return uint64_t(c.flags()); },
            [](Core& c, uint64_t v) { c.setFlags(uint32_t(v) & 0xf0000000u); }),
    handled(R(3, 3, 4, 2, 1), "DAIF", kRw, [](const Core& c) { return uint64_t(c.daif_); },
            [](Core& c, uint64_t v) { c.daif_ = uint32_t(v) & kDaifMask; }, kGateUma),
    absent(R(3, 3, 4, 4, 0), "FPCR", "no floating point in the stand-in cores"),
    absent(R(3, 3, 4, 4, 1), "FPSR", "no floating point in the stand-in cores"),
    absent(R(3, 3, 9, 12, 0), "PMCR_EL0", "no PMU in the stand-in cores"),
    absent(R(3, 3, 9, 12, 1), "PMCNTENSET_EL0", "no PMU in the stand-in cores"),
    absent(R(3, 3, 9, 13, 0), "PMCCNTR_EL0", "no PMU in the stand-in cores"),
    absent(R(3, 3, 9, 14, 0), "PMUSERENR_EL0", "no PMU in the stand-in cores"),
    kept(R(3, 3, 13, 0, 2), "TPIDR_EL0", kRw, &Core::tpidrEl0_),
    kept(R(3, 3, 13, 0, 3), "TPIDRRO_EL0", kRw1 | kR0, &Core::tpidrroEl0_),
    // The generic timer: EL0's accesses as CNTKCTL_EL1 allows them; without EL2 the virtual offset is
    // 0, both counts are the system counter's.  CNTFRQ_EL0 is written at EL1, the highest level.
    kept(R(3, 3, 14, 0, 0), "CNTFRQ_EL0", kRw1 | kR0, &Core::cntfrqEl0_, 0xffffffff, kGateTimer),
    handled(R(3, 3, 14, 0, 1), "CNTPCT_EL0", kRo1 | kR0, [](const Core& c) { return c.counter(); }, nullptr,
            kGateTimer),
    handled(R(3, 3, 14, 0, 2), "CNTVCT_EL0", kRo1 | kR0, [](const Core& c) { return c.counter(); }, nullptr,
            kGateTimer),
    handled(R(3, 3, 14, 2, 0), "CNTP_TVAL_EL0", kRw, &Core::readTimer<0, 0>, &Core::writeTimer<0, 0>, kGateTimer),
    handled(R(3, 3, 14, 2, 1), "CNTP_CTL_EL0", kRw, &Core::readTimer<0, 1>, &Core::writeTimer<0, 1>, kGateTimer),
    handled(R(3, 3, 14, 2, 2), "CNTP_CVAL_EL0", kRw, &Core::readTimer<0, 2>, &Core::writeTimer<0, 2>, kGateTimer),
    handled(R(3, 3, 14, 3, 0), "CNTV_TVAL_EL0", kRw, &Core::readTimer<1, 0>, &Core::writeTimer<1, 0>, kGateTimer),
    handled(R(3, 3, 14, 3, 1), "CNTV_CTL_EL0", kRw, &Core::readTimer<1, 1>, &Core::writeTimer<1, 1>, kGateTimer),
    handled(R(3, 3, 14, 3, 2), "CNTV_CVAL_EL0", kRw, &Core::readTimer<1, 2>, &Core::writeTimer<1, 2>, kGateTimer),
};

// Counted from the rows, so adding one needs no other change, provided it goes to its place in
// encoding order.
const size_t Core::kSystemRegisterTableSize = sizeof kSystemRegisterTable / sizeof kSystemRegisterTable[0];

namespace {

// What an unlisted encoding of the ID register space reads as.
const Info kReservedId = constant(0, nullptr, 0);

// Compares op0, op1 and CRn in one go by shifting CRm and op2 out. S3_0_C0_C5_3, for one, has no
// row and reads as zero, while CRm 0 and 8 to 15 are left out.
bool inIdSpace(uint32_t enc) {
    const unsigned crm = (enc >> 3) & 15;
    return (enc >> 7) == (R(3, 0, 0, 0, 0) >> 7) && crm >= 1 && crm <= 7;
}

} // namespace

// A binary search, so the rows of kSystemRegisterTable must stay sorted by encoding, that is by
// op0, op1, CRn, CRm and op2 in that order. A row out of place could hide itself or others.
// nullptr means that the register is not known at all.
const Core::SystemRegisterInfo* Core::findSystemRegister(uint32_t encoding) {
    const Info* const end = kSystemRegisterTable + kSystemRegisterTableSize;
    const Info* found = std::lower_bound(kSystemRegisterTable, end, encoding,
                                         [](const Info& r, uint32_t enc) { return r.encoding < enc; });
    if (found != end && found->encoding == encoding) return found;
    return inIdSpace(encoding) ? &kReservedId : nullptr;
}

// The encoding drops the upper bit of op0, which is set for all system registers, hence the + 2.
// 0x5f11 gives "S3_3_C14_C2_1 (CNTP_CTL_EL0)". Registers without a name, the reserved ID ones
// among them, get the numbers alone.
std::string Core::systemRegisterName(uint32_t enc) {
    char text[40];
    std::snprintf(text, sizeof text, "S%u_%u_C%u_C%u_%u", (enc >> 14) + 2, (enc >> 11) & 7, (enc >> 7) & 15,
                  (enc >> 3) & 15, enc & 7);
    const Info* r = findSystemRegister(enc);
    if (r && r->name) return std::string(text) + " (" + r->name + ")";
    return text;
}

// Undefined and Trapped lead to different syndromes, so the order of the tests counts. A right
// missing at EL1 is missing everywhere. At EL0 the gate comes before the direction: a write of
// CNTFRQ_EL0 is Trapped while CNTKCTL_EL1 shuts it off and Undefined once it is open, as EL0 may
// only read it.
Core::SystemAccess Core::systemAccess(const SystemRegisterInfo* r, uint32_t enc, bool write) const {
    if (!r || !(r->access & (write ? kW1 : kR1))) return SystemAccess::Undefined; // not there, or RO/WO
    // SP_EL0 is not accessed so while it is the stack in use.
    if (enc == R(3, 0, 4, 1, 0) && !spSel_) return SystemAccess::Undefined;
    if (el_ > 0) return SystemAccess::Allowed;
    if (!(r->access & (kR0 | kW0))) return SystemAccess::Undefined; // an EL1 register
    const bool open = r->gate == kOpen || (r->gate == kGateUct && (sctlrEl1_ & kSctlrUct)) ||
                      (r->gate == kGateUma && (sctlrEl1_ & kSctlrUma)) ||
                      (r->gate == kGateTimer && el0TimerAccess(enc));
    if (!open) return SystemAccess::Trapped;
    return (r->access & (write ? kW0 : kR0)) ? SystemAccess::Allowed : SystemAccess::Undefined;
}

// A handler goes before the field, and the field before the constant. Rights are not checked here;
// that is the job of systemAccess beforehand.
uint64_t Core::readRegister(const SystemRegisterInfo& r) const {
    return r.read ? r.read(*this) : r.field ? this->*r.field : r.value;
}

// Without a handler the row must have a field, which holds for the rows with a write right; value
// is then the mask.
void Core::writeRegister(const SystemRegisterInfo& r, uint64_t v) {
    ++systemWrites_;
    if (r.write)
        r.write(*this, v);
    else
        this->*r.field = v & r.value;
}

// On a refusal v is left as it was.
bool Core::readSystemRegister(uint32_t enc, uint64_t& v) const {
    const SystemRegisterInfo* r = findSystemRegister(enc);
    if (systemAccess(r, enc, false) != SystemAccess::Allowed) return false;
    v = readRegister(*r);
    return true;
}

bool Core::writeSystemRegister(uint32_t enc, uint64_t v) {
    ++systemWrites_;
    const SystemRegisterInfo* r = findSystemRegister(enc);
    if (systemAccess(r, enc, true) != SystemAccess::Allowed) return false;
    writeRegister(*r, v);
    return true;
}

// With vectors installed the program gets its exception and may go on, so the warning is the only
// trace. It is given once per text, not once per instruction, and the search through
// warnedClasses_ sees to that.
const DecodedInsn* Core::undefinedAs(const DecodedInsn* insn, const std::string& what) {
    const uint32_t opcode = opcodeOf(insn);
    const uint64_t pc = pcOf(insn);
    if (!vectorsInstalled_)
        return fault(insn, "A64 core stopped: unsupported instruction " + hex(opcode, 8) + " at " + hex(pc, 16) +
                               " (" + what + ")");
    const uint64_t vector = el_ == 0 ? 0x400 : (spSel_ ? 0x200 : 0);
    if (std::find(warnedClasses_.begin(), warnedClasses_.end(), what) == warnedClasses_.end()) {
        // The text has not been noted yet at this point, so when the instruction runs again
        // outside the fence it comes here once more and warns.
        if (fenced_ && warningHook_) return fenceBefore(insn); // the warning is said at the kernel's time
        warnedClasses_.push_back(what);
        if (warningHook_)
            warningHook_("undefined instruction " + hex(opcode, 8) + " at " + hex(pc, 16) + " taken to VBAR_EL1+" +
                         hex(vector, 3) + " (" + what + ")");
    }
    return synchronousException(insn, kEsrIl); // EC 0 (unknown reason), IL
}

namespace {

// An MSR (immediate), SYS, MRS or MSR as its disassembly begins: the operation and the register.
std::string systemOperation(uint32_t opcode) {
    // enc is bits 19 to 5, the form the register tables use. MSR DAIFSet, #2 is 0xd50342df: op0 is
    // 0, enc 0x1a16, so op1 is 3, op2 is 6 and the immediate in the CRm place is 2.
    const uint32_t enc = (opcode >> 5) & 0x7fff, op0 = (opcode >> 19) & 3;
    char text[48];
    if (op0 == 0) {
        const uint32_t op2 = enc & 7, op1 = (enc >> 11) & 7;
        const char* field = op1 == 3 && op2 == 6 ? "DAIFSet" : op1 == 3 && op2 == 7 ? "DAIFClr"
                            : op1 == 0 && op2 == 5 ? "SPSel" : "a PSTATE field";
        std::snprintf(text, sizeof text, "MSR %s, #%u", field, (enc >> 3) & 15);
        return text;
    }
    if (op0 == 1) {
        std::snprintf(text, sizeof text, "SYS #%u, C%u, C%u, #%u", (enc >> 11) & 7, (enc >> 7) & 15,
                      (enc >> 3) & 15, enc & 7);
        return text;
    }
    return std::string(opcode & (1u << 21) ? "MRS " : "MSR ") + Core::systemRegisterName(enc);
}

const char* gateRule(uint8_t gate) {
    // Asked only about an access that was Trapped, so the gate is not kOpen and what remains is
    // the timer's.
    return gate == kGateUct ? "SCTLR_EL1.UCT" : gate == kGateUma ? "SCTLR_EL1.UMA" : "CNTKCTL_EL1";
}

} // namespace

// Works out why the instruction was refused, for the message only. An op0 of 2 or 3 names a
// register; below that it is a PSTATE field or a SYS operation, for which there is no row to look
// up. EL0 is tested first, so a register that EL1 could use is reported as a matter of the level.
const DecodedInsn* Core::undefinedSystem(const DecodedInsn* insn) {
    const uint32_t opcode = opcodeOf(insn);
    const bool registerAccess = ((opcode >> 19) & 3) >= 2;
    const SystemRegisterInfo* r = registerAccess ? findSystemRegister((opcode >> 5) & 0x7fff) : nullptr;
    std::string what = systemOperation(opcode);
    if (el_ == 0 && (!registerAccess || (r && r->access)))
        what += ": not available at EL0";
    else if (r && r->access)
        what += r->encoding == R(3, 0, 4, 1, 0) ? ": not available while it is the stack in use"
                                                : ": not available in this state"; // a write of a read-only one
    else if (!registerAccess)
        what += ": not in the stand-in cores";
    else
        what += std::string(": system register not available") + (r && r->absent ? std::string(": ") + r->absent : "");
    return undefinedAs(insn, what);
}

// Asks systemAccess again to find which kind of refusal it was, so it must run before anything
// changes the level or the control registers. Trapped implies a row, so r is not null in the last
// line.
const DecodedInsn* Core::refusedSystem(const DecodedInsn* insn) {
    const uint32_t opcode = opcodeOf(insn);
    const uint32_t enc = (opcode >> 5) & 0x7fff;
    const SystemRegisterInfo* r = findSystemRegister(enc);
    if (systemAccess(r, enc, !(opcode & (1u << 21))) != SystemAccess::Trapped) return undefinedSystem(insn);
    return systemTrap(insn, systemOperation(opcode) + ": refused at EL0 by " + gateRule(r->gate));
}

const DecodedInsn* Core::systemTrap(const DecodedInsn* insn, const std::string& what) {
    return trapToEl1(insn, (0x18u << 26) | kEsrIl | systemAccessIss(opcodeOf(insn)), what);
}

uint32_t Core::systemAccessIss(uint32_t opcode) {
    // Op0, Op2, Op1, CRn, Rt, CRm and the direction (1: a read).
    const uint32_t op0 = (opcode >> 19) & 3, op1 = (opcode >> 16) & 7, crn = (opcode >> 12) & 15,
                   crm = (opcode >> 8) & 15, op2 = (opcode >> 5) & 7, rt = opcode & 31, read = (opcode >> 21) & 1;
    // The syndrome has the fields in another order than the instruction. MRS X0, CNTPCT_EL0 is
    // 0xd53be020 and gives 0x300000 | 0x20000 | 0xc000 | 0x3800 | 1 = 0x32f801. A handler can find
    // the register and the target from this without reading the instruction.
    return (op0 << 20) | (op2 << 17) | (op1 << 14) | (crn << 10) | (rt << 5) | (crm << 1) | read;
}

// Unlike undefinedAs it gives no warning: a trap is something the program has asked for in a
// control register, and its handler learns the details from the syndrome.
const DecodedInsn* Core::trapToEl1(const DecodedInsn* insn, uint32_t syndrome, const std::string& what) {
    if (!vectorsInstalled_)
        return fault(insn, "A64 core stopped: unsupported instruction " + hex(opcodeOf(insn), 8) + " at " +
                               hex(pcOf(insn), 16) + " (" + what + ")");
    return synchronousException(insn, syndrome);
}

const DecodedInsn* Core::alignmentFault(const DecodedInsn* insn, uint64_t address, bool write) {
    ++systemWrites_;
    if (!vectorsInstalled_)
        return fault(insn, "A64 core stopped: alignment fault at " + hex(address, 16) + " by instruction " +
                               hex(opcodeOf(insn), 8) + " at " + hex(pcOf(insn), 16));
    // A data abort (EC 0x24 from EL0, 0x25 from EL1) with the alignment fault's status code.
    const uint32_t esr = (el_ == 0 ? 0x24u : 0x25u) << 26 | kEsrIl | (write ? kEsrWrite : 0) | kAlignmentFault;
    return synchronousException(insn, esr, &address);
}

// The live stack pointer is in r_[kSp] whichever stack is selected, so the message reads it there.
// No address is passed on, so FAR_EL1 keeps its old value.
const DecodedInsn* Core::stackAlignmentFault(const DecodedInsn* insn) {
    if (!vectorsInstalled_)
        return fault(insn, "A64 core stopped: stack pointer " + hex(r_[kSp], 16) +
                               " not 16-byte aligned for instruction " + hex(opcodeOf(insn), 8) + " at " +
                               hex(pcOf(insn), 16) + " (SCTLR_EL1." + (el_ ? "SA" : "SA0") + " set)");
    return synchronousException(insn, (0x26u << 26) | kEsrIl);
}

// Only a change of the A bit touches data accesses, so other writes leave the shortcuts alone and
// cost nothing. The stack checks compare their own bits.
void Core::sctlrWritten(uint64_t previous) {
    const uint64_t changed = previous ^ sctlrEl1_;
    if (changed & kSctlrA) {
        // Checked accesses take the slow path, where the check is.
        updateDirectData();
        forgetDirectAccess();
    }
    updateStackChecks();
}

void Core::updateStackChecks() {
    // One set of decoded slots serves both levels, so the check is decoded in as soon as either
    // level asks for it.
    const bool checks = (sctlrEl1_ & (kSctlrSa | kSctlrSa0)) != 0;
    if (checks == stackChecks_) return;
    stackChecks_ = checks;
    // The loads and stores based on SP are decoded again, with the check or without it.  Slots are
    // reset in place: the MSR that caused this returns from its own.
    for (auto& entry : pages_) {
        entry.second->stackChecks = checks;
        entry.second->fusedDecodings = 0;
        for (unsigned i = 0; i < kInsnsPerPage; ++i)
            Exec::resetSlot(entry.second->insns[i]);
    }
}

} // namespace korctmodel::a64
