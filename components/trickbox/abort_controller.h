#pragma once
// Abort regions: address ranges in which the test device makes chosen bus accesses fail, so that
// software can test how the cores take external aborts.  The controller keeps two programmable
// regions and a one-address region, their registers, and the AXI abort control register that
// refines them.

#include "components/trickbox/axi_abort_ctl.h"
#include "components/trickbox/trickbox_memory_map.h"
#include "pv/pv_transaction.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TrickboxLogger;

namespace cp {
class SerializationInterface;
}

namespace Trickbox {

class AbortRegion;

// Told after every change of a region, with the range [lo, hi) that the change concerns.
using AbortRegionObserver = std::function<void(AbortRegion&, uint64_t lo, uint64_t hi)>;

// Error types of a region: anything other than Slave or Decode matches without aborting.
enum AbortErrorType : uint8_t { AbortSlave = 0, AbortDecode = 1, AbortNoError = 2 };

class AbortRegion {
public:
    // Prints the new region's state.
    AbortRegion(TrickboxLogger& logger, std::string name, uint64_t start, uint64_t end, bool enable);
    virtual ~AbortRegion() = default;
    AbortRegion(const AbortRegion&) = delete;
    AbortRegion& operator=(const AbortRegion&) = delete;

    // Each setter stores, prints the state and, when something changed, tells the observers.
    virtual void setWriteEnable(bool enable);
    virtual void setReadEnable(bool enable);
    virtual void setErrorType(uint8_t type);
    virtual void setAccess(bool read, bool write, uint8_t errorType);
    virtual uint8_t getErrorType() const { return errorType_; }
    bool matchesRead(const pv::Transaction& access) const { return matches(access, true); }
    bool matchesWrite(const pv::Transaction& access) const { return matches(access, false); }
    // Whether the access's first beat, aligned to its beat size, touches the region (an access
    // without a size counts as the whole address space).
    virtual bool matches(const pv::Transaction& access, bool isRead) const;
    // Whether the 4 KiB page of the address lies within the region's pages; only the low 32 bits
    // of the address and the bounds are compared.
    virtual bool containsPage(uint32_t address) const;
    virtual void print() const;

    void setStart(uint64_t start);
    void setEnd(uint64_t end);
    void addObserver(AbortRegionObserver observer) { observers_.push_back(std::move(observer)); }

    const std::string& name() const { return name_; }
    uint64_t start() const { return start_; }
    uint64_t end() const { return end_; }
    bool writeEnable() const { return writeEnable_; }
    bool readEnable() const { return readEnable_; }
    bool enabled() const { return enable_; }
    // Enabled and not empty.
    bool active() const { return enable_ && start_ < end_; }

private:
    void notify(uint64_t lo, uint64_t hi);

    TrickboxLogger& logger_;
    std::string name_;
    uint64_t start_;
    uint64_t end_;
    bool writeEnable_ = true;
    bool readEnable_ = true;
    uint8_t errorType_ = AbortSlave;
    bool enable_;
    std::vector<AbortRegionObserver> observers_;
};

constexpr uint32_t kAbortSingleAddrOffset = 0x64;
constexpr uint64_t kSingleRegionInitialAddress = 0x50000020;

class AbortController : public Component {
public:
    AbortController(TrickboxLogger& logger, uint64_t region1Start, uint64_t region1End, uint64_t region2Start,
                    uint64_t region2End, bool singleRegionEnable);
    ~AbortController() override;

    // "AbortSingleAddr" and the AXI abort control register.
    void buildRegisterInterface(MemoryMap& map) override;
    // True when a region covers the address's page; no value otherwise.
    virtual std::optional<bool> checkAccess(uint64_t address);
    // Every region gets its own copy.
    virtual void addRegionObserver(const AbortRegionObserver& observer);
    virtual void setRegion1Start(uint64_t value) { region1_.setStart(value); }
    virtual void setRegion1End(uint64_t value) { region1_.setEnd(value); }
    virtual void setRegion2Start(uint64_t value) { region2_.setStart(value); }
    virtual void setRegion2End(uint64_t value) { region2_.setEnd(value); }
    // The single region becomes [address, address + 1), the end computed in 32 bits.
    virtual void setSingleRegion(uint32_t address);
    // The decision of one region: handled with ABORT or DECODEABORT when it matches and aborts.
    virtual HandlerResult regionResult(const pv::Transaction& access, bool isRead, const AbortRegion& region);
    // Copies the AXI abort control fields into the three regions.
    virtual void applyAXIAbortCtl();
    virtual std::unique_ptr<AXIAbortCtl> createAXIAbortCtl();

    // Created on first use.
    AXIAbortCtl& getAXIAbortCtl();

    // The AXI abort control words and the three regions' bounds and access; a restore sets them
    // through the setters, whose observers see the change.
    void serialize(cp::SerializationInterface& s);

    AbortRegion& region1() { return region1_; }
    AbortRegion& region2() { return region2_; }
    AbortRegion& singleRegion() { return single_; }
    const AbortRegion& region1() const { return region1_; }
    const AbortRegion& region2() const { return region2_; }
    const AbortRegion& singleRegion() const { return single_; }

    // Register views.
    uint32_t getSingleRegionAddress() const { return uint32_t(single_.start()); }
    uint64_t getRegion1Start() const { return region1_.start(); }
    uint64_t getRegion1End() const { return region1_.end(); }
    uint64_t getRegion2Start() const { return region2_.start(); }
    uint64_t getRegion2End() const { return region2_.end(); }

protected:
    TrickboxLogger& logger_;

private:
    AbortRegion region1_;
    AbortRegion region2_;
    AbortRegion single_;
    std::unique_ptr<AXIAbortCtl> axiAbortCtl_;
};

// This platform's controller: fixed initial regions and 32- and 64-bit registers for the bounds.
class PexaAbortController : public AbortController {
public:
    static constexpr uint64_t kRegion1Start = 0x40000000;
    static constexpr uint64_t kRegion1End = 0x50000000;
    static constexpr uint64_t kRegion2Start = 0x3F000000;
    static constexpr uint64_t kRegion2End = 0x3F07FFFC;

    PexaAbortController(TrickboxLogger& logger, bool singleRegionEnable)
        : AbortController(logger, kRegion1Start, kRegion1End, kRegion2Start, kRegion2End,
                          singleRegionEnable) {}
    ~PexaAbortController() override;

    void buildRegisterInterface(MemoryMap& map) override;
};

} // namespace Trickbox
