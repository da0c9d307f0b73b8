// The level-2 cache controller's configuration register page: layout, security rules, maintenance
// operations on the tag store, lockdown registers and the slave-error interrupt.
#pragma once

#include "pv/pv_transaction.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

// The line operations the maintenance registers start; the cache model implements them.
class L2ccLineOps {
public:
    virtual ~L2ccLineOps() = default;
    // Line index of the valid line holding the 32-byte line of the address with that security, or -1.
    virtual int64_t lookup(uint64_t address, bool nonSecure) = 0;
    virtual bool lineNonSecure(uint32_t line) = 0;
    virtual void clean(uint32_t line) = 0;
    virtual void invalidate(uint32_t line) = 0;
    virtual void unlock(uint32_t line) = 0;
};

// The parameters that shape register contents; read at each use.
struct L2ccRegisterParams {
    uint32_t associativity = 0;
    uint32_t waySize = 1;
    uint32_t cacheId = 0;
    uint32_t lockdownByMaster = 0;
    uint32_t lockdownByLine = 0;
    uint32_t regFileBase = 0x1F002000;
    uint32_t cfgBigEnd = 0;
    bool cacheStateModelled = false;
};

// One entry of the register table.
struct L2ccRegisterInfo {
    uint32_t offset;
    std::string name;
    std::string description;
};

class L2ccRegisters {
public:
    enum WriteStatus : int { kAborted = 0, kRefused = 1, kAccepted = 2 };
    // Output numbers in port order of the ten interrupt outputs.
    enum Output : int { kL2ccIntr = 6, kSlvErrIntr = 9 };
    static constexpr uint32_t kSlaveErrorBit = 0x80;

    struct Hooks {
        std::function<void(int output, bool asserted)> drive;
        std::function<void()> revokeRoutingDecisions;
        std::function<void(uint32_t newRaw, uint32_t changedMask)> interruptStatus;
        std::function<void(bool write, bool ns, uint32_t offset, uint32_t data, bool ok, const char* name)>
            registerEvent;
    };

    L2ccRegisters(const L2ccRegisterParams& params, L2ccLineOps* lines, Hooks hooks);

    // The 46 registers in table order.
    static const std::vector<L2ccRegisterInfo>& registers();
    // The register's name; an unassigned offset formats into one buffer shared by all calls.
    static const char* registerName(uint32_t offset);

    void reset();
    uint32_t readRegister(uint32_t offset, bool nonSecure);
    WriteStatus writeRegister(uint32_t offset, uint32_t value, bool nonSecure);

    // The bus path into the page.
    bool inPage(uint64_t address) const;
    pv::Tx_Result busRead(uint64_t address, bool nonSecure, uint32_t beatBytes, uint32_t beats,
                          bool exclusive, uint32_t userFlags, uint8_t* data);
    pv::Tx_Result busWrite(uint64_t address, bool nonSecure, uint32_t beatBytes, uint32_t beats,
                           bool exclusive, uint32_t userFlags, const uint8_t* data);

    void raiseSlaveError();

    bool enabled() const { return ctrl & 1; }
    uint32_t ways() const { return wayCount; }
    uint32_t sets() const { return setCount; }
    uint32_t auxCtrl() const;
    uint32_t dataLockdown(uint32_t master) const { return lockdown[(master & 7) * 2]; }
    uint32_t instructionLockdown(uint32_t master) const { return lockdown[(master & 7) * 2 + 1]; }
    bool lockdownByLineEnabled() const { return lockdownByLineEnable & 1; }
    uint32_t prefetchOffsetValue() const { return prefetchOffset; }
    uint32_t& allocationPointer() { return allocPointer; }

private:
    static uint32_t setsForCode(uint32_t code);
    void setAuxCtrl(uint32_t value);
    void composeCacheType();
    void revoke();
    void byWay(uint32_t mask, bool nonSecure, void (L2ccLineOps::*op)(uint32_t));
    void byIndexWay(uint32_t stored, bool nonSecure, bool invalidateToo);
    void byAddress(uint32_t value, bool nonSecure, bool cleanIt, bool invalidateIt);
    void interruptClear(uint32_t value);
    bool isAssigned(uint32_t offset) const;

    const L2ccRegisterParams& params;
    L2ccLineOps* lines;
    Hooks hooks;

    uint32_t cacheType = 0;
    uint32_t ctrl = 0;
    uint32_t auxStored = 0; // the stored-only and behavioural bits other than 16, 19:17 and 25
    uint32_t auxAssoc = 0;
    uint32_t auxWaySize = 0;
    uint32_t tagLatency = 0x777;
    uint32_t dataLatency = 0x777;
    uint32_t eventCounterCtrl = 0;
    uint32_t eventCounterCfg[2] = {}; // [0] EventCounter0Cfg, [1] EventCounter1Cfg
    uint32_t eventCounter[2] = {};
    uint32_t interruptMask = 0;
    uint32_t maskedStatus = 0;
    uint32_t rawStatus = 0;
    uint32_t invalidateByPA = 0;
    uint32_t cleanByPA = 0;
    uint32_t cleanByIdxWay = 0;
    uint32_t cleanInvalByPA = 0;
    uint32_t cleanInvalByIdxWay = 0;
    uint32_t lockdown[16] = {};
    uint32_t lockdownByLineEnable = 0;
    uint32_t unlockAll = 0;
    uint32_t aFilterStart = 0;
    uint32_t aFilterEnd = 0;
    uint32_t debugControl = 0;
    uint32_t prefetchOffset = 0;

    uint32_t wayCount = 8;
    uint32_t setCount = 1024;
    uint32_t allocPointer = 0;
};

} // namespace Validation_Pexacore_NMS
