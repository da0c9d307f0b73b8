// The instruction trace on the executable, run as a user runs it with -t: the bundled program's
// instructions as objdump shows them from the ELF entry on (readelf), the program's own output and
// status unchanged, the trace window's bounds, and the trace files it announces.

#include "tests/support/a64_user_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace bervix_trace_executable_test {

using vltest::shellQuote;

#define SKIP_WITHOUT_PROGRAM_AND_TOOLS()                                                                     \
    if (!std::ifstream(VL_DEFAULT_PROGRAM))                                                                  \
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing"; \
    if (!vltest::a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing

// One instruction line: "<time> <unit> [<core> ]IT (<count>) <address> <opcode> ...".
struct Instruction {
    std::string core;
    uint64_t count = 0, address = 0;
    uint32_t opcode = 0;
    char iset = 0; // the instruction-set letter
};

// The instruction lines of a text; `others` gets every other line.
std::vector<Instruction> instructions(const std::string& text, std::vector<std::string>* others = nullptr) {
    std::vector<Instruction> found;
    for (const std::string& line : vltest::splitLines(text)) {
        const size_t at = line.find(" IT (");
        Instruction inst;
        uint64_t time = 0;
        char unit[8] = {}, core[32] = {};
        int end = 0;
        const std::string head = line.substr(0, at == std::string::npos ? 0 : at);
        const bool named = std::sscanf(head.c_str(), "%" SCNu64 " %7s %31s", &time, unit, core) == 3;
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at, " IT (%" SCNu64 ") %" SCNx64 " %" SCNx32 " %n", &inst.count, &inst.address,
                        &inst.opcode, &end) != 3 ||
            end == 0) {
            if (others) others->push_back(line);
            continue;
        }
        if (named) inst.core = core;
        inst.iset = line[at + size_t(end)];
        found.push_back(inst);
    }
    return found;
}

uint64_t entryPoint(const std::string& elf) {
    const auto result = vltest::runCommand("readelf -h " + shellQuote(elf));
    const size_t at = result.output.find("Entry point address:");
    EXPECT_NE(std::string::npos, at) << result.output;
    return at == std::string::npos ? 0 : std::stoull(result.output.substr(at + 20), nullptr, 16);
}

struct TracedRun {
    int status;
    std::string out, err;
};

// The executable over the default program in `dir`, with the trace on; `environment` goes before the
// command, `output` is where its standard output goes.
TracedRun runTraced(const vltest::TempDir& dir, int cores, const std::string& settings,
                    const std::string& environment = "", const std::string& output = "out.txt") {
    const auto result = vltest::runCommand(
        "cd " + shellQuote(dir.path()) + " && " + environment + " " + shellQuote(VALIDATION_PEXACORE) + " -N " +
        std::to_string(cores) + " -a " + shellQuote(VL_DEFAULT_PROGRAM) +
        " -C globalcounter.non_arch_start_at_default=true -t " + settings + " > " + output + " 2> err.txt");
    return {result.status, vltest::readFile(dir.file("out.txt")), vltest::readFile(dir.file("err.txt"))};
}

void expectProgramPassed(const TracedRun& run, int cores) {
    EXPECT_EQ(0, run.status) << run.err;
    for (int core = 0; core < cores; ++core) {
        const std::string prefix = "TUBE CPU" + std::to_string(core) + ": core " + std::to_string(core) + ": ";
        for (const char* line : {"hello\n", "counter moved\n", "interrupt taken\n"})
            EXPECT_NE(std::string::npos, run.out.find(prefix + line)) << prefix + line;
    }
    EXPECT_NE(std::string::npos, run.out.find("core 0: all " + std::to_string(cores) + " cores passed\n"));
    EXPECT_EQ(std::string::npos, run.out.find("FAILED"));
}

// The cores publish no register or memory sources: each missing source is named once, not once per core.
void expectEachMissingSourceOnce(const std::string& err) {
    std::map<std::string, int> said;
    size_t from = 0;
    for (size_t at; (at = err.find("Could not find ", from)) != std::string::npos; from = at + 1)
        ++said[err.substr(at, err.find('\n', at) - at)];
    EXPECT_FALSE(said.empty()) << err;
    for (const auto& line : said)
        EXPECT_EQ(1, line.second) << line.first;
}

// Every instruction is the word objdump shows at its address, one count after the other from the
// entry point on.
void expectObjdumpOpcodes(const std::vector<Instruction>& lines, uint64_t firstCount) {
    static const std::map<uint64_t, uint32_t> opcodes = vltest::objdumpOpcodes(VL_DEFAULT_PROGRAM);
    ASSERT_FALSE(opcodes.empty());
    size_t wrong = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        const auto found = opcodes.find(lines[n].address);
        const bool right = found != opcodes.end() && found->second == lines[n].opcode &&
                           lines[n].count == firstCount + n;
        if (!right && ++wrong <= 5)
            ADD_FAILURE() << "line " << n << ": count " << lines[n].count << " at " << std::hex << lines[n].address
                          << " opcode " << lines[n].opcode;
    }
    EXPECT_EQ(0u, wrong);
}

// The first 100000 instructions (the whole program runs some 1.5 million, too many lines for the
// time of the sanitizer builds).
TEST(BervixTraceExecutable, TracesTheDefaultProgramToStandardOutput) {
    SKIP_WITHOUT_PROGRAM_AND_TOOLS();
    vltest::TempDir dir;
    const TracedRun run = runTraced(dir, 1, "-C TRACE.bervix.end-instruction-count=100000");
    expectProgramPassed(run, 1);
    std::vector<std::string> others;
    const std::vector<Instruction> lines = instructions(run.out, &others);
    ASSERT_EQ(100000u, lines.size());
    EXPECT_EQ(entryPoint(VL_DEFAULT_PROGRAM), lines.front().address);
    EXPECT_EQ("", lines.front().core); // one core: no name
    expectObjdumpOpcodes(lines, 0);
    // The program is A64 throughout: every line carries the letter O.
    const size_t notA64 = size_t(std::count_if(lines.begin(), lines.end(),
                                               [](const Instruction& inst) { return inst.iset != 'O'; }));
    EXPECT_EQ(0u, notA64) << "first letter: " << lines.front().iset;
    EXPECT_EQ("Attaching the Bervix trace to component Validation_Pexacore.cpu.cpu0.", others.at(0));
}

// The window counts the instructions from 1: start 1000 and end 3000 give the instructions
// counted 999 to 2999 by the core.
TEST(BervixTraceExecutable, StartAndEndInstructionCountBoundTheLines) {
    SKIP_WITHOUT_PROGRAM_AND_TOOLS();
    vltest::TempDir dir;
    const TracedRun run = runTraced(dir, 1,
                              "-C TRACE.bervix.start-instruction-count=1000 "
                              "-C TRACE.bervix.end-instruction-count=3000 -C TRACE.bervix.quiet=1");
    expectProgramPassed(run, 1);
    const std::vector<Instruction> lines = instructions(run.out);
    ASSERT_EQ(2001u, lines.size());
    expectObjdumpOpcodes(lines, 999);
    EXPECT_EQ(std::string::npos, run.out.find("Attaching"));
}

// A trace file takes every core's lines; one file per core takes each core's own, each file
// announced.  The program's output stays on standard output.
TEST(BervixTraceExecutable, TraceFilesHoldTheLinesOfTheirCores) {
    SKIP_WITHOUT_PROGRAM_AND_TOOLS();
    const std::string bound = " -C TRACE.bervix.end-instruction-count=2000";
    {
        vltest::TempDir dir;
        const TracedRun run = runTraced(dir, 2, "-C TRACE.bervix.trace-file=trace.txt" + bound);
        expectProgramPassed(run, 2);
        expectEachMissingSourceOnce(run.err);
        EXPECT_TRUE(instructions(run.out).empty());
        std::map<std::string, size_t> perCore;
        for (const Instruction& inst : instructions(vltest::readFile(dir.file("trace.txt"))))
            ++perCore[inst.core];
        EXPECT_EQ((std::map<std::string, size_t>{{"cpu0", 1000}, {"cpu1", 1000}}), perCore);
    }
    {
        vltest::TempDir dir;
        const TracedRun run =
            runTraced(dir, 2, "-C TRACE.bervix.trace-file-per-comp=1 -C TRACE.bervix.trace-file=t.log" + bound);
        expectProgramPassed(run, 2);
        EXPECT_TRUE(instructions(run.out).empty());
        for (const char* core : {"cpu0", "cpu1"}) {
            const std::string file = std::string("t_") + core + ".log";
            EXPECT_NE(std::string::npos, run.out.find("Writing to file '" + file + "'.\n")) << run.out;
            const std::vector<Instruction> lines = instructions(vltest::readFile(dir.file(file)));
            ASSERT_EQ(1000u, lines.size()) << file;
            for (const Instruction& inst : lines)
                ASSERT_EQ(core, inst.core);
            expectObjdumpOpcodes(lines, 0);
        }
    }
}

// A trace that cannot be written fails the run: the first failed write is reported once with its
// reason, the simulation stops, and the status is 1.  A trace small enough to stay in the buffer
// fails when it is closed at the end.
TEST(BervixTraceExecutable, TraceThatCannotBeWrittenFailsTheRun) {
    SKIP_WITHOUT_PROGRAM_AND_TOOLS();
    const std::string noSpace = "': No space left on device\n";
    const struct {
        const char* settings;
        const char* environment;
        const char* output;
        std::string message;
        bool stopsEarly;
    } cases[] = {
        {"-C TRACE.bervix.trace-file=/dev/full", "", "out.txt",
         "Failed to write trace-file '/dev/full" + noSpace, true},
        {"", "YOL_BERVIX_LOG=/dev/full", "out.txt", "Failed to write trace-file '/dev/full" + noSpace, true},
        {"-C TRACE.bervix.trace-file-per-comp=1 -C TRACE.bervix.trace-file=t.log", "", "out.txt",
         "Failed to write trace-file 't.log" + noSpace, true},
        {"", "", "/dev/full", "Error: Failed to write trace-file 'STDOUT" + noSpace, true},
        {"-C TRACE.bervix.trace-file=/dev/full -C TRACE.bervix.trace_instructions=0", "", "out.txt",
         "Failed to write trace-file '/dev/full" + noSpace, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " " + c.environment + " > " + c.output);
        vltest::TempDir dir;
        // One core, one file: the per-core file is a name for the full device.
        ASSERT_EQ(0, symlink("/dev/full", dir.file("t.log").c_str()));
        const TracedRun run = runTraced(dir, 1, c.settings, c.environment, c.output);
        EXPECT_EQ(1, run.status) << run.err;
        const std::string said = run.out + run.err;
        const size_t at = said.find(c.message);
        EXPECT_NE(std::string::npos, at) << said.substr(0, 3000);
        EXPECT_EQ(std::string::npos, said.find("Failed to write", at + c.message.size())) << "reported once";
        if (std::string(c.output) == "out.txt")
            EXPECT_EQ(c.stopsEarly, run.out.find("all 1 cores passed") == std::string::npos) << run.out;
    }
}

} // namespace bervix_trace_executable_test
