#pragma once
// The memory-system lines of the CPU-model family's trace: cache line and PV-cache entry events,
// the core's memory accesses outside itself, atomic updates, bus-logger transactions and the
// system-register updates of one instruction.

#include "plugins/itrace/bervix_event_parts.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bervix {

// Names of an enumeration field's values; a later element of the same value wins.
std::map<uint32_t, std::string> wordEnumNames(const YOL::v1::EventFieldType* field);

// The line events of a physically indexed cache, named by its instance path.
class CachePart : public TextLinePart {
public:
    enum Operation { kFill, kEviction, kClean, kInvalidation, kOperations };
    // Asks the cache's CACHE_INFO once whether it is an instruction cache.
    CachePart(PerComponent* tracer, std::string path);
    void bind(Operation operation, const YOL::v1::EventClass* eventClass);
    void record(Operation operation, const uint8_t* record);
    bool dataSide() const { return dataSide_; }

private:
    static void onCacheInfo(void* user, const YOL::v1::EventClass*, const uint8_t* record);
    std::string path_;
    RecordFields fields_[kOperations];
    FieldAt cacheTypeAt_;
    uint8_t instructionCacheType_ = 0;
    bool dataSide_ = true;
};

// The entry events of a PV cache; the entry table remembers what each index was allocated for.
class PvCachePart : public TextLinePart {
public:
    enum Source { kAllocLinefill, kAllocWrite, kInvalid, kDirty, kSources };
    PvCachePart(PerComponent* tracer, std::string path) : TextLinePart(tracer), path_(std::move(path)) {}
    void bind(Source source, const YOL::v1::EventClass* eventClass);
    void record(Source source, const uint8_t* record);
    void setHasRme(bool hasRme) { hasRme_ = hasRme; }
    size_t entries() const { return entries_.size(); }

private:
    struct Entry {
        uint64_t address = 0;
        uint8_t pas = 0;
    };
    std::string path_;
    RecordFields fields_[kSources];
    std::vector<Entry> entries_;
    bool hasRme_ = false;
};

// The core's memory reads or writes outside itself.
class MemoryAccessPart : public TextLinePart {
public:
    MemoryAccessPart(PerComponent* tracer, bool isWrite) : TextLinePart(tracer), isWrite_(isWrite) {}
    void bind(const YOL::v1::EventClass* eventClass);
    void record(const uint8_t* record);

private:
    RecordFields fields_;
    bool isWrite_;
};

// The memory updates of atomic operations, at the slave side or after a far atomic of a PV cache.
class AtomicPart : public TextLinePart {
public:
    AtomicPart(PerComponent* tracer, bool slaveAccess) : TextLinePart(tracer), slaveAccess_(slaveAccess) {}
    void bind(const YOL::v1::EventClass* eventClass);
    void record(const uint8_t* record);

private:
    RecordFields fields_;
    bool slaveAccess_;
};

// The completed transactions seen by a bus logger.
class BusLoggerPart : public TextLinePart {
public:
    BusLoggerPart(PerComponent* tracer, std::string path);
    // Takes the operation names of the logger's ACE enumeration.
    void nameOperations(const YOL::v1::EventFieldType* ace);
    void bind(bool write, const YOL::v1::EventClass* eventClass);
    void record(bool write, const uint8_t* record);

private:
    struct Operation {
        std::string name;
        bool hidden = false;
        bool carriesData = false;
    };
    std::string path_;
    bool isExternalBus_;
    RecordFields fields_[2];
    std::map<uint8_t, Operation> operations_;
};

// The system-register updates of one instruction: the last value of each 32-bit and 64-bit
// register, and the 128-bit updates as they come.
class SystemUpdatePart : public Part {
public:
    enum Width { k32, k64, k128, kWidths };
    // Takes the register names of the core's three sources.
    explicit SystemUpdatePart(PerComponent* tracer);
    void bind(Width width, const YOL::v1::EventClass* eventClass);
    void record(Width width, const uint8_t* record);
    void emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) override;
    void clear() override;

private:
    RecordFields fields_[kWidths];
    std::map<uint32_t, std::string> names_[kWidths];
    std::map<std::pair<bool, uint32_t>, uint64_t> updates_; // 32-bit ones first
    std::vector<std::string> wideLines_;
};

} // namespace bervix
