// Instruction costs as users take them (-- --cpi-file FILE): the costed cycles of a run are the
// costs of the instructions it ran, as the run's own instruction trace lists them, also where the
// program rewrites its code.

#include "tests/platform/simulator_runs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace instructioncosts {

namespace {

using vltest::runCommand;
using vltest::says;
using vltest::shellQuote;

const std::string kExe = VALIDATION_PEXACORE;

// Classes by an opcode's top byte, costs in tenths of a cycle: MOV (wide immediate, the word the
// program rewrites), RET, the system instructions (cache maintenance, barriers), 32-bit stores and
// loads, and 0.3 for any other A64 instruction.
struct CostClass {
    unsigned top, tenths;
};
const CostClass kClasses[] = {{0x52, 15}, {0xd6, 7}, {0xd5, 25}, {0xb9, 1}, {0xf9, 11}};
constexpr unsigned kOtherTenths = 3;

std::string cpiFile() {
    std::string file = "Defaults ISet=* Cpi=0.3\n";
    for (const CostClass& c : kClasses) {
        char lines[200];
        std::snprintf(lines, sizeof lines,
                      "DefineClass Top%02x ISet=A64 Mask=0xff000000 Value=0x%02x000000\nDefineCpi Top%02x ISet=A64 "
                      "Cpi=%u.%u\n",
                      c.top, c.top, c.top, c.tenths / 10, c.tenths % 10);
        file += lines;
    }
    return file;
}

unsigned tenthsOf(uint32_t opcode) {
    for (const CostClass& c : kClasses)
        if (opcode >> 24 == c.top) return c.tenths;
    return kOtherTenths;
}

// The opcodes of the instructions a trace file lists, in order ("... IT (n) ADDRESS OPCODE ...").
std::vector<uint32_t> tracedOpcodes(const std::string& path) {
    std::vector<uint32_t> opcodes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(" IT (");
        if (at == std::string::npos) continue;
        std::istringstream fields(line.substr(line.find(')', at) + 1));
        std::string address, opcode;
        fields >> address >> opcode;
        opcodes.push_back(uint32_t(std::stoul(opcode, nullptr, 16)));
    }
    return opcodes;
}

} // namespace

// The self-modifying program of the platform tests (it rewrites the MOV of a function it calls, pass
// after pass, with cache maintenance or libgcc's clear_cache), traced without costs: every cycle
// limit of a costed run ends after the instruction whose cost, summed over the traced instructions
// before it, reaches the limit (the decimal costs summed exactly, in tenths here).  A core that kept
// a rewritten instruction's cost, or lost one, would end elsewhere.
TEST(InstructionCosts, CycleLimitsOfAProgramThatRewritesItsCodeEndWhereItsTraceSays) {
    vltest::TempDir dir;
    dir.write("costs.cpi", cpiFile());
    const std::string program = vltest::sourceDir() + "/standins/coremodel/program/";
    for (const std::string flags : {"", "-DCLEAR_CACHE"}) {
        SCOPED_TRACE(flags);
        const auto built = runCommand(
            "aarch64-linux-gnu-gcc -O2 -ffreestanding -mgeneral-regs-only -nostdlib -static -fno-pie -no-pie "
            "-mno-outline-atomics -fno-asynchronous-unwind-tables -Wl,--build-id=none -Wl,--no-warn-rwx-segments "
            "-T " + shellQuote(program + "link.ld") + " -o " + shellQuote(dir.file("patching.elf")) + " " + flags +
            " " + shellQuote(program + "start.S") + " " +
            shellQuote(vltest::sourceDir() + "/tests/platform/self_modifying_program.c") + " -lgcc");
        ASSERT_EQ(0, built.status) << built.output;
        const std::string run = "cd " + shellQuote(dir.path()) + " && " + shellQuote(kExe) + " -N 1 -a patching.elf";
        const auto traced = runCommand(run + " -t -C TRACE.bervix.trace-file=trace.txt");
        ASSERT_EQ(0, traced.status) << traced.output;
        ASSERT_TRUE(says(traced, "TUBE CPU0: sum=5050 passes=100 exact\n")) << traced.output;
        const std::vector<uint32_t> opcodes = tracedOpcodes(dir.file("trace.txt"));
        ASSERT_GT(opcodes.size(), 1000u);
        std::vector<uint64_t> sums; // in tenths, after each instruction
        uint64_t sum = 0;
        for (const uint32_t opcode : opcodes)
            sums.push_back(sum += tenthsOf(opcode));
        // From the first instruction to near the end, the rewritten function's calls among them.
        const uint64_t total = sum / 10;
        for (const uint64_t limit :
             {uint64_t(1), uint64_t(7), uint64_t(100), total / 4, total / 3 + 1, total / 2 + 3, total / 10 * 9 - 1}) {
            SCOPED_TRACE(limit);
            uint64_t expected = 0;
            while (sums[expected] < limit * 10)
                ++expected;
            const auto costed = runCommand(run + " --cyclelimit " + std::to_string(limit) +
                                           " --stat -- --cpi-file costs.cpi");
            EXPECT_EQ(0, costed.status) << costed.output;
            EXPECT_TRUE(says(costed, "Cycle limit has been exceeded.")) << costed.output;
            EXPECT_TRUE(says(costed, " " + std::to_string(expected + 1) + " Inst)\n")) << expected << costed.output;
        }
    }
}

// A CPI file that does not load ends the run before it starts, with its reason and status 1: a
// missing one, one with a syntax error, and one that reads but whose classes overlap.  (Before, the
// run went on uncosted and passed.)
TEST(InstructionCosts, ACpiFileThatDoesNotLoadEndsTheRunBeforeItStarts) {
    vltest::TempDir dir;
    dir.write("syntax.cpi", "Defaults ISet=* Cpi=0.3\nDefineClss Top ISet=A64\n");
    dir.write("overlap.cpi", "DefineClass A Mask=0xF Value=1 ISet=A64\nDefineClass B Mask=0xF0 Value=0 ISet=A64\n"
                             "DefineCpi A ISet=A64 Cpi=2\nDefineCpi B ISet=A64 Cpi=3\n");
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing.cpi", "ERROR [missing.cpi] File could not be opened"},
        {"syntax.cpi", "ERROR [syntax.cpi, Line:2]"},
        {"overlap.cpi", "CPIPerClassPlugin: constructed - Original CPI file had errors unfortunately"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto run = runCommand("cd " + shellQuote(dir.path()) + " && " + shellQuote(kExe) + " -a " +
                                    shellQuote(VL_DEFAULT_PROGRAM) +
                                    " -C globalcounter.non_arch_start_at_default=true -- --cpi-file " + c.file);
        EXPECT_EQ(1, run.status) << run.output;
        EXPECT_TRUE(says(run, c.reason)) << run.output;
        EXPECT_TRUE(says(run, "Failed to instantiate plugin \"<<internal><CPIPerClass>>\"")) << run.output;
        EXPECT_TRUE(says(run, "Error: instantiate plug-ins failed: ")) << run.output;
        EXPECT_FALSE(says(run, "Simulation is started")) << run.output;
        EXPECT_FALSE(says(run, "TUBE CPU")) << run.output;
    }
}

} // namespace instructioncosts
