#pragma once
// Coherency records besides reads and writes: ACE snoop requests, passed upstream towards the
// masters' caches, and DVM messages (TLB, branch predictor and instruction cache invalidations,
// syncs, hints) carried between the nodes of the DVM network, with their text forms and their
// two-word packet form.

#include "pv/pv_transaction.h"

#include <cstdint>
#include <iosfwd>

namespace ACE {

// One numbering with the ACE operation of an access record.
using Operation = pv::ACEOperation;

struct SnoopRequest {
    static constexpr uint64_t kNonSecure = uint64_t(1) << 63;
    static constexpr uint64_t kAddressMask = 0x3FFFFFFFFFFFFFFFull;
    enum Response : uint8_t { DataTransfer = 1, Error = 2, PassDirty = 4, Shared = 8, WasUnique = 16 };

    uint32_t operation = 0;
    uint8_t* data = nullptr;   // the line, when the response carries data
    uint64_t startAddress = 0; // bit 63: non-secure; bits 63, 62 not address
    uint64_t endAddress = 0;   // inclusive, same form
    uint8_t response = 0;
    uint32_t domain = 0;
    uint8_t forOperation = 0; // the downstream operation that caused the snoop
};

// "[  s-0000000000001000,  s-000000000000103f]-ReadShared-PassClean-Shared-DataTransfer"
std::ostream& printSnoopRequest(std::ostream& os, const SnoopRequest& request);

} // namespace ACE

class DVMNode;

namespace DVM {

// The answer of a delivery; several answers combine into the largest.
enum error_response_t : int32_t { Ok = 0, Success = 1, Error = 2 };

inline error_response_t combineResponses(error_response_t a, error_response_t b) {
    return a > b ? a : b;
}
// "ok", "error", "<unknown>".
std::ostream& printErrorResponse(std::ostream& os, error_response_t response);
// "id:" and the id as an unsigned 32-bit decimal number, whatever the stream's base.
std::ostream& printArcId(std::ostream& os, int32_t id);

class Message {
public:
    enum Type : uint32_t {
        TLBInvalidateType = 0,
        BranchPredictorInvalidateType = 1,
        PhysicalInstructionCacheInvalidateType = 2,
        VirtualInstructionCacheInvalidateType = 3,
        SyncType = 4,
        HintType = 6,
        SimulatorType = 10000,
    };
    enum Domain : uint32_t { Inner = 0, Outer = 1 };

    uint32_t type;
    uint32_t domain = Inner;

    explicit Message(uint32_t messageType) : type(messageType) {}
    virtual ~Message() = default;
    virtual std::ostream& print(std::ostream& os) const = 0;
    // The first packet word; the second goes to *second.
    virtual uint64_t encode(uint64_t* second) const = 0;
    // Sets the fields the packet carries; domain (and paOperation) stay.
    virtual void decode(uint64_t first, uint64_t second) = 0;
};

std::ostream& operator<<(std::ostream& os, const Message& message);

// A new message of the class named by bits 14..12 of the first word, or null for 5 and 7.
Message* createFromPacket(uint64_t first, uint64_t second);

// Text tables of the message fields ("<unknown>" for values outside them).
const char* typeText(uint32_t type);
const char* domainText(uint32_t domain);
const char* exceptionLevelText(uint32_t exceptionLevel);
const char* securityText(uint32_t security);

class TLBInvalidate : public Message {
public:
    struct InvalidateAllByPA {};
    struct PAOperation {
        enum Kind : uint32_t { None = 0, ByAddress = 1, All = 2 };
        uint32_t kind = None;
        bool leaf = false;
        uint32_t sizeCode = 0;
        uint64_t address = 0;
    };

    uint32_t exceptionLevel = 0;
    uint32_t security = 0;
    bool vmidValid = false, asidValid = false, leaf = false, stage2 = false, stage1 = false,
         addressValid = false;
    uint32_t asid = 0;
    uint32_t vmid = 0;
    uint64_t address = 0;
    // Bit 1: by physical address; bit 0: with an address; bits 47..44: size code.
    uint64_t paOperation = 0;

    TLBInvalidate() : Message(TLBInvalidateType) {}
    explicit TLBInvalidate(InvalidateAllByPA);
    TLBInvalidate(uint64_t physicalAddress, uint32_t sizeCode, bool leafOnly);

    PAOperation getPAOperation() const;
    bool isValid() const;
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t* second) const override;
    void decode(uint64_t first, uint64_t second) override;
};

class BranchPredictorInvalidate : public Message {
public:
    bool addressValid = false;
    uint64_t address = 0;

    BranchPredictorInvalidate() : Message(BranchPredictorInvalidateType) {}
    bool isValid() const { return true; }
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t* second) const override;
    void decode(uint64_t first, uint64_t second) override;
};

class PhysicalInstructionCacheInvalidate : public Message {
public:
    uint32_t security = 0;
    bool addressValid = false;
    bool vaIndexValid = false;
    uint64_t physicalAddress = 0;
    uint64_t vaIndex = 0;

    PhysicalInstructionCacheInvalidate() : Message(PhysicalInstructionCacheInvalidateType) {}
    // By physical address in an address space (0 secure, 1 non-secure, 2 root, 3 realm).
    PhysicalInstructionCacheInvalidate(uint64_t address, uint32_t addressSpace);
    // All, in an address space.
    explicit PhysicalInstructionCacheInvalidate(uint32_t addressSpace);

    bool isValid() const;
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t* second) const override;
    void decode(uint64_t first, uint64_t second) override;
};

class VirtualInstructionCacheInvalidate : public Message {
public:
    uint32_t exceptionLevel = 0;
    uint32_t security = 0;
    bool vmidValid = false, asidValid = false, addressValid = false;
    int32_t vmid = 0;
    uint32_t asid = 0;
    uint64_t address = 0;

    VirtualInstructionCacheInvalidate() : Message(VirtualInstructionCacheInvalidateType) {}
    bool isValid() const;
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t* second) const override;
    void decode(uint64_t first, uint64_t second) override;
};

class Sync : public Message {
public:
    Sync() : Message(SyncType) {}
    bool isValid() const { return true; }
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t* second) const override;
    void decode(uint64_t, uint64_t) override {}
};

class Hint : public Message {
public:
    Hint() : Message(HintType) {}
    bool isValid() const { return true; }
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t* second) const override;
    void decode(uint64_t, uint64_t) override {}
};

} // namespace DVM
