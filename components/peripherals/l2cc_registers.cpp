#include "components/peripherals/l2cc_registers.h"

#include <cstdio>
#include <cstring>

namespace Validation_Pexacore_NMS {

namespace {

enum : uint32_t {
    kCacheID = 0x000,
    kCacheType = 0x004,
    kCtrl = 0x100,
    kAuxCtrl = 0x104,
    kTagLatencyCtrl = 0x108,
    kDataLatencyCtrl = 0x10C,
    kEventCounterCtrl = 0x200,
    kEventCounter1Cfg = 0x204,
    kEventCounter0Cfg = 0x208,
    kEventCounter1 = 0x20C,
    kEventCounter0 = 0x210,
    kInterruptMask = 0x214,
    kMaskedInterruptStatus = 0x218,
    kRawInterruptStatus = 0x21C,
    kInterruptClear = 0x220,
    kCacheSync = 0x730,
    kInvalidateByPA = 0x770,
    kInvalidateByWay = 0x77C,
    kCleanByPA = 0x7B0,
    kCleanByIdxWay = 0x7B8,
    kCleanByWay = 0x7BC,
    kCleanInvalByPA = 0x7F0,
    kCleanInvalByIdxWay = 0x7F8,
    kCleanInvalByWay = 0x7FC,
    kLockdownFirst = 0x900,
    kLockdownLast = 0x93C,
    kLockdownByLineEnable = 0x950,
    kUnlockAll = 0x954,
    kAFilterStart = 0xC00,
    kAFilterEnd = 0xC04,
    kDebugControl = 0xF40,
    kPrefetchOffset = 0xF60,
};

// AuxCtrl bits kept as written: 10:0, 12, 13, 20 to 24, 26 to 31.
constexpr uint32_t kAuxStoredMask = 0x7FFu | (1u << 12) | (1u << 13) | (0x1Fu << 20) | 0xFC000000u;
constexpr uint32_t kAuxFixedOne = 1u << 25;

std::vector<L2ccRegisterInfo> buildTable() {
    std::vector<L2ccRegisterInfo> table = {
        {kCacheID, "CacheID", "r0 Cache ID"},
        {kCacheType, "CacheType", "r0 Cache Type"},
        {kCtrl, "Ctrl", "r1 Control"},
        {kAuxCtrl, "AuxCtrl", "r1 Auxiliary Control"},
        {kTagLatencyCtrl, "TagLatencyCtrl", "r1 Tag RAM Latency Control"},
        {kDataLatencyCtrl, "DataLatencyCtrl", "r1 Data RAM Latency Control"},
        {kEventCounterCtrl, "EventCounterCtrl", "r2 Event Counter Control"},
        {kEventCounter1Cfg, "EventCounter1Cfg", "r2 Event Counter1 Configuration"},
        {kEventCounter0Cfg, "EventCounter0Cfg", "r2 Event Counter0 Configuration"},
        {kEventCounter1, "EventCounter1", "r2 Event Counter1 Value"},
        {kEventCounter0, "EventCounter0", "r2 Event Counter0 Value"},
        {kInterruptMask, "InterruptMask", "r2 Interrupt Mask"},
        {kMaskedInterruptStatus, "MaskedInterruptStatus", "r2 Masked Interrupt Status"},
        {kRawInterruptStatus, "RawInterruptStatus", "r2 Raw Interrupt Status"},
        {kInterruptClear, "InterruptClear", "r2 Interrupt Clear"},
        {kCacheSync, "CacheSync", "r7 Cache Sync"},
        {kInvalidateByPA, "InvalidateByPA", "r7 Invalidate Line By PA"},
        {kInvalidateByWay, "InvalidateByWay", "r7 Invalidate By Way"},
        {kCleanByPA, "CleanByPA", "r7 Clean Line By PA"},
        {kCleanByIdxWay, "CleanByIdxWay", "r7 Clean Line By Index/Way"},
        {kCleanByWay, "CleanByWay", "r7 Clean By Way"},
        {kCleanInvalByPA, "CleanInvalByPA", "r7 Clean and Invalidate Line By PA"},
        {kCleanInvalByIdxWay, "CleanInvalByIdxWay", "r7 Clean and Invalidate Line By Index/Way"},
        {kCleanInvalByWay, "CleanInvalByWay", "r7 Clean and Invalidate By Way"},
    };
    for (uint32_t kind = 0; kind < 2; ++kind) {
        for (uint32_t n = 0; n < 8; ++n) {
            std::string index = std::to_string(n);
            table.push_back(
                {kLockdownFirst + 8 * n + 4 * kind,
                 (kind == 0 ? "DataLockdown" : "InstructionLockdown") + index,
                 (kind == 0 ? "r9 Data Lockdown " : "r9 Instruction Lockdown ") + index + " By Way"});
        }
    }
    const std::vector<L2ccRegisterInfo> tail = {
        {kLockdownByLineEnable, "LockdownByLineEnable", "r9 Lockdown by Line Enable"},
        {kUnlockAll, "UnlockAll", "r9 Unlock All Lines by Way"},
        {kAFilterStart, "AFilterStart", "r12 Address Filtering Start"},
        {kAFilterEnd, "AFilterEnd", "r12 Address Filtering End"},
        {kDebugControl, "DebugControl", "r15 Debug Control Register"},
        {kPrefetchOffset, "PrefetchOffset", "r15 Prefetch Offset Register"},
    };
    table.insert(table.end(), tail.begin(), tail.end());
    return table;
}

const L2ccRegisterInfo* findRegister(uint32_t offset) {
    for (const auto& r : L2ccRegisters::registers())
        if (r.offset == offset) return &r;
    return nullptr;
}

uint32_t byteSwap(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

bool counterWritable(uint32_t cfg) {
    const uint32_t event = (cfg >> 2) & 0xF;
    return event == 0 || event >= 11;
}

} // namespace

L2ccRegisters::L2ccRegisters(const L2ccRegisterParams& p, L2ccLineOps* l, Hooks h)
    : params(p), lines(l), hooks(std::move(h)) {
    reset();
}

const std::vector<L2ccRegisterInfo>& L2ccRegisters::registers() {
    static const std::vector<L2ccRegisterInfo> table = buildTable();
    return table;
}

const char* L2ccRegisters::registerName(uint32_t offset) {
    if (const L2ccRegisterInfo* r = findRegister(offset)) return r->name.c_str();
    static char unknown[32];
    std::snprintf(unknown, sizeof unknown, "Unknown[%03x]", offset);
    return unknown;
}

bool L2ccRegisters::isAssigned(uint32_t offset) const {
    return findRegister(offset) != nullptr;
}

uint32_t L2ccRegisters::setsForCode(uint32_t code) {
    code &= 7;
    if (code <= 1) return 1024;
    if (code >= 6) return 32768;
    return 1024u << (code - 1);
}

uint32_t L2ccRegisters::auxCtrl() const {
    return auxStored | (auxAssoc << 16) | (auxWaySize << 17) | kAuxFixedOne;
}

void L2ccRegisters::setAuxCtrl(uint32_t value) {
    auxStored = value & kAuxStoredMask;
    auxAssoc = (value >> 16) & 1;
    auxWaySize = (value >> 17) & 7;
    wayCount = auxAssoc ? 16 : 8;
    setCount = setsForCode(auxWaySize);
    composeCacheType();
}

void L2ccRegisters::composeCacheType() {
    cacheType = 0x18000000u | (params.lockdownByMaster ? 1u << 26 : 0) |
                (params.lockdownByLine ? 1u << 25 : 0) | (auxWaySize << 20) | (auxWaySize << 8) |
                (auxAssoc << 18) | (auxAssoc << 6);
}

void L2ccRegisters::revoke() {
    if (params.cacheStateModelled && hooks.revokeRoutingDecisions) hooks.revokeRoutingDecisions();
}

void L2ccRegisters::reset() {
    const L2ccRegisterParams& p = params;
    ctrl = 0;
    tagLatency = dataLatency = 0x777;
    eventCounterCtrl = 0;
    eventCounterCfg[0] = eventCounterCfg[1] = 0;
    eventCounter[0] = eventCounter[1] = 0;
    interruptMask = maskedStatus = rawStatus = 0;
    invalidateByPA = cleanByPA = cleanByIdxWay = cleanInvalByPA = cleanInvalByIdxWay = 0;
    std::memset(lockdown, 0, sizeof lockdown);
    lockdownByLineEnable = unlockAll = 0;
    aFilterStart = aFilterEnd = debugControl = prefetchOffset = 0;
    allocPointer = 0;
    setAuxCtrl(((p.associativity & 1) << 16) | ((p.waySize & 7) << 17));
    revoke();
}

uint32_t L2ccRegisters::readRegister(uint32_t offset, bool nonSecure) {
    offset &= 0xFFF;
    uint32_t value = 0;
    switch (offset) {
    case kCacheID:
        value = ((params.cacheId & 0x3F) << 10) | 0x410000C4u;
        break;
    case kCacheType:
        value = cacheType;
        break;
    case kCtrl:
        value = ctrl & 1;
        break;
    case kAuxCtrl:
        value = auxCtrl();
        break;
    case kTagLatencyCtrl:
        value = tagLatency;
        break;
    case kDataLatencyCtrl:
        value = dataLatency;
        break;
    case kEventCounterCtrl:
        value = eventCounterCtrl & 1;
        break;
    case kEventCounter1Cfg:
        value = eventCounterCfg[1];
        break;
    case kEventCounter0Cfg:
        value = eventCounterCfg[0];
        break;
    case kEventCounter1:
        value = eventCounter[1];
        break;
    case kEventCounter0:
        value = eventCounter[0];
        break;
    case kInterruptMask:
        value = interruptMask;
        break;
    case kMaskedInterruptStatus:
        value = maskedStatus;
        break;
    case kRawInterruptStatus:
        value = rawStatus;
        break;
    case kInvalidateByPA:
        value = invalidateByPA & ~0x1Fu;
        break;
    case kCleanByPA:
        value = cleanByPA & ~0x1Fu;
        break;
    case kCleanInvalByPA:
        value = cleanInvalByPA & ~0x1Fu;
        break;
    case kCleanByIdxWay:
        value = cleanByIdxWay & (0xF0000000u | ((setCount - 1) << 5));
        break;
    case kCleanInvalByIdxWay:
        value = cleanInvalByIdxWay & (0xF0000000u | ((setCount - 1) << 5));
        break;
    case kLockdownByLineEnable:
        value = lockdownByLineEnable & 1;
        break;
    case kUnlockAll:
        unlockAll = 0;
        break;
    case kAFilterStart:
        value = aFilterStart;
        break;
    case kAFilterEnd:
        value = aFilterEnd;
        break;
    case kDebugControl:
        value = debugControl;
        break;
    case kPrefetchOffset:
        value = prefetchOffset;
        break;
    default:
        if (offset >= kLockdownFirst && offset <= kLockdownLast && (offset & 3) == 0)
            value = lockdown[(offset - kLockdownFirst) / 4];
        break;
    }
    const bool known = isAssigned(offset);
    if (hooks.registerEvent)
        hooks.registerEvent(false, nonSecure, offset, value, known,
                            known ? registerName(offset) : "<unknown>");
    return value;
}

void L2ccRegisters::byAddress(uint32_t value, bool nonSecure, bool cleanIt, bool invalidateIt) {
    if (!lines) return;
    const int64_t line = lines->lookup(value & ~0x1Fu, nonSecure);
    if (line < 0) return;
    if (cleanIt) lines->clean(uint32_t(line));
    if (invalidateIt) lines->invalidate(uint32_t(line));
}

void L2ccRegisters::byIndexWay(uint32_t stored, bool nonSecure, bool invalidateToo) {
    if (!lines) return;
    const uint32_t way = stored >> 28;
    const uint32_t index = (stored >> 5) & (setCount - 1);
    const uint32_t line = index * wayCount + way;
    if (nonSecure && !lines->lineNonSecure(line)) return;
    lines->clean(line);
    if (invalidateToo) lines->invalidate(line);
}

void L2ccRegisters::byWay(uint32_t mask, bool nonSecure, void (L2ccLineOps::*op)(uint32_t)) {
    if (!lines) return;
    for (uint32_t way = 0; way < wayCount; ++way) {
        if (!(mask & (1u << way))) continue;
        for (uint32_t set = 0; set < setCount; ++set) {
            const uint32_t line = set * wayCount + way;
            if (nonSecure && !lines->lineNonSecure(line)) continue;
            (lines->*op)(line);
        }
    }
}

void L2ccRegisters::raiseSlaveError() {
    if (interruptMask & kSlaveErrorBit) {
        maskedStatus |= kSlaveErrorBit;
        if (hooks.drive) {
            hooks.drive(kSlvErrIntr, true);
            hooks.drive(kL2ccIntr, true);
        }
    }
    rawStatus |= kSlaveErrorBit;
    if (hooks.interruptStatus) hooks.interruptStatus(rawStatus, kSlaveErrorBit);
}

void L2ccRegisters::interruptClear(uint32_t value) {
    if ((value & rawStatus & kSlaveErrorBit) && hooks.drive) hooks.drive(kSlvErrIntr, false);
    rawStatus &= ~value;
    if (hooks.interruptStatus) hooks.interruptStatus(rawStatus, value);
    const uint32_t masked = rawStatus & interruptMask;
    const bool changed = masked != maskedStatus;
    maskedStatus = masked;
    if (changed && masked == 0 && hooks.drive) hooks.drive(kL2ccIntr, false);
}

L2ccRegisters::WriteStatus L2ccRegisters::writeRegister(uint32_t offset, uint32_t value, bool nonSecure) {
    offset &= 0xFFF;
    WriteStatus status = kAccepted;
    const uint32_t page = offset >> 8;
    if (nonSecure && (page == 0x1 || page == 0xC || page == 0xF)) {
        status = kRefused;
    } else if (nonSecure && page == 0x9 && !(auxStored & (1u << 26))) {
        status = kRefused;
    } else if (nonSecure && (offset == kInterruptMask || offset == kInterruptClear) &&
               !(auxStored & (1u << 27))) {
        status = kRefused;
    } else if ((offset == kAuxCtrl || offset == kTagLatencyCtrl || offset == kDataLatencyCtrl) && enabled()) {
        status = kAborted;
    } else if (!isAssigned(offset)) {
        if (offset >= 0x110 && offset <= 0x1FF) status = kAborted;
    } else {
        switch (offset) {
        case kCtrl: {
            const uint32_t old = ctrl;
            ctrl = value & 1;
            if (old != ctrl) revoke();
            break;
        }
        case kAuxCtrl:
            setAuxCtrl(value);
            break;
        case kTagLatencyCtrl:
            tagLatency = value & 0x777;
            break;
        case kDataLatencyCtrl:
            dataLatency = value & 0x777;
            break;
        case kEventCounterCtrl:
            eventCounterCtrl = value & 1;
            if (value & 2) eventCounter[0] = 0;
            if (value & 4) eventCounter[1] = 0;
            break;
        case kEventCounter1Cfg:
            eventCounterCfg[1] = value & 0x3F;
            break;
        case kEventCounter0Cfg:
            eventCounterCfg[0] = value & 0x3F;
            break;
        case kEventCounter1:
            if (counterWritable(eventCounterCfg[1])) eventCounter[1] = value;
            break;
        case kEventCounter0:
            if (counterWritable(eventCounterCfg[0])) eventCounter[0] = value;
            break;
        case kInterruptMask:
            interruptMask = value & 0x1FF;
            break;
        case kInterruptClear:
            interruptClear(value);
            break;
        case kInvalidateByPA:
            invalidateByPA = value;
            byAddress(value, nonSecure, false, true);
            break;
        case kCleanByPA:
            cleanByPA = value;
            byAddress(value, nonSecure, true, false);
            break;
        case kCleanInvalByPA:
            cleanInvalByPA = value;
            byAddress(value, nonSecure, true, false);
            byAddress(value, nonSecure, false, true);
            break;
        case kCleanByIdxWay:
        case kCleanInvalByIdxWay: {
            // A way number beyond the geometry would name a line of the next set: refuse it.
            if ((value >> 28) >= wayCount) {
                status = kAborted;
                break;
            }
            const uint32_t stored = value & (0xF0000000u | ((setCount - 1) << 5));
            (offset == kCleanByIdxWay ? cleanByIdxWay : cleanInvalByIdxWay) = stored;
            byIndexWay(stored, nonSecure, offset == kCleanInvalByIdxWay);
            break;
        }
        case kInvalidateByWay:
            byWay(value & 0xFFFF, nonSecure, &L2ccLineOps::invalidate);
            break;
        case kCleanByWay:
            byWay(value & 0xFFFF, nonSecure, &L2ccLineOps::clean);
            break;
        case kCleanInvalByWay:
            byWay(value & 0xFFFF, nonSecure, &L2ccLineOps::clean);
            byWay(value & 0xFFFF, nonSecure, &L2ccLineOps::invalidate);
            break;
        case kUnlockAll:
            unlockAll = value;
            byWay(value & 0xFFFF, nonSecure, &L2ccLineOps::unlock);
            break;
        case kLockdownByLineEnable:
            lockdownByLineEnable = value & 1;
            break;
        case kAFilterStart:
            aFilterStart = value & 0xFFF00001u;
            break;
        case kAFilterEnd:
            aFilterEnd = value & 0xFFF00000u;
            break;
        case kDebugControl:
            debugControl = value & 3;
            break;
        case kPrefetchOffset:
            prefetchOffset = value & 0x1F;
            break;
        default:
            if (offset >= kLockdownFirst && offset <= kLockdownLast)
                lockdown[(offset - kLockdownFirst) / 4] = value & 0xFFFF;
            // CacheID, CacheType, the status registers and CacheSync ignore writes.
            break;
        }
    }
    if (hooks.registerEvent)
        hooks.registerEvent(true, nonSecure, offset, value, status == kAccepted, registerName(offset));
    return status;
}

bool L2ccRegisters::inPage(uint64_t address) const {
    return address < (uint64_t(1) << 32) && (address & ~uint64_t(0xFFF)) == (params.regFileBase & ~0xFFFu);
}

namespace {
bool malformed(uint64_t address, uint32_t beatBytes, uint32_t beats, bool exclusive, uint32_t userFlags) {
    return beatBytes != 4 || beats != 1 || (address & 3) != 0 || exclusive || (userFlags & (3u << 26)) != 0;
}
} // namespace

pv::Tx_Result L2ccRegisters::busRead(uint64_t address, bool nonSecure, uint32_t beatBytes, uint32_t beats,
                                     bool exclusive, uint32_t userFlags, uint8_t* data) {
    if (malformed(address, beatBytes, beats, exclusive, userFlags)) return pv::ABORT;
    uint32_t value = readRegister(uint32_t(address & 0xFFF), nonSecure);
    if (params.cfgBigEnd) value = byteSwap(value);
    for (int i = 0; i < 4; ++i)
        data[i] = uint8_t(value >> (8 * i));
    return pv::OK;
}

pv::Tx_Result L2ccRegisters::busWrite(uint64_t address, bool nonSecure, uint32_t beatBytes, uint32_t beats,
                                      bool exclusive, uint32_t userFlags, const uint8_t* data) {
    const uint32_t offset = uint32_t(address & 0xFFF);
    const uint32_t page = offset >> 8;
    if (nonSecure && (page == 0x1 || page == 0xC || page == 0xF)) return pv::DECODEABORT;
    if (malformed(address, beatBytes, beats, exclusive, userFlags)) return pv::ABORT;
    uint32_t value =
        uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    if (params.cfgBigEnd) value = byteSwap(value);
    switch (writeRegister(offset, value, nonSecure)) {
    case kAccepted:
        return pv::OK;
    case kRefused:
        return pv::DECODEABORT;
    default:
        return pv::ABORT;
    }
}

} // namespace Validation_Pexacore_NMS
