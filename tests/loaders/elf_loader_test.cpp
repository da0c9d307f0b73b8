// The ELF loader on images whose headers the tests control: header checks, the start-address
// rule, segment placement modes, zero fill, options, symbols, and truncated or lying files.

#include "loaders/elf_loader.h"

#include <gtest/gtest.h>

#include <functional>

#include "debuginfo/debug_info_root.h"
#include "loaders/elf_debug_info.h"
#include "loaders/format_loaders.h"
#include "tests/debuginfo/dwarf_builder.h"
#include "tests/loaders/elf_writer.h"
#include "tests/loaders/loader_recorders.h"

namespace {

using namespace looktest;

std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// One code segment with .text and a zero-filled tail, the sections that describe it.
ElfSpec simpleImage(bool is64, bool bigEndian) {
    ElfSpec spec;
    spec.is64 = is64;
    spec.bigEndian = bigEndian;
    ElfSegment code;
    code.vaddr = code.paddr = 0x8000;
    code.data = bytes(0x100, 1);
    code.memsz = 0x300;
    code.flags = 5; // R X
    spec.segments.push_back(code);
    ElfSection text;
    text.name = ".text";
    text.flags = 6;
    text.addr = 0x8000;
    text.data = code.data;
    ElfSection bss;
    bss.name = ".bss";
    bss.type = 8;
    bss.flags = 3;
    bss.addr = 0x8100;
    bss.nobitsSize = 0x200;
    spec.sections = {text, bss};
    return spec;
}

class ElfLoad {
public:
    ElfLoad() : owner_(nullptr, nullptr) {
        elf = static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(owner_.findFormatSpecificLoader("ELF"));
    }
    // The error message, or "" when the image loaded.
    std::string load(const std::vector<uint8_t>& image, bool* refused = nullptr) {
        MemoryFileInterface file("image.elf", image);
        try {
            elf->load(&file, &sink, false);
        } catch (const ObjectLoaderErrorFormatNotRecognized& error) {
            if (refused) *refused = true;
            return error.what();
        } catch (const ObjectLoaderError& error) {
            if (refused) *refused = false;
            return error.what();
        }
        return "";
    }
    ObjectLoader& owner() { return owner_; }
    RecordingSink sink;
    ObjectLoaderFormatSpecificLoaderELFType* elf;

private:
    ObjectLoader owner_;
};

TEST(ElfLoader, HeaderChecks) {
    const std::vector<uint8_t> good = buildElf(simpleImage(true, false));
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool refused;
        const char* message;
    };
    const Case cases[] = {
        {"15 bytes", [](std::vector<uint8_t>& i) { i.resize(15); }, true, "not an ELF file (size too small)"},
        {"no magic", [](std::vector<uint8_t>& i) { i[1] = 'e'; }, true,
         "not an ELF file (no elf header found)"},
        {"class", [](std::vector<uint8_t>& i) { i[4] = 3; }, false,
         "ELF file class must be ELFCLASS32 or ELFCLASS64"},
        {"encoding", [](std::vector<uint8_t>& i) { i[5] = 0; }, false,
         "ELF data encoding must be either ELFDATA2LSB or ELFDATA2MSB"},
        {"ident version", [](std::vector<uint8_t>& i) { i[6] = 2; }, false,
         "ELF file version must be EV_CURRENT"},
        {"e_version", [](std::vector<uint8_t>& i) { patch(i, 20, 7, 4, false); }, false,
         "ELF file version must be EV_CURRENT"},
        {"e_shentsize", [](std::vector<uint8_t>& i) { patch(i, 58, 39, 2, false); }, false,
         "section header entry size too small"},
        {"e_shentsize of a 32-bit layout in a 64-bit file",
         [](std::vector<uint8_t>& i) { patch(i, 58, 40, 2, false); }, false,
         "section header entry size too small"},
        {"e_shoff", [](std::vector<uint8_t>& i) { patch(i, 40, 0, 8, false); }, false,
         "empty or no section header table found (it is optional in the file format, but required by this "
         "loader)"},
        {"e_shnum", [](std::vector<uint8_t>& i) { patch(i, 60, 0, 2, false); }, false,
         "empty or no section header table found (it is optional in the file format, but required by this "
         "loader)"},
        {"e_shstrndx", [](std::vector<uint8_t>& i) { patch(i, 62, 0, 2, false); }, false,
         "no section name string table found"},
        {"e_phentsize", [](std::vector<uint8_t>& i) { patch(i, 54, 31, 2, false); }, false,
         "program header entry size too small"},
        {"e_shstrndx beyond the table", [](std::vector<uint8_t>& i) { patch(i, 62, 9, 2, false); }, false,
         "invalid section header table index"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = good;
        c.change(image);
        ElfLoad load;
        bool refused = false;
        EXPECT_EQ(load.load(image, &refused), c.message) << c.what;
        EXPECT_EQ(refused, c.refused) << c.what;
    }
    // A 16-byte file that is not ELF reaches the next format: the object loader says so.
    ObjectLoader loader(nullptr, nullptr);
    MemoryFileInterface sixteen("sixteen", std::vector<uint8_t>(16, 0x20));
    EXPECT_THROW(loader.load(&sixteen), ObjectLoaderErrorFormatNotRecognized);
}

// Files that end early or whose sizes, offsets and counts point outside the file are refused with an
// error, never read beyond, and nothing is allocated from an unchecked count.
TEST(ElfLoader, TruncatedAndLyingFilesAreRefused) {
    ElfLayout layout;
    ElfSpec spec = simpleImage(true, false);
    const std::vector<uint8_t> good = buildElf(spec, &layout);
    const uint64_t ph = layout.phoff, sh = layout.shoff;
    const uint64_t textHeader = sh + 64, bssHeader = sh + 128;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        const char* expected;  // part of the message
        bool sections = false; // ignore the program headers
    };
    const Case cases[] = {
        {"cut in the header", [](std::vector<uint8_t>& i) { i.resize(40); }, "file ends early"},
        {"cut in the program headers", [&](std::vector<uint8_t>& i) { i.resize(ph + 20); },
         "section header table"},
        {"cut in the section headers", [&](std::vector<uint8_t>& i) { i.resize(sh + 100); },
         "section header table at offset"},
        {"p_filesz beyond the file",
         [&](std::vector<uint8_t>& i) { patch(i, ph + 32, 1ull << 62, 8, false); }, "segment 0 at offset"},
        {"p_offset wraps", [&](std::vector<uint8_t>& i) { patch(i, ph + 8, ~0ull - 8, 8, false); },
         "lies outside the file"},
        {"e_phoff beyond the file", [&](std::vector<uint8_t>& i) { patch(i, 32, 1ull << 40, 8, false); },
         "program header table at offset"},
        {"e_phnum beyond the file", [&](std::vector<uint8_t>& i) { patch(i, 56, 0xFFF0, 2, false); },
         "program header table at offset"},
        {"e_phnum from a lying section 0",
         [&](std::vector<uint8_t>& i) {
             patch(i, 56, 0xFFFF, 2, false);
             patch(i, sh + 44, 0xFFFFFFFF, 4, false);
         },
         "program header table at offset"},
        {"e_shnum beyond the file", [&](std::vector<uint8_t>& i) { patch(i, 60, 0x7000, 2, false); },
         "section header table at offset"},
        {"sh_size of a data section",
         [&](std::vector<uint8_t>& i) { patch(i, textHeader + 32, 1ull << 50, 8, false); },
         "data of section '.text'", true},
        {"sh_offset of a data section",
         [&](std::vector<uint8_t>& i) { patch(i, textHeader + 24, 1ull << 63, 8, false); },
         "data of section '.text'", true},
        {"sh_size of the name table",
         [&](std::vector<uint8_t>& i) { patch(i, sh + 3 * 64 + 32, ~0ull, 8, false); },
         "section name string table"},
        {"sh_name beyond the name table",
         [&](std::vector<uint8_t>& i) { patch(i, textHeader, 0x10000, 4, false); },
         "invalid section name string table index"},
        {"segment data past the end of the address space",
         [&](std::vector<uint8_t>& i) {
             patch(i, ph + 16, ~0ull - 1, 8, false);
             patch(i, ph + 24, ~0ull - 1, 8, false);
         },
         "segment 0 at 0xfffffffffffffffe of size 0x"},
        {"section data past the end of the address space",
         [&](std::vector<uint8_t>& i) { patch(i, textHeader + 16, ~0ull - 1, 8, false); },
         "section .text at 0xfffffffffffffffe of size 0x", true},
        {"zero fill past the end of the address space",
         [&](std::vector<uint8_t>& i) {
             patch(i, bssHeader + 16, ~0ull - 0x10, 8, false);
             patch(i, bssHeader + 32, 0x100, 8, false);
         },
         "runs past the end of the address space", true},
    };
    // A zero fill the file cannot back is bounded (4 GiB): a lying header and a terabyte alike.
    for (uint64_t memsz : {uint64_t(0x4B00000000000158), uint64_t(1) << 40, uint64_t(1) << 33}) {
        ElfSpec huge = simpleImage(true, false);
        huge.segments[0].memsz = memsz;
        ElfLoad hugeLoad;
        EXPECT_NE(hugeLoad.load(buildElf(huge)).find("is larger than 0x100000000 bytes"), std::string::npos)
            << std::hex << memsz;
    }
    // A 32-bit image's zero fill ends within 4 GiB: its segment is refused whole.
    ElfSpec narrow = simpleImage(false, true);
    narrow.segments[0].memsz = 0xFFFFFFFF;
    ElfLoad wide;
    EXPECT_NE(wide.load(buildElf(narrow)).find("segment 0 at 0x"), std::string::npos);
    EXPECT_NE(wide.load(buildElf(narrow)).find("runs past the end of the 32-bit address space"), std::string::npos);
    for (const Case& c : cases) {
        std::vector<uint8_t> image = good;
        c.change(image);
        ElfLoad load;
        if (c.sections) load.elf->ignoreProgramHeader = true;
        testing::internal::CaptureStdout();
        bool refused = true;
        std::string message = load.load(image, &refused);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(refused) << c.what;
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
    }
}

TEST(ElfLoader, StartAddressRule) {
    struct Case {
        uint16_t machine;
        uint32_t flags;
        uint64_t entry;
        bool reported;
    };
    const Case cases[] = {{62, 0, 0x1000, true}, {62, 2, 0, false},        {40, 2, 0, true},
                          {40, 0, 0, false},     {40, 0x5000002, 0, true}, {40, 0, 0x8000, true}};
    for (const Case& c : cases) {
        ElfSpec spec = simpleImage(false, false);
        spec.machine = c.machine;
        spec.flags = c.flags;
        spec.entry = c.entry;
        ElfLoad load;
        ASSERT_EQ(load.load(buildElf(spec)), "");
        EXPECT_EQ(load.sink.starts, c.reported ? std::vector<uint64_t>{c.entry} : std::vector<uint64_t>{})
            << c.machine << " " << c.flags;
    }
}

TEST(ElfLoader, ZeroFillPolicy) {
    struct Case {
        int policy;
        uint16_t machine;
        bool zeros;
    };
    const Case cases[] = {{1, 62, true}, {0, 62, false}, {2, 62, true}, {2, 40, false}, {1, 40, true}};
    for (const Case& c : cases) {
        ElfSpec spec = simpleImage(true, false);
        spec.machine = c.machine;
        ElfLoad load;
        load.elf->setLoaderParameter("loadNOBITSRegions", std::to_string(c.policy));
        ASSERT_EQ(load.load(buildElf(spec)), "");
        std::vector<RawData> calls = load.sink.dataCalls();
        ASSERT_EQ(calls.size(), c.zeros ? 2u : 1u);
        EXPECT_EQ(calls[0], (RawData{"PT_LOAD", 0x8000, 0x100, bytes(0x100, 1), true, 6, 1}));
        if (c.zeros) {
            EXPECT_EQ(calls[1], (RawData{"PT_LOAD", 0x8100, 0x200, std::vector<uint8_t>(0x200), true, 6, 8}));
        }
    }
}

TEST(ElfLoader, BothClassesAndByteOrdersGiveTheSameCalls) {
    std::vector<std::vector<RawData>> results;
    for (bool is64 : {false, true})
        for (bool be : {false, true}) {
            ElfLoad load;
            ASSERT_EQ(load.load(buildElf(simpleImage(is64, be))), "");
            results.push_back(load.sink.raw);
            EXPECT_EQ(load.sink.facts[0].second, is64 ? "64" : "32");
            EXPECT_EQ(load.sink.facts[1].second, be ? "big" : "little");
        }
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_TRUE(results[i] == results[0]) << i;
    // With program headers the sections are declared (no data) and not placed again.
    ASSERT_EQ(results[0].size(), 4u);
    EXPECT_EQ(results[0][2], (RawData{".text", 0, 0, {}, false, 6, 1}));
    EXPECT_EQ(results[0][3], (RawData{".bss", 0, 0, {}, false, 3, 8}));
}

TEST(ElfLoader, SegmentAddressChoice) {
    struct Case {
        const char* what;
        int mode;
        uint64_t vaddr, paddr;
        uint64_t expected;
    };
    const Case cases[] = {
        {"default, physical", 2, 0x8000, 0x100000, 0x100000},
        {"default, physical all zero", 2, 0x8000, 0, 0x8000},
        {"physical", 0, 0x8000, 0, 0},
        {"virtual", 1, 0x8000, 0x100000, 0x8000},
        {"virtual unless zero", 3, 0, 0x100000, 0x100000},
        {"virtual unless zero, set", 3, 0x8000, 0x100000, 0x8000},
    };
    for (const Case& c : cases) {
        ElfSpec spec = simpleImage(true, true);
        spec.segments[0].vaddr = c.vaddr;
        spec.segments[0].paddr = c.paddr;
        ElfLoad load;
        load.elf->setLoaderParameter("useVirtualAddresses", std::to_string(c.mode));
        ASSERT_EQ(load.load(buildElf(spec)), "");
        ASSERT_FALSE(load.sink.dataCalls().empty());
        EXPECT_EQ(load.sink.dataCalls()[0].address, c.expected) << c.what;
        EXPECT_EQ(load.sink.dataCalls()[1].address, c.expected + 0x100) << c.what;
    }
}

TEST(ElfLoader, SectionsCarryTheDataWithoutUsableSegments) {
    struct Case {
        const char* what;
        std::function<void(ElfSpec&)> change;
        std::function<void(ObjectLoaderFormatSpecificLoaderELFType&)> option;
    };
    const Case cases[] = {
        {"every PT_LOAD empty",
         [](ElfSpec& s) {
             s.segments[0].data.clear();
             s.segments[0].memsz = 0;
         },
         [](ObjectLoaderFormatSpecificLoaderELFType&) {}},
        {"only other segment types", [](ElfSpec& s) { s.segments[0].type = 4; },
         [](ObjectLoaderFormatSpecificLoaderELFType&) {}},
        {"program headers ignored", [](ElfSpec&) {},
         [](ObjectLoaderFormatSpecificLoaderELFType& e) {
             e.setLoaderParameter("ignoreProgramHeader", "1");
         }},
        {"no program headers", [](ElfSpec& s) { s.segments.clear(); },
         [](ObjectLoaderFormatSpecificLoaderELFType&) {}},
    };
    for (const Case& c : cases) {
        ElfSpec spec = simpleImage(false, true);
        c.change(spec);
        ElfLoad load;
        c.option(*load.elf);
        ASSERT_EQ(load.load(buildElf(spec)), "") << c.what;
        std::vector<RawData> calls = load.sink.dataCalls();
        ASSERT_EQ(calls.size(), 2u) << c.what;
        EXPECT_EQ(calls[0], (RawData{".text", 0x8000, 0x100, bytes(0x100, 1), true, 6, 1})) << c.what;
        EXPECT_EQ(calls[1], (RawData{".bss", 0x8100, 0x200, std::vector<uint8_t>(0x200), true, 3, 8}))
            << c.what;
    }
}

TEST(ElfLoader, SegmentCountFromSectionZero) {
    ElfSpec spec = simpleImage(true, false);
    ElfSegment second;
    second.vaddr = second.paddr = 0x20000;
    second.data = bytes(16, 0x40);
    spec.segments.push_back(second);
    spec.segmentCountInSection0 = true;
    ElfLoad load;
    ASSERT_EQ(load.load(buildElf(spec)), "");
    std::vector<RawData> calls = load.sink.dataCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].address, 0x20000u);
}

// A large .bss goes over as a few large pieces, not one call per word.
TEST(ElfLoader, LargeZeroFillIsHandedOverWhole) {
    ElfSpec spec = simpleImage(true, false);
    spec.segments[0].memsz = 0x100 + (64u << 20);
    RecordingClient client;
    client.copyBytes = false;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    MemoryFileInterface file("big.elf", buildElf(spec));
    loader.load(&file);
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[1].address, 0x8100u);
    EXPECT_EQ(client.packets[1].mauBytes, 64u << 20);
    EXPECT_EQ(client.packets[1].type, 8u);
}

TEST(ElfLoader, Options) {
    struct Case {
        const char *name, *value;
        const char* error; // null: accepted
        std::function<bool(const ObjectLoaderFormatSpecificLoaderELFType&)> check;
    };
    using E = ObjectLoaderFormatSpecificLoaderELFType;
    const Case cases[] = {
        {"useVirtualAddresses", "4",
         "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"useVirtualAddresses\", \"4\"): value "
         "must be "
         "0, 1, 2 or 3",
         [](const E& e) { return e.useVirtualAddresses == 4; }},
        {"useVirtualAddresses", "-1",
         "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"useVirtualAddresses\", \"-1\"): "
         "value must be "
         "0, 1, 2 or 3",
         [](const E& e) { return e.useVirtualAddresses == -1; }},
        {"useVirtualAddresses", "0x3", nullptr, [](const E& e) { return e.useVirtualAddresses == 3; }},
        {"useVirtualAddresses", "abc", nullptr, [](const E& e) { return e.useVirtualAddresses == 0; }},
        {"loadNOBITSRegions", "3",
         "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"loadNOBITSRegions\", \"3\"): value "
         "must be "
         "0, 1, or 2",
         [](const E& e) { return e.loadNOBITSRegions == 3; }},
        {"loadNOBITSRegions", "2", nullptr, [](const E& e) { return e.loadNOBITSRegions == 2; }},
        {"ignoreProgramHeader", "010", nullptr, [](const E& e) { return e.ignoreProgramHeader; }},
        {"localFunctionPrefix", "0x12 ", nullptr,
         [](const E& e) { return e.localFunctionPrefix == "0x12 "; }},
        {"weakFunctionPrefix", "w_", nullptr, [](const E& e) { return e.weakFunctionPrefix == "w_"; }},
        {"tryToLoadExtLineInfo", "5", nullptr, [](const E& e) { return e.tryToLoadExtLineInfo == 5; }},
        {"loadDWARFDebugInfo", "0", nullptr, [](const E& e) { return !e.loadDWARFDebugInfo; }},
        {"putLineInfoIntoSimulator", "1", nullptr, [](const E& e) { return e.putLineInfoIntoSimulator; }},
        {"loadLocalFunctionsForFunctionInfo", "1", nullptr,
         [](const E& e) { return e.loadLocalFunctionsForFunctionInfo; }},
        {"loadWeakFunctionsForFunctionInfo", "1", nullptr,
         [](const E& e) { return e.loadWeakFunctionsForFunctionInfo; }},
        {"bogus", "1",
         "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter: unknown loader parameter 'bogus'!",
         [](const E&) { return true; }},
    };
    for (const Case& c : cases) {
        E elf;
        try {
            elf.setLoaderParameter(c.name, c.value);
            EXPECT_EQ(c.error, nullptr) << c.name << "=" << c.value;
        } catch (const ObjectLoaderError& error) {
            EXPECT_STREQ(error.what(), c.error ? c.error : "(accepted)");
        }
        EXPECT_TRUE(c.check(elf)) << c.name << "=" << c.value;
    }
    EXPECT_EQ(sectionTypeName(8), "SHT_NOBITS");
    EXPECT_EQ(sectionTypeName(0x70000003), "SHT_KOR_ATTR");
    EXPECT_EQ(sectionTypeName(0x6FFFFFF6), "(unknown type 0x6FFFFFF6)");
}

// Symbol table entries in the class's layout and byte order.
std::vector<uint8_t>
symbolTable(bool is64, bool be,
            const std::vector<std::tuple<uint32_t, uint8_t, uint16_t, uint64_t, uint64_t>>& symbols) {
    std::vector<uint8_t> table;
    for (const auto& s : symbols) {
        size_t at = table.size();
        table.resize(at + (is64 ? 24 : 16));
        patch(table, at, std::get<0>(s), 4, be);
        if (is64) {
            table[at + 4] = std::get<1>(s);
            patch(table, at + 6, std::get<2>(s), 2, be);
            patch(table, at + 8, std::get<3>(s), 8, be);
            patch(table, at + 16, std::get<4>(s), 8, be);
        } else {
            patch(table, at + 4, std::get<3>(s), 4, be);
            patch(table, at + 8, std::get<4>(s), 4, be);
            table[at + 12] = std::get<1>(s);
            patch(table, at + 14, std::get<2>(s), 2, be);
        }
    }
    return table;
}

// Collects what a debug-information database would receive.
class RecordingDebugInfo : public ObjectLoaderDebugInfoInterface {
public:
    void beginElfImage(uint32_t machine, bool bigEndian, unsigned addressSize) override {
        log.push_back("begin " + std::to_string(machine) + " " + std::to_string(bigEndian) + " " +
                      std::to_string(addressSize));
    }
    bool wantsDebugSection(const std::string& name) override { return name == ".debug_line"; }
    void putDebugSection(const std::string& name, const uint8_t*, uint64_t size) override {
        log.push_back("section " + name + " " + std::to_string(size));
    }
    void putFunction(const std::string& name, uint64_t start, uint64_t end) override {
        log.push_back("function " + name + " " + std::to_string(start) + "-" + std::to_string(end));
    }
    void putSectionSymbol(const std::string& name, uint64_t, uint64_t) override {
        log.push_back("section symbol " + name);
    }
    void putFileSymbol(const std::string& name, uint32_t index) override {
        log.push_back("file " + name + " " + std::to_string(index));
    }
    std::vector<ObjectLoaderSourceLine> endElfImage(const ObjectLoaderElfDebugOptions& options) override {
        log.push_back("end " + std::to_string(options.extendedLineShift));
        return {{0x8004, "main.c", 12}};
    }
    std::vector<std::string> log;
};

TEST(ElfLoader, SymbolsAndTheDebugInformationHandOver) {
    for (bool is64 : {false, true}) {
        ElfSpec spec = simpleImage(is64, is64);
        const std::string strings = std::string("\0main\0helper\0weak\0debug_line_ext_shift_value__\0", 47);
        ElfSection strtab;
        strtab.name = ".strtab";
        strtab.type = 3;
        strtab.flags = 0;
        strtab.data = std::vector<uint8_t>(strings.begin(), strings.end());
        ElfSection symtab;
        symtab.name = ".symtab";
        symtab.type = 2;
        symtab.flags = 0;
        symtab.link = 4; // .strtab (null, .text, .bss, .symtab, .strtab)
        symtab.entsize = is64 ? 24 : 16;
        symtab.data = symbolTable(is64, is64,
                                  {{0, 0, 0, 0, 0},
                                   {1, 0x12, 1, 0x8000, 0x40},  // main: global function in .text
                                   {6, 0x02, 1, 0x8040, 0x10},  // helper: local function
                                   {13, 0x22, 0xFFF1, 0x10, 0}, // weak function, absolute
                                   {0, 0x03, 2, 0x8100, 0},     // section symbol without a name
                                   {18, 0x10, 0xFF05, 2, 0},    // the extended line shift
                                   {6, 0x11, 0xFFF2, 4, 4}});   // common object
        ElfSection line;
        line.name = ".debug_line";
        line.flags = 0;
        line.data = bytes(7, 0);
        spec.sections.push_back(symtab);
        spec.sections.push_back(strtab);
        spec.sections.push_back(line);
        RecordingDebugInfo debugInfo;
        ElfLoad load;
        load.owner().setDebugInfo(&debugInfo);
        load.elf->setLoaderParameter("loadLocalFunctionsForFunctionInfo", "1");
        load.elf->setLoaderParameter("localFunctionPrefix", "local:");
        load.elf->setLoaderParameter("putLineInfoIntoSimulator", "1");
        ASSERT_EQ(load.load(buildElf(spec)), "");
        const std::vector<Symbol> expected = {
            {"main", 0x8000, 0x40, ".text", 1, 2},
            {"helper", 0x8040, 0x10, ".text", 0, 2},
            {"weak", 0x10, 0, "", 2, 2},
            {"", 0x8100, 0, ".bss", 0, 3},
            {"debug_line_ext_shift_value__", 2, 0, "<SHN_LORESERVE+0x05>", 1, 0},
            {"helper", 4, 4, "<SHN_COMMON>", 1, 1}};
        EXPECT_TRUE(load.sink.symbols == expected);
        const std::vector<std::string> log = {"begin 62 " + std::to_string(is64) + " " + (is64 ? "8" : "4"),
                                              "function main 32768-32832",
                                              "function local:helper 32832-32848",
                                              "section symbol ",
                                              "section .debug_line 7",
                                              "end 2"};
        EXPECT_EQ(debugInfo.log, log);
        EXPECT_EQ(load.sink.references, (std::vector<SourceRef>{{0x8004, "(null)", "main.c", 12}}));
        // The debug section is never placed in memory.
        for (const RawData& call : load.sink.dataCalls())
            EXPECT_NE(call.section, ".debug_line");
    }
}

// The ELF loader's trace of one load.
std::string verboseLoad(ObjectLoader& owner, const ElfSpec& spec, RecordingSink& sink) {
    MemoryFileInterface file("image.elf", buildElf(spec));
    testing::internal::CaptureStdout();
    owner.findFormatSpecificLoader("ELF")->load(&file, &sink, true);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

ElfSection debugSection(const char* name, std::vector<uint8_t> data) {
    ElfSection section;
    section.name = name;
    section.flags = 0;
    section.data = std::move(data);
    return section;
}

// COFF debug sections in a root without a COFF reader: the root gets one, owned by it, and the COFF
// conversion fills the DWARF tree in place of ".debug_info".
TEST(ElfLoader, COFFDebugSectionsMakeTheRootsReaderAndReplaceTheDWARFLoad) {
    ElfSpec spec = simpleImage(false, true);
    // One file entry without auxiliary entries: storage class 103 at byte 17.
    std::vector<uint8_t> fileEntry(20, 0);
    fileEntry[0] = 'f';
    fileEntry[17] = 103;
    spec.sections.push_back(debugSection("dbg_syms", fileEntry));
    spec.sections.push_back(debugSection("dbg_strs", {0, 0, 0, 4}));
    spec.sections.push_back(debugSection(".debug_info", bytes(16, 0)));
    spec.sections.push_back(debugSection(".debug_abbrev", {0}));
    DebugInfoDB::SymbolTable table;
    DebugInfoDB::DWARFInfoDB tree;
    DebugInfoDB::DebugInfoRoot root(nullptr, nullptr, &table, nullptr, &tree);
    root.coffParameter = 31;
    ElfDebugInfoRoot handOver(root);
    ElfLoad load;
    load.owner().setDebugInfo(&handOver);
    ASSERT_EQ(load.load(buildElf(spec)), "");
    ASSERT_NE(root.coffReader, nullptr);
    EXPECT_EQ(root.coffReader, root.ownedCoffReader.get());
    EXPECT_TRUE(root.coffReader->hasCOFFData);
    EXPECT_EQ(root.coffReader->symbolTableSize, 20u);
    EXPECT_EQ(root.coffReader->stringTableSize, 4u);
    EXPECT_EQ(root.coffReader->frameBaseRegister, 31);
    ASSERT_EQ(tree.root->children.size(), 1u); // the COFF unit only
    EXPECT_EQ(tree.root->children[0]->offset, 0u);
    EXPECT_EQ(tree.root->children[0]->rangesUnknown, 1);
    EXPECT_TRUE(root.bigEndian);
    EXPECT_EQ(root.machine, 62);
}

// COFF line records beside a DWARF line program, in the temporary root: each section is read, the
// COFF records do not hide the DWARF rows.
TEST(ElfLoader, EveryLineSectionIsRead) {
    ElfSpec spec = simpleImage(false, false);
    DebugInfoDB::test::LineProgramBuilder program;
    DebugInfoDB::test::LineProgramBuilder::Header header;
    header.files = {{"a.c", 0}};
    program.Begin(header);
    program.SetAddress(0x8004, 4);
    program.bytes.U8(0x14); // line 3 at the same address
    program.EndSequence();
    program.End();
    spec.sections.push_back(debugSection(".debug_line", program.bytes.data));
    // A file entry (storage class 103 at byte 17) followed by its name, "f.c", in groups of four
    // bytes read from the last.
    std::vector<uint8_t> fileEntry(36, 0);
    fileEntry[0] = 'f';
    fileEntry[17] = 103;
    fileEntry[21] = 'c';
    fileEntry[22] = '.';
    fileEntry[23] = 'f';
    spec.sections.push_back(debugSection("dbg_syms", fileEntry));
    spec.sections.push_back(debugSection("dbg_strs", {0, 0, 0, 4}));
    // Records of 8 big-endian bytes: a function's key (line 0; its base line would lie beyond these
    // symbols, so it is 0), then a row at 0x8010 for line 8 of the function, which is line 7.
    spec.sections.push_back(debugSection("dbg_line", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x10, 0, 0, 0, 8}));
    ElfLoad load;
    load.elf->setLoaderParameter("putLineInfoIntoSimulator", "1");
    ASSERT_EQ(load.load(buildElf(spec)), "");
    EXPECT_EQ(load.sink.references,
              (std::vector<SourceRef>{
                  {0x8004, "(null)", "a.c", 3}, {0x8004, "(null)", "a.c", 3}, {0x8010, "(null)", "f.c", 7}}));
}

// Without a root of the object loader's: a temporary one, with a line table only when lines go to
// the simulator, and the trace says so.
TEST(ElfLoader, TemporaryRootTrace) {
    ElfSpec spec = simpleImage(true, false);
    spec.sections.push_back(debugSection(".debug_line", bytes(8, 0)));
    spec.sections.push_back(debugSection(".debug_info", bytes(8, 0)));
    for (bool lines : {false, true}) {
        ObjectLoader owner(nullptr, nullptr);
        owner.setLoaderParameter("ELF", "putLineInfoIntoSimulator", lines ? "1" : "0");
        RecordingSink sink;
        const std::string trace = verboseLoad(owner, spec, sink);
        auto has = [&trace](const char* line) { return trace.find(line) != std::string::npos; };
        EXPECT_TRUE(has("creating dummy debug info\n")) << trace;
        EXPECT_EQ(has("creating temp Coff Symbols -- success\n"), lines) << trace;
        EXPECT_EQ(has("ELF loader: \tloading DWARF/.debug_line info\n"), lines) << trace;
        EXPECT_EQ(has("ELF loader: \tloading DWARF/.debug_info debug info\n"), lines) << trace;
        EXPECT_EQ(has("ELF loader: pushing DWARF LineInfo into DebugInfoDB\n"), lines) << trace;
        EXPECT_EQ(has("ELF loader: pushing LineInfo into simulator\n"), lines) << trace;
        EXPECT_FALSE(has("pushing DWARF debug info")) << trace;
        EXPECT_TRUE(sink.references.empty());
    }
}

TEST(ElfLoader, SymbolTableEdgeCases) {
    struct Case {
        const char* what;
        uint64_t entsize;
        std::vector<uint8_t> table;
        uint32_t link;
        const char* error;
        size_t symbols;
    };
    const std::vector<uint8_t> one = symbolTable(true, false, {{1, 0x12, 1, 0x8000, 0x40}});
    const Case cases[] = {
        {"smaller than one entry", 24, std::vector<uint8_t>(one.begin(), one.begin() + 20), 4, "", 0},
        {"entries too small", 15, one, 4, "symbol table entries too small", 0},
        {"name beyond the strings", 24, symbolTable(true, false, {{99, 0x12, 1, 0, 0}}), 4,
         "invalid symbol name string table index", 0},
        {"string table index beyond the table", 24, one, 40, "invalid section header table index", 0},
        {"symbol in a section beyond the table", 24, symbolTable(true, false, {{1, 0x12, 0x300, 0, 0}}), 4,
         "invalid section header table index", 0},
        {"wider entries", 32,
         [] {
             std::vector<uint8_t> t = symbolTable(true, false, {{1, 0x12, 1, 0x8000, 0x40}});
             t.resize(32);
             return t;
         }(),
         4, "", 1},
    };
    for (const Case& c : cases) {
        ElfSpec spec = simpleImage(true, false);
        ElfSection symtab;
        symtab.name = ".symtab";
        symtab.type = 2;
        symtab.flags = 0;
        symtab.link = c.link;
        symtab.entsize = c.entsize;
        symtab.data = c.table;
        ElfSection strtab;
        strtab.name = ".strtab";
        strtab.type = 3;
        strtab.flags = 0;
        strtab.data = {0, 'f', 0};
        spec.sections.push_back(symtab);
        spec.sections.push_back(strtab);
        ElfLoad load;
        EXPECT_EQ(load.load(buildElf(spec)), c.error) << c.what;
        EXPECT_EQ(load.sink.symbols.size(), c.symbols) << c.what;
    }
}

} // namespace

namespace {

TEST(ElfLoader, VerboseTrace) {
    ElfSpec spec = simpleImage(true, false);
    spec.segments[0].paddr = 0;
    ObjectLoader owner(nullptr, nullptr);
    RecordingSink sink;
    const std::string trace = verboseLoad(owner, spec, sink);
    for (const char* line :
         {"ELF loader: 64 bit, little-endian\n", "ELF loader: entry point: 00001000\n",
          "ELF loader: using virtual addresses of program headers because physical addresses are all zero\n",
          "ELF loader: finally using virtual addresses of program headers\n",
          "ELF loader: loading data of segment 0 from file[0x00000078..0x00000177] (size 0x00000100) into "
          "mem[0x00008000..0x000080FF] (size 0x00000100)\n",
          "ELF loader: loading zeroes of segment 0 into mem[0x00008100..0x000082FF] (size 0x00000200)\n",
          "ELF loader: declaring section  1 (.text):          PROGBITS, NOBITS or MIPS_DWARF: addr=00008000, "
          "size=00000100\n",
          "ELF loader: \tnot loaded because using program header table to load all data\n",
          "ELF loader: section type SHT_STRTAB ignored\n", "ELF loader: done\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

} // namespace
