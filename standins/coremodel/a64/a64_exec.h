#pragma once
// Internals shared by the run loop and the decoder: the per-page cache of decoded instructions and
// the data access fast paths.

#include "standins/coremodel/a64/a64_core.h"

#include <cstring>
#include <memory>

namespace korctmodel::a64 {

constexpr unsigned kInsnsPerPage = kPageSize / 4;

struct CodePage {
    uint64_t base = 0;
    const uint8_t* host = nullptr; // direct fetch pointer, when the page is RAM
    bool hostKnown = false;
    // One slot per instruction, plus one that continues on the next page.  A slot's run goes on
    // straight from it without a check of the budget, up to and including the first branch (whose
    // handler checks it, taken or not) or else to the page's end, whose slot checks it.  Its
    // `runEnd` is the low 32 bits of the key after the run's last slot: the count at the run's end
    // is the bias plus runEnd.  Measured from the page's words; the page's end while they are not
    // at hand, which no run passes.  Kept through the slot's decoding and reset.
    DecodedInsn insns[kInsnsPerPage + 1];
    // The word each slot was decoded from, apart from the slots: only slow paths and traces read it.
    uint32_t opcode[kInsnsPerPage];
    // One mark per doubleword of the page (a byte, not a bit: a store's check is a load or two, no
    // shifts), set once a slot in it was decoded or a run was measured to end at a word in it; cleared
    // by a store through the code's path that leaves neither (data beside the code that once looked
    // like a branch).  A store into doublewords without it changes no decoded slot and no measured run
    // (a word that newly ends a run only leaves the runs before it measured long, which costs a check
    // of the budget, never a miss of one): it goes straight to memory.
    // The marks are kept in the share's record of the page, a bit per core (`bit` this core's): a
    // store checks them for every core of the share at once.
    uint8_t* watched = nullptr;
    uint8_t bit = 1;
    void watch(unsigned slot) { watched[slot >> 1] |= bit; }
    void unwatch(unsigned slot) { watched[slot >> 1] &= uint8_t(~bit); }
    bool watchedAt(unsigned offset) const { return watched[offset >> 3] != 0; }
    bool watchedByOthers(unsigned offset) const { return (watched[offset >> 3] & ~bit) != 0; }
    // Bytes [deviceFirst, deviceEnd) of the page a device watches (or `host` does not reach): their
    // words are fetched through the memory system, never fused into another slot, and not measured.
    uint16_t deviceFirst = 0, deviceEnd = 0;
    bool atHand(unsigned slot) const { return host && (slot * 4 + 4 <= deviceFirst || slot * 4 >= deviceEnd); }
    // Decodings that fused the slot with the next since the page's code was last dropped whole.
    uint32_t fusedDecodings = 0;
    // Slots reset because their words changed (invalidateSlots), since the page was made.
    uint64_t invalidations = 0;
    // Loads and stores based on SP are decoded to check the stack pointer's alignment first
    // (SCTLR_EL1.SA, SA0), with the handler that does the access kept here by slot.
    bool stackChecks = false;
    std::unique_ptr<Handler[]> unchecked;
    // Costed runs (null otherwise): the costs of the slots before each slot and of the page (the
    // last entry), every slot at the cost of its last decoding (a slot reset keeps it until decoded
    // again: it runs no more before), and who prices them.
    std::unique_ptr<CostUnits[]> costBefore;
    InstructionCosts* costs = nullptr;
};

// Chaining relies on tail calls: guaranteed by clang's musttail; gcc makes them from -O2 on (the
// build says so with A64_TAIL_CALLS).  A build without them returns to the run loop after every
// instruction, so that the stack never grows with a chain.
#if defined(__clang__)
#define A64_MUSTTAIL [[clang::musttail]]
#else
#define A64_MUSTTAIL
#endif

struct Exec {
#if defined(__clang__) || defined(A64_TAIL_CALLS)
    static constexpr bool kChain = true;
#else
    static constexpr bool kChain = false;
#endif

    // Decodes the instruction of its own slot, stores the result there and runs it.
    static const DecodedInsn* decodeHere(Core& c, const DecodedInsn* insn);
    static const DecodedInsn* pageEnd(Core& c, const DecodedInsn* insn);
    // Stands in the slot where the budget ends: the chain stops there without running it.
    static const DecodedInsn* budgetEnd(Core& c, const DecodedInsn* insn);
    static void plantStop(Core& c, DecodedInsn* slot) {
        c.stopSlot_ = slot;
        if (!slot) return;
        c.stopSaved_ = slot->fn;
        slot->fn = &budgetEnd;
    }
    static void liftStop(Core& c) {
        // Unless code changed meanwhile and the slot was reset.
        if (c.stopSlot_ && c.stopSlot_->fn == &budgetEnd) c.stopSlot_->fn = c.stopSaved_;
        c.stopSlot_ = nullptr;
    }
    // For a taken branch or a fall-through to `target` in the current page (the count settled) when
    // the chain budget does not cover the target's run: when the budget ends inside the page, moves
    // the stop there and says that the chain goes on.
    static bool moveStop(Core& c, const DecodedInsn* target) {
        if (!c.stopMovable_ || c.icount_ >= c.limit_) return false;
        const uint64_t remaining = c.limit_ - c.icount_;
        if (uint64_t(c.curPage_->insns + kInsnsPerPage - target) <= remaining) return false; // not short
        DecodedInsn* const old = c.stopSlot_;
        if (old && old->fn == &budgetEnd) old->fn = c.stopSaved_;
        DecodedInsn* const slot = const_cast<DecodedInsn*>(target) + remaining;
        c.stopSlot_ = slot;
        c.stopSaved_ = slot->fn;
        slot->fn = &budgetEnd;
        return true;
    }
    // The chain budget covers the run from `to` with the count in `bias` (by default the core's, `to`
    // in the current page): nothing passes the end of the budget before a branch checks it again.
    // A stop planted for an earlier count at most ends the dispatch early.
    static bool runFits(const Core& c, uint64_t bias, const DecodedInsn* to) {
        return runFits(c, bias, to, c.runLimit_);
    }
    static bool runFits(const Core&, uint64_t bias, const DecodedInsn* to, uint32_t limit) {
        return int32_t(uint32_t(bias) + to->runEnd - limit) <= 0;
    }
    static bool runFits(const Core& c, const DecodedInsn* to) { return runFits(c, c.countBias_, to); }
    // The runs of the slots up to `last` after the words from `first` to `last` changed: measured
    // when the page's words are at hand, else taken to the page's end.
    static void measureRuns(CodePage& page, unsigned first, unsigned last);
    // A branch or a fall-through whose chain budget does not cover the target's run, in the current
    // page (the count in the bias) or in another page at hand (the count settled, pc_ its address):
    // chains on when the stop moves, else returns to the run loop.
    static const DecodedInsn* chainShort(Core& c, const DecodedInsn* target);
    static const DecodedInsn* crossShort(Core& c, const DecodedInsn* target);
    // Fills `out`, a slot of `page`, for `opcode`; branch targets inside the page become slot
    // pointers.
    static void decode(CodePage& page, DecodedInsn& out, uint32_t opcode);
    // True when the slot holds a decoded instruction (fetch succeeded).
    static bool ensureDecoded(Core& c, DecodedInsn* insn);
    static void resetSlot(DecodedInsn& slot);
    // Resets the slots from `first` to `last` of a page whose words there changed, and the slot
    // before (it may be fused with the first), and measures the runs again.
    static void invalidateSlots(CodePage& page, unsigned first, unsigned last);
    // Drops what of the page no longer matches memory (Core::revalidateCode); true when anything.
    static bool revalidate(Core& c, CodePage& page);
    // A store of `size` bytes at `offset` into a page holding decoded code, whose host address for
    // writes is `host`: decoded slots it covers are dropped, and runs measured again where a word
    // changed whether it ends a run; a store over words not decoded (data beside code) costs no more.
    static void storeIntoCode(CodePage& page, uint8_t* host, unsigned offset, unsigned size, const void* data);
    // Another core stored `size` bytes at `offset` of the page: decoded slots it covers are dropped,
    // runs measured again, and this core's marks no longer needed there cleared.
    static void storedBehind(CodePage& page, unsigned offset, unsigned size);
    // Clears this core's marks of the doublewords of slots `first` to `last` that hold neither a
    // decoded slot nor a word ending a run.
    static void unwatchData(CodePage& page, unsigned first, unsigned last);
    // Asks the cost of the slot's instruction, decoded from `opcode`; the slots after it cost from
    // then on what it adds.
    static void price(CodePage& page, unsigned index, uint32_t opcode);
};

// NZCV of a - b (a + ~b + 1), 64 or 32 bits wide.
template <bool X> inline uint32_t subtractionFlags(uint64_t a, uint64_t b) {
    if (X) {
        const uint64_t r = a - b;
        const uint32_t vf = uint32_t(((a ^ b) & (a ^ r)) >> 63);
        return (uint32_t(r >> 63) << 31) | (uint32_t(r == 0) << 30) | (uint32_t(a >= b) << 29) | (vf << 28);
    }
    const uint32_t a32 = uint32_t(a), b32 = uint32_t(b), r = a32 - b32;
    const uint32_t vf = ((a32 ^ b32) & (a32 ^ r)) >> 31;
    return (r & 0x80000000u) | (uint32_t(r == 0) << 30) | (uint32_t(a32 >= b32) << 29) | (vf << 28);
}

inline uint64_t Core::pcOf(const DecodedInsn* insn) const {
    return curBase_ + (uint64_t(insn - curPage_->insns) << 2);
}

inline uint32_t Core::opcodeOf(const DecodedInsn* insn) const {
    return curPage_->opcode[insn - curPage_->insns];
}

inline void Core::startChain(const DecodedInsn* insn) { startChain(insn, costed_); }

inline void Core::startChain(const DecodedInsn* insn, bool costed) {
    countBias_ = icount_ - key(insn);
    if (costed) rebaseCosts(insn);
}

inline void Core::settleCosts() {
    if (curPage_) cycles_ = costBias_ + curPage_->costBefore[icount_ - costCountBias_ - key(curPage_->insns)];
}

inline void Core::chainCosts(const DecodedInsn* target) {
    // The slots up to the last run and the target's, in the page: countBias_ moved by their distance.
    const CostUnits* const before = curPage_->costBefore.get();
    const uint64_t to = uint64_t(target - curPage_->insns);
    costBias_ += before[to + (countBias_ - costCountBias_)] - before[to];
    costCountBias_ = countBias_;
}

inline void Core::rebaseCosts(const DecodedInsn* insn) {
    costBias_ = cycles_ - curPage_->costBefore[insn - curPage_->insns];
    costCountBias_ = countBias_;
}

// The entry is looked up by the page of the last byte and must carry the page of the first: one
// compare covers both the hit and an access that does not cross into the next page (that page's
// entry sits at another index, so its tag never equals the first page).
template <unsigned Size> inline bool Core::directRead(uint64_t address, const uint8_t*& host) const {
    static_assert(Size <= kMaxAccess, "accesses of at most 16 bytes");
    if (__builtin_expect(address - readWindow_.base < readWindow_.limit, 1)) {
        host = reinterpret_cast<const uint8_t*>(uintptr_t(address) + readWindow_.delta);
        return true;
    }
    const TlbEntry& e = readTlb_[((address + Size - 1) >> 12) & (kTlbSize - 1)];
    // Integer arithmetic: an empty entry's null host must not be offset as a pointer.
    host = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(e.host) + (address & kPageMask));
    return e.tag == address >> 12;
}

template <unsigned Size> inline bool Core::directWrite(uint64_t address, uint8_t*& host) const {
    static_assert(Size <= kMaxAccess, "accesses of at most 16 bytes");
    if (__builtin_expect(address - writeWindow_.base < writeWindow_.limit, 1)) {
        host = reinterpret_cast<uint8_t*>(uintptr_t(address) + writeWindow_.delta);
        return true;
    }
    const TlbEntry& e = writeTlb_[((address + Size - 1) >> 12) & (kTlbSize - 1)];
    host = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(e.host) + (address & kPageMask));
    return e.tag == address >> 12;
}

template <unsigned Size> inline bool Core::directWriteBesideCode(uint64_t address, uint8_t*& host) const {
    static_assert(Size <= kMaxAccess, "accesses of at most 16 bytes");
    const unsigned index = ((address + Size - 1) >> 12) & (kPageCacheSize - 1);
    const CodeWriteEntry& code = codeWrites_[index];
    // A page direct only in part: its bytes asked as well.
    if (__builtin_expect(code.wholeTag != (address & ~kPageMask), 0))
        return directWriteBesideCode(address, Size, host);
    const unsigned offset = unsigned(address & kPageMask);
    const uint8_t* const watched = code.page->watched;
    if (watched[offset >> 3] | watched[(offset + Size - 1) >> 3] | (Size > 8 ? watched[(offset + 8) >> 3] : 0))
        return false;
    host = code.host + offset;
    return true;
}

inline bool Core::directWriteBesideCode(uint64_t address, unsigned size, uint8_t*& host) const {
    // Looked up like the TLB: by the page of the last byte, with the page of the first as the tag.
    const unsigned index = ((address + size - 1) >> 12) & (kPageCacheSize - 1);
    const CodeWriteEntry& code = codeWrites_[index];
    const unsigned offset = unsigned(address & kPageMask);
    // Up to three doublewords: the first byte's, the last byte's and, for a pair of doublewords, the
    // one between.
    if (code.tag != (address & ~kPageMask) || !codeWriteBytes_[index].covers(offset, size) ||
        code.page->watchedAt(offset) || code.page->watchedAt(offset + size - 1) ||
        (size > 8 && code.page->watchedAt(offset + 8)))
        return false;
    host = code.host + offset;
    return true;
}

template <typename T> inline bool Core::load(uint64_t address, T& value) {
    const uint8_t* host;
    if (directRead<sizeof(T)>(address, host)) {
        std::memcpy(&value, host, sizeof(T));
        return true;
    }
    return loadSlow(address, sizeof(T), &value);
}

template <typename T> inline bool Core::store(uint64_t address, T value) {
    uint8_t* host;
    if (directWrite<sizeof(T)>(address, host)) {
        std::memcpy(host, &value, sizeof(T));
        return true;
    }
    return storeSlow(address, sizeof(T), &value);
}

} // namespace korctmodel::a64
