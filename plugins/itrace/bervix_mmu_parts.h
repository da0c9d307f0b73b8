#pragma once
// Address translation in the CPU-model family's trace: the core's table-walk, GPT-walk and cache
// maintenance lines with decoded descriptors, the translations that annotate data addresses, and
// the fill and eviction lines of TLB and walk-cache components.

#include "plugins/itrace/bervix_event_parts.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace bervix {

// Physical address space and security state names of a value: S, NS, RT, RL (lower case for the
// state); "(Error)" from 4 on.
const char* pasName(uint8_t value);
const char* securityStateName(uint8_t value);
// A page or block size from its log2: "4K", "2M", "1G"; "??" outside 10 to 52.
void appendSizeText(TraceTextBuffer& out, uint64_t bits);
// 8 hexadecimal digits when the value fits in 32 bits, else 16.
void appendAddress32(TraceTextBuffer& out, uint64_t value);

// The descriptor decoders of table-walk lines. LEVEL is signed; `regimeEl` and `hasRme` choose the
// label of bit 11 of a long or 128-bit block.
void appendShortDescriptor(TraceTextBuffer& out, uint8_t stage, int8_t level, uint64_t d);
void appendLongDescriptor(TraceTextBuffer& out, uint8_t kind, uint8_t stage, int8_t level, uint64_t d,
                          uint64_t outAddress, bool nseLabel);
void appendD128Descriptor(TraceTextBuffer& out, uint8_t stage, int8_t level, uint64_t high, uint64_t low,
                          uint64_t outAddress, bool nseLabel);
// A granule protection table entry (after the line's head).
void appendGptEntry(TraceTextBuffer& out, uint8_t level, uint64_t d, uint8_t gpi, uint8_t pageBits, bool aborted);

// Names of the memory attributes of one source's enumerations; a missing field has no names.
struct MemoryAttributeNames {
    // MEMTYPE, OUTERCACHE_TYPE, OUTERCACHE_RA, OUTERCACHE_WA, INNERCACHE_TYPE, INNERCACHE_RA,
    // INNERCACHE_WA, SH: the order of the attribute bytes.
    static const char* const kFields[8];
    void build(YOL::v1::TraceSource* source);
    void append(TraceTextBuffer& out, const uint8_t* attributes) const;

    std::map<uint8_t, std::string> memType, innerType, outerType, shareability;
    uint8_t normalValue = 255; // the MEMTYPE named "Normal"
};

// A name of a value-to-name table, "(UNK)" for a value without one.
void appendName(TraceTextBuffer& out, const std::map<uint8_t, std::string>& names, uint8_t value);

// The core's translation part: walk lines of both sides, cache maintenance, recorded translations.
class MmuPart : public Part {
public:
    enum Walk { kRead, kWrite, kD128Read, kD128Write };
    // Builds the name tables from the core's CACHE_MAINTENANCE_OP and MMU_TRANS sources.
    explicit MmuPart(PerComponent* tracer);
    ~MmuPart() override;
    MmuPart(const MmuPart&) = delete;
    MmuPart& operator=(const MmuPart&) = delete;
    void bindWalk(Walk walk, const YOL::v1::EventClass* eventClass);
    void bindTranslations(const YOL::v1::EventClass* eventClass);
    void bindMaintenance(const YOL::v1::EventClass* eventClass);
    void setHasRme(bool hasRme) { hasRme_ = hasRme; }
    bool hasRme() const { return hasRme_; }

    void recordWalk(Walk walk, const uint8_t* record);
    void recordTranslation(const uint8_t* record);
    void recordMaintenance(const uint8_t* record);

    // The data address, then its translation (and memory types when wanted).
    void annotate(TraceTextBuffer& out, uint64_t address, uint64_t size, bool memoryTypes) const;

    // Instruction-side walk lines; `emit` writes the data-side ones and the maintenance lines.
    void emitInstructionSide(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
        instWalkLines_.emit(batch, timestamp, unit, *this);
    }
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    // Translations survive the flush at the end of a step.
    void clear() override;

    struct Translation {
        uint8_t pageBits;
        uint64_t vaddr, paddr;
        uint8_t nsDesc;
        std::array<uint8_t, 8> memAttr;
        uint8_t pas;
    };
    const std::vector<Translation>& translations() const { return dataTranslations_; }

private:
    struct Maintenance {
        uint8_t side, function, scope;
        uint64_t address;
    };
    // The first translation whose page holds the address; with `flatLast` a last record of page
    // size 0 holds every address.
    const Translation* find(uint64_t address, bool flatLast) const;
    void appendMarker(TraceTextBuffer& out, const Translation& t) const;
    // A data-side translation, kept for the accesses it translates.
    void keepTranslation(const Translation& t);

    std::array<RecordFields, 4> walks_;
    RecordFields translation_, maintenance_;
    bool usualTranslations_ = false; // the translations' fields all there at the cores' sizes
    LineStore instWalkLines_, dataWalkLines_;
    TraceTextBuffer line_;
    std::vector<Maintenance> maintenance_records_;
    std::vector<Translation> dataTranslations_;
    std::map<uint8_t, std::string> sideNames_, functionNames_, scopeNames_;
    MemoryAttributeNames attributeNames_;
    bool hasRme_ = false;
};

// GPTW lines of a core with HAS_RME.
class GptPart : public TextLinePart {
public:
    explicit GptPart(PerComponent* tracer) : TextLinePart(tracer) {}
    void bind(const YOL::v1::EventClass* lookup);
    void record(const uint8_t* record);

private:
    RecordFields fields_;
};

// The fill and eviction lines of a TLB or walk-cache component, named by its instance path. Both
// sources of a component share one field list, whose second and third names are PAGESIZE and VBASE.
class EntryLinePart : public TextLinePart {
public:
    EntryLinePart(PerComponent* tracer, std::string instancePath, const char* const* names, size_t count)
        : TextLinePart(tracer), instancePath_(std::move(instancePath)), names_(names), count_(count) {}
    virtual void bindFills(const YOL::v1::EventClass* fills) { fills_.bind(fills, names_, count_); }
    void bindEvictions(const YOL::v1::EventClass* evictions) { evictions_.bind(evictions, names_, count_); }

protected:
    // "<head><instance path> <size> 0x<VBASE>" of a new line.
    TraceTextBuffer& startLine(const char* head, const RecordFields& f, const uint8_t* record);
    std::string instancePath_;
    const char* const* names_;
    size_t count_;
    RecordFields fills_, evictions_;
};

class TlbPart : public EntryLinePart {
public:
    TlbPart(PerComponent* tracer, std::string instancePath);
    // Also takes the memory attribute names of the fill source.
    void bindFills(const YOL::v1::EventClass* fills) override;
    void setHasRme(bool hasRme) { hasRme_ = hasRme; }
    void recordFill(const uint8_t* record);
    void recordEviction(const uint8_t* record);

private:
    void appendKey(TraceTextBuffer& out, const RecordFields& f, const uint8_t* record) const;
    MemoryAttributeNames attributeNames_;
    bool hasRme_ = false;
};

class WalkCachePart : public EntryLinePart {
public:
    WalkCachePart(PerComponent* tracer, std::string instancePath);
    void recordFill(const uint8_t* record);
    void recordEviction(const uint8_t* record);

private:
    void appendKey(TraceTextBuffer& out, const RecordFields& f, const uint8_t* record) const;
};

} // namespace bervix
