#pragma once
// The register through which software tunes the abort regions: per region whether reads and
// writes abort, whether that waits for a one-shot arming bit, and which error an abort carries.
// Bit-level access goes by name, so that each variant can place the fields where it keeps them.

#include "components/trickbox/trickbox_memory_map.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace Trickbox {

enum AXIAbortCtlBits : uint32_t {
    Region1Armed = 0,
    Region2Armed = 1,
    SingleRegionArmed = 2,
    SingleRegionReadsDependOnArm = 3,
    SingleRegionWritesDependOnArm = 4,
    SingleRegionErrorType = 5, // two bits
    SingleRegionSpare = 6,
    Region1ReadsDependOnArm = 7,
    Region1WritesDependOnArm = 8,
    Region1ErrorType = 9, // two bits
    Region1Spare = 10,
    Region2ReadsDependOnArm = 11,
    Region2WritesDependOnArm = 12,
    Region2ErrorType = 13, // two bits
    Region2Spare = 14,
    ExtensionSpare15 = 15,
    ExtensionSpare16 = 16,
};

constexpr uint32_t kAXIAbortCtlOffset = 0x500;
constexpr uint32_t kAXIAbortCtlExtOffset = 0x2604;

class AXIAbortCtl : public Component {
public:
    explicit AXIAbortCtl(std::function<void()> changeAction = {}) : changeAction_(std::move(changeAction)) {}

    // "AXIAbortCtl" at 0x500, 4-byte accesses only.
    void buildRegisterInterface(MemoryMap& map) override;

    // The low register bit of a field; none when this variant lacks it.
    virtual std::optional<uint32_t> bitPosition(AXIAbortCtlBits bit) const;
    // Sets (a two-bit field: to 3) or clears a field through a register write, which runs the
    // register's change action; a call that changes nothing writes nothing.  Absent fields: no-op.
    virtual void setBit(AXIAbortCtlBits bit, bool on);
    virtual std::optional<uint32_t> getBit(AXIAbortCtlBits bit) const;

    std::optional<bool> getBitFlag(AXIAbortCtlBits bit) const;
    // The error type of a two-bit field, 2 and 3 both giving 2 (no abort).
    std::optional<uint32_t> getErrorField(AXIAbortCtlBits bit) const;

    uint32_t getValue() const { return value_; }
    // A write of the register: stores the word, then runs the change action.
    void setValue(uint32_t value);
    void setChangeAction(std::function<void()> action) { changeAction_ = std::move(action); }

protected:
    static bool isTwoBitField(AXIAbortCtlBits bit) {
        return bit == SingleRegionErrorType || bit == Region1ErrorType || bit == Region2ErrorType;
    }
    // Whether the field lives in the extension register.
    virtual bool inExtension(AXIAbortCtlBits) const { return false; }
    virtual uint32_t registerValue(bool extension) const { return extension ? 0 : value_; }
    virtual void writeRegister(bool extension, uint32_t value) {
        if (!extension) setValue(value);
    }

private:
    uint32_t value_ = 0;
    std::function<void()> changeAction_;
};

// Adds the three arming bits.
class AXIAbortCtl_UTB : public AXIAbortCtl {
public:
    using AXIAbortCtl::AXIAbortCtl;
    std::optional<uint32_t> bitPosition(AXIAbortCtlBits bit) const override;
};

// Keeps the arming bits and the single region's fields in "AXIAbortCtl_Ext" at 0x2604, and adds
// two spare bits to the first register.
class AXIAbortCtl_UTBv2 : public AXIAbortCtl_UTB {
public:
    using AXIAbortCtl_UTB::AXIAbortCtl_UTB;

    void buildRegisterInterface(MemoryMap& map) override;
    std::optional<uint32_t> bitPosition(AXIAbortCtlBits bit) const override;

    uint32_t getExtValue() const { return extValue_; }
    void setExtValue(uint32_t value);
    void setExtChangeAction(std::function<void()> action) { extChangeAction_ = std::move(action); }

protected:
    bool inExtension(AXIAbortCtlBits bit) const override { return bit <= SingleRegionSpare; }
    uint32_t registerValue(bool extension) const override { return extension ? extValue_ : getValue(); }
    void writeRegister(bool extension, uint32_t value) override {
        if (extension)
            setExtValue(value);
        else
            setValue(value);
    }

private:
    uint32_t extValue_ = 0;
    std::function<void()> extChangeAction_;
};

} // namespace Trickbox
