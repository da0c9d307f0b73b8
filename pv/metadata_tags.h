#pragma once
// Memory allocation tags: one tag byte per 16-byte granule (bits 0-3 the tag, bit 4 set once a
// metadata operation wrote it), the regions and spans that hold them, the accessors that move tags
// between a region and a master's tag buffer, the tag checks, the metadata operation interface that
// controllers run, the two trace sources of a controller, and the printers.

#include "framework/trace/trace_source_declaration.h"
#include "pv/hex_print.h"
#include "pv/pv_transaction.h"

#include <cstdint>
#include <memory>
#include <ostream>

namespace vk {
class ComponentTrace;
}

namespace pv {

namespace MetaData {

typedef uint8_t colour_t;

constexpr colour_t kTagMask = 0x0F;
constexpr colour_t kWrittenFlag = 0x10;
constexpr uint64_t kGranuleBytes = 16;
constexpr uint32_t kMaxTraceBytes = 256;

using MetaDataBytes = vk::size_and_pointer<kMaxTraceBytes>;

struct read_metadata_trace_t : trace_source_t<void(uint64_t, uint64_t, uint64_t, MetaDataBytes)> {
    void describe() override;
};
struct write_metadata_trace_t : trace_source_t<void(uint64_t, uint64_t, uint64_t, MetaDataBytes)> {
    void describe() override;
};

// The read and the write source of one owner, described at construction.
class MetaDataTracePair {
public:
    MetaDataTracePair();
    MetaDataTracePair(const MetaDataTracePair&) = delete;
    MetaDataTracePair& operator=(const MetaDataTracePair&) = delete;

    void registerWith(vk::ComponentTrace& trace);

    read_metadata_trace_t read;
    write_metadata_trace_t write;
};

// Index of the granule of `address` in an array whose first byte is the granule of `base`.
inline uint64_t granuleIndex(uint64_t address, uint64_t base) {
    return (address - (base & ~uint64_t(15))) >> 4;
}
// Index of the granule of `address` in a master tag buffer that starts at the granule holding the
// start of the master's storage, `offset` bytes before `address`.
inline uint64_t bufferIndex(uint64_t address, uint64_t offset) {
    return granuleIndex(address, address - offset);
}
// Granules touched by [address, address + size); the last granule may end at 2^64.
uint64_t granuleCount(uint64_t address, uint64_t size);

// An untraced view of a tag array whose first byte is the granule of `base`.
struct TagSpan {
    colour_t* tags = nullptr;
    uint64_t base = 0;

    colour_t* tagPointer(uint64_t address) const { return tags + granuleIndex(address, base); }
};

// Tag bytes for the inclusive range [begin, end]; empty as (1, 0).  A region owns its bytes
// (standalone), or views bytes owned elsewhere.
class TagRegion {
public:
    TagRegion() = default;
    // Standalone: size >> 4 bytes of `fill`; a size of 0 or a wrapping range is empty.
    TagRegion(uint64_t size, uint64_t begin, colour_t fill);
    // A view over `tags`, untraced.
    TagRegion(colour_t* tags, uint64_t size, uint64_t begin);
    TagRegion(const TagRegion& other);
    TagRegion(TagRegion&& other) noexcept;
    TagRegion& operator=(const TagRegion& other);
    TagRegion& operator=(TagRegion&& other) noexcept;

    bool empty() const { return begin > end; }
    uint64_t byteCount() const { return empty() ? 0 : ((end - begin) >> 4) + 1; }
    colour_t* tagPointer(uint64_t address) const { return tags + ((address - begin) >> 4); }

    void readTags(uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size) const;
    void readTagBytes(uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size) const;
    void readTagBytesUnflagged(uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size) const;
    void writeTags(uint64_t address, const colour_t* buffer, uint64_t offset, uint64_t size);
    void writeTagsKeepFlag(uint64_t address, const colour_t* buffer, uint64_t offset, uint64_t size);
    void writeTagBytes(uint64_t address, const colour_t* buffer, uint64_t offset, uint64_t size);
    void writeTagsIfAnyFlagged(uint64_t address, const colour_t* buffer, uint64_t offset, uint64_t size);

    uint64_t begin = 1;
    uint64_t end = 0;
    colour_t* tags = nullptr;
    MetaDataTracePair* tracer = nullptr;

private:
    void traceRead(uint64_t address, uint64_t offset, uint64_t size) const;
    void traceWrite(uint64_t address, uint64_t offset, uint64_t size) const;
    void traceBytes(MetaDataBytes& bytes, uint64_t address, uint64_t size) const;

    std::unique_ptr<colour_t[]> storage;
};

void getTags(const TagSpan& span, uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size);
void getTagBytes(const TagSpan& span, uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size);
void setTags(const TagSpan& span, uint64_t address, const colour_t* buffer, uint64_t offset, uint64_t size);
void setTagBytes(const TagSpan& span, uint64_t address, const colour_t* buffer, uint64_t offset,
                 uint64_t size);

// Tag check outcomes kept in a status word.
enum CheckStatus : uint32_t { CheckPending = 0, CheckPassed = 1, CheckMismatch = 2 };

// Compares the tags of [address, address + size) of `span` with `expected` (indexed like a master
// tag buffer); the first difference sets the status to 2, a full match turns 0 into 1.
void checkTags(uint32_t& status, const TagSpan& span, uint64_t address, const colour_t* expected,
               uint64_t offset, uint64_t size);
// The access's size is its beat count times its beat size.  Through the access's tag window;
// answers 1 without touching the status when the window does not allow reads, else 0.
uint32_t checkTags(uint32_t& status, uint64_t address, const AccessBeatIterator& access,
                   const colour_t* expected, uint64_t offset);
// Every granule: a mismatch sets the status to 2 and, with `byteStatus`, marks the granule's
// bytes inside the access (index offset + byte - address) 2.  Answers 2 after any mismatch,
// else turns status 0 into 1 and answers 0.
uint32_t checkTagsPerByte(uint32_t& status, const TagSpan& span, uint64_t address, const colour_t* expected,
                          uint64_t offset, uint64_t size, uint8_t* byteStatus);
uint32_t checkTagsPerByte(uint32_t& status, uint64_t address, const AccessBeatIterator& access,
                          const colour_t* expected, uint64_t offset, uint8_t* byteStatus);

// The window over a whole region, readable and writable.
TagWindow makeTagCursor(const TagRegion& region);

// What a controller hands an operation.
struct MetaDataCursor {
    uint64_t address = 0;
    const TransactionAttributes* attributes = nullptr;
    AccessBeatIterator* access = nullptr;
    TagRegion* page = nullptr;
};

// A request to run an operation on an untraced span.
struct MetaDataSpanRequest {
    TagSpan span;
    uint64_t address = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The operation that travels with a transaction in its access record.
class MetaDataOpInterface {
public:
    enum Disposition : uint8_t { Serve = 0, Refuse = 1, RefuseOther = 2, NotForThis = 3 };

    // True when `window` does not grant what the operation needs.
    virtual bool windowLacksAccess(const TagWindow& window) const = 0;
    virtual uint8_t checkRequest(const MetaDataCursor& cursor) = 0;
    virtual void performOnSpan(Tx_Result& status, const MetaDataSpanRequest& request,
                               Tx_Result dataStatus) = 0;
    virtual void performAtEndPoint(Tx_Result& status, const MetaDataCursor& cursor, Tx_Result dataStatus) = 0;
    virtual ~MetaDataOpInterface() = default;
};

namespace details {
// The plain get (read tags into the master buffer) and set (write them) operations.
class TagBufferOp : public MetaDataOpInterface {
public:
    TagBufferOp(colour_t* buffer, bool isSet) : buffer_(buffer), isSet_(isSet) {}
    bool windowLacksAccess(const TagWindow& window) const override;
    uint8_t checkRequest(const MetaDataCursor&) override { return Serve; }
    void performOnSpan(Tx_Result& status, const MetaDataSpanRequest& request, Tx_Result dataStatus) override;
    void performAtEndPoint(Tx_Result& status, const MetaDataCursor& cursor, Tx_Result dataStatus) override;

    bool isSet() const { return isSet_; }
    uint32_t done = 0;

private:
    colour_t* buffer_;
    bool isSet_;
};
class GetMetaDataOp_t : public TagBufferOp {
public:
    explicit GetMetaDataOp_t(colour_t* buffer) : TagBufferOp(buffer, false) {}
};
class SetMetaDataOp_t : public TagBufferOp {
public:
    explicit SetMetaDataOp_t(colour_t* buffer) : TagBufferOp(buffer, true) {}
};
} // namespace details

std::unique_ptr<details::GetMetaDataOp_t> makeGetMetaDataOp(colour_t* buffer);
std::unique_ptr<details::SetMetaDataOp_t> makeSetMetaDataOp(colour_t* buffer);

// The tag value as one hexadecimal digit, then "-D" (written) or "-C".
std::ostream& printColour(std::ostream& os, colour_t colour);

// The data and tags of an inclusive address range.
struct MetaDataAccess {
    const uint8_t* data = nullptr;
    const colour_t* tags = nullptr;
    uint64_t begin = 0;
    uint64_t end = 0;
};
std::ostream& printMetaDataAccess(std::ostream& os, const MetaDataAccess& access);

} // namespace MetaData
} // namespace pv
