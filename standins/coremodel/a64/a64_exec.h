#pragma once
// Internals shared by the run loop and the decoder: the per-page cache of decoded instructions and
// the data access fast paths.

#include "standins/coremodel/a64/a64_core.h"

#include <cstring>

namespace korctmodel::a64 {

constexpr unsigned kInsnsPerPage = kPageSize / 4;

struct CodePage {
    uint64_t base = 0;
    const uint8_t* host = nullptr; // direct fetch pointer, when the page is RAM
    bool hostKnown = false;
    // One slot per instruction, plus one that continues on the next page.
    DecodedInsn insns[kInsnsPerPage + 1];
};

struct Exec {
    // Decodes the instruction of its own slot, stores the result there and runs it.
    static const DecodedInsn* decodeHere(Core& c, const DecodedInsn* insn);
    static const DecodedInsn* pageEnd(Core& c, const DecodedInsn* insn);
    // Fills `out` for `opcode` at `pc`; branch targets inside the page at `pageBase` become slot indexes.
    static void decode(uint32_t opcode, uint64_t pc, uint64_t pageBase, DecodedInsn& out);
    // True when the slot holds a decoded instruction (fetch succeeded).
    static bool ensureDecoded(Core& c, DecodedInsn* insn);
    static void resetSlot(DecodedInsn& slot);
};

inline uint64_t Core::pcOf(const DecodedInsn* insn) const {
    return curBase_ + (uint64_t(insn - curPage_->insns) << 2);
}

template <typename T> inline bool Core::load(uint64_t address, T& value) {
    const uint64_t page = address >> 12;
    const TlbEntry& e = readTlb_[page & (kTlbSize - 1)];
    if (e.tag == page && (address & kPageMask) <= kPageSize - sizeof(T)) {
        std::memcpy(&value, e.host + (address & kPageMask), sizeof(T));
        return true;
    }
    return loadSlow(address, sizeof(T), &value);
}

template <typename T> inline bool Core::store(uint64_t address, T value) {
    const uint64_t page = address >> 12;
    const TlbEntry& e = writeTlb_[page & (kTlbSize - 1)];
    if (e.tag == page && (address & kPageMask) <= kPageSize - sizeof(T)) {
        std::memcpy(e.host + (address & kPageMask), &value, sizeof(T));
        return true;
    }
    return storeSlow(address, sizeof(T), &value);
}

} // namespace korctmodel::a64
