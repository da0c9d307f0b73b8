// Line programs and call frames against binutils, over freestanding programs that gcc builds for
// x86-64 and i386: the rows of `.debug_line` equal `objdump --dwarf=decodedline` after the table's
// compaction (DWARF 2, 3 and the 64-bit format; DWARF 4 and 5 programs add no rows), and the CFA
// and register rules at every row of `readelf --debug-dump=frames-interp` equal GetCallFrameInfo.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "debuginfo/dwarf_call_frame.h"
#include "debuginfo/line_info_db.h"
#include "tests/support/temp_dir.h"

namespace dwarf_line_frame_oracle_test {

namespace {

using namespace DebugInfoDB;

const char* const kProgram = R"(
static int table[8];
__attribute__((noinline)) int g(int x) { return x * 3 + table[x & 7]; }
__attribute__((noinline)) long f(int a, int b, int c) {
    long s = 0;
    for (int i = 0; i < a; i++) s += g(i) * b + c;
    return s;
}
__attribute__((noinline)) int h(int n) { return n > 1 ? n * h(n - 1) : 1; }
void _start(void) { table[1] = (int)f(3, 4, 5) + h(table[2]); for (;;) {} }
)";

struct Build {
    const char* label;
    const char* flags;
    bool is64;
    bool hasRows;
    bool frames; // .debug_frame in the 32-bit format
};

const Build kBuilds[] = {
    {"x86_64-dwarf2", "-gdwarf-2", true, true, true},
    {"x86_64-dwarf3", "-gdwarf-3", true, true, true},
    {"i386-dwarf2", "-m32 -gdwarf-2", false, true, true},
    {"i386-dwarf3", "-m32 -gdwarf-3", false, true, true},
    {"x86_64-dwarf3-64", "-gdwarf-3 -gdwarf64", true, true, false},
    {"x86_64-dwarf4", "-gdwarf-4", true, false, false},
    {"x86_64-dwarf5", "-gdwarf-5", true, false, false},
};

std::string section(const vltest::TempDir& dir, const std::string& elf, const char* name) {
    const std::string out = dir.file(std::string("section") + name);
    const vltest::CommandResult dumped =
        vltest::runCommand("objcopy --dump-section " + std::string(name) + "=" + vltest::shellQuote(out) + " " +
                           vltest::shellQuote(elf) + " " + vltest::shellQuote(dir.file("scratch")) + " 2>/dev/null");
    return dumped.status == 0 ? vltest::readFile(out) : std::string();
}

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "address file:line [S] [E]" a line; end rows without their position, which objdump does not show.
std::string rowsOf(LineInfoDB& table) {
    table.sortEntries();
    std::ostringstream os;
    for (const LineEntry& e : table.entries()) {
        os << std::hex << e.address << std::dec;
        if (e.endSequence)
            os << " E\n";
        else
            os << " " << baseName(table.getFile(e.file).name) << ":" << e.line << (e.isStmt ? " S" : "") << "\n";
    }
    return os.str();
}

// objdump's decoded rows fed through a table, so that both sides are compacted alike.  An end row
// carries the file and line of the row before it, as the state machine leaves them.
std::string objdumpRows(const std::string& text) {
    LineInfoDB table;
    LineEntry last;
    for (const std::string& line : vltest::splitLines(text)) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        if (words.size() < 3 || words[2].compare(0, 2, "0x") != 0) continue;
        const bool end = words[1] == "-";
        if (!end && words[1].find_first_not_of("0123456789") != std::string::npos) continue;
        const uint64_t address = std::stoull(words[2], nullptr, 16);
        if (end) {
            table.addEntry(LineEntry(address, last.file, last.line, 0, last.isStmt, false, true));
            continue;
        }
        last = LineEntry(address, static_cast<uint16_t>(table.getFileIndex(words[0])),
                         static_cast<uint32_t>(std::stoul(words[1])), 0, words.back() == "x", false, false);
        table.addEntry(last);
    }
    return rowsOf(table);
}

int registerNumber(const std::string& name, bool is64) {
    static const std::map<std::string, int> k64 = {{"rax", 0}, {"rdx", 1},  {"rcx", 2},  {"rbx", 3},  {"rsi", 4},
                                                   {"rdi", 5}, {"rbp", 6},  {"rsp", 7},  {"r8", 8},   {"r9", 9},
                                                   {"r10", 10}, {"r11", 11}, {"r12", 12}, {"r13", 13}, {"r14", 14},
                                                   {"r15", 15}, {"ra", 16}};
    static const std::map<std::string, int> k32 = {{"eax", 0}, {"ecx", 1}, {"edx", 2}, {"ebx", 3}, {"esp", 4},
                                                   {"ebp", 5}, {"esi", 6}, {"edi", 7}, {"ra", 8}};
    const auto& names = is64 ? k64 : k32;
    const auto found = names.find(name);
    return found == names.end() ? -1 : found->second;
}

std::string ruleText(const RegisterRules& rules, int reg) {
    const RegisterRule r = reg < static_cast<int>(rules.size()) ? rules[reg] : RegisterRule();
    switch (r.kind) {
    case DW_CFA_RR_offset: return "c" + std::to_string(r.value);
    case DW_CFA_RR_same_value: return "s";
    default: return "u";
    }
}

// Compares every row of readelf's interpreted frames; returns the number of rows compared.
int compareFrames(const DWARFCallFrameInfoDB& db, const std::string& text, bool is64) {
    std::vector<int> columns;
    int compared = 0;
    bool inFde = false; // a CIE's own row has no address
    for (const std::string& line : vltest::splitLines(text)) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        if (words.size() >= 4 && (words[3] == "CIE" || words[3] == "FDE")) inFde = words[3] == "FDE";
        if (words.size() >= 2 && words[0] == "LOC" && words[1] == "CFA") {
            columns.clear();
            for (size_t i = 2; i < words.size(); ++i) columns.push_back(registerNumber(words[i], is64));
            continue;
        }
        if (!inFde || words.size() < 2 || words[0].size() < 8 || words[0].find_first_not_of("0123456789abcdef") != std::string::npos ||
            words[1].find('+') == std::string::npos)
            continue;
        const uint64_t address = std::stoull(words[0], nullptr, 16);
        int32_t cfaRegister, cfaOffset, ra;
        RegisterRules rules;
        if (!db.GetCallFrameInfo(address, cfaRegister, cfaOffset, ra, rules)) {
            ADD_FAILURE() << "no FDE covers " << words[0];
            continue;
        }
        const size_t plus = words[1].find('+');
        EXPECT_EQ(cfaRegister, registerNumber(words[1].substr(0, plus), is64)) << line;
        EXPECT_EQ(cfaOffset, std::stoi(words[1].substr(plus + 1))) << line;
        for (size_t i = 0; i < columns.size() && i + 2 < words.size(); ++i)
            EXPECT_EQ(ruleText(rules, columns[i]), words[i + 2]) << line << " column " << i;
        ++compared;
    }
    return compared;
}

class LineFrameOracle : public testing::TestWithParam<Build> {};

TEST_P(LineFrameOracle, MatchesBinutils) {
    const Build& build = GetParam();
    vltest::TempDir dir;
    const std::string source = dir.write("prog.c", kProgram);
    const std::string elf = dir.file("prog");
    const vltest::CommandResult built = vltest::runCommand(
        std::string("gcc -O1 -ffreestanding -nostdlib -static -no-pie -fno-pic -Wl,--build-id=none -Wl,-e,_start "
                    "-fno-asynchronous-unwind-tables -g ") +
        build.flags + " " + vltest::shellQuote(source) + " -o " + vltest::shellQuote(elf) + " 2>&1");
    if (built.status != 0) GTEST_SKIP() << "gcc cannot build " << build.label << ": " << built.output;

    const std::string line = section(dir, elf, ".debug_line");
    const std::string info = section(dir, elf, ".debug_info");
    const std::string abbrev = section(dir, elf, ".debug_abbrev");
    ASSERT_FALSE(line.empty());
    LineInfoDB table;
    table.LoadDWARF(bytesOf(line), line.size(), bytesOf(info), info.size(), bytesOf(abbrev), abbrev.size(), nullptr,
                    0, nullptr, 0, nullptr, 0, false, build.is64 ? 8 : 4);
    // objdump shows no columns: compact our rows without them too.
    LineInfoDB plain;
    for (const LineEntry& e : table.entries()) {
        LineEntry row = e;
        row.column = 0;
        row.file = static_cast<uint16_t>(plain.getFileIndex(table.getFile(e.file).name));
        plain.addEntry(row);
    }
    const std::string ours = rowsOf(plain);
    if (!build.hasRows) {
        EXPECT_EQ(ours, "");
        return;
    }
    const vltest::CommandResult decoded = vltest::runCommand("objdump --dwarf=decodedline " + vltest::shellQuote(elf));
    ASSERT_EQ(decoded.status, 0);
    const std::string expected = objdumpRows(decoded.output);
    EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 10);
    EXPECT_EQ(ours, expected);

    if (!build.frames) return;
    const std::string frame = section(dir, elf, ".debug_frame");
    ASSERT_FALSE(frame.empty());
    DWARFCallFrameInfoDB db;
    db.restore_cfa_with_state = true; // as readelf restores the CFA with the registers
    db.LoadDWARF(bytesOf(frame), frame.size(), false, build.is64 ? 8 : 4);
    const vltest::CommandResult interp =
        vltest::runCommand("readelf --debug-dump=frames-interp " + vltest::shellQuote(elf));
    ASSERT_EQ(interp.status, 0);
    EXPECT_GT(compareFrames(db, interp.output, build.is64), 8);
}

INSTANTIATE_TEST_SUITE_P(Gcc, LineFrameOracle, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& info) {
                             std::string name = info.param.label;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// clang's DWARF 4 CIEs are version 4 (gcc writes version 1 whatever the DWARF version), whose address and segment sizes follow the augmentation; the
// reader takes them for the alignment factors.
TEST(LineFrameOracle, Version4CieIsMisread) {
    vltest::TempDir dir;
    const std::string source = dir.write("prog.c", kProgram);
    const std::string elf = dir.file("prog");
    const vltest::CommandResult built = vltest::runCommand(
        "clang -O1 -ffreestanding -nostdlib -static -fno-pic -fuse-ld=lld -Wl,--build-id=none -Wl,-e,_start "
        "-fno-asynchronous-unwind-tables -g -gdwarf-4 " +
        vltest::shellQuote(source) + " -o " + vltest::shellQuote(elf) + " 2>&1");
    if (built.status != 0) GTEST_SKIP() << built.output;
    const std::string frame = section(dir, elf, ".debug_frame");
    DWARFCallFrameInfoDB db;
    db.LoadDWARF(bytesOf(frame), frame.size(), false, 8);
    ASSERT_FALSE(db.cies().empty());
    EXPECT_EQ(db.cies()[0].version, 4);
    EXPECT_EQ(db.cies()[0].codeAlignment, 8u); // the address size
    EXPECT_EQ(db.cies()[0].dataAlignment, 0);  // the segment selector size
    EXPECT_EQ(db.cies()[0].returnAddressRegister, 1); // the real code alignment factor
}

} // namespace

} // namespace dwarf_line_frame_oracle_test
