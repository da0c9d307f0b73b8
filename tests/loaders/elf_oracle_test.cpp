// ELF images built by the tool chains on the machine, loaded and compared with what readelf,
// objdump and objcopy say about them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "loaders/elf_loader.h"
#include "loaders/format_loaders.h"
#include "tests/loaders/loader_recorders.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace looktest;

const char* const kElfSource = R"(
int counter = 5;
const char message[] = "hello loader";
int big[1000];
__attribute__((noinline)) static int helper(int x) { return x * 3 + counter; }
__attribute__((weak, noinline)) int weak_fn(int x) { return helper(x); }
__attribute__((noinline)) int add(int a, int b) { return a + b + big[a]; }
void _start(void) { big[3] = add(1, 2) + weak_fn(4) + message[1]; for (;;) {} }
)";

// Places .data away from where it is loaded from (load address != run address).
const char* const kScript = R"(
ENTRY(_start)
SECTIONS {
  . = 0x100000;
  .text : { *(.text*) }
  .rodata : { *(.rodata*) }
  .data 0x200000 : AT(ALIGN(LOADADDR(.rodata) + SIZEOF(.rodata), 16)) { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
  /DISCARD/ : { *(.note*) *(.eh_frame*) *(.comment) }
}
)";

struct ElfToolImage {
    const char* label;
    const char* command; // %s: the source, then the output
    const char* objcopyInput;
    bool is64, bigEndian;
    unsigned machine; // the ELF machine number of the target
};

const ElfToolImage kElfImages[] = {
    {"x86_64", "gcc -O1 -ffreestanding -nostdlib -static -no-pie -fno-pic -Wl,--build-id=none -Wl,-e,_start",
     "elf64-little", true, false, 62},

    {"i386",
     "gcc -m32 -O1 -ffreestanding -nostdlib -static -no-pie -fno-pic -Wl,--build-id=none -Wl,-e,_start",
     "elf32-little", false, false, 3},

    {"aarch64",
     "aarch64-linux-gnu-gcc -O1 -ffreestanding -nostdlib -static -Wl,--build-id=none -Wl,-e,_start",
     "elf64-little", true, false, 183},

    {"ppc64_be",
     "clang --target=powerpc64-linux-gnu -O1 -ffreestanding -nostdlib -static -fuse-ld=lld "
     "-Wl,--build-id=none "
     "-Wl,-e,_start",
     "elf64-big", true, true, 21},

    {"ppc32_be",
     "clang --target=powerpc-linux-gnu -O1 -ffreestanding -nostdlib -static -fuse-ld=lld -Wl,--build-id=none "
     "-Wl,-e,_start",
     "elf32-big", false, true, 20},

    {"mips32_be",
     "clang --target=mips-linux-gnu -O1 -ffreestanding -nostdlib -static -fuse-ld=lld -Wl,--build-id=none "
     "-Wl,-e,_start",
     "elf32-big", false, true, 8},

    {"x86_64_load_address",
     "gcc -O1 -ffreestanding -nostdlib -static -no-pie -fno-pic -Wl,--build-id=none -T link.ld",
     "elf64-little", true, false, 62},
};

void PrintTo(const ElfToolImage& image, std::ostream* os) {
    *os << image.label;
}

uint64_t number(const std::string& text, int base = 16) {
    return std::strtoull(text.c_str(), nullptr, base);
}

struct OracleSection {
    std::string name, type, flags;
    uint64_t vma = 0, size = 0, lma = 0;
    bool contents = false, alloc = false;
};

class ElfOracle : public ::testing::TestWithParam<ElfToolImage> {
protected:
    void SetUp() override {
        const ElfToolImage& image = GetParam();
        dir_.write("t.c", kElfSource);
        dir_.write("link.ld", kScript);
        path_ = dir_.file("image.elf");
        ASSERT_TRUE(
            run("cd " + vltest::shellQuote(dir_.path()) + " && " + image.command + " t.c -o image.elf"));
        ASSERT_TRUE(run(std::string("objcopy -I ") + image.objcopyInput + " -O binary " +
                        vltest::shellQuote(path_) + " " + vltest::shellQuote(dir_.file("image.bin"))));
        binary_ = readBytes(dir_.file("image.bin"));
        readSections();
    }

    std::string tool(const std::string& command) {
        vltest::CommandResult result = vltest::runCommand(command + " " + vltest::shellQuote(path_));
        EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
        return result.output;
    }

    // readelf -S for types and flags, objdump -h for load addresses and contents.
    void readSections() {
        for (const std::string& line : vltest::splitLines(tool("readelf -S --wide"))) {
            size_t close = line.find(']');
            if (line.find("  [") != 0 || close == std::string::npos) continue;
            std::vector<std::string> w = words(line.substr(close + 1));
            if (w.size() < 9 || w[0] == "Name" || w[0] == "NULL") continue;
            OracleSection s;
            s.name = w[0];
            s.type = w[1];
            s.vma = number(w[2]);
            s.size = number(w[4]);
            s.flags = w.size() >= 10 ? w[6] : "";
            sections_.push_back(s);
        }
        std::vector<std::string> lines = vltest::splitLines(tool("objdump -h"));
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            std::vector<std::string> w = words(lines[i]);
            if (w.size() != 7 || w[0].find_first_not_of("0123456789") != std::string::npos) continue;
            for (OracleSection& s : sections_)
                if (s.name == w[1]) {
                    s.lma = number(w[4]);
                    s.contents = lines[i + 1].find("CONTENTS") != std::string::npos;
                    s.alloc = lines[i + 1].find("ALLOC") != std::string::npos;
                }
        }
        base_ = ~0ull;
        for (const OracleSection& s : sections_)
            if (s.contents && s.alloc && s.size) base_ = std::min(base_, s.lma);
    }

    // Runs the object loader as the platform does (chunked) or byte by byte.
    RecordingClient loadThroughObjectLoader(const std::vector<std::pair<std::string, std::string>>& options,
                                            bool chunks) {
        RecordingClient client;
        ObjectLoader loader(nullptr, &client);
        if (chunks) loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        for (const auto& option : options)
            loader.setLoaderParameter("ELF", option.first, option.second);
        loader.loadFile(path_.c_str());
        return client;
    }

    // Every loaded section holds the bytes objcopy puts at its load address; every zero-filled one
    // is zero.  byLoadAddress: sections are expected at their load (physical) addresses.
    void expectSections(const std::map<uint64_t, uint8_t>& memory, bool byLoadAddress, bool progbitsOnly,
                        const std::string& mode) {
        int checked = 0;
        for (const OracleSection& s : sections_) {
            if (!s.alloc || !s.size || (progbitsOnly && s.type != "PROGBITS" && s.type != "NOBITS")) continue;
            if (s.flags.find('T') != std::string::npos)
                continue; // thread-local templates are not memory of their own
            const uint64_t at = byLoadAddress ? s.lma : s.vma;
            for (uint64_t i = 0; i < s.size; ++i) {
                auto found = memory.find(at + i);
                const uint8_t expected = s.contents ? binary_.at(s.lma - base_ + i) : 0;
                if (found == memory.end() || found->second != expected) {
                    ADD_FAILURE() << mode << ": section " << s.name << " byte " << i << " at 0x" << std::hex
                                  << at + i << (found == memory.end() ? " missing" : " differs");
                    break;
                }
            }
            ++checked;
        }
        EXPECT_GE(checked, 4) << mode;
    }

    vltest::TempDir dir_;
    std::string path_;
    std::vector<uint8_t> binary_;
    std::vector<OracleSection> sections_;
    uint64_t base_ = 0;
};

TEST_P(ElfOracle, SegmentsAndSectionsLandWhereObjcopyPutsTheirBytes) {
    const bool loadAddressDiffers = std::string(GetParam().label) == "x86_64_load_address";
    RecordingClient chunked = loadThroughObjectLoader({}, true);
    expectSections(chunked.memory(), true, false, "program headers, chunked");
    // Whole segments, not bytes: one packet per segment part.
    EXPECT_LT(chunked.packets.size(), 12u);

    RecordingClient bytes = loadThroughObjectLoader({}, false);
    EXPECT_EQ(bytes.memory(), chunked.memory());
    for (const Packet& p : bytes.packets)
        ASSERT_EQ(p.mauBytes, 1u);

    RecordingClient virtualAddresses = loadThroughObjectLoader({{"useVirtualAddresses", "1"}}, true);
    expectSections(virtualAddresses.memory(), false, false, "virtual addresses");
    if (!loadAddressDiffers) {
        EXPECT_EQ(virtualAddresses.memory(), chunked.memory());
    }

    RecordingClient sections = loadThroughObjectLoader({{"ignoreProgramHeader", "1"}}, true);
    expectSections(sections.memory(), false, true, "sections");
}

TEST_P(ElfOracle, FactsStartAddressAndSymbolsMatchReadelf) {
    RecordingSink sink;
    ObjectLoader owner(nullptr, nullptr);
    auto* elf = static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(owner.findFormatSpecificLoader("ELF"));
    RawFileInterface file(path_.c_str());
    elf->load(&file, &sink, false);

    std::string header = tool("readelf -h");
    uint64_t entry = 0, flags = 0;
    for (const std::string& line : vltest::splitLines(header)) {
        std::vector<std::string> w = words(line);
        if (line.find("Entry point address:") != std::string::npos) entry = number(w.back());
        if (line.find("Flags:") != std::string::npos) flags = number(w[1]);
    }
    ASSERT_EQ(sink.facts.size(), 5u);
    EXPECT_EQ(sink.facts[0],
              std::make_pair(std::string("ELF:class"), std::string(GetParam().is64 ? "64" : "32")));
    EXPECT_EQ(sink.facts[1], std::make_pair(std::string("ELF:endianness"),
                                            std::string(GetParam().bigEndian ? "big" : "little")));
    EXPECT_NE(header.find(GetParam().bigEndian ? "big endian" : "little endian"), std::string::npos);
    EXPECT_EQ(sink.facts[2], std::make_pair(std::string("ELF:type"), std::string("0x00000002"))); // EXEC
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X", GetParam().machine);
    EXPECT_EQ(sink.facts[3], std::make_pair(std::string("ELF:machine"), std::string(text)));
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(flags));
    EXPECT_EQ(sink.facts[4], std::make_pair(std::string("ELF:flags"), std::string(text)));
    EXPECT_EQ(sink.starts, std::vector<uint64_t>{entry});

    // readelf's symbols with a name, and every section symbol (reported without a name).
    std::vector<std::string> sectionNames = {""};
    for (const std::string& line : vltest::splitLines(tool("readelf -S --wide"))) {
        size_t close = line.find(']');
        if (line.find("  [") == 0 && close != std::string::npos) {
            std::vector<std::string> w = words(line.substr(close + 1));
            if (!w.empty() && w[0] != "Name" && w[0] != "NULL") sectionNames.push_back(w[0]);
        }
    }
    std::vector<Symbol> expected;
    for (const std::string& line : vltest::splitLines(tool("readelf -s --wide"))) {
        std::vector<std::string> w = words(line);
        if (w.size() < 7 || w[0].back() != ':' || w[0] == "Num:") continue;
        static const char* const types[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE"};
        static const char* const bindings[] = {"LOCAL", "GLOBAL", "WEAK"};
        Symbol s{w.size() > 7 ? w[7] : "", number(w[1]), std::strtoull(w[2].c_str(), nullptr, 0), "", 99, 99};
        for (uint32_t i = 0; i < 5; ++i)
            if (w[3] == types[i]) s.type = i;
        for (uint32_t i = 0; i < 3; ++i)
            if (w[4] == bindings[i]) s.binding = i;
        if (s.type == 3)
            s.name.clear();
        else if (s.name.empty())
            continue;
        s.section = w[6] == "ABS"   ? ""
                    : w[6] == "UND" ? "<SHN_UNDEF>"
                    : w[6] == "COM" ? "<SHN_COMMON>"
                                    : sectionNames.at(number(w[6], 10));
        expected.push_back(s);
    }
    std::vector<Symbol> actual = sink.symbols;
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
    for (const char* name : {"add", "weak_fn", "counter", "message", "big"})
        EXPECT_TRUE(std::any_of(actual.begin(), actual.end(), [&](const Symbol& s) {
            return s.name == name;
        })) << name;
}

// The start-address rule on a real image patched: entry 0 is reported only for machine 40 with
// e_flags bit 1.
TEST_P(ElfOracle, StartAddressRuleOnAPatchedImage) {
    const std::vector<uint8_t> original = readBytes(path_);
    const bool be = GetParam().bigEndian;
    const unsigned entryOffset = 24, flagsOffset = GetParam().is64 ? 48 : 36, width = GetParam().is64 ? 8 : 4;
    auto put = [&](std::vector<uint8_t>& image, unsigned offset, uint64_t value, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i)
            image[offset + (be ? bytes - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    struct Case {
        unsigned machine;
        uint32_t flags;
        bool reported;
    };
    for (const Case& c : {Case{40, 2, true}, Case{40, 1, false}, Case{GetParam().machine, 2, false}}) {
        std::vector<uint8_t> image = original;
        put(image, entryOffset, 0, width);
        put(image, 18, c.machine, 2);
        put(image, flagsOffset, c.flags, 4);
        const std::string patched = dir_.file("patched.elf");
        writeBytes(patched, image);
        RecordingClient client;
        ObjectLoader loader(nullptr, &client);
        loader.loadFile(patched.c_str());
        EXPECT_EQ(client.starts, c.reported ? std::vector<uint64_t>{0} : std::vector<uint64_t>{})
            << c.machine << " " << c.flags;
        EXPECT_FALSE(client.packets.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ToolChains, ElfOracle, ::testing::ValuesIn(kElfImages),
                         [](const ::testing::TestParamInfo<ElfToolImage>& info) { return info.param.label; });

// A relocatable object: common and absolute symbols, weak and local functions.
TEST(ElfObjectFile, CommonAbsoluteAndSectionSymbols) {
    vltest::TempDir dir;
    dir.write("c.c",
              "int common_var;\n__attribute__((noinline)) static int local_fn(int x) { return x * 3; }\n"
              "__attribute__((weak)) int weak_fn(int x) { return local_fn(x); }\n");
    ASSERT_TRUE(run("cd " + vltest::shellQuote(dir.path()) + " && gcc -c -O1 -fcommon c.c -o c.o"));
    RecordingSink sink;
    ObjectLoader owner(nullptr, nullptr);
    RawFileInterface file(dir.file("c.o").c_str());
    owner.findFormatSpecificLoader("ELF")->load(&file, &sink, false);
    auto find = [&](const std::string& name) {
        for (const Symbol& s : sink.symbols)
            if (s.name == name) return s;
        return Symbol{"missing", 0, 0, "", 0, 0};
    };
    EXPECT_EQ(find("common_var").section, "<SHN_COMMON>");
    EXPECT_EQ(find("c.c").section, ""); // FILE symbols are absolute
    EXPECT_EQ(find("c.c").type, 4u);
    EXPECT_EQ(find("weak_fn").binding, 2u);
    EXPECT_EQ(find("weak_fn").section, ".text");
    EXPECT_EQ(find("local_fn").binding, 0u);
    EXPECT_TRUE(sink.starts.empty()); // entry 0, not machine 40
}

} // namespace
