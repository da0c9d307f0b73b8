#pragma once
// The test engine's protection regions: address ranges with an attribute word that says what a
// transaction into the range must look like (address space, memory attributes, MPAM identifiers or
// MECID), and the sticky record of the failures that software reads back.

#include "pv/extended_id_transform.h"
#include "pv/pv_transaction.h"

#include <cstdint>
#include <iosfwd>
#include <string>

// What a protection region needs of the test engine that owns it.
class ProtectionOwner {
public:
    virtual void logInfo(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // Where reports of the output-attribute decoder go.
    virtual std::ostream& diagnostics() const = 0;
    virtual ExtendedIdTransform& outputAttributeDecoder() = 0;
    // Reports a configuration error that leaves no sound way on, then ends the process.
    [[noreturn]] virtual void fatal(const std::string& text) = 0;

protected:
    ~ProtectionOwner() = default;
};

// Sticky record of failed checks since it was last read.
struct ProtectionFailureRecord {
    enum Flag : uint32_t {
        SNS = 1u << 0,
        ShOrMemAttr = 1u << 1,
        InD = 1u << 2,
        PnU = 1u << 3,
        NsOrSp = 1u << 4,
        Pmg = 1u << 5,
        Partid = 1u << 6,
        Mecid = 1u << 7,
    };

    uint64_t address = 0;
    uint8_t valid = 0;
    uint32_t flags = 0; // Flag bits, laid out as software reads them

    // Keeps the first failing address; later failures only add their flag.
    void record(uint64_t at, Flag flag) {
        if (!valid) {
            address = at;
            valid = 1;
        }
        flags |= flag;
    }
    // The page of the first failing address with the flags in its low bits (0 when nothing failed);
    // clears the record.
    uint64_t takeAbortInfo() {
        const uint64_t info = valid ? ((address & ~uint64_t(0xfff)) | flags) : 0;
        *this = ProtectionFailureRecord();
        return info;
    }
};

class ProtectionRegion {
public:
    // The test device's parameter that assigns the MPAM and MECID fields of the cores' attributes.
    static constexpr const char* kOutputAttributesParameter = "output_attributes_parameter_of_core";
    // Fields of the attribute word.
    static constexpr uint32_t kSpaceMask = 0x7;
    static constexpr uint32_t kRecordOnly = 1u << 31;
    static constexpr uint32_t kModeShift = 29;
    static constexpr uint32_t kShShift = 4;
    static constexpr uint32_t kMemAttrShift = 8;
    static constexpr uint32_t kShMemAttrEnable = 1u << 12;
    static constexpr uint32_t kIndExpected = 1u << 16;
    static constexpr uint32_t kIndEnable = 1u << 17;
    static constexpr uint32_t kPnuExpected = 1u << 18;
    static constexpr uint32_t kPnuEnable = 1u << 19;
    enum Mode : uint32_t { AttributeChecks = 0, MpamChecks = 1, MecidCheck = 2, InvalidMode = 3 };

    ProtectionRegion(ProtectionOwner* owner, ProtectionFailureRecord* record, int32_t index)
        : owner_(owner), record_(record), index_(index) {}

    // `lastOffset` is the size minus one (a region may span the whole address space).
    void program(uint64_t base, uint64_t lastOffset, uint32_t attributes, bool rme) {
        base_ = base;
        lastOffset_ = lastOffset;
        attributes_ = attributes;
        rme_ = rme ? 1 : 0;
    }

    bool covers(uint64_t address) const { return address >= base_ && address - base_ <= lastOffset_; }
    // Whether the 4 KiB page of `address` lies between the pages of the first and last byte.
    bool coversPageOf(uint64_t address) const;

    // True when the access is to be aborted; failures are logged and, where the word says so,
    // recorded.  Configuration errors in the word are fatal.
    bool check(uint64_t address, const pv::TransactionAttributes& attributes, bool isRead);

    // Whether an access with these attributes has the memory type `memAttr` asks for.
    static bool memAttrPasses(uint32_t memAttr, const pv::TransactionAttributes& attributes);
    static bool shPasses(uint32_t sh, const pv::TransactionAttributes& attributes);

    int32_t index() const { return index_; }
    uint64_t base() const { return base_; }
    uint64_t lastOffset() const { return lastOffset_; }
    uint32_t attributes() const { return attributes_; }
    bool rme() const { return rme_ != 0; }

private:
    bool checkMpam(uint64_t address, const pv::TransactionAttributes& attributes);
    void checkMecid(uint64_t address, const pv::TransactionAttributes& attributes);

    ProtectionOwner* owner_;
    ProtectionFailureRecord* record_;
    int32_t index_;
    uint64_t base_ = 0;
    uint64_t lastOffset_ = 0;
    uint32_t attributes_ = 0;
    uint8_t rme_ = 0;
};
