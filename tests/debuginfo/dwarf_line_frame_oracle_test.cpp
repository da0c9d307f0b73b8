// Line programs, call frames and function names against tools we did not write, over freestanding
// programs that gcc, the aarch64 cross gcc and clang build: for x86-64, i386 and aarch64 (little-
// and big-endian, and linked above 4 GiB), in C and in C++ with members defined out of line.  The
// rows of `.debug_line` equal `objdump --dwarf=decodedline` after the table's compaction (DWARF 2,
// 3 and the 64-bit format; DWARF 4 and 5 programs add no rows), the CFA and register rules at
// every row of `readelf --debug-dump=frames-interp` equal GetCallFrameInfo, and the name of every
// line row's address is llvm-symbolizer's innermost short function name.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "debuginfo/debug_info_root.h"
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

const char* const kCxxProgram = R"(
struct Counter {
    int value;
    int add(int by);
    static int twice(int x);
    template <class T> T scaled(T x) const { return x * value; }
};
__attribute__((noinline)) int Counter::add(int by) { value += by; return value; }
__attribute__((noinline)) int Counter::twice(int x) { return 2 * x; }
namespace space {
struct Inner {
    long run(long n) const;
};
__attribute__((noinline)) long Inner::run(long n) const {
    long s = 0;
    for (long k = 0; k < n; ++k) s += k * 3;
    return s;
}
} // namespace space
static volatile long sink;
extern "C" void _start() {
    Counter c{1};
    auto bump = [&](int k) { return k + c.value; };
    sink = c.add(3) + Counter::twice(4) + c.scaled<long>(5) + bump(6);
    space::Inner inner;
    sink = sink + inner.run(sink);
    for (;;) {}
}
)";

enum class Arch { X86_64, I386, AArch64 };

struct Build {
    const char* label;
    const char* compiler; // with its target options
    const char* flags;    // the DWARF version and link options
    bool cxx;
    Arch arch;
    bool bigEndian;
    bool hasRows;
    bool frames; // .debug_frame in the 32-bit format
    bool names;  // units of a version the tree reads
};

const char kHigh[] = " -Wl,-Ttext=0x400000000";

const Build kBuilds[] = {
    {"x86_64-dwarf2", "gcc -no-pie", "-gdwarf-2", false, Arch::X86_64, false, true, true, true},
    {"x86_64-dwarf3", "gcc -no-pie", "-gdwarf-3", false, Arch::X86_64, false, true, true, true},
    {"i386-dwarf2", "gcc -no-pie -m32", "-gdwarf-2", false, Arch::I386, false, true, true, true},
    {"i386-dwarf3", "gcc -no-pie -m32", "-gdwarf-3", false, Arch::I386, false, true, true, true},
    {"x86_64-dwarf3-64", "gcc -no-pie", "-gdwarf-3 -gdwarf64", false, Arch::X86_64, false, true, false, false},
    {"x86_64-dwarf4", "gcc -no-pie", "-gdwarf-4", false, Arch::X86_64, false, false, false, true},
    {"x86_64-dwarf5", "gcc -no-pie", "-gdwarf-5", false, Arch::X86_64, false, false, false, false},
    // clang writes version-4 CIEs for DWARF 4 and 5.
    {"x86_64-clang-dwarf4", "clang -fuse-ld=lld", "-gdwarf-4", false, Arch::X86_64, false, false, true, true},
    {"x86_64-clang-dwarf5", "clang -fuse-ld=lld", "-gdwarf-5", false, Arch::X86_64, false, false, true, false},
    // The assembler writes version-3 line programs with 8-byte addresses even for DWARF 2.
    {"aarch64-high-gcc-dwarf2", "aarch64-linux-gnu-gcc", "-gdwarf-2", false, Arch::AArch64, false, true, true, true},
    {"aarch64-high-clang-dwarf3", "clang --target=aarch64-linux-gnu -fuse-ld=lld", "-gdwarf-3", false, Arch::AArch64,
     false, true, true, true},
    {"aarch64-be-gcc-dwarf3", "aarch64-linux-gnu-gcc -mbig-endian", "-gdwarf-3", false, Arch::AArch64, true, true,
     true, true},
    {"aarch64-be-clang-dwarf3", "clang --target=aarch64_be-linux-gnu -fuse-ld=lld", "-gdwarf-3", false,
     Arch::AArch64, true, true, true, true},
    {"aarch64-be-clang-dwarf4", "clang --target=aarch64_be-linux-gnu -fuse-ld=lld", "-gdwarf-4", false,
     Arch::AArch64, true, false, true, true},
    {"aarch64-cxx-gcc-dwarf3", "aarch64-linux-gnu-g++ -fno-exceptions -fno-rtti", "-gdwarf-3", true, Arch::AArch64,
     false, true, true, true},
    {"aarch64-cxx-clang-dwarf3", "clang++ --target=aarch64-linux-gnu -fuse-ld=lld -fno-exceptions -fno-rtti",
     "-gdwarf-3", true, Arch::AArch64, false, true, true, true},
    {"aarch64-be-cxx-clang-dwarf3", "clang++ --target=aarch64_be-linux-gnu -fuse-ld=lld -fno-exceptions -fno-rtti",
     "-gdwarf-3", true, Arch::AArch64, true, true, true, true},
    {"x86_64-cxx-gcc-dwarf3", "g++ -no-pie -fno-exceptions -fno-rtti", "-gdwarf-3", true, Arch::X86_64, false, true,
     true, true},
};

std::string section(const vltest::TempDir& dir, const std::string& elf, const char* name) {
    const std::string out = dir.file(std::string("section") + name);
    const vltest::CommandResult dumped =
        vltest::runCommand("llvm-objcopy --dump-section " + std::string(name) + "=" + vltest::shellQuote(out) + " " +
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
        // The state machine appends no row while line and file index are both 0, and index 0 is the
        // first file registered: clang's line-0 rows of the first file are not kept.
        if (!end && words[1] == "0" && table.getFileIndex(words[0]) == 0) continue;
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

int registerNumber(const std::string& name, Arch arch) {
    static const std::map<std::string, int> k64 = {{"rax", 0}, {"rdx", 1},  {"rcx", 2},  {"rbx", 3},  {"rsi", 4},
                                                   {"rdi", 5}, {"rbp", 6},  {"rsp", 7},  {"r8", 8},   {"r9", 9},
                                                   {"r10", 10}, {"r11", 11}, {"r12", 12}, {"r13", 13}, {"r14", 14},
                                                   {"r15", 15}, {"ra", 16}};
    static const std::map<std::string, int> k32 = {{"eax", 0}, {"ecx", 1}, {"edx", 2}, {"ebx", 3}, {"esp", 4},
                                                   {"ebp", 5}, {"esi", 6}, {"edi", 7}, {"ra", 8}};
    if (arch == Arch::AArch64) {
        if (name == "ra") return 30;
        if (name == "sp") return 31;
        if (name.size() >= 2 && name[0] == 'x' && name.find_first_not_of("0123456789", 1) == std::string::npos)
            return std::stoi(name.substr(1));
        return -1;
    }
    const auto& names = arch == Arch::X86_64 ? k64 : k32;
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
int compareFrames(const DWARFCallFrameInfoDB& db, const std::string& text, Arch arch) {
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
            for (size_t i = 2; i < words.size(); ++i) columns.push_back(registerNumber(words[i], arch));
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
        EXPECT_EQ(cfaRegister, registerNumber(words[1].substr(0, plus), arch)) << line;
        EXPECT_EQ(cfaOffset, std::stoi(words[1].substr(plus + 1))) << line;
        for (size_t i = 0; i < columns.size() && i + 2 < words.size(); ++i)
            EXPECT_EQ(ruleText(rules, columns[i]), words[i + 2]) << line << " column " << i;
        ++compared;
    }
    return compared;
}

// llvm-symbolizer's innermost short function name for each address ("??" where it knows none).
std::map<uint64_t, std::string> symbolizerNames(const std::string& elf, const std::vector<uint64_t>& addresses) {
    std::string command = "llvm-symbolizer --functions=short --inlining -a -e " + vltest::shellQuote(elf);
    for (uint64_t address : addresses) {
        std::ostringstream os;
        os << " 0x" << std::hex << address;
        command += os.str();
    }
    const vltest::CommandResult out = vltest::runCommand(command + " 2>/dev/null");
    std::map<uint64_t, std::string> names;
    const std::vector<std::string> lines = vltest::splitLines(out.output);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].compare(0, 2, "0x") == 0) names[std::stoull(lines[i], nullptr, 16)] = lines[i + 1];
    return names;
}

class LineFrameOracle : public testing::TestWithParam<Build> {};

TEST_P(LineFrameOracle, MatchesBinutilsAndLlvm) {
    const Build& build = GetParam();
    const bool is64 = build.arch != Arch::I386;
    vltest::TempDir dir;
    const std::string source = dir.write(build.cxx ? "prog.cpp" : "prog.c", build.cxx ? kCxxProgram : kProgram);
    const std::string elf = dir.file("prog");
    const std::string label = build.label;
    const std::string link = label.find("-high-") != std::string::npos ? kHigh : "";
    const vltest::CommandResult built = vltest::runCommand(
        std::string(build.compiler) +
        " -O1 -ffreestanding -nostdlib -static -fno-pic -Wl,--build-id=none -Wl,-e,_start "
        "-fno-asynchronous-unwind-tables -fno-unwind-tables -g " +
        build.flags + link + " " + vltest::shellQuote(source) + " -o " + vltest::shellQuote(elf) + " 2>&1");
    if (built.status != 0) GTEST_SKIP() << "cannot build " << build.label << ": " << built.output;

    const std::string line = section(dir, elf, ".debug_line");
    const std::string info = section(dir, elf, ".debug_info");
    const std::string abbrev = section(dir, elf, ".debug_abbrev");
    const std::string ranges = section(dir, elf, ".debug_ranges");
    const std::string str = section(dir, elf, ".debug_str");
    ASSERT_FALSE(line.empty());
    LineInfoDB table;
    testing::internal::CaptureStderr();
    table.LoadDWARF(bytesOf(line), line.size(), bytesOf(info), info.size(), bytesOf(abbrev), abbrev.size(), nullptr,
                    0, nullptr, 0, nullptr, 0, build.bigEndian, is64 ? 8 : 4);
    const std::string warning = testing::internal::GetCapturedStderr();
    // Programs of versions not read are named, once.
    EXPECT_EQ(warning.empty(), build.hasRows) << warning;
    // objdump shows no columns: compact our rows without them too.
    LineInfoDB plain;
    for (const LineEntry& e : table.entries()) {
        LineEntry row = e;
        row.column = 0;
        row.file = static_cast<uint16_t>(plain.getFileIndex(table.getFile(e.file).name));
        plain.addEntry(row);
    }
    const std::string ours = rowsOf(plain);
    const vltest::CommandResult decoded = vltest::runCommand("objdump --dwarf=decodedline " + vltest::shellQuote(elf));
    ASSERT_EQ(decoded.status, 0);
    const std::string expected = objdumpRows(decoded.output);
    if (!build.hasRows) {
        EXPECT_EQ(ours, "");
    } else {
        EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 10);
        EXPECT_EQ(ours, expected);
    }

    if (build.names) {
        // Every line row's address, named as llvm-symbolizer names its innermost function.
        std::vector<uint64_t> addresses;
        for (const std::string& row : vltest::splitLines(expected))
            if (row.find(" E") == std::string::npos) addresses.push_back(std::stoull(row, nullptr, 16));
        ASSERT_GT(addresses.size(), 5u);
        const std::map<uint64_t, std::string> names = symbolizerNames(elf, addresses);
        DWARFInfoDB tree;
        const std::string loc = section(dir, elf, ".debug_loc");
        tree.LoadDWARF(bytesOf(info), info.size(), bytesOf(abbrev), abbrev.size(), loc.empty() ? nullptr : bytesOf(loc),
                       loc.size(), str.empty() ? nullptr : bytesOf(str), str.size(),
                       ranges.empty() ? nullptr : bytesOf(ranges), ranges.size(), build.bigEndian, is64 ? 8 : 4);
        SymbolTable symbols;
        DebugInfoRoot root(nullptr, nullptr, &symbols, nullptr, &tree);
        size_t compared = 0;
        for (uint64_t address : addresses) {
            const auto found = names.find(address);
            ASSERT_NE(found, names.end()) << std::hex << address;
            EXPECT_EQ(root.getFunctionName(address), found->second) << std::hex << address;
            ++compared;
        }
        EXPECT_GT(compared, 5u);

        // Every entry of every location list is found at its own first address, which lies in the
        // function holding the variable: entries count from the unit's base (clang's units start at
        // their function's address, not at 0).
        size_t entries = 0;
        std::vector<DWARFInfoTreeNode*> pending{tree.root.get()};
        while (!pending.empty()) {
            DWARFInfoTreeNode* node = pending.back();
            pending.pop_back();
            for (const NodeRef& child : node->GetChildren()) pending.push_back(child.get());
            if (node->tag != DW_TAG_variable && node->tag != DW_TAG_formal_parameter) continue;
            const LocationList& list = node->GetLocation();
            if (list.size() < 2 && node->locationListOffset == 0) continue;
            const DWARFInfoTreeNode* function = node->parent.get();
            while (function && function->tag != DW_TAG_subprogram) function = function->parent.get();
            if (!function) continue;
            for (const LocationEntry& entry : list) {
                if (entry.begin >= entry.end) continue; // gcc writes empty entries too
                const uint64_t address = entry.base + entry.begin;
                EXPECT_NE(FindLocationEntry(list, address), nullptr) << node->GetName() << std::hex << " " << address;
                size_t index = 0;
                EXPECT_TRUE(DWARFInfoDB::FindRangeContaining(function->GetAddressRanges(), address, index))
                    << node->GetName() << " in " << function->GetName() << std::hex << " at " << address;
                ++entries;
            }
        }
        // DWARF 4 names lists in a form the tree does not take as one.
        if (!loc.empty() && std::string(build.flags).find("dwarf-4") == std::string::npos) {
            EXPECT_GT(entries, 0u);
        }

        // The defining subprograms become symbols named as the lookups name them: none unnamed.
        root.addSymbolsFromDWARF();
        std::set<std::string> named;
        for (size_t i = 0; const SymbolTable::Entry* e = symbols.getSymbol(i); ++i) {
            EXPECT_FALSE(e->name.empty()) << std::hex << e->start;
            named.insert(e->name);
        }
        if (build.cxx) {
            EXPECT_TRUE(named.count("add") && named.count("twice") && named.count("run"));
        }
    }

    if (!build.frames) return;
    const std::string frame = section(dir, elf, ".debug_frame");
    ASSERT_FALSE(frame.empty());
    DWARFCallFrameInfoDB db;
    db.restore_cfa_with_state = true; // as readelf restores the CFA with the registers
    db.LoadDWARF(bytesOf(frame), frame.size(), build.bigEndian, is64 ? 8 : 4);
    const vltest::CommandResult interp =
        vltest::runCommand("readelf --debug-dump=frames-interp " + vltest::shellQuote(elf));
    ASSERT_EQ(interp.status, 0);
    EXPECT_GT(compareFrames(db, interp.output, build.arch), 1);
}

INSTANTIATE_TEST_SUITE_P(Compilers, LineFrameOracle, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& info) {
                             std::string name = info.param.label;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

} // namespace

} // namespace dwarf_line_frame_oracle_test
