// Debug information of ELF images that the tool chains on the machine build (-gdwarf-3), loaded with
// and without a database root attached, against binutils: the source references equal objdump's
// decoded line rows, function names equal addr2line's innermost names, the functions taken from
// DWARF equal nm's sized text symbols.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "debuginfo/debug_info_root.h"
#include "loaders/elf_debug_info.h"
#include "loaders/elf_loader.h"
#include "loaders/format_loaders.h"
#include "tests/loaders/loader_recorders.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace looktest;

// An inline function inlined into three callers, two of them inlining it into split ranges at -O2.
const char* const kSource = R"(int counter = 5;
static inline __attribute__((always_inline)) int square(int x) { return x * x + counter; }
__attribute__((noinline)) static int helper(int x) { return square(x) * 3 + counter; }
__attribute__((weak, noinline)) int weak_fn(int x) { return helper(x) + square(x + 1); }
__attribute__((noinline)) int add(int a, int b) { return a + b + square(b); }
void _start(void) { counter = add(1, 2) + weak_fn(4); for (;;) {} }
)";

struct ToolImage {
    const char* label;
    const char* command;
    const char* objcopy;
};

// Call frames in ".debug_frame" rather than ".eh_frame".
const char* const kFlags =
    " -g -gdwarf-3 -gno-column-info -fno-asynchronous-unwind-tables -fno-unwind-tables "
    "-ffreestanding -nostdlib "
    "-static -Wl,--build-id=none -Wl,-e,_start";

const ToolImage kImages[] = {
    {"aarch64_O2", "aarch64-linux-gnu-gcc -O2", "aarch64-linux-gnu-objcopy"},
    {"x86_64_O2", "gcc -m64 -O2 -no-pie -fno-pic", "objcopy"},
    {"i386_O1", "gcc -m32 -O1 -no-pie -fno-pic", "objcopy"},
};

void PrintTo(const ToolImage& image, std::ostream* os) {
    *os << image.label;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string tool(const std::string& command) {
    vltest::CommandResult result = vltest::runCommand(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

struct LineRow {
    uint64_t address;
    std::string file;
    uint32_t line; // 0 for the end of a sequence, whose line objdump does not print
    bool operator==(const LineRow& other) const {
        return address == other.address && file == other.file && line == other.line;
    }
};

std::ostream& operator<<(std::ostream& os, const LineRow& row) {
    return os << std::hex << "0x" << row.address << std::dec << " " << row.file << ":" << row.line;
}

// objdump's decoded rows in address order (stable), without a row that repeats the one before it
// (same file, line, statement mark and end mark: columns are not emitted).
std::vector<LineRow> objdumpLines(const std::string& image) {
    struct Row {
        LineRow row;
        bool stmt, end;
    };
    std::vector<Row> rows;
    for (const std::string& line :
         vltest::splitLines(tool("objdump --dwarf=decodedline " + vltest::shellQuote(image)))) {
        const std::vector<std::string> w = words(line);
        // Addresses print as 0x... except address 0.
        if (w.size() < 3 || (w[2].compare(0, 2, "0x") != 0 && w[2] != "0")) continue;
        const bool end = w[1] == "-";
        rows.push_back({{std::strtoull(w[2].c_str(), nullptr, 16), baseName(w[0]),
                         end ? 0u : static_cast<uint32_t>(std::stoul(w[1]))},
                        w.back() == "x" && w.size() > 3,
                        end});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.row.address < b.row.address; });
    std::vector<LineRow> result;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (i > 0 && rows[i - 1].row.file == r.row.file && rows[i - 1].row.line == r.row.line &&
            rows[i - 1].stmt == r.stmt && rows[i - 1].end == r.end)
            continue;
        result.push_back(r.row);
    }
    return result;
}

// The references a load reports, with the end rows' lines blanked where objdump prints none.
std::vector<LineRow> reportedLines(const std::vector<RecordingClient::ClientRef>& references,
                                   const std::vector<LineRow>& expected, unsigned shift) {
    std::vector<LineRow> result;
    for (size_t i = 0; i < references.size(); ++i) {
        const RecordingClient::ClientRef& r = references[i];
        const bool end = i < expected.size() && expected[i].line == 0;
        result.push_back({r.address << shift, baseName(r.file), end ? 0u : r.line});
    }
    return result;
}

// Equal rows; a difference is shown where it starts.
void expectSameRows(const std::vector<LineRow>& actual, const std::vector<LineRow>& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        if (!(actual[i] == expected[i])) {
            ADD_FAILURE() << "row " << i << ": " << actual[i] << ", objdump " << expected[i];
            return;
        }
}

RecordingClient loadImage(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& options,
                          ObjectLoaderDebugInfoInterface* debugInfo = nullptr) {
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setDebugInfo(debugInfo);
    for (const auto& option : options)
        loader.setLoaderParameter("ELF", option.first, option.second);
    loader.loadFile(path.c_str());
    return client;
}

struct FunctionSymbol {
    std::string name;
    uint64_t value, size;
};

// readelf's FUNC symbols.
std::vector<FunctionSymbol> functionSymbols(const std::string& image) {
    std::vector<FunctionSymbol> result;
    for (const std::string& line :
         vltest::splitLines(tool("readelf -s --wide " + vltest::shellQuote(image)))) {
        const std::vector<std::string> w = words(line);
        if (w.size() >= 8 && w[3] == "FUNC")
            result.push_back(
                {w[7], std::strtoull(w[1].c_str(), nullptr, 16), std::strtoull(w[2].c_str(), nullptr, 0)});
    }
    return result;
}

class ElfDebugOracle : public ::testing::TestWithParam<ToolImage> {
protected:
    void SetUp() override {
        dir_.write("t.c", kSource);
        path_ = dir_.file("image.elf");
        // An absolute source path, as a build system gives it.
        ASSERT_TRUE(run("cd " + vltest::shellQuote(dir_.path()) + " && " + GetParam().command + kFlags + " " +
                        vltest::shellQuote(dir_.file("t.c")) + " -o image.elf"));
    }

    vltest::TempDir dir_;
    std::string path_;
};

TEST_P(ElfDebugOracle, SourceReferencesAreObjdumpsRowsInAddressOrder) {
    const std::vector<LineRow> expected = objdumpLines(path_);
    ASSERT_GT(expected.size(), 10u);
    // Without a root of the loader's own: the temporary one, holding a line table only.
    RecordingClient client = loadImage(path_, {{"putLineInfoIntoSimulator", "1"}});
    expectSameRows(reportedLines(client.references, expected, 0), expected);
    for (const RecordingClient::ClientRef& r : client.references)
        EXPECT_EQ(r.file, dir_.file("t.c"));

    // Default options: symbols only.
    RecordingClient quiet = loadImage(path_, {});
    EXPECT_TRUE(quiet.references.empty());
    EXPECT_EQ(quiet.symbols.size(), client.symbols.size());
    EXPECT_FALSE(quiet.symbols.empty());

    // A root of the loader's own takes the lines as well and keeps them.
    DebugInfoDB::DebugInfoRoot root;
    ElfDebugInfoRoot handOver(root);
    RecordingClient attached = loadImage(path_, {{"putLineInfoIntoSimulator", "1"}}, &handOver);
    expectSameRows(reportedLines(attached.references, expected, 0), expected);
    EXPECT_EQ(root.lineInfo->entries().size(), expected.size());
}

// The same rows copied into ".debug_line_ext", with the shift symbol at 2: the extended table is
// taken only when the option asks for that shift, and its addresses are reported shifted.
TEST_P(ElfDebugOracle, ExtendedLineInformationIsShifted) {
    const std::string lines = dir_.file("lines.bin"), extended = dir_.file("extended.elf");
    const std::string objcopy = GetParam().objcopy;
    ASSERT_TRUE(run(objcopy + " --dump-section .debug_line=" + vltest::shellQuote(lines) + " " +
                    vltest::shellQuote(path_)));
    ASSERT_TRUE(run(objcopy + " --add-section .debug_line_ext=" + vltest::shellQuote(lines) +
                    " --add-symbol debug_line_ext_shift_value__=2 " + vltest::shellQuote(path_) + " " +
                    vltest::shellQuote(extended)));
    const std::vector<LineRow> expected = objdumpLines(path_);
    std::vector<LineRow> shifted = expected;
    for (LineRow& row : shifted)
        row.address &= ~3ull;

    RecordingClient withShift =
        loadImage(extended, {{"putLineInfoIntoSimulator", "1"}, {"tryToLoadExtLineInfo", "2"}});
    expectSameRows(reportedLines(withShift.references, expected, 2), shifted);
    RecordingClient otherShift =
        loadImage(extended, {{"putLineInfoIntoSimulator", "1"}, {"tryToLoadExtLineInfo", "1"}});
    expectSameRows(reportedLines(otherShift.references, expected, 0), expected);
}

TEST_P(ElfDebugOracle, FunctionNamesAndDWARFFunctionsMatchAddr2lineAndNm) {
    DebugInfoDB::DebugInfoRoot root;
    ElfDebugInfoRoot handOver(root);
    loadImage(path_,
              {{"loadLocalFunctionsForFunctionInfo", "1"},
               {"localFunctionPrefix", "local:"},
               {"loadWeakFunctionsForFunctionInfo", "1"},
               {"weakFunctionPrefix", "weak:"}},
              &handOver);
    EXPECT_EQ(root.machine, std::string(GetParam().label).find("aarch64") == 0  ? 183
                            : std::string(GetParam().label).find("x86_64") == 0 ? 62
                                                                                : 3);
    EXPECT_TRUE(root.described);
    size_t fdes = 0;
    bool inDebugFrame = false;
    for (const std::string& line :
         vltest::splitLines(tool("readelf --debug-dump=frames " + vltest::shellQuote(path_)))) {
        if (line.find("Contents of the ") == 0) inDebugFrame = line.find(".debug_frame") != std::string::npos;
        fdes += inDebugFrame && line.find(" FDE cie=") != std::string::npos;
    }
    EXPECT_GT(fdes, 3u);
    EXPECT_EQ(root.callFrameInfo->fdes().size(), fdes);

    // The ELF function symbols, locals under their prefix.
    const std::vector<FunctionSymbol> functions = functionSymbols(path_);
    std::set<std::string> names;
    for (const FunctionSymbol& f : functions) {
        const std::string recorded = (f.name == "helper"    ? "local:"
                                      : f.name == "weak_fn" ? "weak:"
                                                            : "") +
                                     f.name;
        const uint32_t index = root.symbolTable->findByName(recorded);
        ASSERT_NE(index, DebugInfoDB::SymbolTable::kNotFound) << recorded;
        const DebugInfoDB::SymbolTable::Entry* entry = root.symbolTable->getSymbol(index);
        EXPECT_EQ(entry->start, f.value) << recorded;
        EXPECT_EQ(entry->end, f.value + f.size) << recorded;
        names.insert(f.name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"_start", "add", "helper", "weak_fn"}));

    // Every function start and every line row's address, against addr2line's innermost name.
    std::set<uint64_t> addresses;
    for (const FunctionSymbol& f : functions)
        addresses.insert(f.value);
    for (const LineRow& row : objdumpLines(path_))
        if (row.line) addresses.insert(row.address);
    std::string command = "addr2line -f -i -a -e " + vltest::shellQuote(path_);
    for (uint64_t address : addresses)
        command += " 0x" + [&] {
            std::ostringstream os;
            os << std::hex << address;
            return os.str();
        }();
    const std::vector<std::string> out = vltest::splitLines(tool(command));
    size_t inlined = 0, checked = 0;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i].compare(0, 2, "0x") != 0) continue;
        const uint64_t address = std::strtoull(out[i].c_str(), nullptr, 16);
        EXPECT_EQ(root.getFunctionName(address), out[i + 1]) << std::hex << address;
        ++checked;
        if (out[i + 1] == "square") ++inlined;
    }
    EXPECT_EQ(checked, addresses.size());
    EXPECT_GT(inlined, 2u);

    // The defining subprograms' ranges are nm's sized text symbols.
    root.symbolTable->clear();
    root.addSymbolsFromDWARF();
    std::set<std::tuple<std::string, uint64_t, uint64_t>> fromDwarf, fromNm;
    for (size_t i = 0; const DebugInfoDB::SymbolTable::Entry* e = root.symbolTable->getSymbol(i); ++i)
        fromDwarf.emplace(e->name, e->start, e->end);
    for (const std::string& line : vltest::splitLines(tool("nm -S " + vltest::shellQuote(path_)))) {
        const std::vector<std::string> w = words(line);
        if (w.size() == 4 && std::string("tTwW").find(w[2]) != std::string::npos) {
            const uint64_t start = std::strtoull(w[0].c_str(), nullptr, 16);
            fromNm.emplace(w[3], start, start + std::strtoull(w[1].c_str(), nullptr, 16));
        }
    }
    EXPECT_EQ(fromDwarf, fromNm);
}

INSTANTIATE_TEST_SUITE_P(ToolChains, ElfDebugOracle, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ToolImage>& info) { return info.param.label; });

// An ELF32 image whose machine field Python makes 40, with an odd function symbol added: function
// entries with odd starts move down by one, the others stay.
TEST(ElfDebugMachine40, OddFunctionStartsBecomeEven) {
    vltest::TempDir dir;
    dir.write("t.c", kSource);
    const std::string image = dir.file("image.elf"), odd = dir.file("odd.elf");
    ASSERT_TRUE(run("cd " + vltest::shellQuote(dir.path()) + " && gcc -m32 -O1 -no-pie -fno-pic" + kFlags +
                    " t.c -o image.elf"));
    ASSERT_TRUE(run("objcopy --add-symbol odd_fn=.text:0x5,function,global " + vltest::shellQuote(image) +
                    " " + vltest::shellQuote(odd)));
    ASSERT_TRUE(run(vltest::python() + " -c \"import sys; f = open(sys.argv[1], 'r+b'); f.seek(18); "
                    "f.write((40).to_bytes(2, 'little'))\" " +
                    vltest::shellQuote(odd)));
    const std::vector<FunctionSymbol> functions = functionSymbols(odd);
    ASSERT_GE(functions.size(), 5u);
    DebugInfoDB::DebugInfoRoot root;
    ElfDebugInfoRoot handOver(root);
    loadImage(odd, {{"loadLocalFunctionsForFunctionInfo", "1"}, {"loadWeakFunctionsForFunctionInfo", "1"}},
              &handOver);
    EXPECT_EQ(root.machine, 40);
    bool sawOdd = false;
    for (const FunctionSymbol& f : functions) {
        const uint32_t index = root.symbolTable->findByName(f.name);
        ASSERT_NE(index, DebugInfoDB::SymbolTable::kNotFound) << f.name;
        EXPECT_EQ(root.symbolTable->getSymbol(index)->start, f.value & ~1ull) << f.name;
        EXPECT_EQ(root.symbolTable->getSymbol(index)->end, (f.value & ~1ull) + f.size) << f.name;
        sawOdd |= (f.value & 1) != 0;
    }
    EXPECT_TRUE(sawOdd);
}

} // namespace

namespace {

// The bundled default program built with line information, loaded as a client of the object
// loader sees it: its C lines arrive as source references, objdump's rows in address order.
TEST(ElfDebugDefaultProgram, YieldsTheSourceReferencesOfItsCLines) {
#ifndef VL_DEBUG_PROGRAM
    GTEST_SKIP() << "no default program with line information: the aarch64 cross compiler is missing";
#else
    const std::string image = VL_DEBUG_PROGRAM;
    const std::vector<LineRow> expected = objdumpLines(image);
    RecordingClient client = loadImage(image, {{"putLineInfoIntoSimulator", "1"}});
    expectSameRows(reportedLines(client.references, expected, 0), expected);
    const std::string source = vltest::sourceDir() + "/standins/coremodel/program/main.c";
    const size_t sourceLines = vltest::splitLines(vltest::readFile(source)).size();
    std::set<uint32_t> lines;
    for (const RecordingClient::ClientRef& r : client.references)
        if (baseName(r.file) == "main.c") {
            EXPECT_LE(r.line, sourceLines);
            lines.insert(r.line);
        }
    EXPECT_GT(lines.size(), 20u);
#endif
}

} // namespace
