#pragma once
// External observers of the test engine: lists of reads, writes and tag operations that validation
// software defines once and replays on demand through the test device's own bus masters, each
// attached at a different point of the memory system.

#include <cstdarg>
#include <cstdint>
#include <vector>

class GTE_API;

class ExternalObserver {
public:
    enum OperationKind : int32_t { Read = 0, Write = 1, TagRead = 2, TagWrite = 3 };
    // Where the replaying master sits; indexes the names below.
    enum Kind : int32_t {
        OutsideShared = 0,
        InsideShared = 1,
        InnerCache = 2,
        OutsideSharedToPoPA = 3,
        OutsideSharedToPoP = 4,
        OutsideSharedToPoE = 5,
    };
    // The security selector that takes the non-secure bit of the write starting the replay.
    static constexpr uint8_t kSelectorFromRequest = 255;

    struct Operation {
        uint64_t address = 0;
        uint64_t data = 0;
        int32_t operation = Read;
        uint8_t sizeCode = 1; // 0 eight bytes, 1 four, 2 two, 3 one; 4 to 7 unusable
        int32_t kind = OutsideShared;
        uint8_t selector = kSelectorFromRequest; // bit 0 non-secure, bit 1 NSE
    };

    // Which bus masters exist, for the targets that need one of their own.
    struct Masters {
        bool pop = false;
        bool popa = false;
        bool poe = false;
    };

    explicit ExternalObserver(GTE_API* owner) : owner_(owner) {}

    static const char* kindName(int32_t kind);

    // Decodes the operations from the value list (address, data per operation) and the control words
    // (count and descriptors), consuming both.  True when the set-up failed.
    bool parse(std::vector<uint64_t>& values, std::vector<uint32_t>& controlWords, bool wide,
               const Masters& masters, int32_t version);

    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::vector<Operation> operations;
    std::vector<uint64_t> results;
    uint8_t readToggle = 0;
    uint32_t readIndex = 0;

private:
    // Decodes one descriptor into `op`; false (after any message) when it is refused.
    bool decode(uint32_t descriptor, bool wide, const Masters& masters, int32_t version, Operation& op);

    GTE_API* owner_;
};
