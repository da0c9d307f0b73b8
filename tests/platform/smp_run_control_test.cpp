// Debugger run control of the four cores on the real executable, driven by REBO and Tolvi clients
// (tests/platform/smp_run_control_check.py): breakpoints on every core and on one, resets of a core
// stopped for good and its checkpoint, interrupts, WFI, cleared steps and an idle system; and the end
// of a run in which every core waits for ever.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace smpruncontroltest {

namespace {

using vltest::runCommand;
using vltest::shellQuote;

const std::string kExecutable = VALIDATION_PEXACORE;

// Builds a program of tests/platform with the default program's start-up and layout.
vltest::CommandResult buildWithStartUp(const vltest::TempDir& dir, const std::string& source, const std::string& elf,
                                       const std::string& flags = "") {
    const std::string program = vltest::sourceDir() + "/standins/coremodel/program/";
    return runCommand(
        "aarch64-linux-gnu-gcc -O2 -ffreestanding -mgeneral-regs-only -nostdlib -static -fno-pie -no-pie "
        "-mno-outline-atomics -fno-asynchronous-unwind-tables -Wl,--build-id=none -Wl,--no-warn-rwx-segments "
        "-I " + shellQuote(vltest::sourceDir() + "/tests/platform") + " -T " + shellQuote(program + "link.ld") +
        " -o " + shellQuote(dir.file(elf)) + " " + flags + " " + shellQuote(program + "start.S") + " " +
        shellQuote(vltest::sourceDir() + "/tests/platform/" + source) + " -lgcc");
}

// Runs one mode of the check on `source` built with `flags`; `counter`: the system counter runs from
// the start (without it nothing is left to happen once every core waits).
void expectModePasses(const std::string& mode, const std::string& source, const std::string& flags = "",
                      bool counter = true) {
    vltest::TempDir dir;
    const auto built = buildWithStartUp(dir, source, "program.elf", flags);
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = runCommand(
        "cd " + shellQuote(dir.path()) + " && env -u TOLVI_TCP_ACCESS_TOKEN " + vltest::python() + " -B " +
        shellQuote(vltest::sourceDir() + "/tests/platform/smp_run_control_check.py") + " " + mode + " " +
        shellQuote(kExecutable) + " -C elfloader.elf=" + shellQuote(dir.file("program.elf")) +
        (counter ? " -C globalcounter.non_arch_start_at_default=true" : ""));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// The lines of a run's output that begin with `start`, in order.
std::vector<std::string> linesStartingWith(const std::string& output, const std::string& start) {
    std::vector<std::string> said;
    for (const std::string& line : vltest::splitLines(output))
        if (line.rfind(start, 0) == 0) said.push_back(line);
    return said;
}

bool crossCompilerMissing() {
    return runCommand("command -v aarch64-linux-gnu-gcc >/dev/null").status != 0;
}

} // namespace

// A breakpoint at one address on every core, reached by several cores in one quantum, stops the
// simulation once: 40 continues each move every core, each core at the breakpoint told of its own
// hit with its own number and of no other, the others of none; with it cleared, 5 Tolvi runs keep running, and steps of instructions and of a cycle run one
// instruction of the stepped core.
TEST(SmpRunControl, ABreakpointOnEveryCoreStopsOnceAndEveryContinueMovesEveryCore) {
    if (crossCompilerMissing()) GTEST_SKIP() << "no aarch64 cross compiler";
    expectModePasses("breakpoints", "busy_program.c", "-DEVERY_CORE");
}

// A breakpoint on cpu0 alone, then on every core, with cpu3 standing still in WFI: each channel is
// told of one run and one stop, and of a hit only by the core whose breakpoint it was, with its
// number.
TEST(SmpRunControl, EachCoresDebuggersAreToldOfItsOwnBreakpointsOnly) {
    if (crossCompilerMissing()) GTEST_SKIP() << "no aarch64 cross compiler";
    expectModePasses("own", "busy_program.c", "-DEVERY_CORE");
}

// A checkpoint saved after core 0 stopped on HLT restores it stopped for good: its first step is
// refused with REBO_STATUS_TargetNotResponding and its message, and a hard reset revives it.
TEST(SmpRunControl, ACoreRestoredStoppedForGoodRefusesStepsUntilAReset) {
    if (crossCompilerMissing()) GTEST_SKIP() << "no aarch64 cross compiler";
    expectModePasses("restored", "fatal_stop_program.c", "-DFATAL_HLT");
}

// A hard reset (REBO level 0, Tolvi simulation_reset) revives a core stopped for good, by HLT or by
// a load the bus refuses: it steps one instruction from its reset address and runs again.
TEST(SmpRunControl, AHardResetRevivesACoreStoppedForGood) {
    if (crossCompilerMissing()) GTEST_SKIP() << "no aarch64 cross compiler";
    for (const char* flags : {"-DFATAL_HLT", ""}) {
        SCOPED_TRACE(flags);
        expectModePasses("reset", "fatal_stop_program.c", flags);
    }
}

// A breakpoint at the IRQ vector is hit before the vector's instruction runs, for interrupts the test
// device raises; a single step that takes an interrupt ends at the vector.
TEST(SmpRunControl, AnInterruptStopsAtItsVectorsBreakpointAndEndsAStepThere) {
    if (crossCompilerMissing()) GTEST_SKIP() << "no aarch64 cross compiler";
    expectModePasses("interrupts", "interrupt_program.c");
}

// A step of a core waiting in WFI, of an instruction or of a cycle (also "Velora-Step64:1"), is
// refused with REBO_STATUS_TargetBusy, saying why, and runs nothing; a write of its PC ends the wait.
TEST(SmpRunControl, AStepOfAWaitingCoreIsRefusedAndAPcWriteEndsTheWait) {
    if (crossCompilerMissing()) GTEST_SKIP() << "no aarch64 cross compiler";
    expectModePasses("wfi", "busy_program.c", "-DEVERY_CORE");
}

// 20 rounds of a step whose breakpoint another channel clears while a Tolvi listener holds the notice
// that the simulation runs, each after a step whose stop the core made itself: the cleared step runs
// at most its one instruction and the simulation stops within half a second.
TEST(SmpRunControl, AClearedHeldStepRunsAtMostItsInstruction) {
    if (crossCompilerMissing()) GTEST_SKIP() << "no aarch64 cross compiler";
    expectModePasses("cleared", "busy_program.c", "-DEVERY_CORE");
}

// With every core in WFI and nothing left to happen (the system counter stopped, or nothing but its
// count), a continue of connected REBO and Tolvi debuggers stops by itself, told to each; the
// debuggers keep the process (5 s, answered); connections that are no debuggers (port probes, a
// REBO one bound to no target) do not: once the debuggers have left it ends, failed, as it would
// without them.
TEST(SmpRunControl, AnIdleSimulationStopsAndStaysWhileDebuggersAreConnected) {
    if (crossCompilerMissing()) GTEST_SKIP() << "no aarch64 cross compiler";
    for (const bool counter : {false, true}) {
        SCOPED_TRACE(counter ? "the counter running" : "the counter stopped");
        expectModePasses("idle", "busy_program.c", "-DEVERY_CORE", counter);
    }
}

// A run whose cores all wait in WFI for ever ends at once with 1 and a line naming each core's
// state and the PC of its WFI, at the simulated time the last core began to wait: with the system
// counter stopped (nothing is left to happen) and with it running (nothing but its count is due),
// also with a time limit or a cycle limit still to come.  A timer that is still due is something
// left to happen: it wakes its core, or a time limit before it ends the run with 0 and no line.
TEST(SmpRunControl, ARunWhereEveryCoreWaitsForEverFailsNamingEachCore) {
    if (crossCompilerMissing()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    auto built = buildWithStartUp(dir, "waiting_program.c", "program.elf");
    ASSERT_EQ(0, built.status) << built.output;
    // Two seconds of the counter's 100 MHz.
    built = buildWithStartUp(dir, "waiting_program.c", "timer.elf", "-DTIMER_TICKS=200000000");
    ASSERT_EQ(0, built.status) << built.output;
    std::string wfi = "WFI at 0x[0-9a-f]+";
    for (const std::string& line : vltest::splitLines(
             runCommand("aarch64-linux-gnu-objdump -d " + shellQuote(dir.file("program.elf"))).output)) {
        std::smatch match;
        if (std::regex_search(line, match, std::regex("^ +([0-9a-f]+):\\s+d503207f\\s+wfi"))) wfi = "WFI at 0x" + match[1].str();
    }
    const std::string every = "every core waits: cpu0 " + wfi + ", cpu1 " + wfi + ", cpu2 " + wfi + ", cpu3 " + wfi;
    const std::string counter = " -C globalcounter.non_arch_start_at_default=true";
    const struct {
        std::string arguments;
        int status;
        std::string line; // a regular expression of the whole line, empty: none
        double from, to;  // the simulated time the run ends at, in seconds
    } cases[] = {
        {"program.elf -N 1", 1, "every core waits: cpu0 " + wfi, 0, 0.001},
        {"program.elf", 1, every, 0, 0.001},
        {"program.elf" + counter, 1, every, 0, 0.001},
        {"program.elf" + counter + " -- --simlimit 100", 1, every, 0, 0.001},
        {"program.elf" + counter + " --cyclelimit 1000000", 1, every, 0, 0.001},
        {"timer.elf" + counter, 1, every, 2, 2.001},
        {"timer.elf" + counter + " -- --simlimit 0.5", 0, "", 0.5, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const bool limited = c.arguments.find(" -- ") != std::string::npos;
        const auto result = runCommand("cd " + shellQuote(dir.path()) + " && timeout 60 " + shellQuote(kExecutable) +
                                       " -C elfloader.elf=" + c.arguments + (limited ? " --stat" : " -- --stat") +
                                       " 2>&1");
        EXPECT_EQ(c.status, result.status) << result.output;
        const std::vector<std::string> said = linesStartingWith(result.output, "every core waits");
        double simulated = -1;
        for (const std::string& line : vltest::splitLines(result.output)) {
            std::smatch match;
            if (std::regex_match(line, match, std::regex("Simulated time +: ([0-9.]+)s"))) simulated = std::stod(match[1]);
        }
        EXPECT_GE(simulated, c.from) << result.output;
        EXPECT_LE(simulated, c.to) << result.output;
        if (c.line.empty()) {
            EXPECT_TRUE(said.empty()) << result.output;
        } else {
            ASSERT_EQ(1u, said.size()) << result.output;
            EXPECT_TRUE(std::regex_match(said[0], std::regex(c.line))) << said[0];
        }
        EXPECT_EQ(c.arguments.rfind("timer.elf", 0) == 0 && c.status == 1,
                  result.output.find("TUBE CPU0: woken") != std::string::npos)
            << result.output;
    }
}

// A breakpoint of the command line that no debugger takes ends the run where it is hit, with one
// line naming the breakpoint, the core and the address, and status 1 (before, the run ended silently
// with 0, as a passed test does); a symbol of the image is taken as its address, on both loading
// routes; a symbol no image has is refused with a warning, and the run goes on.
TEST(SmpRunControl, ACommandLineBreakpointWithoutADebuggerEndsTheRunNamingItsHit) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM)) GTEST_SKIP() << "no default program: no aarch64 cross compiler";
    const auto symbol = [](const std::string& name) {
        const auto listed = runCommand("nm " + shellQuote(VL_DEFAULT_PROGRAM) + " | awk '$3 == \"" + name +
                                       "\" {print $1}'");
        return listed.output.substr(0, listed.output.find('\n'));
    };
    const std::string main = symbol("main"), handler = symbol("irq_handler");
    ASSERT_EQ(16u, main.size());
    ASSERT_EQ(16u, handler.size());
    const std::string image = shellQuote(VL_DEFAULT_PROGRAM);
    const struct {
        std::string arguments;
        int status;
        std::string line; // empty: none
    } cases[] = {
        {"-a " + image + " -b cpu.cpu1=main", 1,
         "breakpoint 1 (main) hit on cpu.cpu1 at 0x" + main + ": no debugger is attached, the run ends here"},
        {"-C elfloader.elf=" + image + " -b cpu.cpu2=irq_handler", 1,
         "breakpoint 1 (irq_handler) hit on cpu.cpu2 at 0x" + handler + ": no debugger is attached, the run ends here"},
        {"-N 1 -a " + image + " -b 0x" + handler, 1,
         "breakpoint 1 (0x" + handler.substr(handler.find_first_not_of('0')) + ") hit on cpu.cpu0 at 0x" + handler +
             ": no debugger is attached, the run ends here"},
        {"-a " + image + " -b cpu.cpu1=no_such_function", 0, ""},
        // Every core at main in the same quantum: each stays there, none prints its hello after its line.
        {"-a " + image + " -b cpu.cpu0=main -b cpu.cpu1=main -b cpu.cpu2=main -b cpu.cpu3=main", 1, "every core"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        vltest::TempDir dir;
        const auto result = runCommand("cd " + shellQuote(dir.path()) + " && timeout 60 " + shellQuote(kExecutable) +
                                       " -C globalcounter.non_arch_start_at_default=true " + c.arguments + " 2>&1");
        EXPECT_EQ(c.status, result.status) << result.output;
        const std::vector<std::string> said = linesStartingWith(result.output, "breakpoint ");
        if (c.line.empty()) {
            EXPECT_TRUE(said.empty()) << result.output;
            EXPECT_NE(std::string::npos, result.output.find("Warning: breakpoint error: symbol \"no_such_function\" not "
                                                            "found"))
                << result.output;
            EXPECT_NE(std::string::npos, result.output.find("all 4 cores passed")) << result.output;
        } else if (c.line == "every core") {
            std::vector<std::string> lines;
            for (int core = 0; core < 4; ++core)
                lines.push_back("breakpoint 1 (main) hit on cpu.cpu" + std::to_string(core) + " at 0x" + main +
                                ": no debugger is attached, the run ends here");
            EXPECT_EQ(lines, said) << result.output;
            EXPECT_EQ(std::string::npos, result.output.find("hello")) << result.output;
        } else {
            EXPECT_EQ(std::vector<std::string>{c.line}, said) << result.output;
            EXPECT_EQ(std::string::npos, result.output.find("cores passed")) << result.output;
        }
    }
}

} // namespace smpruncontroltest
