// Translation tracing of the CPU-model family on fake cores: the descriptor and GPT decoders, the
// walk, GPT and cache-maintenance lines, data addresses annotated with their translations, and the
// lines of TLB and walk-cache components.

#include "plugins/itrace/bervix_mmu_parts.h"
#include "tests/plugins/itrace/bervix_pexa_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace bervix_mmu_test {

using namespace bervix_pexa_support;

// Runs the writer on a fresh buffer and returns exactly the bytes written. The copy takes data and
// used together, so the text needs no closing zero, and it has to happen before release gives the
// memory back. 64 is only the starting size: most descriptor lines below are longer, so the append
// functions must be able to grow the buffer.
std::string textOf(const std::function<void(TraceTextBuffer&)>& write) {
    TraceTextBuffer out;
    out.init(64);
    write(out);
    std::string text(out.data, size_t(out.used));
    out.release();
    return text;
}

// ---- decoders

TEST(BervixMmuDecoders, DescriptorsDecodeByFormatStageAndLevel) {
    // Selects the decoder that the loop calls. One row type serves three signatures, so some
    // columns are ignored: high is read only for 128-bit rows, kind only for long ones, and short
    // rows use just stage, level and d. The address printed for long and 128-bit descriptors is
    // the out column, not bits of d: the level -1 table row has no address bits in d and still
    // prints 0x80000.
    enum Format { kShort, kLong, kD128 };
    const struct {
        Format format;
        uint8_t kind, stage;
        int8_t level;
        uint64_t high, d, out;
        bool nse;
        const char* text;
    } cases[] = {
        {kLong, 1, 1, 3, 0, (1ull << 54) | 0x743, 0, false,
         "BLOCK ATTRIDX=0 NS=0 AP=1 SH=3 AF=1 nT=0 nG=0 16E=0 PXN=0 XN=1 AMEC=0 ADDR=0x0000000000000000"},
        {kLong, 1, 1, 3, 0, 0x803, 0, true,
         "BLOCK ATTRIDX=0 NS=0 AP=0 SH=0 AF=0 nT=0 NSE=1 16E=0 PXN=0 XN=0 AMEC=0 ADDR=0x0000000000000000"},
        {kLong, 1, 1, -1, 0, 3 | (1ull << 63) | (1ull << 60), 0x80000, false,
         "TABLE PXN=0 XN=1 AP=0 NS=1 ADDR=0x0000000000080000"},
        {kLong, 1, 1, 4, 0, 3, 0, false, "FAULT"},
        {kLong, 1, 1, 3, 0, 1, 0, false, "FAULT"},
        {kLong, 1, 1, 1, 0, 2, 0, false, "FAULT"},
        {kLong, 1, 2, 2, 0, 0x1 | 0x3c | 0xc0 | 0x300 | 0x400 | (3ull << 53), 0x200000, false,
         "BLOCK MEMATTR=15 HAP=3 SH=3 AF=1 nT=0 16E=0 XN=3 ADDR=0x0000000000200000"},
        {kLong, 1, 2, 0, 0, 3, 0x1000, false, "TABLE ADDR=0x0000000000001000"},
        {kLong, 1, 3, 0, 0, 3, 0, false, "TABLE???"},
        {kLong, 1, 3, 2, 0, 1, 0, false, "???"},
        // The permission-indirection kind: PIIndex, nDirty and POIndex in place of AP, PXN and XN.
        {kLong, 2, 1, 2, 0, 1 | (1 << 6) | (1 << 7) | (1 << 11) | (1ull << 51) | (1ull << 54) | (5ull << 60), 0,
         false, "BLOCK ATTRIDX=0 NS=0 SH=0 AF=0 nT=0 nG=1 16E=0 PIIndex=11 nDirty=1 POIndex=5 AMEC=0 "
                "ADDR=0x0000000000000000"},
        {kLong, 2, 2, 2, 0, 1 | (1 << 6) | (0xfull << 59), 0, false,
         "BLOCK MEMATTR=0 SH=0 AF=0 nT=0 16E=0 PIIndex=1 POIndex=15 ADDR=0x0000000000000000"},
        {kLong, 2, 1, 1, 0, 3 | (1ull << 63) | (1ull << 59), 0, false, "TABLE NS=1 ADDR=0x0000000000000000"},
        {kShort, 0, 2, 1, 0, 0x123451e9, 0, false, "???"},
        {kShort, 0, 1, 3, 0, 0x123451e9, 0, false, "???"},
        {kShort, 0, 1, 1, 0, 0x12345000, 0, false, "FAULT"},
        {kShort, 0, 1, 2, 0, 0x12345000, 0, false, "FAULT"},
        {kShort, 0, 1, 1, 0, 0x123451e9, 0, false, "PAGETABLE NS=1 DOM=15 BASE=0x12345000"},
        {kShort, 0, 1, 1, 0, 0xab540062, 0, false,
         "SUPERSECTION TEX=0 C=0 B=0 XN=0 PXN=0 AP=0 S=0 nG=0 NS=0 BASE=0x00000035ab000000"},
        {kShort, 0, 1, 1, 0, 0x8018f41e, 0, false,
         "SECTION TEX=7 C=1 B=1 XN=1 PXN=0 DOM=0 AP=5 S=0 nG=0 NS=1 BASE=0x80100000"},
        {kShort, 0, 1, 2, 0, 0xffffd231, 0, false, "LARGEPAGE TEX=5 C=0 B=0 AP=7 S=0 nG=0 XN=1 BASE=0xffff0000"},
        {kShort, 0, 1, 2, 0, 0x18c3, 0, false, "SMALLPAGE TEX=3 C=0 B=0 AP=0 S=0 nG=1 XN=1 BASE=0x00001000"},
        // 128-bit: LEVEL + SKL (high bits 46:45) of 3 is a page, 4 a fault.
        {kD128, 0, 1, 1, 2ull << 45, 3, 0, false,
         "BLOCK ATTRIDX=0 NS=0 SH=0 AF=0 nT=0 nG=0 Contiguous=0 Protected=0 PIIndex=0 nDirty=0 POIndex=0 "
         "ADDR=0x0000000000000000"},
        {kD128, 0, 1, 1, 3ull << 45, 3, 0, false, "FAULT"},
        {kD128, 0, 1, 2, 1ull << 45, 1, 0, false, "FAULT"},
        {kD128, 0, 1, 0, 0, 0, 0, false, "FAULT"},
        {kD128, 0, 1, 0, 1ull << 63, 3, 0x1000, false, "TABLE SKL=0 NS=1 ADDR=0x0000000000001000"},
        {kD128, 0, 2, 0, 1ull << 45, 3, 0x1000, false, "TABLE SKL=1 ADDR=0x0000000000001000"},
        {kD128, 0, 2, 2, (1ull << 47) | (1ull << 50) | (0xfull << 51) | (0x9ull << 57),
         1 | (0xa << 2) | (2 << 8) | (1 << 10) | (1 << 6) | (1 << 7), 0, false,
         "BLOCK MEMATTR=10 SH=2 AF=1 nT=1 Contiguous=1 Protected=1 PIIndex=15 nDirty=1 POIndex=9 "
         "ADDR=0x0000000000000000"},
        {kD128, 0, 1, 2, 0, 1 | (1 << 11), 0, true,
         "BLOCK ATTRIDX=0 NS=0 SH=0 AF=0 nT=0 NSE=1 Contiguous=0 Protected=0 PIIndex=0 nDirty=0 POIndex=0 "
         "ADDR=0x0000000000000000"},
        {kD128, 0, 0, 2, 0, 1, 0, false, "???"},
    };
    // Two rows traced. Long 0x743 at level 3 ends in binary 11, a page; bits 7:6 give AP=1, bits
    // 9:8 SH=3, bit 10 AF=1, and bit 54 of the full value XN=1. The short supersection 0xab540062
    // builds a 40-bit base: 0xab from the top byte, 5 from bits 23:20 and 3 from bits 8:5, hence
    // 0x35ab000000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, textOf([&c](TraceTextBuffer& out) {
                      if (c.format == kShort) bervix::appendShortDescriptor(out, c.stage, c.level, c.d);
                      // With nse set, bit 11 is printed as NSE in the place of nG, as the 0x803
                      // row shows; the other long rows pass false and print nG for stage 1 blocks.
                      if (c.format == kLong)
                          bervix::appendLongDescriptor(out, c.kind, c.stage, c.level, c.d, c.out, c.nse);
                      if (c.format == kD128)
                          bervix::appendD128Descriptor(out, c.stage, c.level, c.high, c.d, c.out, c.nse);
                  }));
    }
}

// At level 0 the GPI comes from bits 7:4 of the entry, and a page size is added for 12 page bits
// but left out for 13. At level 1 a contiguous entry again takes its GPI from the entry, while a
// granule entry prints the gpi argument: data 0x9 with gpi 0xe gives GPI=0x0e. An abort wins over
// the contents, and level 2 or an unknown type appends nothing.
TEST(BervixMmuDecoders, GptEntriesAndSizeTexts) {
    const struct {
        uint8_t level;
        uint64_t d;
        uint8_t gpi, pageBits;
        bool aborted;
        const char* text;
    } entries[] = {
        {0, 0x31, 0, 12, true, "FAULT"},
        {0, 0xfff0123456789ff3, 0, 12, false, "TABLE TYPE=0x03 ADDR=0x0000123456789000"},
        {0, 0x51, 0, 12, false, "BLOCK TYPE=0x01 GPI=0x05 PGS=4KB"},
        {0, 0x51, 0, 13, false, "BLOCK TYPE=0x01 GPI=0x05"},
        {0, 0x52, 0, 12, false, ""},
        {1, 0x31, 0, 25, false, "CONTIGUOUS TYPE=0x01 GPI=0x03 CRS=32MB"},
        {1, 0x31, 0, 29, false, "CONTIGUOUS TYPE=0x01 GPI=0x03 CRS=512MB"},
        {1, 0x9, 0xe, 16, false, "GRANULE TYPE=0x09 GPI=0x0e PGS=64KB"},
        {1, 0x9, 0xe, 14, false, "GRANULE TYPE=0x09 GPI=0x0e PGS=16KB"},
        {2, 0x31, 0, 12, false, ""},
    };
    for (const auto& e : entries)
        EXPECT_EQ(e.text, textOf([&e](TraceTextBuffer& out) {
                      bervix::appendGptEntry(out, e.level, e.d, e.gpi, e.pageBits, e.aborted);
                  }));
    const std::pair<uint64_t, const char*> sizes[] = {{12, "4K"}, {21, "2M"}, {30, "1G"}, {10, "1K"},
                                                      {52, "4P"}, {9, "??"},  {53, "??"}, {1ull << 40, "??"}};
    for (const auto& size : sizes)
        EXPECT_EQ(size.second, textOf([&size](TraceTextBuffer& out) { bervix::appendSizeText(out, size.first); }));
}

// ---- the core's lines


const std::vector<std::pair<uint32_t, std::string>> kMemTypes = {{0, "Device-nGnRnE"}, {1, "Normal"}};
// The cache type names leave out 9, which the memory type test uses to reach the "(UNK)" text.
const std::vector<std::pair<uint32_t, std::string>> kCacheTypes = {{0, "NC"}, {1, "WB"}, {2, "WT"}};
// Values 1 and 2 have no name on purpose for the tests: SH=2 must come out as "(UNK)", while an SH
// that is not given reads as 0 and prints NSH.
const std::vector<std::pair<uint32_t, std::string>> kShareability = {{0, "NSH"}, {3, "ISH"}};

// Builds a fake core with the ordinary core sources plus the translation ones. withoutField and
// ofSource belong together: both must be given or neither, because ofSource is turned into a
// string as soon as the field name matches.
std::unique_ptr<vltest::FakeTraceComponent> mmuCore(bool hasRme, uint64_t memArch = 0,
                                                    const char* withoutField = nullptr,
                                                    const char* ofSource = nullptr) {
    std::vector<vltest::FakeFieldRow> rows;
    // A row is dropped only when field and source both match. Leaving out OUTADDR of MMU_TTB_READ
    // therefore keeps OUTADDR of MMU_TTB_WRITE, which lets the set-up test tell the two sources
    // apart.
    for (const vltest::FakeFieldRow& row : withMmuRows(vltest::coreSourceRows()))
        if (!withoutField || std::string(row.field) != withoutField || std::string(row.source) != ofSource)
            rows.push_back(row);
    auto core = std::make_unique<vltest::FakeTraceComponent>("cpu0", "VELORA_CA_CORE", rows);
    // Gives a field its value names, but passes over the field that was left out above, since the
    // component then has no row to attach them to.
    const auto name = [&](const char* source, const char* field,
                          const std::vector<std::pair<uint32_t, std::string>>& enums) {
        if (!withoutField || std::string(field) != withoutField || std::string(source) != ofSource)
            core->field(source, field).enums = enums;
    };
    // The feature is found by its name, so value 1 needs this entry for HAS_RME to be recognised;
    // the core information set below then holds either 1 or 0.
    name("CORE_INFO", "DETAILED_CORE_FEATURES", {{1, "HAS_RME"}});
    name("MMU_TRANS", "MEMTYPE", kMemTypes);
    name("MMU_TRANS", "INNERCACHE_TYPE", kCacheTypes);
    name("MMU_TRANS", "OUTERCACHE_TYPE", kCacheTypes);
    name("MMU_TRANS", "SH", kShareability);
    name("CACHE_MAINTENANCE_OP", "SIDE", {{0, "instruction"}, {1, "data"}});
    name("CACHE_MAINTENANCE_OP", "FUNCTION", {{0, "clean"}, {1, "invalidate"}});
    name("CACHE_MAINTENANCE_OP", "SCOPE", {{0, "VA"}});
    setCoreInfo(*core, {{"ARCH_PROFILE", 0}, {"MEM_ARCH", memArch}, {"DETAILED_CORE_FEATURES", hasRme ? 1 : 0}});
    return core;
}

class BervixMmu : public PexaTrace {
protected:
    // Makes a new core and tracer and points core_ and tracer_ at them, so later helper calls act
    // on the newest pair. Loops call it once per case to start without translations from the case
    // before. The result is null when the set-up fails, which is why callers assert on it first.
    Pexa::PerComponentPexa* core(bool hasRme, std::vector<std::pair<uint32_t, int64_t>> settings = {}) {
        core_ = &keep(mmuCore(hasRme));
        tracer_ = traced(*core_, settings);
        return tracer_;
    }
    // Valid only after a successful core() call that left the translation part in place. The cast
    // is unchecked, and the part does not exist when the memory architecture is not 0 or when the
    // translation and cache switches are both off.
    bervix::MmuPart& mmu() { return *static_cast<bervix::MmuPart*>(tracer_->part(PerComponent::kTranslationPart)); }
    // A data-side translation of a page of 2^bits bytes.
    void translate(uint8_t bits, uint64_t vaddr, uint64_t paddr, Values more = {}) {
        // insert leaves existing keys alone, so a value the caller put in more takes precedence
        // over the defaults listed here.
        more.insert({{"SIDE", 1}, {"PAGESIZE", bits}, {"VADDR", vaddr}, {"PADDR", paddr}});
        fire(*core_, "MMU_TRANS", more);
    }
    // Asks the tracer for the address text directly, without firing a load or store, so that a
    // test sees just the address and its translation.
    std::string annotated(uint64_t address, uint64_t size) {
        return textOf([&](TraceTextBuffer& out) { tracer_->writeDataAddress(out, address, size); });
    }
    vltest::FakeTraceComponent* core_ = nullptr;
    Pexa::PerComponentPexa* tracer_ = nullptr;
};

TEST_F(BervixMmu, SetUpSubscribesTheTranslationSourcesOnMemoryArchitectureZero) {
    // made tells whether the tracer comes up at all, translation whether it has the translation
    // part. The missing-field rows show which fields are mandatory: without OUTADDR the read
    // source fails the whole set-up, whereas the write source may lack it, and so may PAS of
    // MMU_TRANS.
    const struct {
        const char* name;
        uint64_t memArch;
        const char* withoutField;
        const char* ofSource;
        std::vector<std::pair<uint32_t, int64_t>> settings;
        bool made, translation;
    } cases[] = {
        {"all", 0, nullptr, nullptr, {}, true, true},
        {"memory architecture 1", 1, nullptr, nullptr, {}, true, false},
        {"switches off", 0, nullptr, nullptr, {{Pexa::kTraceMmu, 0}, {Pexa::kTraceCache, 0}}, true, false},
        {"read field missing", 0, "OUTADDR", "MMU_TTB_READ", {}, false, true},
        {"write field missing", 0, "OUTADDR", "MMU_TTB_WRITE", {}, true, true},
        {"optional PAS missing", 0, "PAS", "MMU_TRANS", {}, true, true},
        {"maintenance field missing", 0, "SCOPE", "CACHE_MAINTENANCE_OP", {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& core = keep(mmuCore(false, c.memArch, c.withoutField, c.ofSource));
        // Failing set-ups may report on stderr; the text is taken away here and not compared. The
        // capture ends before the assertion, because a failing ASSERT returns from the test and
        // would leave stderr captured.
        testing::internal::CaptureStderr();
        Pexa::PerComponentPexa* tracer = traced(core, c.settings);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(c.made, tracer != nullptr);
        // Rows that expect no tracer stop here, so their translation value is never looked at.
        if (!tracer) continue;
        EXPECT_EQ(c.translation, tracer->part(PerComponent::kTranslationPart) != nullptr);
        EXPECT_EQ(nullptr, tracer->part(PerComponent::kGptPart)); // no HAS_RME
    }
}

TEST_F(BervixMmu, WalkLinesShowTheDecodedDescriptor) {
    // The rows pin down several formatting rules. Physical addresses take 12 digits until they
    // need more than 48 bits, then 16. LEVEL 0xff is read as a signed byte and prints -1. An
    // aborted read shows "(ABORTED)" instead of data, while an aborted write still shows its
    // descriptor. Kind 0 is labelled VMSA, kinds 1 and 2 LPAE, and 128-bit lines print the high
    // half first.
    const struct {
        const char* source;
        Values values;
        std::string line;
    } cases[] = {
        {"MMU_TTB_READ",
         {{"SIDE", 1}, {"DESC_KIND", 1}, {"STAGE", 1}, {"LEVEL", 3}, {"PADDR", 0x1008}, {"DATA", (1ull << 54) | 0x743}},
         "TTW DTLB LPAE 1:3 000000001008 0040000000000743 : BLOCK ATTRIDX=0 NS=0 AP=1 SH=3 AF=1 nT=0 nG=0 16E=0 "
         "PXN=0 XN=1 AMEC=0 ADDR=0x0000000000000000"},
        {"MMU_TTB_READ", {{"SIDE", 1}, {"DESC_KIND", 1}, {"STAGE", 1}, {"LEVEL", 3}, {"PADDR", 0x1008}, {"ABORTED", 1}},
         "TTW DTLB LPAE 1:3 000000001008 (ABORTED)"},
        {"MMU_TTB_WRITE",
         {{"SIDE", 1}, {"DESC_KIND", 0}, {"STAGE", 1}, {"LEVEL", 2}, {"PADDR", 0x1000000000000}, {"DATA", 0x18c3},
          {"ABORTED", 1}},
         "TTU DTLB VMSA 1:2 0001000000000000 00000000000018c3 : SMALLPAGE TEX=3 C=0 B=0 AP=0 S=0 nG=1 XN=1 "
         "BASE=0x00001000"},
        {"MMU_TTB_READ",
         {{"SIDE", 1}, {"DESC_KIND", 2}, {"STAGE", 2}, {"LEVEL", 0xff}, {"PADDR", 0}, {"DATA", 3}, {"OUTADDR", 0x5000}},
         "TTW DTLB LPAE 2:-1 000000000000 0000000000000003 : TABLE ADDR=0x0000000000005000"},
        {"MMU_D128_TTB_READ",
         {{"SIDE", 1}, {"STAGE", 1}, {"LEVEL", 1}, {"PADDR", 0x2000}, {"DATA_HIGH", 3ull << 45}, {"DATA_LOW", 3}},
         "TTW DTLB D128 1:1 000000002000 0000600000000000 : 0000000000000003 : FAULT"},
        {"MMU_D128_TTB_WRITE",
         {{"SIDE", 1}, {"STAGE", 1}, {"LEVEL", 0}, {"PADDR", 0x2000}, {"DATA_HIGH", 0}, {"DATA_LOW", 3},
          {"OUTADDR", 0x3000}},
         "TTU DTLB D128 1:0 000000002000 0000000000000000 : 0000000000000003 : TABLE SKL=0 NS=0 "
         "ADDR=0x0000000000003000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Unbuffered output makes the line appear in the log as soon as the event fires, so no
        // flush is needed before comparing.
        ASSERT_NE(nullptr, core(false, {{bervix::kUnbuffered, 1}}));
        trace_->instructionCounter = 3;
        fire(*core_, c.source, c.values);
        EXPECT_EQ("3 clk " + c.line + "\n", log());
    }
}

// Checks the order of buffered lines. The first instruction-side walk pushes out the instruction
// already pending, and the walks themselves stay held until the flush. They then come out by side,
// not by arrival: 0x100 and 0x200 on the ITLB first, and 0x300 on the DTLB last although it fired
// between them.
TEST_F(BervixMmu, AnInstructionSideWalkFlushesOnceAndPrecedesTheInstruction) {
    ASSERT_NE(nullptr, core(false, {{bervix::kTraceInstructions, 1}}));
    trace_->instructionCounter = 4;
    // SIDE is left out and so reads as 0, the instruction side; only the data walk sets it to 1.
    // DATA 0 has no valid bit, which gives the FAULT text in the expected lines.
    const Values walk = {{"DESC_KIND", 1}, {"STAGE", 1}, {"LEVEL", 3}, {"DATA", 0}};
    fire(*core_, "INST", {{"PC", 0x8000}, {"OPCODE", 1}, {"INST_COUNT", 4}, {"PADDR", 0x8000}, {"PADDR2", 0x8000}},
         {{"DISASS", text("NOP")}});
    Values first = walk, second = walk, data = walk;
    first["PADDR"] = 0x100;
    second["PADDR"] = 0x200;
    data["PADDR"] = 0x300;
    data["SIDE"] = 1;
    fire(*core_, "MMU_TTB_READ", first); // writes the pending instruction
    // Kept as the reference for the rest of the test: the log must equal it after two more walks,
    // and the final log must start with it.
    const std::string flushed = log();
    EXPECT_NE(std::string::npos, flushed.find("IT (4) 00008000")) << flushed;
    EXPECT_EQ(std::string::npos, flushed.find("TTW"));
    fire(*core_, "MMU_TTB_READ", data);
    fire(*core_, "MMU_TTB_READ", second); // once only: nothing more is written
    EXPECT_EQ(flushed, log());
    trace_->flushAll();
    EXPECT_EQ(flushed + "4 clk TTW ITLB LPAE 1:3 000000000100 0000000000000000 : FAULT\n"
                        "4 clk TTW ITLB LPAE 1:3 000000000200 0000000000000000 : FAULT\n"
                        "4 clk TTW DTLB LPAE 1:3 000000000300 0000000000000000 : FAULT\n",
              log());
}

TEST_F(BervixMmu, DataAddressesCarryTheirTranslation) {
    // Bit 0 of a physical address in the table is used as the non-secure flag. Page addresses
    // never need that bit, so the loop can mask it off and pass it on as NSDESC.
    const uint64_t kNs = 1;
    // Traced for the second page: 4 bytes at 0x8ffe end at 0x9001, so the line gives 0x40000ffe
    // for the first page and, after a comma, 0x50000000 for the start of the next one. If that
    // next page is unknown the comma part is left out, and size 0 never crosses. A record with 0
    // page bits is flat, address for address, and counts only while it is the latest: a page
    // recorded after it makes it stale.
    const struct {
        const char* name;
        std::vector<std::pair<uint8_t, std::pair<uint64_t, uint64_t>>> pages; // bits, vaddr, paddr (NS when odd)
        uint64_t address, size;
        const char* text;
    } cases[] = {
        {"no translation", {}, 0x1234, 4, "00001234"},
        {"no match", {{12, {0x8000, 0x40000000}}}, 0x1234, 4, "00001234"},
        {"flat", {{0, {0, 0}}}, 0x1234, 4, "00001234:000000001234"},
        {"flat 64-bit", {{0, {0, 0}}}, 0x100000000, 4, "0000000100000000:000100000000"},
        {"page", {{12, {0x8000, 0x40000000 | kNs}}}, 0x8010, 4, "00008010:000040000010_NS"},
        {"second page", {{12, {0x8000, 0x40000000 | kNs}}, {12, {0x9000, 0x50000000}}}, 0x8ffe, 4,
         "00008ffe:000040000ffe_NS,000050000000"},
        {"second page missing", {{12, {0x8000, 0x40000000}}}, 0x8ffe, 4, "00008ffe:000040000ffe"},
        {"flat second page", {{12, {0x8000, 0x40000000}}, {0, {0, 0}}}, 0x8fff, 2, "00008fff:000040000fff,000000009000"},
        {"size 0", {{12, {0x8000, 0x40000000}}, {12, {0x9000, 0x50000000}}}, 0x8fff, 0, "00008fff:000040000fff"},
        {"first match wins", {{12, {0x8000, 0x40000000}}, {21, {0, 0x80000000}}}, 0x8004, 1, "00008004:000040000004"},
        {"stale flat record", {{0, {0, 0}}, {12, {0x8000, 0x40000000}}}, 0x1234, 4, "00001234"},
    };
    // Pages are fed in table order, which matters where two of them match. In "first match wins"
    // both the 4K page at 0x8000 and the 2M page at 0 cover 0x8004, and the earlier one gives
    // 0x40000004.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, core(false));
        for (const auto& page : c.pages)
            translate(page.first, page.second.first, page.second.second & ~kNs,
                      {{"NSDESC", page.second.second & kNs}});
        EXPECT_EQ(c.text, annotated(c.address, c.size));
    }
}

// Unbuffered: the translation must outlive the immediate prints until the load comes.
TEST_F(BervixMmu, LoadLinesAreAnnotatedButBranchAddressesAreNot) {
    ASSERT_NE(nullptr,
              core(false, {{bervix::kTraceLoadsStores, 1}, {bervix::kTraceBranches, 1}, {bervix::kUnbuffered, 1}}));
    trace_->instructionCounter = 3;
    translate(12, 0x8000, 0x40000000, {{"NSDESC", 1}});
    // The access runs from 0x8ffe into the page at 0x9000, for which there is no translation, so
    // only the first address is shown. The data bytes 1, 2, 3, 4 form one 4-byte element and are
    // printed from the highest address down as 04030201.
    fire(*core_, "CORE_LOADS", {{"VADDR", 0x8ffe}, {"RESPONSE", 1}, {"SIZE", 4}, {"ELEMENT_SIZE", 4}},
         {{"DATA", {1, 2, 3, 4}}});
    // The branch goes to the very address the load used, so a translation for it is at hand and
    // its absence from the line is a real result.
    fire(*core_, "BRA_DIR", {{"PC", 0x8000}, {"TARGET_PC", 0x8ffe}, {"INST_COUNT", 3}});
    const std::string lines = log();
    EXPECT_NE(std::string::npos, lines.find("3 clk MR4 00008ffe:000040000ffe_NS 04030201\n")) << lines;
    // The search starts after the first newline, that is, behind the load line. The trailing colon
    // is what marks an annotation; the plain target address may appear.
    EXPECT_EQ(std::string::npos, lines.find("00008ffe:", lines.find("\n") + 1)) << lines;
}

TEST_F(BervixMmu, AFlatTranslationKeepsOnlyTheLastTwoBeforeIt) {
    ASSERT_NE(nullptr, core(false));
    // Records pages 0x1000 to 0x5000. When the flat record arrives the list is cut down to 0x4000
    // and 0x5000 with the flat record behind them, so the flat record has index 2 and is known by
    // its 0 page bits.
    for (uint64_t n = 1; n <= 5; ++n)
        translate(12, n << 12, n << 20);
    fire(*core_, "MMU_TRANS", {{"SIDE", 0}, {"PAGESIZE", 12}, {"VADDR", 0x7000}}); // instruction side: ignored
    translate(0, 0, 0);
    const auto& kept = mmu().translations();
    ASSERT_EQ(3u, kept.size());
    EXPECT_EQ(0x4000u, kept[0].vaddr);
    EXPECT_EQ(0x5000u, kept[1].vaddr);
    EXPECT_EQ(0u, kept[2].pageBits);
}

TEST_F(BervixMmu, MemoryTypesFollowTheAddressWhenAsked) {
    // Device types print their name alone; Normal adds shareability, inner and outer cache type.
    // Types other than NC get an allocation suffix: NonReadAllocate appears only when RA is 0, and
    // the write part always appears. So WB with RA=1 and WA=1 is WBWriteAllocate, and WT with both
    // 0 is WTNonReadAllocateNonWriteAllocate. An unnamed type prints "(UNK)" and still gets its
    // suffix.
    const struct {
        Values attributes;
        const char* text;
    } cases[] = {
        {{{"MEMTYPE", 0}}, "00008000:000040000000 Device-nGnRnE"},
        {{{"MEMTYPE", 7}}, "00008000:000040000000 (UNK)"},
        {{{"MEMTYPE", 1}, {"SH", 3}, {"INNERCACHE_TYPE", 1}, {"INNERCACHE_RA", 1}, {"INNERCACHE_WA", 1},
          {"OUTERCACHE_TYPE", 2}},
         "00008000:000040000000 Normal ISH Inner=WBWriteAllocate Outer=WTNonReadAllocateNonWriteAllocate"},
        {{{"MEMTYPE", 1}, {"INNERCACHE_TYPE", 1}, {"INNERCACHE_WA", 1}},
         "00008000:000040000000 Normal NSH Inner=WBNonReadAllocateWriteAllocate Outer=NC"},
        {{{"MEMTYPE", 1}, {"SH", 2}, {"OUTERCACHE_TYPE", 9}, {"OUTERCACHE_RA", 1}},
         "00008000:000040000000 Normal (UNK) Inner=NC Outer=(UNK)NonWriteAllocate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_NE(nullptr, core(false, {{Pexa::kTraceLoadsStoreMemtype, 1}}));
        translate(12, 0x8000, 0x40000000, c.attributes);
        EXPECT_EQ(c.text, annotated(0x8000, 4));
    }
    // Without the switch the memory types stay out.
    ASSERT_NE(nullptr, core(false));
    translate(12, 0x8000, 0x40000000, {{"MEMTYPE", 1}});
    EXPECT_EQ("00008000:000040000000", annotated(0x8000, 4));
}

TEST_F(BervixMmu, WithHasRmeEveryMarkerNamesTheAddressSpace) {
    // Indexed by the PAS value. The last entry is for 4, which is outside the four address spaces
    // and must be shown as an error instead of being folded into one of them.
    const char* const markers[] = {"_S", "_NS", "_RT", "_RL", "_(Error)"};
    for (uint64_t pas = 0; pas < 5; ++pas) {
        ASSERT_NE(nullptr, core(true));
        EXPECT_TRUE(mmu().hasRme());
        // NSDESC stays 0 throughout, so the "_NS" for PAS 1 can come only from PAS. Address space
        // 0 also gets a marker here, whereas a core without HAS_RME prints nothing for a secure
        // address.
        translate(12, 0x8000, 0x40000000, {{"PAS", pas}, {"NSDESC", 0}});
        EXPECT_EQ(std::string("00008000:000040000000") + markers[pas], annotated(0x8000, 4));
    }
}

TEST_F(BervixMmu, GptLookupsGiveLinesOnCoresWithHasRme) {
    ASSERT_NE(nullptr, core(true, {{bervix::kUnbuffered, 1}}));
    trace_->instructionCounter = 3;
    // Level 2 has no decoded text, so this line ends with the blank after the colon. The next
    // lookup is a level 1 granule entry, whose GPI comes from the event's own field and not from
    // DATA.
    fire(*core_, "GPT_LOOKUP",
         {{"SIDE", 1}, {"LEVEL", 2}, {"PADDR", 0x1000}, {"DESTADDR", 0x2000}, {"DATA", 0x31}, {"PAGEBITS", 12}});
    fire(*core_, "GPT_LOOKUP",
         {{"SIDE", 0}, {"LEVEL", 1}, {"PADDR", 0x1000}, {"DESTADDR", 0x2000}, {"DATA", 0x9}, {"GPI", 3},
          {"PAGEBITS", 12}});
    EXPECT_EQ("3 clk GPTW DSIDE L2 000000001000 0000000000002000 : 0000000000000031 \n"
              "3 clk GPTW ISIDE L1 000000001000 0000000000002000 : 0000000000000009 GRANULE TYPE=0x09 GPI=0x03 "
              "PGS=4KB\n",
              log());
    // HAS_RME alone is not enough: with the GPT switch off the part is not created.
    ASSERT_NE(nullptr, core(true, {{Pexa::kTraceGpt, 0}}));
    EXPECT_EQ(nullptr, tracer_->part(PerComponent::kGptPart));
}

// Maintenance looks its address up among the recorded pages, so 0x8004 becomes 0x40000004. The
// memory type is printed although the switch for load and store memory types is off. The second
// operation has an address without a page and a scope without a name, and therefore prints the
// bare address and "(UNK)".
TEST_F(BervixMmu, CacheMaintenanceLinesShowThePhysicalAddressOfTheirPage) {
    ASSERT_NE(nullptr, core(false));
    trace_->instructionCounter = 3;
    translate(12, 0x8000, 0x40000000, {{"NSDESC", 1}, {"MEMTYPE", 1}, {"SH", 3}});
    translate(0, 0, 0); // flat: not used for maintenance
    fire(*core_, "MMU_TTB_READ", {{"SIDE", 1}, {"DESC_KIND", 1}, {"STAGE", 1}, {"LEVEL", 3}, {"DATA", 0}});
    fire(*core_, "CACHE_MAINTENANCE_OP", {{"SIDE", 1}, {"FUNCTION", 0}, {"SCOPE", 0}, {"DATA", 0x8004}});
    fire(*core_, "CACHE_MAINTENANCE_OP", {{"SIDE", 0}, {"FUNCTION", 1}, {"SCOPE", 9}, {"DATA", 0x10000}});
    trace_->flushAll();
    EXPECT_EQ("3 clk TTW DTLB LPAE 1:3 000000000000 0000000000000000 : FAULT\n"
              "3 clk CACHE MAINTENANCE data cache clean VA 00008004:000040000004_NS 4K Normal ISH Inner=NC "
              "Outer=NC\n"
              "3 clk CACHE MAINTENANCE instruction cache invalidate (UNK) 00010000\n",
              log());
}

// The two flushes differ: the end of a quantum keeps the recorded translations for accesses that
// follow, while flushAll discards them. A change that merges the two would either lose annotations
// or keep old ones.
TEST_F(BervixMmu, DataTranslationsSurviveOnlyTheEndOfStepFlush) {
    ASSERT_NE(nullptr, core(false));
    translate(12, 0x8000, 0x40000000);
    trace_->endQuantum();
    EXPECT_EQ(1u, mmu().translations().size());
    trace_->flushAll();
    EXPECT_EQ(0u, mmu().translations().size());
}

// ---- TLB and walk-cache lines

class BervixTlb : public BervixMmu {
protected:
    // A component of `type` below a core with or without HAS_RME; its lines are written at once.
    void component(const char* type, std::vector<vltest::FakeFieldRow> rows, bool hasRme,
                   const std::string& suffix = "tlb") {
        // The core comes first because the new component becomes its child. hasRme is given to the
        // core alone, so the address-space markers in a component's lines depend on that parent.
        ASSERT_NE(nullptr, core(hasRme, {{bervix::kUnbuffered, 1}}));
        component_ = &keep(std::make_unique<vltest::FakeTraceComponent>("tlb", type, rows));
        // Only a TLB has the MMU_TLB_FILL source. The shareability and cache type fields get no
        // names, which is why a Normal entry in the fill test reads "(UNK)" for each of them.
        if (std::string(type) == "TLB") component_->field("MMU_TLB_FILL", "MEMTYPE").enums = kMemTypes;
        // The instance name and the suffix are both printed: lines start with "cpu0", and the
        // suffix follows the event name, as in "cpu0 TLB FILL tlb".
        PerComponent* tracer = trace_->createPerComponentForType(&component_->trace, "cpu0", suffix, trace_->output(), type);
        ASSERT_NE(nullptr, tracer);
        trace_->addTracer(tracer);
        ASSERT_TRUE(trace_->setupPerComponentForType(tracer, type, false));
        tracer_->addChild(tracer);
        trace_->configureComponentType(tracer, type);
        trace_->instructionCounter = 3;
    }
    vltest::FakeTraceComponent* component_ = nullptr;
};

// The TLB's rows with a 32-bit ASID.
std::vector<vltest::FakeFieldRow> tlbRows() {
    std::vector<vltest::FakeFieldRow> rows = vltest::tlbSourceRows();
    for (vltest::FakeFieldRow& row : rows)
        if (std::string(row.field) == "ASID") row.size = 4;
    return rows;
}

TEST_F(BervixTlb, FillAndEvictionLines) {
    const Values base = {{"PAGESIZE", 12}, {"VBASE", 0x8000}, {"PBASE", 0x40000000}};
    // Adds the common page and addresses to a row's own values; where both have a key, the row's
    // value stays.
    const auto with = [&base](Values more) {
        more.insert(base.begin(), base.end());
        return more;
    };
    const std::string tail = ":0x0040000000 Device-nGnRnE xn=0 pxn=0 ContiguousHint=0 xs=0 Assured=0";
    // The context after the virtual address depends on several fields. ASID 31 prints as hex 1f,
    // and 0xfffffffe prints no ASID although nG is set. A nonzero REGIME_EL gives the level with
    // its security state, and EL1 adds the VMID. Without it, a non-secure entry shows hyp or the
    // VMID. With HAS_RME both address markers follow PAS. Addresses are padded to 8 and 10 digits
    // and grow when they are longer. Evictions print no physical address.
    const struct {
        const char* source;
        bool hasRme;
        Values values;
        std::string line;
    } cases[] = {
        {"MMU_TLB_FILL", false, with({{"nG", 1}, {"ASID", 0xfffffffe}}), "TLB FILL tlb 4K 0x00008000" + tail},
        {"MMU_TLB_FILL", false, with({{"nG", 1}, {"ASID", 31}}), "TLB FILL tlb 4K 0x00008000, nG asid=1f" + tail},
        {"MMU_TLB_FILL", false, with({{"REGIME_EL", 2}, {"SECURITY_STATE", 1}, {"NS", 1}, {"Hyp", 1}, {"VMID", 5}}),
         "TLB FILL tlb 4K 0x00008000_NS EL2_ns" + tail},
        {"MMU_TLB_FILL", false, with({{"NS", 1}, {"Hyp", 1}}), "TLB FILL tlb 4K 0x00008000_NS hyp" + tail},
        {"MMU_TLB_FILL", false, with({{"NS", 1}, {"VMID", 0x1f}}), "TLB FILL tlb 4K 0x00008000_NS vmid=1f" + tail},
        {"MMU_TLB_FILL", false, with({{"REGIME_EL", 1}, {"VMID", 0xab}}), "TLB FILL tlb 4K 0x00008000 EL1_s vmid=ab" + tail},
        {"MMU_TLB_FILL", false, with({{"REGIME_EL", 4}, {"SECURITY_STATE", 5}}),
         "TLB FILL tlb 4K 0x00008000 EL4_(Error) error" + tail},
        {"MMU_TLB_FILL", true, with({{"PAS", 3}, {"Hyp", 1}}),
         "TLB FILL tlb 4K 0x00008000_RL:0x0040000000_RL Device-nGnRnE xn=0 pxn=0 ContiguousHint=0 xs=0 Assured=0"},
        {"MMU_TLB_FILL", false,
         {{"PAGESIZE", 99}, {"VBASE", 0x123456789a}, {"PBASE", 0x12345678901}, {"NSDesc", 1}, {"MEMTYPE", 1},
          {"XN", 1}, {"PXN", 1}, {"X16HINT", 1}, {"XS", 1}, {"ASSURED", 1}},
         "TLB FILL tlb ?? 0x123456789a:0x12345678901_NS Normal (UNK) Inner=(UNK) Outer=(UNK) xn=1 pxn=1 "
         "ContiguousHint=1 xs=1 Assured=1"},
        {"MMU_TLB_EVICT", false, {{"PAGESIZE", 21}, {"VBASE", 0x12345678}, {"NS", 1}}, "TLB EVICT tlb 2M 0x12345678_NS vmid=0"},
        {"MMU_TLB_EVICT", false, {{"PAGESIZE", 30}, {"VBASE", 0x123456789a}}, "TLB EVICT tlb 1G 0x123456789a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        component("TLB", tlbRows(), c.hasRme);
        fire(*component_, c.source, c.values);
        EXPECT_EQ("3 clk cpu0 " + c.line + "\n", log());
    }
}

TEST_F(BervixTlb, WalkCacheLines) {
    // Here the ASID is printed even when it is 0, and hyp or the VMID only for non-secure entries.
    // NSTable marks the table address, separately from NS on the virtual one. ASSURED is reduced
    // to a flag, so 5 prints as 1, while APTable keeps its value 2. The two blanks after the table
    // address are part of the format.
    const struct {
        const char* source;
        Values values;
        std::string line;
    } cases[] = {
        {"WALK_CACHE_FILL",
         {{"PAGESIZE", 12}, {"VBASE", 0x8000}, {"ASID", 31}, {"PADDR", 0x1000}, {"APTable", 2}, {"XNTable", 1},
          {"ASSURED", 5}},
         "WALKCACHE FILL wc 4K 0x00008000, asid=1f:0x0000001000  aptable=2 xntable=1 pxntable=0 assured=1"},
        {"WALK_CACHE_FILL",
         {{"PAGESIZE", 21}, {"VBASE", 0x8000}, {"NS", 1}, {"Hyp", 1}, {"PADDR", 0x1000}, {"NSTable", 1},
          {"PXNTable", 1}},
         "WALKCACHE FILL wc 2M 0x00008000_NS hyp, asid=0:0x0000001000_NS  aptable=0 xntable=0 pxntable=1 assured=0"},
        {"WALK_CACHE_EVICT", {{"PAGESIZE", 30}, {"VBASE", 0x40000000}, {"NS", 1}, {"VMID", 3}},
         "WALKCACHE EVICT wc 1G 0x40000000_NS vmid=3, asid=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        component("WALKCACHE", vltest::walkCacheSourceRows(), false, "wc");
        fire(*component_, c.source, c.values);
        EXPECT_EQ("3 clk cpu0 " + c.line + "\n", log());
    }
}

TEST_F(BervixTlb, ALongInstancePathIsWrittenWhole) {
    // Far longer than the other instance names, so a line built in a small fixed buffer would be
    // cut and fail the comparison.
    const std::string path(400, 'p');
    component("TLB", tlbRows(), false, path);
    fire(*component_, "MMU_TLB_EVICT", {{"PAGESIZE", 12}, {"VBASE", 0x8000}});
    EXPECT_EQ("3 clk cpu0 TLB EVICT " + path + " 4K 0x00008000\n", log());
}

TEST_F(BervixTlb, AMissingMandatoryFieldFailsTheSetUp) {
    ASSERT_NE(nullptr, core(false));
    std::vector<vltest::FakeFieldRow> rows;
    // Removes REGIME_EL from each source but PBASE only from the eviction source. The single error
    // expected below names PBASE, so REGIME_EL is optional, and PBASE is required even though
    // eviction lines do not print it.
    for (const vltest::FakeFieldRow& row : tlbRows())
        if (std::string(row.field) != "REGIME_EL" && (std::string(row.field) != "PBASE" ||
                                                      std::string(row.source) != "MMU_TLB_EVICT"))
            rows.push_back(row);
    auto& tlb = keep(std::make_unique<vltest::FakeTraceComponent>("tlb", "TLB", rows));
    PerComponent* tracer =
        trace_->addTracer(trace_->createPerComponentForType(&tlb.trace, "cpu0", "tlb", trace_->output(), "TLB"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(trace_->setupPerComponentForType(tracer, "TLB", false));
    EXPECT_EQ("Error: No field PBASE found in MMU_TLB_EVICT trace source\n", testing::internal::GetCapturedStderr());
}

} // namespace bervix_mmu_test
