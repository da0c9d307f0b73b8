/*
 * Turns memory-system records of the model into trace lines, with one part for each kind of event.
 * A part's bind stores where the named fields sit in the records of a subscribed class, and its
 * record reads the values back by enum index, so each field enum and the name array beside it must
 * keep the same order. The line parts append finished text to lines_ as each record arrives.
 * SystemUpdatePart instead collects register values in a map, writes them out in emit and forgets
 * them in clear.
 */
#include "plugins/itrace/bervix_memory_parts.h"

#include "plugins/itrace/bervix_mmu_parts.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace bervix {

namespace {

// Two hexadecimal digits of the low byte.
void appendHex2(TraceTextBuffer& out, uint64_t value) {
    appendHexDigits(out, value & 0xff, 2);
}

// Looks a field up by source and field name without subscribing to the source. A component with no
// trace interface or no such source gives null, which wordEnumNames accepts.
const YOL::v1::EventFieldType* componentSourceField(PerComponent* tracer, const char* source,
                                                    const char* field) {
    YOL::v1::ComponentTraceInterface* trace = tracer->componentTrace();
    YOL::v1::TraceSource* found = trace ? trace->getTraceSource(source) : nullptr;
    return found ? found->getFieldByName(field) : nullptr;
}

} // namespace

std::map<uint32_t, std::string> wordEnumNames(const YOL::v1::EventFieldType* field) {
    std::map<uint32_t, std::string> names;
    // A null field skips the loop and gives an empty map, so a caller can fall back to numbers.
    // Values are cut to 32 bits, and an element without a label keeps an empty name.
    for (uint32_t n = 0; field && n < field->getNumEnumElements(); ++n) {
        const YOL::v1::EnumElement element = field->getEnumElement(n);
        names[uint32_t(element.value)] = element.label ? element.label : "";
    }
    return names;
}

// ---- physically indexed caches

namespace {
// The enumerators index both kCacheNames and the bound RecordFields, so a new field needs its name
// at the same place in the array.
enum CacheField { kCachePaddr, kCacheNs, kCacheSet, kCacheWay, kCacheFields };
const char* const kCacheNames[kCacheFields] = {"PADDR", "NS", "SET", "WAY"};
// Indexed by CachePart::Operation, so the order must stay fill, eviction, clean, invalidation.
const char* const kCacheWords[] = {"FILL", "EVICT", "CLEAN", "INVAL"};
} // namespace

// The cache keeps its default, the data side, when CACHE_INFO cannot be subscribed or CACHE_TYPE
// cannot be located. The field's place and the instruction cache's code must both be set before
// the query at the end, because onCacheInfo compares one with the other.
CachePart::CachePart(PerComponent* tracer, std::string path) : TextLinePart(tracer), path_(std::move(path)) {
    static const PerComponent::FieldDescriptor kInfo[] = {{"CACHE_TYPE", true, nullptr}};
    YOL::v1::EventClass* info = nullptr;
    if (!tracer->subscribe("CACHE_INFO", kInfo, 1, true, &info) || !info) return;
    cacheTypeAt_ = PerComponent::locate(info, "CACHE_TYPE");
    // An offset of 0 is taken to mean that the field was not located.
    if (!cacheTypeAt_.offset) return;
    const YOL::v1::EventFieldType* type = info->getField(info->getFieldIndex("CACHE_TYPE"));
    for (uint32_t n = 0; type && n < type->getNumEnumElements(); ++n) {
        const YOL::v1::EnumElement element = type->getEnumElement(n);
        if (element.label && element.label[0] == 'I') instructionCacheType_ = uint8_t(element.value);
    }
    // The callback receives this part as its user pointer; it can only switch dataSide_ from true
    // to false.
    YOL::v1::StateQuery query{&CachePart::onCacheInfo, this};
    info->queryEventSource(YOL::v1::kStateQuery, &query);
}

void CachePart::onCacheInfo(void* user, const YOL::v1::EventClass*, const uint8_t* record) {
    auto& part = *static_cast<CachePart*>(user);
    if (uint8_t(PerComponent::read(record, part.cacheTypeAt_)) == part.instructionCacheType_) part.dataSide_ = false;
}

void CachePart::bind(Operation operation, const YOL::v1::EventClass* eventClass) {
    fields_[operation].bind(eventClass, kCacheNames, kCacheFields);
}

void CachePart::record(Operation operation, const uint8_t* record) {
    const RecordFields& f = fields_[operation];
    const uint64_t paddr = f.value(record, kCachePaddr);
    // An instruction cache's line belongs after the lines pending before it (first, since the
    // flush empties this part's text).
    if (!dataSide_) trace_->flushOnce();
    TraceTextBuffer& out = lines_.text();
    out.appendText("CACHE ").appendBytes(path_.data(), path_.size()).appendText(" LINE ");
    appendHex2(out, f.value(record, kCacheSet));
    out.appendChar('.');
    appendHex2(out, f.value(record, kCacheWay));
    out.appendSpace().appendText(kCacheWords[operation]).appendText(" 0x");
    // Addresses below 2^48 take 12 digits; from there on 16 are shown so that no high digit is
    // lost.
    appendHexDigits(out, paddr, paddr < (1ull << 48) ? 12 : 16);
    if (f.value(record, kCacheNs)) out.appendText("_NS");
    lines_.endLine();
}

// ---- PV caches

namespace {
enum PvField { kPvIndex, kPvAddress, kPvPas, kPvStatus, kPvFields };
const char* const kPvNames[kPvFields] = {"ENTRY_INDEX", "NS_ADDR", "PAS", "STATUS"};
} // namespace

void PvCachePart::bind(Source source, const YOL::v1::EventClass* eventClass) {
    fields_[source].bind(eventClass, kPvNames, kPvFields);
}

// Only the allocation records are read for an address and a PAS. The other events carry on from
// the index alone, so their lines take both values from the entry table that the allocations
// filled.
void PvCachePart::record(Source source, const uint8_t* record) {
    const RecordFields& f = fields_[source];
    const uint32_t index = uint32_t(f.value(record, kPvIndex));
    Entry entry;
    const char* word = "ALLOC";
    if (source == kAllocLinefill || source == kAllocWrite) {
        // The table grows up to the index being allocated: index 7 in an empty table makes eight
        // entries, the first seven of them zero.
        if (index >= entries_.size()) entries_.resize(size_t(index) + 1);
        entry = {f.value(record, kPvAddress), uint8_t(f.value(record, kPvPas))};
        entries_[index] = entry;
    } else {
        // An index beyond the table leaves the entry at its defaults, so the line shows address 0
        // instead of reading past the end.
        if (index < entries_.size()) entry = entries_[index];
        if (source == kInvalid) {
            word = "INVAL";
            // The copy taken above still holds the address for this line; only the table forgets
            // it, so a later event on the same index shows zeros until the next allocation.
            if (index < entries_.size()) entries_[index] = Entry();
        } else {
            word = uint8_t(f.value(record, kPvStatus)) == 0 ? "CLEAN" : "DIRTY";
        }
    }
    TraceTextBuffer& out = lines_.text();
    out.appendText("CACHE ").appendBytes(path_.data(), path_.size()).appendText(" LINE ");
    appendHexDigits(out, index & 0xffff, 4);
    out.appendSpace().appendText(word).appendSpace();
    // Bits 48 to 62 choose the form and bit 63 is ignored. 0x8000000000001000 prints as
    // 0x000000001000, while 0x4000000000001000 has bit 62 copied into bit 63 and becomes
    // 0xc000000000001000.
    if ((entry.address & 0x7fff000000000000ull) == 0) {
        out.appendText("0x");
        appendHexDigits(out, entry.address & 0xffffffffffffull, 12);
    } else {
        // The low 63 bits sign-extended.
        out.appendHex64(uint64_t(int64_t(entry.address << 1) >> 1));
    }
    // With RME the PAS selects one of four names; without it a nonzero PAS is simply marked _NS.
    if (hasRme_)
        out.appendChar('_').appendText(pasName(entry.pas));
    else if (entry.pas)
        out.appendText("_NS");
    lines_.endLine();
}

// ---- memory accesses outside the core

namespace {
enum OuterAccessField {
    kOuterAccessCore,
    kOuterAccessSize,
    kOuterAccessAddr,
    kOuterAccessNsdesc,
    kOuterAccessData,
    kOuterAccessLock,
    kOuterAccessTrans,
    kOuterAccessPriv,
    kOuterAccessResponse,
    kOuterAccessFields
};
const char* const kOuterAccessNames[kOuterAccessFields] = {"CORE", "SIZE",  "ADDR", "NSDESC",  "DATA",
                                                           "LOCK", "TRANS", "PRIV", "RESPONSE"};
} // namespace

void MemoryAccessPart::bind(const YOL::v1::EventClass* eventClass) {
    fields_.bind(eventClass, kOuterAccessNames, kOuterAccessFields);
}

// A 4-byte write with LOCK 1 starts with "MW4X"; a plain 8-byte read starts with "MR8". The
// response is shown as text at the end, and response 1, the normal case, adds nothing.
void MemoryAccessPart::record(const uint8_t* record) {
    const RecordFields& f = fields_;
    const uint8_t size = uint8_t(f.value(record, kOuterAccessSize));
    const uint8_t lock = uint8_t(f.value(record, kOuterAccessLock));
    const uint8_t response = uint8_t(f.value(record, kOuterAccessResponse));
    TraceTextBuffer& out = lines_.text();
    out.appendChar('M').appendChar(isWrite_ ? 'W' : 'R').appendDecimal32(size);
    // LOCK takes precedence over TRANS: the T appears only when LOCK is 0, so at most one letter
    // follows the size.
    if (lock == 1)
        out.appendChar('X');
    else if (lock == 2)
        out.appendChar('L');
    else if (lock >= 3)
        out.appendChar('?');
    else if (f.value(record, kOuterAccessTrans))
        out.appendChar('T');
    out.appendSpace();
    // The address is cut to its low 32 bits before the tracer writes it.
    tracer_->writeDataAddress(out, f.value(record, kOuterAccessAddr) & 0xffffffffu, size);
    // An aborted read, response 0, has no data to show; a write shows the data it carried whatever
    // the response.
    if (isWrite_ || response != 0) {
        uint16_t length = 0;
        const uint8_t* data = f.bytes(record, kOuterAccessData, &length);
        out.appendSpace();
        // Never more bytes than the record holds.
        if (data) appendLittleEndian(out, data, size < length ? size : length);
    }
    out.appendText(response == 0 ? " (ABORTED)" : response == 1 ? "" : response == 2 ? " (FAILED)" : " (UNKNOWN)");
    lines_.endLine();
}

// ---- atomic updates

namespace {
enum AtomicField { kAtomicMaster, kAtomicPaddr, kAtomicNs, kAtomicOperation, kAtomicResult, kAtomicOperand,
                   kAtomicCompare, kAtomicLoad, kAtomicStored, kAtomicFields };
const char* const kSlaveNames[kAtomicFields] = {"MASTER",        "PADDR",         "NS",
                                                "OPERATION",     "ACCESS_RESULT", "OPERAND_VALUE",
                                                "COMPARE_VALUE", "LOAD_VALUE",    "STORE_VALUE"};
// A null holds the place of a field that has no name in the far-atomic source, so that the names
// after it keep their index. The record method reads neither of the two fields concerned.
const char* const kFarNames[kAtomicFields] = {"master_id",     "trans_begin_address", "ns",
                                              "atomic_operation", nullptr,            "incoming_data",
                                              nullptr,         "prior_data",          "data"};
} // namespace

void AtomicPart::bind(const YOL::v1::EventClass* eventClass) {
    fields_.bind(eventClass, slaveAccess_ ? kSlaveNames : kFarNames, kAtomicFields);
}

// The number after "MU" is the byte length of the stored value, so four bytes with an operation
// that has no name start the line with "MU4_?".
void AtomicPart::record(const uint8_t* record) {
    const RecordFields& f = fields_;
    // Each core shows only the slave-side updates of its own master.
    if (slaveAccess_ && !name_.empty()) {
        // The part's name must have the form "cpu1 " with its trailing space for this comparison
        // to match. The master is cut to 8 bits first: 0x101 counts as cpu1. Far atomics and parts
        // with an empty name are not filtered.
        const std::string own = "cpu" + std::to_string(f.value(record, kAtomicMaster) & 0xff) + " ";
        if (own != name_) return;
    }
    uint16_t length = 0;
    const uint8_t* stored = f.bytes(record, kAtomicStored, &length);
    const char* name = atomicOperationName(f.value(record, kAtomicOperation));
    if (name && std::strcmp(name, "CASc") == 0) name = "CAS";
    TraceTextBuffer& out = lines_.text();
    out.appendText("MU").appendDecimal32(length).appendChar('_').appendText(name ? name : "?").appendSpace();
    appendAddress48(out, f.value(record, kAtomicPaddr));
    if (uint8_t(f.value(record, kAtomicNs))) out.appendText("_NS");
    out.appendSpace();
    if (stored) appendLittleEndian(out, stored, length);
    lines_.endLine();
}

// ---- bus loggers

namespace {
enum BusField { kBusPaddr, kBusSize, kBusBeats, kBusMaster, kBusAttr, kBusAce, kBusResponse, kBusUser, kBusData,
                kBusFields };
const char* const kBusNames[kBusFields] = {"PADDR", "ACCESS_SIZE", "NUMBER_OF_BEATS", "MASTER_ID", "ATTR",
                                           "ACE",   "RESPONSE",    "USER_FLAGS",      "DATA"};
// Compared with the logger's labels letter for letter. A match keeps the data out of reads of that
// operation; writes show theirs regardless.
const char* const kDatalessOperations[] = {"CleanShared", "CleanInvalid",   "MakeInvalid",           "CleanUnique",
                                           "MakeUnique",  "Memory_Barrier", "SynchronisationBarrier", "Evict"};

// Compares what follows the last dot, or the whole path when there is none: "soc.ext_bus" matches
// "ext_bus", "soc.my_ext_bus" does not.
bool lastElementIs(const std::string& path, const char* element) {
    const size_t dot = path.rfind('.');
    return path.compare(dot == std::string::npos ? 0 : dot + 1, std::string::npos, element) == 0;
}

// One attribute letter per bit, '_' for a clear one.
void appendFlags(TraceTextBuffer& out, uint32_t attr, std::initializer_list<std::pair<char, uint32_t>> flags) {
    // A mask of several bits counts as set when one of them is set. The inner S passes 3 << 8, so
    // bit 8 or bit 9 alone is enough to show it.
    for (const auto& flag : flags)
        out.appendChar(attr & flag.second ? flag.first : '_');
}
} // namespace

// The test reads the member path_, not the argument, which has already been moved from. This needs
// path_ to stay declared before isExternalBus_ in the class, since members are initialised in that
// order.
BusLoggerPart::BusLoggerPart(PerComponent* tracer, std::string path)
    : TextLinePart(tracer), path_(std::move(path)), isExternalBus_(lastElementIs(path_, "ext_bus")) {}

void BusLoggerPart::nameOperations(const YOL::v1::EventFieldType* ace) {
    for (const auto& named : byteEnumNames(ace)) {
        Operation& operation = operations_[named.first];
        operation.name = named.second;
        // The operation labelled "Default" is left out of the line; other names stand in
        // parentheses.
        operation.hidden = named.second == "Default";
        operation.carriesData = true;
        for (const char* dataless : kDatalessOperations)
            if (named.second == dataless) operation.carriesData = false;
    }
}

// The flag serves as the array index: reads use fields_[0] and writes fields_[1], each with its
// own record layout.
void BusLoggerPart::bind(bool write, const YOL::v1::EventClass* eventClass) {
    fields_[write].bind(eventClass, kBusNames, kBusFields);
}

void BusLoggerPart::record(bool write, const uint8_t* record) {
    const RecordFields& f = fields_[write];
    const uint32_t attr = uint32_t(f.value(record, kBusAttr));
    const uint8_t response = uint8_t(f.value(record, kBusResponse));
    uint16_t length = 0;
    const uint8_t* data = f.bytes(record, kBusData, &length);
    TraceTextBuffer& out = lines_.text();
    if (isExternalBus_)
        out.appendChar('B');
    else
        out.appendBytes(path_.data(), path_.size()).appendSpace();
    out.appendChar(write ? 'W' : 'R').appendDecimal32(length);
    out.appendChar(attr & (1u << 12) ? 'I' : 'D');
    out.appendChar(attr & (1u << 17) ? 'X' : attr & (1u << 20) ? 'L' : '_');
    out.appendChar(attr & (1u << 10) ? 'P' : '_');
    const bool bit11 = attr & (1u << 11);
    // Bits 26 and 11 together choose the text: both clear give S, bit 11 alone N, bit 26 alone RT
    // and both RL.
    out.appendText(attr & (1u << 26) ? (bit11 ? "RL" : "RT") : (bit11 ? "N" : "S"));
    // Looking up a code that nameOperations did not see inserts a default entry, which prints as
    // "()" and leaves the data out of reads.
    const Operation& operation = operations_[uint8_t(f.value(record, kBusAce))];
    if (!operation.hidden) out.appendChar('(').appendBytes(operation.name.data(), operation.name.size()).appendChar(')');
    out.appendText("  O");
    appendFlags(out, attr, {{'W', 1u << 7}, {'R', 1u << 6}, {'C', 1u << 5}, {'B', 1u << 4}, {'S', 1u << 9}});
    out.appendText(" I");
    appendFlags(out, attr, {{'W', 1u << 3}, {'R', 1u << 2}, {'C', 1u << 1}, {'B', 1u << 0}, {'S', 3u << 8}});
    out.appendSpace();
    appendHex2(out, f.value(record, kBusMaster));
    out.appendSpace();
    appendAddress48(out, f.value(record, kBusPaddr));
    out.appendSpace();
    static const char* const kResponses[] = {"OK ", "EXOKAY ", "SLVERR ", "DECERR "};
    if (response < 4)
        out.appendText(kResponses[response]);
    else
        out.appendChar('?').appendDecimal32(response).appendChar('?');
    // Writes show their data whatever the response. Reads show it only for responses 0 and 1, and
    // only when the operation carries data.
    if (data && (write || (response <= 1 && operation.carriesData))) appendLittleEndian(out, data, length);
    lines_.endLine();
}

// ---- system-register updates

namespace {
// Indexed by Width in the constructor, so the order must stay 32, 64 and 128 bits.
const char* const kSysregSources[SystemUpdatePart::kWidths] = {"SYSREG_UPDATE32", "SYSREG_UPDATE64",
                                                               "SYSREG_UPDATE128"};
const char* const kSysregNames[] = {"REG", "VALUE"};
} // namespace

SystemUpdatePart::SystemUpdatePart(PerComponent* tracer) : Part(tracer) {
    for (int width = k32; width < kWidths; ++width)
        names_[width] = wordEnumNames(componentSourceField(tracer, kSysregSources[width], "REG"));
}

void SystemUpdatePart::bind(Width width, const YOL::v1::EventClass* eventClass) {
    fields_[width].bind(eventClass, kSysregNames, 2);
}

void SystemUpdatePart::record(Width width, const uint8_t* record) {
    setIdle(false);
    const RecordFields& f = fields_[width];
    const uint32_t reg = uint32_t(f.value(record, 0));
    if (width != k128) {
        // The flag in the key keeps a 32-bit and a 64-bit register of the same number apart. A
        // second update of one register overwrites the first, so emit shows the last value alone.
        updates_[{width == k64, reg}] = width == k64 ? f.value(record, 1) : uint32_t(f.value(record, 1));
        return;
    }
    uint16_t length = 0;
    const uint8_t* bytes = f.bytes(record, 1, &length);
    // The zero-filled copy gives a value shorter than 16 bytes zeros at the top, and the length
    // limit keeps a longer one from overrunning it. Bytes 0 to 7 form the low word, which is
    // printed second.
    uint8_t value[16] = {};
    if (bytes) std::memcpy(value, bytes, length < 16 ? length : 16);
    uint64_t low = 0, high = 0;
    std::memcpy(&low, value, 8);
    std::memcpy(&high, value + 8, 8);
    // Names are cut to 63 characters, so the longest line has 2 + 63 + 1 + 32 + 1 = 99 characters
    // and fits with its terminator.
    char line[128];
    // A register without a name is shown by the parts of its number, taken from bits 13 to 10, 2
    // to 0, 9 to 6 and 5 to 3: 0x85c reads as c2_4_c1_3.
    const auto name = names_[k128].find(reg);
    if (name != names_[k128].end())
        std::snprintf(line, sizeof line, "R %.63s %016" PRIx64 "%016" PRIx64 "\n", name->second.c_str(), high, low);
    else
        std::snprintf(line, sizeof line, "R c%d_%d_c%d_%d %016" PRIx64 "%016" PRIx64 "\n", int((reg >> 10) & 0xf),
                      int(reg & 7), int((reg >> 6) & 0xf), int((reg >> 3) & 7), high, low);
    wideLines_.emplace_back(line);
}

// Only writes: the collected updates stay until clear is called, so emitting twice without a clear
// would repeat them.
void SystemUpdatePart::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    if (updates_.empty() && wideLines_.empty()) return;
    // False sorts before true in the key, so 32-bit registers come first, and within a width the
    // lines follow the register number, not the order of the updates.
    for (const auto& update : updates_) {
        const bool is64 = update.first.first;
        const uint32_t reg = update.first.second;
        prefix(batch, timestamp, unit);
        const auto& names = names_[is64 ? k64 : k32];
        const auto name = names.find(reg);
        if (name != names.end())
            batch.appendText("R ").appendBytes(name->second.data(), name->second.size());
        else
            batch.appendText("R sysreg#").appendDecimal32(reg);
        batch.appendSpace();
        appendHexDigits(batch, update.second, is64 ? 16 : 8);
        batch.appendChar('\n');
    }
    // These lines were finished in record, newline included, and need only the prefix. They follow
    // in the order in which they came.
    for (const std::string& line : wideLines_) {
        prefix(batch, timestamp, unit);
        batch.appendBytes(line.data(), line.size());
    }
}

void SystemUpdatePart::clear() {
    if (!updates_.empty()) updates_.clear();
    if (!wideLines_.empty()) wideLines_.clear();
    setIdle(true);
}

} // namespace bervix
