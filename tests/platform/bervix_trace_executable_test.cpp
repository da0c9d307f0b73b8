// The instruction trace on the executable, run as a user runs it with -t: the bundled program's
// instructions as objdump shows them from the ELF entry on (readelf), the program's own output and
// status unchanged, the trace window's bounds, and the trace files it announces; every line kind the
// cores produce for a gcc-built program with a supervisor call, an interrupt, loads, stores, cache
// maintenance and branches, against objdump, nm and the values the program prints; timestamps in a late window; the
// stop line of a breakpoint; the count of a trace without lines.

#include "tests/support/a64_user_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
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

// The cores declare every source the trace looks for, also those of what they do not have (AArch32
// coprocessors, table walks, debug events, the 128-bit system registers): a traced run names none
// as missing.
void expectNoMissingSource(const std::string& err) {
    EXPECT_EQ(std::string::npos, err.find("Could not find ")) << err;
    EXPECT_EQ(std::string::npos, err.find("Warning")) << err;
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
// announced.  The program's output stays on standard output.  The window counts each core's own
// instructions (before, the cores' lines shared the end's 2000).
TEST(BervixTraceExecutable, TraceFilesHoldTheLinesOfTheirCores) {
    SKIP_WITHOUT_PROGRAM_AND_TOOLS();
    const std::string bound = " -C TRACE.bervix.end-instruction-count=2000";
    {
        vltest::TempDir dir;
        const TracedRun run = runTraced(dir, 2, "-C TRACE.bervix.trace-file=trace.txt" + bound);
        expectProgramPassed(run, 2);
        expectNoMissingSource(run.err);
        EXPECT_TRUE(instructions(run.out).empty());
        std::map<std::string, size_t> perCore;
        for (const Instruction& inst : instructions(vltest::readFile(dir.file("trace.txt"))))
            ++perCore[inst.core];
        EXPECT_EQ((std::map<std::string, size_t>{{"cpu0", 2000}, {"cpu1", 2000}}), perCore);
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
            ASSERT_EQ(2000u, lines.size()) << file;
            for (const Instruction& inst : lines)
                ASSERT_EQ(core, inst.core);
            expectObjdumpOpcodes(lines, 0);
        }
    }
}

// A window of ten instructions on four cores: per target, each core's file holds exactly its own
// instructions 1000 to 1009 (counted 999 to 1008), whether the window opens within the first
// quantum or past several; shared, the ten are every core's together.  (Before, the cores' lines
// followed the one counter of all cores: two files empty, one with a single line.)
TEST(BervixTraceExecutable, TheWindowCountsEachCoresOwnInstructions) {
    SKIP_WITHOUT_PROGRAM_AND_TOOLS();
    for (const uint64_t start : {uint64_t(1000), uint64_t(50000)}) {
        SCOPED_TRACE(start);
        const std::string window = " -C TRACE.bervix.start-instruction-count=" + std::to_string(start) +
                                   " -C TRACE.bervix.end-instruction-count=" + std::to_string(start + 9);
        vltest::TempDir dir;
        const TracedRun run =
            runTraced(dir, 4, "-C TRACE.bervix.trace-file-per-comp=1 -C TRACE.bervix.trace-file=t.log" + window);
        expectProgramPassed(run, 4);
        for (const char* core : {"cpu0", "cpu1", "cpu2", "cpu3"}) {
            const std::vector<Instruction> lines =
                instructions(vltest::readFile(dir.file(std::string("t_") + core + ".log")));
            std::vector<uint64_t> counts;
            for (const Instruction& inst : lines) {
                EXPECT_EQ(core, inst.core);
                counts.push_back(inst.count);
            }
            std::vector<uint64_t> expected;
            for (uint64_t count = start - 1; count < start + 9; ++count)
                expected.push_back(count);
            EXPECT_EQ(expected, counts) << core;
        }
        const TracedRun shared = runTraced(
            dir, 4, "-C TRACE.bervix.trace-file=shared.log -C TRACE.bervix.instruction-count-is-per-target=0" + window);
        expectProgramPassed(shared, 4);
        EXPECT_EQ(10u, instructions(vltest::readFile(dir.file("shared.log"))).size());
    }
}

// A trace with every kind of line off counts the instructions as one that writes them: its stop
// line, which carries the count, is the one the trace with the instruction lines ends with, on one
// core or several, the window shared or per core, closing or open to the end; so does the trace
// with every kind off but the atomic updates (on by default; no core here makes one).  (Without
// lines the cores run untraced and count in bulk, and the window waits for its count; atomic
// updates take their core's time as they come.)
TEST(BervixTraceExecutable, ATraceWithoutLinesCountsAsOneWithThem) {
    SKIP_WITHOUT_PROGRAM_AND_TOOLS();
    std::string linesOff, atomicLeft;
    for (const char* kind :
         {"trace_instructions", "trace_core_registers", "trace_vfp", "trace_cp15", "trace_loads_stores",
          "trace_tag_loads_stores", "trace_bus_accesses", "trace_events", "trace_branches", "trace_generic_events",
          "trace_mmu", "trace_cache", "trace_dap", "trace_memory", "trace_spe", "trace_atomic", "trace_bte",
          "trace_ete", "trace_gpt", "trace_gicv3", "trace_gicv3_reads", "trace_gicv3_its", "trace_exception_reasons"}) {
        linesOff += std::string(" -C TRACE.bervix.") + kind + "=0";
        if (std::string(kind) != "trace_atomic") atomicLeft += std::string(" -C TRACE.bervix.") + kind + "=0";
    }
    const std::string start = " -C TRACE.bervix.start-instruction-count=", end = " -C TRACE.bervix.end-instruction-count=";
    const struct {
        int cores;
        std::string window;
    } cases[] = {
        {1, start + "100000" + end + "100500"},
        {4, start + "150000" + end + "150400"},
        {4, start + "120000" + end + "120300 -C TRACE.bervix.instruction-count-is-per-target=1"},
        {1, start + "1540000"},
        {2, start + "1540000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cores) + " cores," + c.window);
        vltest::TempDir dir;
        const TracedRun on = runTraced(dir, c.cores, "-C TRACE.bervix.trace-file=on.txt" + c.window);
        const TracedRun off = runTraced(dir, c.cores, "-C TRACE.bervix.trace-file=off.txt" + c.window + linesOff);
        const TracedRun atomic =
            runTraced(dir, c.cores, "-C TRACE.bervix.trace-file=atomic.txt" + c.window + atomicLeft);
        expectProgramPassed(on, c.cores);
        expectProgramPassed(off, c.cores);
        expectProgramPassed(atomic, c.cores);
        const std::vector<std::string> lines = vltest::splitLines(vltest::readFile(dir.file("on.txt")));
        ASSERT_GT(instructions(vltest::readFile(dir.file("on.txt"))).size(), 100u);
        const std::string stop = lines.back();
        EXPECT_NE(std::string::npos, stop.find(" clk REBO E simulation_stopped")) << stop;
        EXPECT_EQ(stop + "\n", vltest::readFile(dir.file("off.txt")));
        EXPECT_EQ(stop + "\n", vltest::readFile(dir.file("atomic.txt")));
    }
}

// A trace that cannot be written fails the run: the first failed write is reported once with its
// reason, the simulation stops, and the status is 1.  A trace small enough to stay in the buffer
// fails when it is closed at the end.
TEST(BervixTraceExecutable, TraceThatCannotBeWrittenFailsTheRun) {
    SKIP_WITHOUT_PROGRAM_AND_TOOLS();
    const std::string noSpace = "': No space left on device\n";
    // Every kind of line the cores write switched off: the trace holds its header alone.
    std::string linesOff = "-C TRACE.bervix.trace-file=/dev/full";
    for (const char* kind : {"trace_instructions", "trace_core_registers", "trace_loads_stores", "trace_events",
                             "trace_branches", "trace_mmu", "trace_cache", "trace_exception_reasons"})
        linesOff += std::string(" -C TRACE.bervix.") + kind + "=0";
    const struct {
        std::string settings;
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
        // Standard output cannot take the run's report: it goes to standard error.
        {"", "", "/dev/full", "Failed to write trace-file 'STDOUT" + noSpace, true},
        {linesOff, "", "out.txt", "Failed to write trace-file '/dev/full" + noSpace, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings + " " + c.environment + " > " + c.output);
        vltest::TempDir dir;
        // One core, one file: the per-core file is a name for the full device.
        ASSERT_EQ(0, symlink("/dev/full", dir.file("t.log").c_str()));
        const TracedRun run = runTraced(dir, 1, c.settings, c.environment, c.output);
        EXPECT_EQ(1, run.status) << run.err;
        const std::string said = run.out + run.err;
        const size_t at = said.find(c.message);
        EXPECT_NE(std::string::npos, at) << said.substr(0, 3000);
        EXPECT_EQ(std::string::npos, said.find("Failed to write", at + c.message.size())) << "reported once";
        if (std::string(c.output) == "out.txt") {
            EXPECT_EQ(c.stopsEarly, run.out.find("all 1 cores passed") == std::string::npos) << run.out;
        }
    }
}

// ---- every line kind of a program with a supervisor call and an interrupt

// One line of a trace: "<time> ps <kind> <rest>" (one core: no name).
struct Line {
    uint64_t time = 0;
    std::string kind, rest;
};

std::vector<Line> traceLines(const std::string& text) {
    std::vector<Line> lines;
    for (const std::string& text_line : vltest::splitLines(text)) {
        std::istringstream in(text_line);
        Line line;
        std::string unit;
        if (!(in >> line.time >> unit >> line.kind) || unit != "ps") continue;
        std::getline(in, line.rest);
        if (!line.rest.empty() && line.rest[0] == ' ') line.rest.erase(0, 1);
        lines.push_back(line);
    }
    return lines;
}

// objdump -d: address -> mnemonic.
std::map<uint64_t, std::string> objdumpMnemonics(const std::string& elf) {
    std::map<uint64_t, std::string> mnemonics;
    const auto result = vltest::runCommand(vltest::a64Tools().objdump + " -d " + shellQuote(elf));
    for (const std::string& line : vltest::splitLines(result.output)) {
        // "     1c4:\t910003fd \tmov\tx29, sp"
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos || line.size() < colon + 12) continue;
        std::istringstream in(line.substr(colon + 2));
        std::string opcode, mnemonic;
        if (!(in >> opcode >> mnemonic) || opcode.size() != 8) continue;
        try {
            mnemonics[std::stoull(line.substr(0, colon), nullptr, 16)] = mnemonic;
        } catch (...) {
        }
    }
    return mnemonics;
}

// nm: symbol -> address.
std::map<std::string, uint64_t> symbols(const std::string& elf) {
    std::map<std::string, uint64_t> found;
    for (const std::string& line :
         vltest::splitLines(vltest::runCommand(vltest::a64Tools().nm + " " + shellQuote(elf)).output)) {
        std::istringstream in(line);
        std::string address, type, name;
        if (in >> address >> type >> name) found[name] = std::stoull(address, nullptr, 16);
    }
    return found;
}

std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*" PRIx64, digits, value);
    return text;
}

// What the memory lines show of an 8-byte value with the default display width: the two words.
std::string doubleWord(uint64_t value) {
    return hex(value >> 32, 8) + "_" + hex(value & 0xffffffffu, 8);
}

// The lines of one instruction: its IT line and what follows up to the next IT or E line; an E line
// starts a batch of its own.
struct Batch {
    Line head;
    std::vector<Line> lines;
    uint64_t count = 0, address = 0;
};

std::vector<Batch> batches(const std::vector<Line>& lines) {
    std::vector<Batch> made;
    for (const Line& line : lines) {
        if (line.kind == "IT" || line.kind == "E") {
            Batch batch;
            batch.head = line;
            if (line.kind == "IT")
                std::sscanf(line.rest.c_str(), "(%" SCNu64 ") %" SCNx64, &batch.count, &batch.address);
            else
                std::sscanf(line.rest.c_str(), "%" SCNx64, &batch.address);
            made.push_back(batch);
        } else if (!made.empty()) {
            made.back().lines.push_back(line);
        }
    }
    return made;
}

bool directBranch(const std::string& m) {
    return m == "b" || m == "bl" || m.rfind("b.", 0) == 0 || m == "cbz" || m == "cbnz" || m == "tbz" ||
           m == "tbnz";
}

bool indirectBranch(const std::string& m) {
    return m == "br" || m == "blr" || m == "ret";
}

// The program of trace_events_program.c on one core with every line kind switched on: each line
// agrees with objdump, nm and what the program prints, and every line carries the time of its
// instruction (100 MHz: 10 ns an instruction, the core never waits).
TEST(BervixTraceExecutable, EveryLineKindOfAProgramWithASupervisorCallAndAnInterrupt) {
    if (!vltest::a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    vltest::TempDir dir;
    const std::string here = vltest::sourceDir() + "/tests/platform/";
    const std::string program = vltest::sourceDir() + "/standins/coremodel/program/";
    const std::string elf = dir.file("events.elf");
    const auto built = vltest::compileA64({here + "trace_events_start.S", here + "trace_events_program.c"}, elf,
                                          "-fno-pie -no-pie -mno-outline-atomics -fno-asynchronous-unwind-tables "
                                          "-Wl,--build-id=none -Wl,--no-warn-rwx-segments -I" +
                                              shellQuote(here) + " -T " + shellQuote(program + "link.ld"));
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = vltest::runCommand("cd " + shellQuote(dir.path()) + " && " + shellQuote(VALIDATION_PEXACORE) +
                                           " -N 1 -a events.elf -t -C TRACE.bervix.trace-file=trace.txt "
                                           "-C TRACE.bervix.trace_branches=1 -C TRACE.bervix.quiet=1 2>&1");
    ASSERT_EQ(0, result.status) << result.output;
    // The program's own check: 8 entries 3i+1 sum to 92, the supervisor call answers 2*92+1.
    ASSERT_NE(std::string::npos, result.output.find("TUBE CPU0: sum 92 svc 185\n")) << result.output;

    const std::map<uint64_t, uint32_t> opcodes = vltest::objdumpOpcodes(elf);
    const std::map<uint64_t, std::string> mnemonics = objdumpMnemonics(elf);
    const std::map<std::string, uint64_t> nm = symbols(elf);
    for (const char* symbol : {"table", "svc_result", "vectors", "stack_top"})
        ASSERT_TRUE(nm.count(symbol)) << symbol;
    const std::vector<Line> lines = traceLines(vltest::readFile(dir.file("trace.txt")));
    const std::vector<Batch> all = batches(lines);
    ASSERT_GT(all.size(), 100u);

    // Instruction lines: counted from 0, objdump's opcode, the time of their count.
    std::vector<const Batch*> its;
    for (const Batch& b : all)
        if (b.head.kind == "IT") its.push_back(&b);
    for (size_t n = 0; n < its.size(); ++n) {
        const Batch& b = *its[n];
        ASSERT_EQ(n, b.count) << b.head.rest;
        const auto opcode = opcodes.find(b.address);
        ASSERT_NE(opcode, opcodes.end()) << b.head.rest;
        ASSERT_NE(std::string::npos, b.head.rest.find(" " + hex(opcode->second, 8) + " O EL1h_s : ")) << b.head.rest;
        ASSERT_EQ(b.count * 10000, b.head.time) << b.head.rest;
    }

    std::vector<std::string> stores, loads, registers, exceptions, returns, maintenance;
    size_t branches = 0;
    const Batch* previous = nullptr; // the last instruction batch
    for (size_t n = 0; n < all.size(); ++n) {
        const Batch& b = all[n];
        // The instruction that runs next: after an exception, the handler at its vector.
        const Batch* next = nullptr;
        for (size_t k = n + 1; k < all.size() && !next; ++k)
            if (all[k].head.kind == "IT") next = &all[k];
        if (b.head.kind == "E") {
            ASSERT_TRUE(previous && next) << b.head.rest;
            EXPECT_EQ(previous->head.time, b.head.time) << b.head.rest;
            exceptions.push_back(b.head.rest);
            const bool svc = mnemonics.at(previous->address) == "svc";
            // The return address (after the call; an interrupted instruction has not run), the vector
            // entry taken and the handler there.
            const uint64_t back = std::stoull(b.head.rest.substr(0, 16), nullptr, 16);
            EXPECT_TRUE(opcodes.count(back)) << b.head.rest;
            if (svc) {
                EXPECT_EQ(previous->address + 4, back) << b.head.rest;
            }
            EXPECT_EQ(b.head.rest.substr(16),
                      svc ? " 00000200 CoreEvent_SYNC_CUR_SPX" : " 00000280 CoreEvent_IRQ_CUR_SPX");
            EXPECT_EQ(nm.at("vectors") + (svc ? 0x200 : 0x280), next->address);
        }
        for (const Line& line : b.lines) {
            EXPECT_EQ(b.head.time, line.time) << line.kind << " " << line.rest;
            if (line.kind == "CACHE") {
                ASSERT_EQ("dc", mnemonics.at(b.address)) << line.rest;
                maintenance.push_back(line.rest);
            } else if (line.kind == "MW8" || line.kind == "MR8") {
                uint64_t address = 0, physical = 0;
                char data[32] = {};
                ASSERT_EQ(3, std::sscanf(line.rest.c_str(), "%" SCNx64 ":%" SCNx64 " %31s", &address, &physical, data))
                    << line.rest;
                EXPECT_EQ(address, physical) << line.rest; // the MMU is off
                (line.kind == "MW8" ? stores : loads).push_back(hex(address, 8) + " " + data);
            } else if (line.kind == "R") {
                registers.push_back(line.rest);
            } else if (line.kind == "FD" || line.kind == "FI" || line.kind == "FR") {
                ASSERT_EQ("IT", b.head.kind) << line.rest;
                ASSERT_TRUE(next) << line.rest;
                const std::string& mnemonic = mnemonics.at(b.address);
                EXPECT_TRUE(line.kind == "FD"   ? directBranch(mnemonic)
                            : line.kind == "FI" ? indirectBranch(mnemonic)
                                                : mnemonic == "eret")
                    << line.kind << " " << mnemonic;
                EXPECT_EQ("(" + std::to_string(b.count) + ") " + hex(b.address, 16) + " " + hex(next->address, 16) +
                              " ?",
                          line.rest);
                if (line.kind == "FR") returns.push_back(hex(next->address, 16));
                ++branches;
            }
        }
        if (b.head.kind == "IT") {
            // A taken branch always has its line; straight-line code none.
            const std::string& mnemonic = mnemonics.at(b.address);
            const bool taken = next && next->address != b.address + 4 &&
                               (n + 1 >= all.size() || all[n + 1].head.kind != "E");
            const bool flow = std::any_of(b.lines.begin(), b.lines.end(), [](const Line& l) { return l.kind[0] == 'F'; });
            if (next) {
                EXPECT_EQ(taken, flow) << mnemonic << " at " << std::hex << b.address;
            }
            previous = &b;
        }
    }

    // The stores of the table and of the call's result, and the loads of the sum, in program order.
    std::vector<std::string> tableStores, tableLoads;
    for (unsigned i = 0; i < 8; ++i) {
        const std::string entry = hex(nm.at("table") + 8 * i, 8) + " " + doubleWord(3 * i + 1);
        tableStores.push_back(entry);
        tableLoads.push_back(entry);
    }
    std::vector<std::string> seenTableStores, seenTableLoads;
    const uint64_t first = nm.at("table"), last = nm.at("table") + 8 * 8;
    for (const std::string& s : stores) {
        const uint64_t a = std::stoull(s.substr(0, 8), nullptr, 16);
        if (a >= first && a < last) seenTableStores.push_back(s);
    }
    for (const std::string& s : loads) {
        const uint64_t a = std::stoull(s.substr(0, 8), nullptr, 16);
        if (a >= first && a < last) seenTableLoads.push_back(s);
    }
    EXPECT_EQ(tableStores, seenTableStores);
    EXPECT_EQ(tableLoads, seenTableLoads);
    EXPECT_NE(std::find(stores.begin(), stores.end(), hex(nm.at("svc_result"), 8) + " " + doubleWord(185)),
              stores.end());

    EXPECT_EQ(std::vector<std::string>{"MAINTENANCE DATA cache CLEAN_INVALIDATE VA_POC " + hex(nm.at("table"), 8)},
              maintenance);

    // Two exceptions, each returned from to where it was taken.
    ASSERT_EQ(2u, exceptions.size());
    ASSERT_EQ(2u, returns.size());
    for (size_t n = 0; n < 2; ++n)
        EXPECT_EQ(exceptions[n].substr(0, 16), returns[n]);
    EXPECT_GT(branches, 20u);

    // Registers: the stack, the sum, the call's answer, and what the supervisor call's entry set.
    for (const std::string& expected :
         {"SP " + hex(nm.at("stack_top"), 16), std::string("X2 000000000000005C"), std::string("X0 00000000000000B9"),
          std::string("ESR_EL1 00000000:5600002a"), "ELR_EL1 00000000:" + exceptions[0].substr(8, 8),
          "VBAR_EL1 00000000:" + hex(nm.at("vectors"), 8)})
        EXPECT_NE(std::find(registers.begin(), registers.end(), expected), registers.end()) << expected;
    // PSTATE (flags, masks, EL1h) and the SPSR that the exception entries saved.
    for (const char* prefix : {"cpsr ", "spsr_EL1h "})
        EXPECT_TRUE(std::any_of(registers.begin(), registers.end(),
                                [&](const std::string& r) { return r.rfind(prefix, 0) == 0 && r.size() == 8 + std::strlen(prefix); }))
            << prefix;
}

// With the window late, every timestamp is the time of its instruction: 10 ns an instruction on either
// core, as neither waits this early in the bundled program.
// Conditional branches whose target is the next instruction: the flow line tells taken from not
// taken by the condition (flags, a 32- or 64-bit register, a bit of either half), as for a plain b.
TEST(BervixTraceExecutable, ABranchToTheNextInstructionHasAFlowLineWhenTaken) {
    if (!vltest::a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    vltest::TempDir dir;
    struct Step {
        const char* instruction;
        bool taken;
    };
    const Step steps[] = {
        {"b.eq 1f", true},        {"b.ne 1f", false},         {"b.hs 1f", true},        {"b.gt 1f", false},
        {"b.le 1f", true},        {"cbz x0, 1f", true},       {"cbz x1, 1f", false},    {"cbnz w2, 1f", false},
        {"cbnz x2, 1f", true},    {"cbz w2, 1f", true},       {"tbz x1, #0, 1f", false}, {"tbnz x1, #0, 1f", true},
        {"tbz x2, #32, 1f", false}, {"tbz x2, #33, 1f", true}, {"b 1f", true},
    };
    // x0 = 0, x1 = 1, x2 = 1 << 32; flags of 0 - 0: Z and C set.
    std::string source = ".global _start\n_start:\n    mov x0, #0\n    mov x1, #1\n    mov x2, #0x100000000\n"
                         "    cmp x0, #0\n";
    for (const Step& step : steps)
        source += std::string("    ") + step.instruction + "\n1:\n";
    source += "2:  wfi\n    b 2b\n";
    const std::string elf = dir.file("next.elf");
    const auto built = vltest::runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                                          shellQuote(elf) + " " + shellQuote(dir.write("next.S", source)) + " 2>&1");
    ASSERT_EQ(0, built.status) << built.output;
    // The limit ends the run at the last branch, before the core waits (a run that ends with every
    // core waiting fails).
    const auto result = vltest::runCommand("cd " + shellQuote(dir.path()) + " && " + shellQuote(VALIDATION_PEXACORE) +
                                           " -N 1 -a next.elf -t -C TRACE.bervix.trace-file=trace.txt "
                                           "-C TRACE.bervix.trace_branches=1 -C TRACE.bervix.quiet=1 --cyclelimit " +
                                           std::to_string(4 + std::size(steps)) + " 2>&1");
    ASSERT_EQ(0, result.status) << result.output;
    std::map<uint64_t, bool> flows;
    for (const Batch& b : batches(traceLines(vltest::readFile(dir.file("trace.txt")))))
        if (b.head.kind == "IT" && b.address >= 16 && b.address < 16 + 4 * std::size(steps))
            flows[b.address] = std::any_of(b.lines.begin(), b.lines.end(), [](const Line& l) { return l.kind == "FD"; });
    ASSERT_EQ(std::size(steps), flows.size()) << vltest::readFile(dir.file("trace.txt"));
    for (size_t n = 0; n < std::size(steps); ++n)
        EXPECT_EQ(steps[n].taken, flows[16 + 4 * n]) << steps[n].instruction;
}

// A pair is one access on the bus but a line per register in the trace: two 4-byte lines for a pair of
// W registers, two 8-byte lines for X, each with its register's value.
TEST(BervixTraceExecutable, APairIsTracedOneLinePerRegister) {
    if (!vltest::a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    vltest::TempDir dir;
    const std::string source = ".global _start\n_start:\n    mov x10, #0x1000\n    movz w13, #0x7788\n"
                               "    movk w13, #0x5566, lsl #16\n    mov w15, #0x88\n"
                               "    stp w13, w15, [x10, #32]\n    ldp w1, w2, [x10, #32]\n"
                               "    stp x13, x15, [x10, #48]\n    ldp x1, x2, [x10, #48]\n2:  b 2b\n";
    const std::string elf = dir.file("pair.elf");
    const auto built = vltest::runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                                          shellQuote(elf) + " " + shellQuote(dir.write("pair.S", source)) + " 2>&1");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = vltest::runCommand("cd " + shellQuote(dir.path()) + " && " + shellQuote(VALIDATION_PEXACORE) +
                                           " -N 1 -a pair.elf -t -C TRACE.bervix.trace-file=trace.txt "
                                           "-C TRACE.bervix.quiet=1 --cyclelimit 12 2>&1");
    ASSERT_EQ(0, result.status) << result.output;
    std::vector<std::string> accesses;
    for (const Batch& b : batches(traceLines(vltest::readFile(dir.file("trace.txt")))))
        for (const Line& line : b.lines)
            if (line.kind[0] == 'M' && (line.kind[1] == 'R' || line.kind[1] == 'W'))
                accesses.push_back(line.kind + " " + line.rest);
    const std::vector<std::string> expected = {
        "MW4 00001020:000000001020 55667788", "MW4 00001024:000000001024 00000088",
        "MR4 00001020:000000001020 55667788", "MR4 00001024:000000001024 00000088",
        "MW8 00001030:000000001030 00000000_55667788", "MW8 00001038:000000001038 00000000_00000088",
        "MR8 00001030:000000001030 00000000_55667788", "MR8 00001038:000000001038 00000000_00000088"};
    EXPECT_EQ(expected, accesses) << vltest::readFile(dir.file("trace.txt"));
}

TEST(BervixTraceExecutable, ALateWindowKeepsTheTimeOfEveryInstruction) {
    SKIP_WITHOUT_PROGRAM_AND_TOOLS();
    vltest::TempDir dir;
    const TracedRun run = runTraced(dir, 2,
                                    "-C TRACE.bervix.start-instruction-count=50000 "
                                    "-C TRACE.bervix.end-instruction-count=52000 -C TRACE.bervix.quiet=1 "
                                    "-C TRACE.bervix.trace-file=trace.txt");
    expectProgramPassed(run, 2);
    const std::string text = vltest::readFile(dir.file("trace.txt"));
    std::map<std::string, size_t> perCore;
    size_t wrong = 0;
    for (const std::string& line : vltest::splitLines(text)) {
        uint64_t time = 0, count = 0;
        char core[16] = {};
        if (std::sscanf(line.c_str(), "%" SCNu64 " ps %15s IT (%" SCNu64 ")", &time, core, &count) != 3) continue;
        ++perCore[core];
        if (time != count * 10000 && ++wrong <= 5) ADD_FAILURE() << line;
    }
    EXPECT_EQ(0u, wrong);
    ASSERT_EQ(2u, perCore.size()) << text.substr(0, 2000);
    // The window counts the instructions of both cores.
    for (const auto& core : perCore)
        EXPECT_GE(core.second, 1000u) << core.first;
}

// A breakpoint stops the run with the line of a breakpoint hit, once in the shared file and once in
// each core's file.
TEST(BervixTraceExecutable, ABreakpointHitIsWrittenOncePerFile) {
    SKIP_WITHOUT_PROGRAM_AND_TOOLS();
    const std::map<std::string, uint64_t> nm = symbols(VL_DEFAULT_PROGRAM);
    ASSERT_TRUE(nm.count("main"));
    const std::string breakpoint =
        " -b Validation_Pexacore.cpu.cpu0=0x" + hex(nm.at("main"), 1) + " -C TRACE.bervix.end-instruction-count=100";
    const auto stopLines = [](const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& line : vltest::splitLines(text))
            if (line.find(" E simulation_") != std::string::npos) found.push_back(line.substr(line.find(" clk ") + 5));
        return found;
    };
    {
        vltest::TempDir dir;
        const TracedRun run = runTraced(dir, 2, "-C TRACE.bervix.trace-file=trace.txt" + breakpoint);
        EXPECT_EQ(1, run.status) << run.err; // no debugger takes the breakpoint
        EXPECT_EQ(std::vector<std::string>{"REBO E simulation_breakpoint_hit"},
                  stopLines(vltest::readFile(dir.file("trace.txt"))));
    }
    {
        vltest::TempDir dir;
        const TracedRun run =
            runTraced(dir, 2, "-C TRACE.bervix.trace-file-per-comp=1 -C TRACE.bervix.trace-file=t.log" + breakpoint);
        EXPECT_EQ(1, run.status) << run.err;
        for (const char* core : {"cpu0", "cpu1"})
            EXPECT_EQ(std::vector<std::string>{std::string(core) + " E simulation_breakpoint_hit"},
                      stopLines(vltest::readFile(dir.file(std::string("t_") + core + ".log"))))
                << core;
    }
}

} // namespace bervix_trace_executable_test
