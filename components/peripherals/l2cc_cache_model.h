// The level-2 cache controller's tag store: line records, classification of accesses, allocation
// with lockdown, refill and write-back of 32-byte lines through a downstream interface.
#pragma once

#include "components/peripherals/l2cc_registers.h"
#include "framework/util/zeroed_array.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Validation_Pexacore_NMS {

// What the tag store needs of the bus side: line buffers and 8-byte beats downstream.
class L2ccDownstream {
public:
    virtual ~L2ccDownstream() = default;
    virtual uint8_t* lineBuffer(uint32_t line) = 0;
    virtual void lineInvalidated(uint32_t line) = 0;
    // A refill beat, with the requesting access's attribute flags word; true when it succeeded.
    virtual bool refillBeat(uint64_t address, uint32_t flags, uint8_t* data) = 0;
    // A write-back beat with the line's security; true when it succeeded.
    virtual bool writeBackBeat(uint64_t address, bool nonSecure, const uint8_t* data) = 0;
};

struct L2ccLineEvents {
    std::function<void(uint32_t line, bool ns, uint64_t address, uint32_t attributes)> refillStart;
    // data is null and size 0 for a failed refill.
    std::function<void(uint32_t line, bool ns, uint64_t address, uint32_t attributes, const uint8_t* data,
                       size_t size)>
        refill;
    std::function<void(uint32_t line, bool ns, uint64_t address, uint32_t attributes, const uint8_t* data,
                       size_t size)>
        eviction;
};

class L2ccCacheModel : public L2ccLineOps {
public:
    static constexpr uint32_t kLineSize = 32;
    static constexpr uint32_t kLineRecords = 16 * 32768;
    enum StateBit : uint8_t { kValid = 1, kDirty = 2, kLocked = 4, kHandedUp = 8 };

    struct Line {
        uint32_t tag;
        uint8_t nonSecure;
        uint8_t state;
    };

    // Attribute flags word fields.
    static constexpr uint32_t kPrivileged = 1u << 10;
    static constexpr uint32_t kNonSecure = 1u << 11;
    static constexpr uint32_t kInstruction = 1u << 12;
    static constexpr uint32_t kExclusive = 1u << 17;

    L2ccCacheModel(L2ccRegisters& registers, L2ccDownstream& downstream, L2ccLineEvents events = {});

    // Classification by the current AuxCtrl.  Lines hold 32-bit tags, so an address at or above 4 GiB
    // is never cacheable: caching it would alias the line below 4 GiB.
    bool cacheable(uint64_t address, uint32_t flags) const;
    bool writeAllocating(uint32_t flags) const;
    bool writeBack(uint32_t flags) const;
    bool exclusiveConfiguration(uint32_t flags) const;
    bool errorAbsorbing(uint32_t flags) const;

    // The line chosen and prepared for the address, or -1; the line stays invalid until refilled.
    int64_t allocate(uint64_t address, bool nonSecure, bool instruction, uint32_t masterId);

    struct RefillResult {
        bool ok;
        bool firstBeatFailed; // a failed beat overlapped [address, address + beatBytes)
    };
    RefillResult refill(uint32_t line, uint64_t address, uint32_t flags, uint32_t beatBytes);
    bool writeBackLine(uint32_t line);

    int64_t lookup(uint64_t address, bool nonSecure) override;
    bool lineNonSecure(uint32_t line) override { return line < kLineRecords && lines[line].nonSecure; }
    void clean(uint32_t line) override;
    void invalidate(uint32_t line) override;
    void invalidateUnlessLocked(uint32_t line);
    void unlock(uint32_t line) override;

    const Line& line(uint32_t index) const { return lines[index]; }
    Line& mutableLine(uint32_t index) { return lines[index]; }

private:
    bool sharedNoOverride(uint32_t flags) const;
    uint32_t setOf(uint64_t address) const { return uint32_t(address >> 5) & (registers.sets() - 1); }

    L2ccRegisters& registers;
    L2ccDownstream& downstream;
    L2ccLineEvents events;
    vk::ZeroedArray<Line> lines;
};

} // namespace Validation_Pexacore_NMS
