#include "components/peripherals/l2cc_cache_model.h"

#include <cstring>

namespace Validation_Pexacore_NMS {

namespace {
constexpr uint64_t k4GiB = uint64_t(1) << 32;
constexpr uint32_t kBeatOffsets[4] = {0, 8, 16, 24};
bool bit(uint32_t word, unsigned n) {
    return (word >> n) & 1;
}
} // namespace

L2ccCacheModel::L2ccCacheModel(L2ccRegisters& r, L2ccDownstream& d, L2ccLineEvents e)
    : registers(r), downstream(d), events(std::move(e)), lines(kLineRecords) {}

bool L2ccCacheModel::sharedNoOverride(uint32_t flags) const {
    return !bit(registers.auxCtrl(), 22) && ((flags >> 8) & 3) == 2;
}

bool L2ccCacheModel::cacheable(uint64_t address, uint32_t flags) const {
    if (address >= k4GiB) return false;
    return bit(flags, 5) && (bit(flags, 6) || bit(flags, 7) || sharedNoOverride(flags));
}

bool L2ccCacheModel::writeAllocating(uint32_t flags) const {
    switch ((registers.auxCtrl() >> 23) & 3) {
    case 0:
        return bit(flags, 7);
    case 2:
        return bit(flags, 6) || bit(flags, 7);
    default:
        return false;
    }
}

bool L2ccCacheModel::writeBack(uint32_t flags) const {
    return bit(flags, 4) && (!sharedNoOverride(flags) || bit(flags, 6) || bit(flags, 7));
}

bool L2ccCacheModel::exclusiveConfiguration(uint32_t flags) const {
    return bit(registers.auxCtrl(), 12) && !(flags & kInstruction) && (flags & 0x3) == 0x3 &&
           (flags & 0x30) == 0x30 && (flags & 0xC) != 0 && (flags & 0xC0) != 0;
}

bool L2ccCacheModel::errorAbsorbing(uint32_t flags) const {
    if (!(flags & kExclusive)) return (flags & 0xF0) != 0;
    return bit(flags, 5) && sharedNoOverride(flags);
}

int64_t L2ccCacheModel::lookup(uint64_t address, bool nonSecure) {
    if (address >= k4GiB) return -1;
    const uint32_t tag = uint32_t(address) & ~0x1Fu;
    const uint32_t ways = registers.ways();
    const uint32_t first = setOf(address) * ways;
    for (uint32_t way = 0; way < ways; ++way) {
        const Line& l = lines[first + way];
        if ((l.state & kValid) && l.tag == tag && bool(l.nonSecure) == nonSecure) return first + way;
    }
    return -1;
}

int64_t L2ccCacheModel::allocate(uint64_t address, bool nonSecure, bool instruction, uint32_t masterId) {
    if (address >= k4GiB) return -1;
    const uint32_t ways = registers.ways();
    const uint32_t first = setOf(address) * ways;
    const uint32_t lockdown =
        instruction ? registers.instructionLockdown(masterId & 7) : registers.dataLockdown(masterId & 7);
    uint32_t& pointer = registers.allocationPointer();
    if (pointer >= ways) pointer %= ways;

    // Each pass probes every way once from the pointer onward; a pass without a hit leaves it unchanged.
    auto pass = [&](auto&& accept) -> int64_t {
        uint32_t p = pointer;
        for (uint32_t probe = 0; probe < ways; ++probe) {
            p = (p + 1) % ways;
            if (accept(lines[first + p], p)) {
                pointer = p;
                return first + p;
            }
        }
        return -1;
    };
    auto notLockedDown = [&](uint32_t way) { return !(lockdown & (1u << way)); };
    int64_t chosen = pass(
        [&](const Line& l, uint32_t way) { return !(l.state & (kValid | kLocked)) && notLockedDown(way); });
    if (chosen < 0 && bit(registers.auxCtrl(), 12))
        chosen = pass([&](const Line& l, uint32_t) { return (l.state & kHandedUp) && !(l.state & kLocked); });
    if (chosen < 0)
        chosen =
            pass([&](const Line& l, uint32_t way) { return !(l.state & kLocked) && notLockedDown(way); });
    if (chosen < 0) return -1;

    const uint32_t index = uint32_t(chosen);
    clean(index); // a failed write-back loses the victim's data; the line is reused regardless
    invalidateUnlessLocked(index);
    lines[index].tag = uint32_t(address) & ~0x1Fu;
    lines[index].nonSecure = nonSecure;
    return chosen;
}

L2ccCacheModel::RefillResult L2ccCacheModel::refill(uint32_t index, uint64_t address, uint32_t flags,
                                                    uint32_t beatBytes) {
    uint8_t* buffer = downstream.lineBuffer(index);
    const uint64_t lineAddress = address & ~uint64_t(0x1F);
    const uint32_t refillFlags = flags & (kPrivileged | kNonSecure | kInstruction | 0xF0);
    const bool ns = flags & kNonSecure;
    const uint32_t attributes = (refillFlags >> 4) & 0xF;
    if (events.refillStart) events.refillStart(index, ns, lineAddress, attributes);

    RefillResult result{true, false};
    const uint64_t end = address + beatBytes;
    for (uint32_t offset : kBeatOffsets) {
        const uint64_t beat = lineAddress + offset;
        if (downstream.refillBeat(beat, refillFlags, buffer + offset)) continue;
        result.ok = false;
        registers.raiseSlaveError();
        if ((beat <= address && address < beat + 8) || (beat < end && end <= beat + 8))
            result.firstBeatFailed = true;
    }
    if (result.ok) {
        if (events.refill) events.refill(index, ns, lineAddress, attributes, buffer, kLineSize);
        lines[index].state |= kValid;
        if (registers.lockdownByLineEnabled()) lines[index].state |= kLocked;
    } else if (events.refill) {
        events.refill(index, ns, lineAddress, attributes, nullptr, 0);
    }
    return result;
}

bool L2ccCacheModel::writeBackLine(uint32_t index) {
    const uint8_t* buffer = downstream.lineBuffer(index);
    const Line& l = lines[index];
    if (events.eviction) events.eviction(index, l.nonSecure, l.tag, 15, buffer, kLineSize);
    bool ok = true;
    for (uint32_t offset : kBeatOffsets)
        ok = downstream.writeBackBeat(l.tag + offset, l.nonSecure, buffer + offset) && ok;
    if (!ok) registers.raiseSlaveError();
    return ok;
}

void L2ccCacheModel::clean(uint32_t index) {
    if (index >= kLineRecords || !(lines[index].state & kDirty)) return;
    if (writeBackLine(index)) lines[index].state &= uint8_t(~kDirty);
}

void L2ccCacheModel::invalidate(uint32_t index) {
    if (index >= kLineRecords || !(lines[index].state & kValid)) return;
    lines[index].state &= uint8_t(~(kValid | kDirty | kHandedUp));
    downstream.lineInvalidated(index);
}

void L2ccCacheModel::invalidateUnlessLocked(uint32_t index) {
    if (index < kLineRecords && !(lines[index].state & kLocked)) invalidate(index);
}

void L2ccCacheModel::unlock(uint32_t index) {
    if (index < kLineRecords) lines[index].state &= uint8_t(~kLocked);
}

} // namespace Validation_Pexacore_NMS
