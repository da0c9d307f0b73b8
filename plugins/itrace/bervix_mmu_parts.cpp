/*
 * Decodes address-translation records into trace lines: page-table walks with their descriptors,
 * granule-protection walks, and the entries of TLBs and walk caches. Descriptor fields are tables
 * of bit ranges that appendFields walks; the function for each format only classifies the
 * descriptor and picks a table. MmuPart also keeps data-side translations, so that annotate and
 * emit can put a physical address beside a virtual one. A translation must therefore be recorded
 * before the access that needs it is annotated, and clear drops the translations unless a step is
 * ending.
 */
#include "plugins/itrace/bervix_mmu_parts.h"

#include "plugins/builtin/trace_digits.h"

#include <algorithm>
#include <cstring>

namespace bervix {

namespace {

// The position is the encoded value, and kStateNames repeats the order in lower case for security
// states. Both arrays need exactly the four entries that pasName and securityStateName test for;
// larger values print "(Error)".
const char* const kPasNames[] = {"S", "NS", "RT", "RL"};
const char* const kStateNames[] = {"s", "ns", "rt", "rl"};

// Lower-case hexadecimal without a prefix, zero-filled to at least `digits`.
void appendHexAtLeast(TraceTextBuffer& out, uint64_t value, unsigned digits) {
    // Counts the digits the value needs. Stopping at 16 keeps the shift below 64 bits. 0x12345
    // with a minimum of 4 prints five digits, and 0 still takes one.
    unsigned needed = 1;
    while (needed < 16 && (value >> (4 * needed))) ++needed;
    appendHexDigits(out, value, std::max(needed, digits));
}

void appendBit(TraceTextBuffer& out, uint64_t value) {
    out.appendChar(value ? '1' : '0');
}

// ---- descriptor fields as tables of bit ranges

struct Bits {
    // Both ends of a range must lie in the same 64-bit word, because bitsOf picks the word by lo
    // alone.
    uint8_t hi, lo; // bit numbers of a 128-bit descriptor (64 and up: the high word)
};

// One " LABEL=value" of a decoded descriptor: the ranges concatenated, the first the most
// significant, in decimal. A null label is bit 11's: " nG=" or " NSE=".
struct FieldRow {
    const char* label;
    uint8_t kinds; // the DESC_KIND values that show it
    uint8_t count;
    Bits bits[4];
};

// kK1 and kK2 are the mask bits that kindBit returns for kinds 1 and 2. Bit 0 stands for the
// remaining kinds and is contained only in kAll, so those kinds skip the rows marked kK1 or kK2.
constexpr uint8_t kK1 = 2, kK2 = 4, kAll = 0xff;

// The row bit of a DESC_KIND; other values show only the rows common to all kinds.
uint8_t kindBit(uint8_t kind) {
    return kind == 1 ? kK1 : kind == 2 ? kK2 : 1;
}

uint64_t bitsOf(uint64_t low, uint64_t high, Bits b) {
    // For {110, 109} the high word is taken, shifted right by 45 and masked to two bits. A width
    // of 64 is handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t word = b.lo >= 64 ? high : low;
    const unsigned lo = b.lo % 64, width = b.hi - b.lo + 1u;
    return (word >> lo) & (width >= 64 ? ~0ull : (1ull << width) - 1);
}

// Points at a table without owning it, so the array must outlive it; the tables here are namespace
// constants. The default form is an empty table, for which appendFields prints nothing.
struct FieldRows {
    const FieldRow* rows = nullptr;
    size_t count = 0;
    template <size_t N> constexpr FieldRows(const FieldRow (&table)[N]) : rows(table), count(N) {}
    constexpr FieldRows() = default;
};

void appendFields(TraceTextBuffer& out, FieldRows rows, uint8_t kind, uint64_t low, uint64_t high,
                  bool nseLabel) {
    for (size_t r = 0; r < rows.count; ++r) {
        const FieldRow& row = rows.rows[r];
        if (!(row.kinds & kindBit(kind))) continue;
        // Each further range pushes the earlier ones up by its own width. For AP of a section, bit
        // 15 set and bits 11 to 10 equal to 01 give binary 101, printed as 5.
        uint64_t value = 0;
        for (uint8_t n = 0; n < row.count; ++n)
            value = (value << (row.bits[n].hi - row.bits[n].lo + 1)) | bitsOf(low, high, row.bits[n]);
        out.appendText(row.label ? row.label : nseLabel ? " NSE=" : " nG=");
        out.appendDecimal32(uint32_t(value));
    }
}

// Short format (first level page table, sections, second level pages).
constexpr FieldRow kPageTable[] = {{" NS=", kAll, 1, {{3, 3}}}, {" DOM=", kAll, 1, {{8, 5}}}};
// There is no DOM row here, unlike in kSection: bits 8 to 5 of a supersection hold part of its
// base address, which appendShortDescriptor puts together.
constexpr FieldRow kSupersection[] = {
    {" TEX=", kAll, 1, {{14, 12}}}, {" C=", kAll, 1, {{3, 3}}},    {" B=", kAll, 1, {{2, 2}}},
    {" XN=", kAll, 1, {{4, 4}}},    {" PXN=", kAll, 1, {{0, 0}}},  {" AP=", kAll, 2, {{15, 15}, {11, 10}}},
    {" S=", kAll, 1, {{16, 16}}},   {" nG=", kAll, 1, {{17, 17}}}, {" NS=", kAll, 1, {{19, 19}}}};
constexpr FieldRow kSection[] = {
    {" TEX=", kAll, 1, {{14, 12}}}, {" C=", kAll, 1, {{3, 3}}},   {" B=", kAll, 1, {{2, 2}}},
    {" XN=", kAll, 1, {{4, 4}}},    {" PXN=", kAll, 1, {{0, 0}}}, {" DOM=", kAll, 1, {{8, 5}}},
    {" AP=", kAll, 2, {{15, 15}, {11, 10}}}, {" S=", kAll, 1, {{16, 16}}}, {" nG=", kAll, 1, {{17, 17}}},
    {" NS=", kAll, 1, {{19, 19}}}};
// Large and small pages agree on AP, S and nG, but TEX sits in bits 14 to 12 here and in bits 8 to
// 6 of a small page, and XN in bit 15 here and in bit 0 there.
constexpr FieldRow kLargePage[] = {
    {" TEX=", kAll, 1, {{14, 12}}}, {" C=", kAll, 1, {{3, 3}}},    {" B=", kAll, 1, {{2, 2}}},
    {" AP=", kAll, 2, {{9, 9}, {5, 4}}}, {" S=", kAll, 1, {{10, 10}}}, {" nG=", kAll, 1, {{11, 11}}},
    {" XN=", kAll, 1, {{15, 15}}}};
constexpr FieldRow kSmallPage[] = {
    {" TEX=", kAll, 1, {{8, 6}}},  {" C=", kAll, 1, {{3, 3}}},    {" B=", kAll, 1, {{2, 2}}},
    {" AP=", kAll, 2, {{9, 9}, {5, 4}}}, {" S=", kAll, 1, {{10, 10}}}, {" nG=", kAll, 1, {{11, 11}}},
    {" XN=", kAll, 1, {{0, 0}}}};

// Long format, by DESC_KIND (2: permission indirection).
constexpr FieldRow kLongTable1[] = {{" PXN=", kK1, 1, {{59, 59}}},
                                    {" XN=", kK1, 1, {{60, 60}}},
                                    {" AP=", kK1, 1, {{62, 61}}},
                                    {" NS=", kAll, 1, {{63, 63}}}};
// Bits 6, 7, 53 and 54 change meaning with the kind: kind 1 reads AP, PXN and XN from them, kind 2
// reads nDirty and parts of PIIndex. The null label leaves the name of bit 11 to the caller's
// nseLabel.
constexpr FieldRow kLongBlock1[] = {
    {" ATTRIDX=", kAll, 1, {{4, 2}}}, {" NS=", kAll, 1, {{5, 5}}},   {" AP=", kK1, 1, {{7, 6}}},
    {" SH=", kAll, 1, {{9, 8}}},      {" AF=", kAll, 1, {{10, 10}}}, {" nT=", kAll, 1, {{16, 16}}},
    {nullptr, kAll, 1, {{11, 11}}},   {" 16E=", kAll, 1, {{52, 52}}},
    {" PIIndex=", kK2, 4, {{54, 54}, {53, 53}, {51, 51}, {6, 6}}},
    {" nDirty=", kK2, 1, {{7, 7}}},        {" POIndex=", kK2, 1, {{62, 60}}},  {" PXN=", kK1, 1, {{53, 53}}},
    {" XN=", kK1, 1, {{54, 54}}},          {" AMEC=", kAll, 1, {{63, 63}}}};
// At stage 2 the attribute field takes bits 5 to 2, so bit 5 is not NS as it is at stage 1, and XN
// has two bits. For kind 2, PIIndex joins bits 54, 53, 51 and 6 in that order: 1, 0, 1 and 1 print
// as 11.
constexpr FieldRow kLongBlock2[] = {
    {" MEMATTR=", kAll, 1, {{5, 2}}}, {" HAP=", kK1, 1, {{7, 6}}},        {" SH=", kAll, 1, {{9, 8}}},
    {" AF=", kAll, 1, {{10, 10}}},    {" nT=", kAll, 1, {{16, 16}}}, {" 16E=", kAll, 1, {{52, 52}}},
    {" PIIndex=", kK2, 4, {{54, 54}, {53, 53}, {51, 51}, {6, 6}}},
    {" POIndex=", kK2, 1, {{62, 59}}},     {" XN=", kK1, 1, {{54, 53}}}};

// 128-bit format; the high word's bits are numbered from 64.
constexpr FieldRow kD128Skl[] = {{" SKL=", kAll, 1, {{110, 109}}}};
constexpr FieldRow kD128Table1[] = {{" NS=", kAll, 1, {{127, 127}}}};
// DESC_KIND plays no part in this format, so each row is marked kAll. A row such as {127, 127}
// reads bit 63 of the high word, while the attribute and shareability rows read the low word.
constexpr FieldRow kD128Block1[] = {
    {" ATTRIDX=", kAll, 1, {{5, 2}}},        {" NS=", kAll, 1, {{127, 127}}},       {" SH=", kAll, 1, {{9, 8}}},
    {" AF=", kAll, 1, {{10, 10}}},           {" nT=", kAll, 1, {{6, 6}}},           {nullptr, kAll, 1, {{11, 11}}},
    {" Contiguous=", kAll, 1, {{111, 111}}}, {" Protected=", kAll, 1, {{114, 114}}}, {" PIIndex=", kAll, 1, {{118, 115}}},
    {" nDirty=", kAll, 1, {{7, 7}}},         {" POIndex=", kAll, 1, {{124, 121}}}};
constexpr FieldRow kD128Block2[] = {
    {" MEMATTR=", kAll, 1, {{5, 2}}},        {" SH=", kAll, 1, {{9, 8}}},            {" AF=", kAll, 1, {{10, 10}}},
    {" nT=", kAll, 1, {{6, 6}}},             {" Contiguous=", kAll, 1, {{111, 111}}}, {" Protected=", kAll, 1, {{114, 114}}},
    {" PIIndex=", kAll, 1, {{118, 115}}},    {" nDirty=", kAll, 1, {{7, 7}}},        {" POIndex=", kAll, 1, {{124, 121}}}};

void appendOutAddress(TraceTextBuffer& out, uint64_t outAddress) {
    out.appendText(" ADDR=").appendHex64(outAddress);
}


// The classifiers below use kBlock for last-level pages as well as for blocks.
enum class Entry { kFault, kTable, kBlock };

// A classified long or 128-bit descriptor: tables and blocks of stages 1 and 2 show their fields and
// output address, other stages "???".
struct EntryRows {
    // The tableHead rows are printed for tables of every stage, ahead of the stage's own rows;
    // only the 128-bit format fills them.
    FieldRows tableHead, table1, block1, block2;
};
void appendEntry(TraceTextBuffer& out, Entry entry, const EntryRows& rows, uint8_t kind, uint8_t stage,
                 uint64_t low, uint64_t high, uint64_t outAddress, bool nseLabel) {
    if (entry == Entry::kFault) {
        out.appendText("FAULT");
        return;
    }
    const bool table = entry == Entry::kTable, known = stage == 1 || stage == 2;
    if (!table && !known) {
        out.appendText("???");
        return;
    }
    out.appendText(table ? "TABLE" : "BLOCK");
    if (table) appendFields(out, rows.tableHead, kind, low, high, nseLabel);
    // Only tables reach this test with an unknown stage; blocks have already returned above.
    if (!known) {
        out.appendText("???");
        return;
    }
    appendFields(out,
                 table        ? (stage == 1 ? rows.table1 : FieldRows())
                 : stage == 1 ? rows.block1
                              : rows.block2,
                 kind, low, high, nseLabel);
    appendOutAddress(out, outAddress);
}
} // namespace

const char* pasName(uint8_t value) {
    return value < 4 ? kPasNames[value] : "(Error)";
}

const char* securityStateName(uint8_t value) {
    return value < 4 ? kStateNames[value] : "(Error)";
}

void appendSizeText(TraceTextBuffer& out, uint64_t bits) {
    if (bits < 10 || bits > 52) {
        out.appendText("??");
        return;
    }
    out.appendDecimal32(1u << (bits % 10)).appendChar("BKMGTP"[bits / 10]);
}

// A value that fits in 32 bits takes the short form. annotate depends on that form being exactly 8
// digits, because it copies them from the buffer.
void appendAddress32(TraceTextBuffer& out, uint64_t value) {
    if (value >> 32)
        out.appendBareHex64(value);
    else
        out.appendBareHex32(uint32_t(value));
}

// A value missing from the map prints "(UNK)", which is also what every value prints when the map
// was built from a missing source.
void appendName(TraceTextBuffer& out, const std::map<uint8_t, std::string>& names, uint8_t value) {
    const auto found = names.find(value);
    if (found == names.end())
        out.appendText("(UNK)");
    else
        out.appendBytes(found->second.data(), found->second.size());
}

// Known only for stage 1 at levels 1 and 2. Type 0 is a fault at both levels. At level 1, type 1
// points to a page table, and types 2 and 3 are sections, or supersections when bit 18 is set. At
// level 2, type 1 is a large page and types 2 and 3 are small pages, whose bit 0 is the XN flag.
void appendShortDescriptor(TraceTextBuffer& out, uint8_t stage, int8_t level, uint64_t d) {
    const unsigned type = d & 3;
    if (stage != 1 || (level != 1 && level != 2)) {
        out.appendText("???");
    } else if (type == 0) {
        out.appendText("FAULT");
    } else if (level == 1 && type == 1) {
        out.appendText("PAGETABLE");
        appendFields(out, kPageTable, kAll, d, 0, false);
        out.appendText(" BASE=").appendHex32(d & ~0x3ffull);
    } else if (level == 1 && (d >> 18 & 1)) {
        out.appendText("SUPERSECTION");
        appendFields(out, kSupersection, kAll, d, 0, false);
        // The base has 40 bits: bits 31 to 24 stay in place, bits 23 to 20 become 35 to 32 and
        // bits 8 to 5 become 39 to 36. The descriptor 0x80340042 gives 0x2380000000.
        const uint64_t base = (d & 0xff000000ull) | (d >> 20 & 0xf) << 32 | (d >> 5 & 0xf) << 36;
        out.appendText(" BASE=").appendHex64(base);
    } else if (level == 1) {
        out.appendText("SECTION");
        appendFields(out, kSection, kAll, d, 0, false);
        out.appendText(" BASE=").appendHex32(d & ~0xfffffull);
    } else if (type == 1) {
        out.appendText("LARGEPAGE");
        appendFields(out, kLargePage, kAll, d, 0, false);
        out.appendText(" BASE=").appendHex32(d & ~0xffffull);
    } else {
        out.appendText("SMALLPAGE");
        appendFields(out, kSmallPage, kAll, d, 0, false);
        out.appendText(" BASE=").appendHex32(d & ~0xfffull);
    }
}

// The meaning of the low two bits depends on the level. Up to level 2, negative levels included, 3
// is a table and 1 a block. At level 3 only 3 is valid, as a page, and 1 is a fault. Values 0 and
// 2 are faults at each level.
void appendLongDescriptor(TraceTextBuffer& out, uint8_t kind, uint8_t stage, int8_t level, uint64_t d,
                          uint64_t outAddress, bool nseLabel) {
    static const EntryRows kRows{FieldRows(), kLongTable1, kLongBlock1, kLongBlock2};
    const unsigned type = d & 3;
    const bool table = level != 3 && type == 3 && level <= 2;
    const bool block = level == 3 ? type == 3 : type == 1;
    const Entry entry = table ? Entry::kTable : block ? Entry::kBlock : Entry::kFault;
    // A long descriptor has 64 bits, so the high word is 0; none of the long-format rows uses a
    // bit above 63.
    appendEntry(out, entry, kRows, kind, stage, d, 0, outAddress, nseLabel);
}

// Takes the high word before the low one, while appendEntry takes the low word first; keep this in
// mind when changing a call.
void appendD128Descriptor(TraceTextBuffer& out, uint8_t stage, int8_t level, uint64_t high, uint64_t low,
                          uint64_t outAddress, bool nseLabel) {
    static const EntryRows kRows{kD128Skl, kD128Table1, kD128Block1, kD128Block2};
    // Bits 110 to 109, the SKL field, say how many levels the walk skips, so the decision uses the
    // level after the skip. At level 1 with SKL 1 the sum is 2, and low bits 11 make a table and
    // 01 a block. At level 2 with SKL 1 the sum is 3, where 11 is a page and 01 a fault. A sum
    // above 3 is a fault.
    const int t = level + int(high >> 45 & 3);
    const bool valid = (low & 1) && t <= 3 && (t < 3 || (low & 2));
    const Entry entry = !valid ? Entry::kFault : t <= 2 && (low & 2) ? Entry::kTable : Entry::kBlock;
    appendEntry(out, entry, kRows, kAll, stage, low, high, outAddress, nseLabel);
}

// Prints nothing for a level above 1 or for a level 0 entry whose type is neither 1 nor 3. Block
// and contiguous entries take the GPI from bits 7 to 4 of the entry, so 0x91 at level 0 is a block
// with GPI 9; a granule entry shows the gpi argument instead.
void appendGptEntry(TraceTextBuffer& out, uint8_t level, uint64_t d, uint8_t gpi, uint8_t pageBits, bool aborted) {
    const unsigned type = d & 0xf, g = d >> 4 & 0xf;
    // A page size other than these three adds no text, so the line simply lacks the PGS item.
    const auto granule = [&out, pageBits] {
        if (pageBits == 12) out.appendText(" PGS=4KB");
        if (pageBits == 14) out.appendText(" PGS=16KB");
        if (pageBits == 16) out.appendText(" PGS=64KB");
    };
    if (aborted) {
        out.appendText("FAULT");
    } else if (level == 0 && type == 3) {
        out.appendText("TABLE TYPE=").appendHex8(3);
        out.appendText(" ADDR=").appendHex64(d & 0x000ffffffffff000ull);
    } else if (level == 0 && type == 1) {
        out.appendText("BLOCK TYPE=").appendHex8(1).appendText(" GPI=").appendHex8(g);
        granule();
    } else if (level == 1 && type == 1) {
        // For a contiguous entry pageBits is the size of the contiguous region, not of a granule,
        // hence the other set of values.
        out.appendText("CONTIGUOUS TYPE=").appendHex8(1).appendText(" GPI=").appendHex8(g);
        if (pageBits == 21) out.appendText(" CRS=2MB");
        if (pageBits == 25) out.appendText(" CRS=32MB");
        if (pageBits == 29) out.appendText(" CRS=512MB");
    } else if (level == 1) {
        out.appendText("GRANULE TYPE=").appendHex8(type).appendText(" GPI=").appendHex8(gpi);
        granule();
    }
}

// ---- memory attributes

const char* const MemoryAttributeNames::kFields[8] = {
    "MEMTYPE",         "OUTERCACHE_TYPE", "OUTERCACHE_RA", "OUTERCACHE_WA",
    "INNERCACHE_TYPE", "INNERCACHE_RA",   "INNERCACHE_WA", "SH"};

// Only four of the eight attributes have names to load; the allocation fields are plain flags. A
// null source gives empty maps, and the values then print as "(UNK)".
void MemoryAttributeNames::build(YOL::v1::TraceSource* source) {
    const auto names = [source](const char* field) {
        return byteEnumNames(source ? source->getFieldByName(field) : nullptr);
    };
    memType = names("MEMTYPE");
    outerType = names("OUTERCACHE_TYPE");
    innerType = names("INNERCACHE_TYPE");
    shareability = names("SH");
    // Stays at 255 when no value is called "Normal", so that append normally stops after the
    // memory type. It must be set again on each build, or a value from an earlier source would
    // survive.
    normalValue = 255;
    for (const auto& name : memType)
        if (name.second == "Normal") normalValue = name.first;
}

// The eight bytes must come in the order of kFields: type, outer type with its read and write
// allocation, inner type with the same two, shareability. Cacheability and shareability are shown
// for Normal memory only.
void MemoryAttributeNames::append(TraceTextBuffer& out, const uint8_t* a) const {
    appendName(out, memType, a[0]);
    if (a[0] != normalValue) return;
    // Written straight after the cache type's name, without a space. Type 0 adds nothing. Read
    // allocation is mentioned only when it is missing, write allocation in both cases: flags 0 and
    // 1 give "NonReadAllocateWriteAllocate", flags 1 and 0 give "NonWriteAllocate".
    const auto allocation = [&out](uint8_t type, uint8_t readAllocate, uint8_t writeAllocate) {
        if (!type) return;
        if (!readAllocate) out.appendText("NonReadAllocate");
        if (!writeAllocate) out.appendText("Non");
        out.appendText("WriteAllocate");
    };
    out.appendSpace();
    appendName(out, shareability, a[7]);
    out.appendText(" Inner=");
    appendName(out, innerType, a[4]);
    allocation(a[4], a[5], a[6]);
    out.appendText(" Outer=");
    appendName(out, outerType, a[1]);
    allocation(a[1], a[2], a[3]);
}

// ---- the core's translation part

namespace {

// One layout serves all four kinds of walk: DATA is read for the 64-bit ones, DATA_HIGH and
// DATA_LOW for the 128-bit ones.
enum { kSide, kKind, kStage, kLevel, kWalkPaddr, kWalkData, kDataHigh, kDataLow, kAborted, kOutaddr, kRegime, kWalkFields };
const char* const kWalkNames[kWalkFields] = {"SIDE",      "DESC_KIND", "STAGE",   "LEVEL",   "PADDR",    "DATA",
                                             "DATA_HIGH", "DATA_LOW",  "ABORTED", "OUTADDR", "REGIME_EL"};

// kMemAttr is the first of eight consecutive attribute fields and kPas comes right behind them.
// The loops that read kMemAttr + n, and MemoryAttributeNames::append after them, depend on this
// order.
enum { kTransSide, kPageSize, kTransVaddr, kTransPaddr, kNsDesc, kMemAttr, kPas = kMemAttr + 8, kTransFieldCount };
const char* const kTransNames[kTransFieldCount] = {
    "SIDE", "PAGESIZE", "VADDR", "PADDR", "NSDESC", "MEMTYPE", "OUTERCACHE_TYPE", "OUTERCACHE_RA", "OUTERCACHE_WA",
    "INNERCACHE_TYPE", "INNERCACHE_RA", "INNERCACHE_WA", "SH", "PAS"};

const char* const kMaintenanceNames[] = {"SIDE", "FUNCTION", "SCOPE", "DATA"};

// Answers null for a component without a trace interface, which sourceFieldOf and
// MemoryAttributeNames::build accept.
YOL::v1::TraceSource* sourceOf(PerComponent* tracer, const char* name) {
    YOL::v1::ComponentTraceInterface* trace = tracer->componentTrace();
    return trace ? trace->getTraceSource(name) : nullptr;
}

const YOL::v1::EventFieldType* sourceFieldOf(YOL::v1::TraceSource* source, const char* name) {
    return source ? source->getFieldByName(name) : nullptr;
}

// For 12 bits the mask is 0xfffffffffffff000. A page size of 0 gives all ones, so only the exact
// address matches. Sizes of 64 and more are split off because such a shift is undefined.
uint64_t pageMask(uint8_t pageBits) {
    return pageBits >= 64 ? 0 : ~0ull << pageBits;
}

} // namespace

// The enumeration names are read from the sources themselves, so they are known before any class
// is bound. The record layouts are first bound to no class at all, and the bind methods replace
// them once a subscription exists. line_ is set up by hand here and must be given back in the
// destructor.
MmuPart::MmuPart(PerComponent* tracer) : Part(tracer) {
    instWalkLines_.reportTo(this);
    dataWalkLines_.reportTo(this);
    YOL::v1::TraceSource* maintenance = sourceOf(tracer, "CACHE_MAINTENANCE_OP");
    sideNames_ = byteEnumNames(sourceFieldOf(maintenance, "SIDE"));
    functionNames_ = byteEnumNames(sourceFieldOf(maintenance, "FUNCTION"));
    scopeNames_ = byteEnumNames(sourceFieldOf(maintenance, "SCOPE"));
    attributeNames_.build(sourceOf(tracer, "MMU_TRANS"));
    for (RecordFields& walk : walks_)
        walk.bind(nullptr, kWalkNames, kWalkFields);
    translation_.bind(nullptr, kTransNames, kTransFieldCount);
    maintenance_.bind(nullptr, kMaintenanceNames, 4);
    line_.init(300);
}

MmuPart::~MmuPart() {
    line_.release();
}

void MmuPart::bindWalk(Walk walk, const YOL::v1::EventClass* eventClass) {
    walks_[walk].bind(eventClass, kWalkNames, kWalkFields);
}

// VADDR and DATA are read at their own width, which cuts narrower fields.
void MmuPart::bindTranslations(const YOL::v1::EventClass* eventClass) {
    translation_.bind(eventClass, kTransNames, kTransFieldCount);
    // The sizes the cores give these fields (PAS may be absent): every one there at its size, they
    // are read without asking either.
    usualTranslations_ = translation_[kTransVaddr].size == 8 && translation_[kTransPaddr].size == 8 &&
                         (!translation_.has(kPas) || translation_[kPas].size == 1);
    // These fields are mandatory for the short way, and they must be exactly one byte because
    // recordTranslation then reads one byte at each offset.
    for (int n : {int(kTransSide), int(kPageSize), int(kNsDesc)})
        if (!translation_.has(size_t(n)) || translation_[size_t(n)].size != 1) usualTranslations_ = false;
    for (int n = kMemAttr; n < kPas; ++n)
        if (!translation_.has(size_t(n)) || translation_[size_t(n)].size != 1) usualTranslations_ = false;
    // The size comparison alone does not show that the two addresses are there, so their presence
    // is required separately.
    if (!translation_.has(kTransVaddr) || !translation_.has(kTransPaddr)) usualTranslations_ = false;
}

void MmuPart::bindMaintenance(const YOL::v1::EventClass* eventClass) {
    maintenance_.bind(eventClass, kMaintenanceNames, 4);
}

// Builds the whole line in line_ and copies it to a store at the end. The descriptor goes to the
// decoder of its format: 128-bit walks to appendD128Descriptor, DESC_KIND 0 to the short format,
// other kinds to the long one.
void MmuPart::recordWalk(Walk walk, const uint8_t* record) {
    const RecordFields& f = walks_[walk];
    const bool d128 = walk == kD128Read || walk == kD128Write;
    const bool read = walk == kRead || walk == kD128Read;
    const bool dataSide = f.value(record, kSide) != 0;
    const uint8_t stage = uint8_t(f.value(record, kStage));
    const int8_t level = int8_t(f.value(record, kLevel));
    const uint8_t kind = uint8_t(f.value(record, kKind));
    TraceTextBuffer& out = line_;
    // The scratch buffer is shared by all walks and keeps its memory; only the fill level is
    // reset.
    out.used = 0;
    out.appendText(read ? "TTW " : "TTU ").appendChar(dataSide ? 'D' : 'I').appendText("TLB ");
    out.appendText(d128 ? "D128" : kind == 0 ? "VMSA" : "LPAE").appendSpace();
    out.appendDecimal32(stage).appendChar(':');
    // The level is signed, and a record byte of 0xff is level -1. The number is written unsigned,
    // so the minus sign has to be added by hand.
    if (level < 0) out.appendChar('-');
    out.appendDecimal32(uint32_t(level < 0 ? -level : level)).appendSpace();
    appendAddress48(out, f.value(record, kWalkPaddr));
    out.appendSpace();
    // Only reads are checked for an abort; a descriptor update goes on to the decoder.
    if (read && f.value(record, kAborted)) {
        out.appendText("(ABORTED)");
    } else {
        const uint64_t outAddress = f.value(record, kOutaddr);
        // Bit 11 of a stage 1 block is labelled NSE only with RME and in the EL3 regime; otherwise
        // the label is nG.
        const bool nse = hasRme_ && f.value(record, kRegime) == 3;
        if (d128) {
            const uint64_t high = f.value(record, kDataHigh), low = f.value(record, kDataLow);
            out.appendBareHex64(high).appendText(" : ").appendBareHex64(low).appendText(" : ");
            appendD128Descriptor(out, stage, level, high, low, outAddress, nse);
        } else {
            const uint64_t d = f.value(record, kWalkData);
            out.appendBareHex64(d).appendText(" : ");
            if (kind == 0)
                appendShortDescriptor(out, stage, level, d);
            else
                appendLongDescriptor(out, kind, stage, level, d, outAddress, nse);
        }
    }
    // An instruction-side walk belongs to the next instruction: what is pending goes out first.
    if (!dataSide) trace_->flushOnce();
    // The text may enter its store only after the flush above, because flushing can empty the
    // stores and would take this line along with the older ones.
    LineStore& lines = dataSide ? dataWalkLines_ : instWalkLines_;
    lines.text().appendBytes(out.data, out.used);
    lines.endLine();
}

// Both ways below fill the same Translation and must be changed together. The first reads at fixed
// sizes, which bindTranslations has checked; the second asks RecordFields for each value and copes
// with other sizes. Instruction-side records are dropped in both.
void MmuPart::recordTranslation(const uint8_t* record) {
    const RecordFields& f = translation_;
    if (usualTranslations_) {
        const auto byte = [record, &f](size_t n) __attribute__((always_inline)) { return record[f[n].offset]; };
        if (byte(kTransSide) == 0) return;
        Translation t{};
        t.pageBits = byte(kPageSize);
        // Copied with memcpy because a field in a record need not be aligned for a 64-bit load.
        std::memcpy(&t.vaddr, record + f[kTransVaddr].offset, 8);
        std::memcpy(&t.paddr, record + f[kTransPaddr].offset, 8);
        t.nsDesc = byte(kNsDesc);
        for (size_t n = 0; n < 8; ++n)
            t.memAttr[n] = byte(kMemAttr + n);
        // PAS is the one field that may be absent here; without this test the byte at an unset
        // offset would be read.
        t.pas = f.has(kPas) ? byte(kPas) : 0;
        keepTranslation(t);
        return;
    }
    if (f.value(record, kTransSide) == 0) return; // no line shows instruction-side translations
    Translation t{};
    t.pageBits = uint8_t(f.value(record, kPageSize));
    t.vaddr = f.value(record, kTransVaddr);
    t.paddr = f.value(record, kTransPaddr);
    t.nsDesc = uint8_t(f.value(record, kNsDesc));
    for (size_t n = 0; n < 8; ++n)
        t.memAttr[n] = uint8_t(f.value(record, kMemAttr + n));
    t.pas = uint8_t(f.value(record, kPas));
    keepTranslation(t);
}

void MmuPart::keepTranslation(const Translation& t) {
    if (idle()) setIdle(false);
    // A flat translation, page size 0, first trims the list to its last two entries, which bounds
    // the list while flat accesses keep coming: with five held, three are erased and the new one
    // becomes the third. Translations with a page size are added without trimming.
    if (t.pageBits == 0 && dataTranslations_.size() > 2)
        dataTranslations_.erase(dataTranslations_.begin(), dataTranslations_.end() - 2);
    dataTranslations_.push_back(t);
}

// Keeps the raw values. The text is made in emit, where the address is looked up among the
// translations held at that moment, including those recorded after this operation.
void MmuPart::recordMaintenance(const uint8_t* record) {
    if (idle()) setIdle(false);
    const RecordFields& f = maintenance_;
    maintenance_records_.push_back({uint8_t(f.value(record, 0)), uint8_t(f.value(record, 1)),
                                    uint8_t(f.value(record, 2)), f.value(record, 3)});
}

// Returns the oldest translation that covers the address. With flatLast, a flat translation at the
// very end of the list covers every address that no earlier entry matched; elsewhere a flat one
// matches only its own address. The pointer goes into the vector and is void once a translation is
// added or the list is cleared.
const MmuPart::Translation* MmuPart::find(uint64_t address, bool flatLast) const {
    for (size_t n = 0; n < dataTranslations_.size(); ++n) {
        const Translation& t = dataTranslations_[n];
        if (flatLast && t.pageBits == 0 && n + 1 == dataTranslations_.size()) return &t;
        const uint64_t mask = pageMask(t.pageBits);
        if ((address & mask) == (t.vaddr & mask)) return &t;
    }
    return nullptr;
}

// With RME the physical address space has its own name; otherwise only the NSDESC flag matters and
// a secure address gets no marker.
void MmuPart::appendMarker(TraceTextBuffer& out, const Translation& t) const {
    if (hasRme_)
        out.appendChar('_').appendText(pasName(t.pas));
    else if (t.nsDesc)
        out.appendText("_NS");
}

// Writes the virtual address, then ":" and the physical one with its marker. Without a matching
// translation the line keeps the virtual address alone. An access that runs into another page gets
// a second physical address after a comma.
void MmuPart::annotate(TraceTextBuffer& out, uint64_t address, uint64_t size, bool memoryTypes) const {
    appendAddress32(out, address);
    const Translation* t = find(address, true);
    if (!t) return;
    // Repeats the condition under which find accepts any address, so that such a match is treated
    // as identity and its paddr is not used.
    const bool flat = t->pageBits == 0 && t == &dataTranslations_.back();
    const uint64_t mask = flat ? 0 : pageMask(t->pageBits);
    const auto physical = [](const Translation& match, bool isFlat, uint64_t at) {
        // The page part comes from the translation and the offset from the address: for a 4 KB
        // page at 0x80002000, address 0x1234 gives 0x80002234.
        const uint64_t m = pageMask(match.pageBits);
        return isFlat ? at : (match.paddr & m) | (at & ~m);
    };
    if (flat && !(address >> 32)) {
        // The physical address is the address itself: its 12 digits are 4 zeros and the 8 just
        // written.
        char* at = out.makeRoom(13);
        // The room was asked for first because the buffer may move when it grows; the digits are
        // found relative to the new position. For 80001000 this writes ":000080001000", and used
        // must grow by the same 13 characters.
        at[0] = ':';
        std::memcpy(at + 1, "0000", 4);
        std::memcpy(at + 5, at - 8, 8);
        out.used += 13;
    } else {
        out.appendChar(':');
        appendAddress48(out, physical(*t, flat, address));
    }
    appendMarker(out, *t);
    if (memoryTypes) {
        out.appendSpace();
        attributeNames_.append(out, t->memAttr.data());
    }
    // A size of 0 would make the last byte lie before the address, and a flat translation has no
    // page border to cross.
    if (size == 0 || flat) return;
    const uint64_t last = address + size - 1;
    if ((last & mask) == (address & mask)) return;
    // The start of the page holding the last byte: 4 bytes at 0x1ffe in 4 KB pages end at 0x2001,
    // so 0x2000 is looked up. If that page has no translation, the first address stands alone.
    const uint64_t base = last & mask;
    const Translation* second = find(base, true);
    if (!second) return;
    out.appendChar(',');
    appendAddress48(out, physical(*second, second->pageBits == 0 && second == &dataTranslations_.back(), base));
    appendMarker(out, *second);
}

// Writes the data-side walks before the maintenance operations. Instruction-side walks are not
// written here; they wait in instWalkLines_.
void MmuPart::emit(TraceTextBuffer& batch, uint64_t timestamp, const char* unit) {
    dataWalkLines_.emit(batch, timestamp, unit, *this);
    if (maintenance_records_.empty()) return;
    for (const Maintenance& m : maintenance_records_) {
        prefix(batch, timestamp, unit);
        batch.appendText("CACHE MAINTENANCE ");
        appendName(batch, sideNames_, m.side);
        batch.appendText(" cache ");
        appendName(batch, functionNames_, m.function);
        batch.appendSpace();
        appendName(batch, scopeNames_, m.scope);
        batch.appendSpace();
        appendAddress32(batch, m.address);
        // Here a flat translation does not stand for every address, so without a real match the
        // line ends after the virtual address.
        if (const Translation* t = find(m.address, false)) {
            const uint64_t mask = pageMask(t->pageBits);
            batch.appendChar(':');
            appendAddress48(batch, (t->paddr & mask) | (m.address & ~mask));
            appendMarker(batch, *t);
            batch.appendSpace();
            appendSizeText(batch, t->pageBits);
            batch.appendSpace();
            attributeNames_.append(batch, t->memAttr.data());
        }
        batch.appendChar('\n');
    }
}

// Walk lines and maintenance records go on every clear. The translations survive a clear at the
// end of a step, and the part then stays marked as not idle.
void MmuPart::clear() {
    instWalkLines_.clear();
    dataWalkLines_.clear();
    maintenance_records_.clear();
    if (!trace_->endOfStep()) dataTranslations_.clear();
    // Translations kept over the end of a step wait for the next clear.
    setIdle(dataTranslations_.empty());
}

// ---- GPT walks

namespace {
enum { kGptSide, kGptLevel, kGptPaddr, kGptDest, kGptData, kGptGpi, kGptPageBits, kGptAborted, kGptFieldCount };
const char* const kGptNames[kGptFieldCount] = {"SIDE", "LEVEL", "PADDR", "DESTADDR", "DATA", "GPI", "PAGEBITS", "ABORTED"};
} // namespace

// Must run before record, which finds each value through the offsets stored here.
void GptPart::bind(const YOL::v1::EventClass* lookup) {
    fields_.bind(lookup, kGptNames, kGptFieldCount);
}

// A data-side lookup at level 0 starts with "GPTW DSIDE L0". The raw entry stands before its
// decoded form, so the line stays useful when appendGptEntry has no text for the entry.
void GptPart::record(const uint8_t* record) {
    const RecordFields& f = fields_;
    TraceTextBuffer& out = lines_.text();
    const uint8_t level = uint8_t(f.value(record, kGptLevel));
    const uint64_t d = f.value(record, kGptData);
    out.appendText("GPTW ").appendChar(f.value(record, kGptSide) ? 'D' : 'I').appendText("SIDE L");
    out.appendDecimal32(level).appendSpace();
    appendAddress48(out, f.value(record, kGptPaddr));
    out.appendSpace().appendBareHex64(f.value(record, kGptDest)).appendText(" : ").appendBareHex64(d).appendSpace();
    appendGptEntry(out, level, d, uint8_t(f.value(record, kGptGpi)), uint8_t(f.value(record, kGptPageBits)),
                   f.value(record, kGptAborted) != 0);
    lines_.endLine();
}

// ---- TLB and walk-cache entries

namespace {
enum {
    // The eight attribute fields take the places from kTlbMemAttr up, and kTlbXn starts right
    // behind them; recordFill copies them by counting up from the first.
    kTlbSide, kTlbPageSize, kTlbVbase, kTlbPbase, kTlbAsid, kTlbVmid, kTlbNs, kTlbHyp, kTlbRegime, kTlbNg, kTlbNsDesc,
    kTlbMemAttr, kTlbXn = kTlbMemAttr + 8, kTlbPxn, kTlbHint, kTlbXs, kTlbPas, kTlbState, kTlbAssured, kTlbFields
};
const char* const kTlbNames[kTlbFields] = {
    "SIDE", "PAGESIZE", "VBASE", "PBASE", "ASID", "VMID", "NS", "Hyp", "REGIME_EL", "nG", "NSDesc", "MEMTYPE",
    "OUTERCACHE_TYPE", "OUTERCACHE_RA", "OUTERCACHE_WA", "INNERCACHE_TYPE", "INNERCACHE_RA", "INNERCACHE_WA", "SH",
    "XN", "PXN", "X16HINT", "XS", "PAS", "SECURITY_STATE", "ASSURED"};

enum {
    kWcLevel, kWcPageSize, kWcVbase, kWcPaddr, kWcAsid, kWcVmid, kWcNs, kWcHyp, kWcNsTable, kWcApTable, kWcXnTable,
    kWcPxnTable, kWcAssured, kWcFields
};
const char* const kWalkCacheNames[kWcFields] = {"LEVEL", "PAGESIZE", "VBASE",   "PADDR",   "ASID",    "VMID",     "NS",
                                                "Hyp",      "NSTable", "APTable", "XNTable", "PXNTable", "ASSURED"};

// EntryLinePart::startLine reads the page size as field 1 and the virtual base as field 2 for both
// kinds of entry, so neither enum may move them.
static_assert(kTlbPageSize == 1 && kTlbVbase == 2 && kWcPageSize == 1 && kWcVbase == 2, "shared key fields");
} // namespace

// Leaves the line open and returns its buffer: the caller adds the key and must finish with
// lines_.endLine(). The virtual base takes at least 8 digits and grows as needed.
TraceTextBuffer& EntryLinePart::startLine(const char* head, const RecordFields& f, const uint8_t* record) {
    TraceTextBuffer& out = lines_.text();
    out.appendText(head).appendBytes(instancePath_.data(), instancePath_.size()).appendSpace();
    appendSizeText(out, f.value(record, 1));
    out.appendText(" 0x");
    appendHexAtLeast(out, f.value(record, 2), 8);
    return out;
}

TlbPart::TlbPart(PerComponent* tracer, std::string instancePath)
    : EntryLinePart(tracer, std::move(instancePath), kTlbNames, kTlbFields) {}

// The attribute names belong to the source of the fill events, so they can only be loaded once its
// class is known. A null class leaves them empty.
void TlbPart::bindFills(const YOL::v1::EventClass* fills) {
    EntryLinePart::bindFills(fills);
    attributeNames_.build(fills ? fills->getEventSource() : nullptr);
}

// Writes what identifies an entry beside its address; fills and evictions share it, each with the
// field layout of its own class. Regime 1, state 1, VMID 5 and a non-global ASID 0x2a give "
// EL1_ns vmid=5, nG asid=2a" after the security marker.
void TlbPart::appendKey(TraceTextBuffer& out, const RecordFields& f, const uint8_t* r) const {
    const uint64_t ns = f.value(r, kTlbNs), regime = f.value(r, kTlbRegime);
    if (hasRme_)
        out.appendChar('_').appendText(pasName(uint8_t(f.value(r, kTlbPas))));
    else if (ns)
        out.appendText("_NS");
    if (regime) {
        out.appendText(" EL");
        appendHexAtLeast(out, regime, 1);
        out.appendChar('_').appendText(securityStateName(uint8_t(f.value(r, kTlbState))));
        if (regime > 3) out.appendText(" error");
    }
    // The VMID matters for EL1 entries. When the regime is 0 the NS and Hyp flags decide instead:
    // non-secure without Hyp shows the VMID, non-secure with Hyp shows " hyp", and a secure entry
    // shows neither.
    if (regime == 1 || (regime == 0 && ns && !f.value(r, kTlbHyp))) {
        out.appendText(" vmid=");
        appendHexAtLeast(out, f.value(r, kTlbVmid), 1);
    } else if (regime == 0 && ns) {
        out.appendText(" hyp");
    }
    const uint64_t asid = f.value(r, kTlbAsid);
    // The ASID is shown for non-global entries only, and the value 0xfffffffe is left out even
    // then.
    if (f.value(r, kTlbNg) && asid != 0xfffffffe) {
        out.appendText(", nG asid=");
        appendHexAtLeast(out, asid, 1);
    }
}

void TlbPart::recordFill(const uint8_t* r) {
    const RecordFields& f = fills_;
    TraceTextBuffer& out = startLine("TLB FILL ", f, r);
    appendKey(out, f, r);
    out.appendText(":0x");
    appendHexAtLeast(out, f.value(r, kTlbPbase), 10);
    // This marker belongs to the physical address. Without RME it comes from NSDesc, while the one
    // in the key comes from NS, so the two can differ within a line.
    if (hasRme_)
        out.appendChar('_').appendText(pasName(uint8_t(f.value(r, kTlbPas))));
    else if (f.value(r, kTlbNsDesc))
        out.appendText("_NS");
    out.appendSpace();
    uint8_t attributes[8];
    for (size_t n = 0; n < 8; ++n)
        attributes[n] = uint8_t(f.value(r, kTlbMemAttr + n));
    attributeNames_.append(out, attributes);
    static const struct {
        const char* label;
        int field;
    } kFlags[] = {{" xn=", kTlbXn}, {" pxn=", kTlbPxn}, {" ContiguousHint=", kTlbHint}, {" xs=", kTlbXs},
                  {" Assured=", kTlbAssured}};
    // These flags are printed even when they are 0, so each fill line has the same items.
    for (const auto& flag : kFlags) {
        out.appendText(flag.label);
        appendHexAtLeast(out, f.value(r, size_t(flag.field)), 1);
    }
    lines_.endLine();
}

void TlbPart::recordEviction(const uint8_t* r) {
    // startLine runs first and its buffer is passed on, so the key follows the address. The layout
    // has to be evictions_ in both places, since its offsets may differ from those of the fills.
    appendKey(startLine("TLB EVICT ", evictions_, r), evictions_, r);
    lines_.endLine();
}

WalkCachePart::WalkCachePart(PerComponent* tracer, std::string instancePath)
    : EntryLinePart(tracer, std::move(instancePath), kWalkCacheNames, kWcFields) {}

// Simpler than the TLB's key: a secure entry shows neither hyp nor VMID, a non-secure one shows
// exactly one of them, and the ASID is always written.
void WalkCachePart::appendKey(TraceTextBuffer& out, const RecordFields& f, const uint8_t* r) const {
    if (f.value(r, kWcNs)) {
        out.appendText("_NS");
        if (f.value(r, kWcHyp)) {
            out.appendText(" hyp");
        } else {
            out.appendText(" vmid=");
            appendHexAtLeast(out, f.value(r, kWcVmid), 1);
        }
    }
    out.appendText(", asid=");
    appendHexAtLeast(out, f.value(r, kWcAsid), 1);
}

void WalkCachePart::recordFill(const uint8_t* r) {
    const RecordFields& f = fills_;
    TraceTextBuffer& out = startLine("WALKCACHE FILL ", f, r);
    appendKey(out, f, r);
    out.appendText(":0x");
    appendHexAtLeast(out, f.value(r, kWcPaddr), 10);
    // Marks the table address by the NSTable flag, independently of the NS flag that marks the
    // key.
    if (f.value(r, kWcNsTable)) out.appendText("_NS");
    static const struct {
        const char* label;
        int field;
    } kTables[] = {{"  aptable=", kWcApTable}, {" xntable=", kWcXnTable}, {" pxntable=", kWcPxnTable}};
    // The inherited table permissions are printed in hexadecimal with at least one digit, zeros
    // included.
    for (const auto& table : kTables) {
        out.appendText(table.label);
        appendHexAtLeast(out, f.value(r, size_t(table.field)), 1);
    }
    out.appendText(" assured=");
    appendBit(out, f.value(r, kWcAssured));
    lines_.endLine();
}

// Like the TLB's eviction, this reads the record through the eviction layout and ends after the
// key, with no physical address.
void WalkCachePart::recordEviction(const uint8_t* r) {
    appendKey(startLine("WALKCACHE EVICT ", evictions_, r), evictions_, r);
    lines_.endLine();
}

} // namespace bervix
