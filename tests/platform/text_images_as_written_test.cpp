// In files and symbol files as users write them, given to the simulator next to a program through
// the image loader (-C elfloader.elf=PROGRAM,FILE) and through the core (-a): their bytes land at
// their addresses and nowhere else, their symbols are symbols, and a Verilog-Hex file with a fault
// stays that format's error naming its line.  The memory is dumped from the RAM itself afterwards.

#include "tests/platform/simulator_runs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace textimagesaswritten {

namespace {

using vltest::endlessProgram;
using vltest::runCommand;
using vltest::says;
using vltest::shellQuote;

// Around the files' data: the RAM from kLowAt, kLength bytes; and the program's first bytes at 0.
constexpr uint64_t kLowAt = 0x3FFFFF00, kLength = 0x400, kDataAt = 0x40000000;

struct Outcome {
    int status = -1;
    std::string output;
    std::string around; // kLength bytes from kLowAt
    std::string atZero; // 16 bytes from 0
};

Outcome simulate(const vltest::TempDir& dir, const std::string& arguments, const std::string& environment = "") {
    std::remove(dir.file("around.bin").c_str());
    std::remove(dir.file("zero.bin").c_str());
    Outcome outcome;
    const auto result = runCommand(
        "cd " + shellQuote(dir.path()) + " && timeout -k 5 60 env " + environment + " " +
        shellQuote(VALIDATION_PEXACORE) + " -C globalcounter.non_arch_start_at_default=true " + arguments +
        " --dump sdram0=around.bin@" + std::to_string(kLowAt) + "," + std::to_string(kLength) +
        " --dump sdram0=zero.bin@0,16 -- --simlimit 0.0001 < /dev/null");
    outcome.status = result.status;
    outcome.output = result.output;
    outcome.around = vltest::readFile(dir.file("around.bin"));
    outcome.atZero = vltest::readFile(dir.file("zero.bin"));
    return outcome;
}

// The two ways to give the files next to the program.
std::vector<std::string> routes(const std::string& program, const std::vector<std::string>& files) {
    std::string imageLoader = "-C elfloader.elf=" + program, core = "-a " + program;
    for (const std::string& file : files) {
        imageLoader += "," + file;
        core += " -a " + file;
    }
    return {imageLoader, core};
}

// The memory of the program's own outcome with `bytes` written at kDataAt + offset.
std::string withBytes(std::string around, uint64_t offset, const std::string& bytes) {
    around.replace(kDataAt - kLowAt + offset, bytes.size(), bytes);
    return around;
}

struct Fixture {
    vltest::TempDir dir;
    std::string program;
    Outcome alone; // the program's run without the files
    bool ready = false;

    Fixture() {
        if (!vltest::onPath("aarch64-linux-gnu-gcc")) return;
        program = endlessProgram(dir);
        alone = simulate(dir, "-a " + program);
        EXPECT_EQ(0, alone.status) << alone.output;
        EXPECT_EQ(kLength, alone.around.size()) << alone.output;
        EXPECT_EQ(16u, alone.atZero.size()) << alone.output;
        ready = alone.status == 0 && alone.around.size() == kLength && alone.atZero.size() == 16;
    }
};

} // namespace

// Eight In files written from the format's own lines (comments, #start, #symbol before and after the
// data, #line, numbers of mixed widths, blocks of words of one width) load as In on both routes:
// their bytes at their addresses and nothing elsewhere.  A Verilog-Hex file whose word length
// changes after a line of words stays that format's error.  Before, the files whose first data
// lines were words of one width were refused as Verilog-Hex or lost their data.
TEST(TextImagesAsWritten, InFilesLoadAsIn) {
    Fixture f;
    if (!f.ready) GTEST_SKIP() << "no aarch64 cross compiler or no program outcome";
    const std::string words("\x33\x22\x11\x00\x77\x66\x55\x44", 8);
    const std::string block = "@40000000\n00112233 44556677\n";
    const struct {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"comments.in", "; two blocks\n" + block + "; and the next\n@40000100\n8899aabb ccddeeff\n",
         withBytes(withBytes(f.alone.around, 0, words), 0x100, "\xbb\xaa\x99\x88\xff\xee\xdd\xcc")},
        {"start.in", block + "#start 0\n", withBytes(f.alone.around, 0, words)},
        {"symbol_first.in", "#symbol 40000000 data_start\n" + block, withBytes(f.alone.around, 0, words)},
        {"symbol_after.in", block + "#symbol 40000000 data_start\n", withBytes(f.alone.around, 0, words)},
        {"line.in", block + "#line 12 \"boot.c\"\n@40000010\n01020304\n",
         withBytes(withBytes(f.alone.around, 0, words), 0x10, "\x04\x03\x02\x01")},
        {"widths.in", "@40000000\n01 0203 040506 0708090a\n",
         withBytes(f.alone.around, 0, std::string("\x01\x03\x02\x06\x05\x04\x0a\x09\x08\x07", 10))},
        {"bytes.in", "@40000020\n00 11 22 33\n44 55 66 77\n; end of the block\n",
         withBytes(f.alone.around, 0x20, std::string("\x00\x11\x22\x33\x44\x55\x66\x77", 8))},
        {"halves.in", "@40000040\n0011 2233\n@40000080\n4455 6677\n#start 0\n",
         withBytes(withBytes(f.alone.around, 0x40, std::string("\x11\x00\x33\x22", 4)), 0x80,
                   "\x55\x44\x77\x66")},
    };
    for (const auto& c : cases) {
        f.dir.write(c.name, c.content);
        for (const std::string& arguments : routes(f.program, {c.name})) {
            SCOPED_TRACE(arguments);
            const Outcome outcome = simulate(f.dir, arguments);
            EXPECT_EQ(0, outcome.status) << outcome.output;
            EXPECT_TRUE(outcome.around == c.expected) << outcome.output;
            EXPECT_TRUE(outcome.atZero == f.alone.atZero) << outcome.output;
        }
    }
    f.dir.write("w.vhx", "@20000000\n1122 3344\n55\n");
    for (const std::string& arguments : routes(f.program, {"w.vhx"})) {
        SCOPED_TRACE(arguments);
        const Outcome outcome = simulate(f.dir, arguments);
        EXPECT_EQ(1, outcome.status) << outcome.output;
        EXPECT_TRUE(says(outcome.output, "w.vhx: error while loading 'Verilog-Hex' file: w.vhx:3: Verilog-Hex: word "
                                     "length changed; cannot continue."))
            << outcome.output;
        EXPECT_FALSE(says(outcome.output, "Simulation is started")) << outcome.output;
    }
}

// An In file's data stays when a #symbol line comes before its block is written: the symbol before
// the data, the symbol after it (the block goes out at the end of the file), and a symbols-only file
// loaded before a data-only one.  Before, the symbol's section was taken as one not to load, and
// the data was dropped without a word.
TEST(TextImagesAsWritten, ASymbolDoesNotDropItsSectionsData) {
    Fixture f;
    if (!f.ready) GTEST_SKIP() << "no aarch64 cross compiler or no program outcome";
    const std::string expected = withBytes(f.alone.around, 0, std::string("\x33\x22\x11\x00\x77\x66\x55\x44", 8));
    f.dir.write("first.in", "#symbol 40000000 data_start\n@40000000\n00112233 44556677\n");
    f.dir.write("after.in", "; x\n@40000000\n00112233 44556677\n#symbol 40000000 data_start\n");
    f.dir.write("symbols.in", "#symbol 40000000 data_start\n");
    f.dir.write("data.in", "; the data\n@40000000\n00112233 44556677\n");
    const std::vector<std::vector<std::string>> cases = {{"first.in"}, {"after.in"}, {"symbols.in", "data.in"}};
    for (const auto& files : cases) {
        for (const std::string& arguments : routes(f.program, files)) {
            SCOPED_TRACE(arguments);
            const Outcome outcome = simulate(f.dir, arguments, "OBJECT_LOADER_VERBOSE=2");
            EXPECT_EQ(0, outcome.status) << outcome.output;
            EXPECT_TRUE(outcome.around == expected) << outcome.output;
            EXPECT_TRUE(says(outcome.output, "putSymbol(symbolName='data_start'")) << outcome.output;
        }
    }
}

// Files named ".sym" whose names are hex digits are symbol files: nothing of them is written (the
// program's first instruction stays at 0) and the outcome goes on.  Before, the first was a Verilog-Hex
// error at its line 2, and the second was written as words at 0, where the core then stopped.
TEST(TextImagesAsWritten, AFileNamedSymIsASymbolFile) {
    Fixture f;
    if (!f.ready) GTEST_SKIP() << "no aarch64 cross compiler or no program outcome";
    f.dir.write("add.sym", "1000 add\n2000 main\n");
    f.dir.write("face.sym", "1000 add\n2000 face\n");
    for (const char* file : {"add.sym", "face.sym"}) {
        for (const std::string& arguments : routes(f.program, {file})) {
            SCOPED_TRACE(arguments);
            const Outcome outcome = simulate(f.dir, arguments, "OBJECT_LOADER_VERBOSE=2");
            EXPECT_EQ(0, outcome.status) << outcome.output;
            EXPECT_TRUE(outcome.atZero == f.alone.atZero) << outcome.output;
            EXPECT_TRUE(outcome.around == f.alone.around) << outcome.output;
            EXPECT_TRUE(says(outcome.output, "putSymbol(symbolName='add'")) << outcome.output;
            EXPECT_FALSE(says(outcome.output, "unsupported instruction")) << outcome.output;
        }
    }
}

} // namespace textimagesaswritten
