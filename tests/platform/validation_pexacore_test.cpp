// The simulator's executable over the real platform: help, version, parameters, instances and the
// memory path, checked by the shell, Python's json and cmp; and runs that end by themselves.

#include "tests/platform/simulator_runs.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

#include "tests/platform/simulator_runs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Its helpers share names with the start-up tests' but run another executable.
namespace pexacoretest {

namespace {

using vltest::buildProgram;
using vltest::expectCheckPassesOnABusyProgram;
using vltest::runCommand;
using vltest::runPythonCheck;
using vltest::shellQuote;

const std::string kExe = VALIDATION_PEXACORE;

vltest::CommandResult run(const vltest::TempDir& dir, const std::string& arguments, bool withStderr = true) {
    return runCommand("cd " + shellQuote(dir.path()) + " && " + shellQuote(kExe) + " " + arguments +
                      (withStderr ? "" : " 2>/dev/null"));
}

// The executable's exit status (-1 for a signal) and peak resident memory in KiB, run from the
// directory with its output dropped.
std::pair<int, long> runForPeak(const vltest::TempDir& dir, const std::string& arguments) {
    const std::string command = "cd " + shellQuote(dir.path()) + " && exec " + shellQuote(kExe) + " " +
                                arguments + " >/dev/null 2>&1";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    while (pid > 0 && wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return {pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The rest of the report line that starts with `key` and a space, past the first line; empty without one.
std::string lineAfter(const std::string& out, const std::string& key) {
    const size_t at = out.find("\n" + key + " ");
    if (at == std::string::npos) return std::string();
    const size_t from = at + key.size() + 2;
    return out.substr(from, out.find('\n', from) - from);
}

// Runs one of the checks of tests/platform/top: script EXECUTABLE [TABLE] WORKDIR [EXTRA...].
vltest::CommandResult check(const std::string& script, const std::string& table = "",
                            const std::string& extra = "") {
    vltest::TempDir dir;
    const std::string here = vltest::sourceDir() + "/tests/platform/top/";
    return runCommand(vltest::python() + " " + shellQuote(here + script) + " " + shellQuote(kExe) + " " +
                      (table.empty() ? "" : shellQuote(here + table) + " ") + shellQuote(dir.path()) + " " +
                      extra);
}

TEST(ValidationPexacore, PrintsTheExactHelpAndEndsWithZero) {
    vltest::TempDir dir;
    std::string expected = vltest::readFile(vltest::sourceDir() + "/tests/platform/platform_help.txt");
    expected.replace(expected.find("PROGRAM"), 7, "Validation_Pexacore");
    const auto result = run(dir, "--help", false);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(expected, result.output);
}

TEST(ValidationPexacore, VersionPrintsTheBannerWithoutSimulating) {
    vltest::TempDir dir;
    const auto result = run(dir, "--version");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "Copyright")) << result.output;
    EXPECT_FALSE(contains(result.output, "Simulation is started")) << result.output;
}

// The registry library sits beside the executable, so the core-model library shares its singletons.
TEST(ValidationPexacore, FindsItsSharedLibrariesBesideItself) {
    vltest::TempDir dir;
    const auto result = run(dir, "-l -o " + shellQuote(dir.file("list.txt")));
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_FALSE(contains(result.output, "registry dynamic library was not found")) << result.output;
    EXPECT_FALSE(contains(result.output, "Failed to load")) << result.output;
}

TEST(ValidationPexacore, ListAndDumpParamsMatchThePlatformsOwnTable) {
    const auto result = check("list_params_check.py", "platform_parameters.tsv");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

TEST(ValidationPexacore, ListParamsShowsTheBusLibraryChildrensParameters) {
    const auto result = check("library_children_check.py", "library_children.tsv");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

TEST(ValidationPexacore, AConfigurationFileMadeFromTheDumpGivesTheSameDump) {
    const auto result = check("dump_params_config_check.py");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

TEST(ValidationPexacore, ListInstancesMatchesThePlatformsChildren) {
    const auto result = check("list_instances_check.py", "platform_children.tsv");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// The memory listing is an option of the host's command line, handed on after "--"; the spaces of
// the core-model library's targets are that library's own.
TEST(ValidationPexacore, ListMemoryMatchesTheChildrensSpaces) {
    const auto result = check("list_memory_check.py", "platform_memory_spaces.tsv", "cpu");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// The core-model library's targets are that library's own.
TEST(ValidationPexacore, ListRegsMatchesTheRegistersOfThePlatformAndItsChildren) {
    const auto result = check("list_regs_check.py", "platform_registers.tsv", "cpu");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// Every target's registers asked for one at a time answer what the bulk queries answer.
TEST(ValidationPexacore, CheckRegsFindsTheRegisterQueriesConsistent) {
    vltest::TempDir dir;
    const auto listed = run(dir, "--list-regs");
    const auto checked = run(dir, "--check-regs");
    EXPECT_EQ(0, listed.status) << listed.output;
    EXPECT_EQ(0, checked.status) << checked.output;
    EXPECT_TRUE(contains(listed.output, "\n# Instance Validation_Pexacore.sdram0 (RAMDeviceInit)\n"))
        << listed.output;
    EXPECT_EQ(listed.output, checked.output);
}

TEST(ValidationPexacore, ParametersFromTheCommandLine) {
    vltest::TempDir dir;
    auto result = run(dir, "-N 2 -C trickbox.tube_filename='my tube' -C VCPUMNTIRQ-PPI-ID=0x1a -l", false);
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "\ncpu.NUM_CORES=0x2 ")) << result.output;
    EXPECT_TRUE(contains(result.output, "\ntrickbox.tube_filename=my tube ")) << result.output;
    EXPECT_TRUE(contains(result.output, "\nVCPUMNTIRQ-PPI-ID=0x1a ")) << result.output;

    result = run(dir, "-C nothing.here=1 -l");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "--parameter: parameter nothing.here not set\n")) << result.output;
}

TEST(ValidationPexacore, ABadCommandLineEndsWithOneAndTheHelp) {
    vltest::TempDir dir;
    for (const char* arguments : {"--bogus", "--simlimit 1", "--list-memory", "--num-cpus 4x"}) {
        SCOPED_TRACE(arguments);
        const auto result = run(dir, arguments);
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, "Usage: Validation_Pexacore [OPTION]")) << result.output;
        EXPECT_FALSE(contains(result.output, "Simulation is started")) << result.output;
    }
}

// A program for the cores at their reset address 0, built by the aarch64 cross compiler: each core
// loops, so a run goes on until its limit (one whose every core waits would end at once, failed).
std::string waitingProgram(const vltest::TempDir& dir) {
    const std::string source = dir.write("wait.S", ".global _start\n_start:\n    b _start\n");
    const std::string elf = dir.file("wait.elf");
    const auto built =
        runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                   shellQuote(elf) + " " + shellQuote(source));
    EXPECT_EQ(0, built.status) << built.output;
    return elf;
}

// Without an application the cores start on the RAM's fill pattern (the platform's default
// ram_fill_pattern_1), which is no instruction: the run ends as a failure naming the core.
TEST(ValidationPexacore, ARunWithoutAnApplicationFailsOnTheFillPattern) {
    vltest::TempDir dir;
    const auto result = run(dir, "-- --simlimit 0.001");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "Simulation is started")) << result.output;
    EXPECT_TRUE(contains(result.output,
                         "Validation_Pexacore.cpu.cpu0: A64 core stopped: unsupported instruction "
                         "0xdfdfdfcf at 0x0000000000000000"))
        << result.output;
}

// A program built the usual way stops at its first floating-point or SIMD instruction (here the
// `str q0` of a variadic function's prologue): the stop names the class and the flag that builds
// the program for the stand-in cores.
TEST(ValidationPexacore, AStopOnAFloatingPointInstructionNamesItsClassAndTheFlag) {
    vltest::TempDir dir;
    const std::string source =
        dir.write("fp.S", ".global _start\n_start:\n    mov sp, #0x10000\n    str q0, [sp, #-16]!\n    b .\n");
    const auto built = runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                                  shellQuote(dir.file("fp.elf")) + " " + shellQuote(source));
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 1 -a fp.elf -- --simlimit 0.001");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(contains(result.output,
                         "Validation_Pexacore.cpu.cpu0: A64 core stopped: unsupported instruction 0x3c9f0fe0 at "
                         "0x0000000000000004 (floating point and SIMD: the stand-in cores have no such registers; "
                         "build with -mgeneral-regs-only)"))
        << result.output;
}

// With an application and a simulated-time limit (an option of the host's command line, handed on
// after "--") the run elaborates, starts and ends at the limit with 0.
TEST(ValidationPexacore, ARunEndsCleanlyAtTheSimulatedTimeLimit) {
    vltest::TempDir dir;
    const auto result = run(dir, "-a " + shellQuote(waitingProgram(dir)) + " -- --simlimit 0.001");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "Simulated time has been exceeded")) << result.output;
    EXPECT_FALSE(contains(result.output, "rror")) << result.output;
    EXPECT_FALSE(contains(result.output, "Fatal")) << result.output;
}

// 10,000 random bytes (two full copy chunks and a partial one) into a RAM through --data, read back
// through --dump at the end of the run: the bytes are the same.
TEST(ValidationPexacore, DataLoadedIntoRamIsDumpedBackUnchanged) {
    vltest::TempDir dir;
    const std::string program = waitingProgram(dir);
    const auto made = runCommand("head -c 10000 /dev/urandom > " + shellQuote(dir.file("in.bin")));
    ASSERT_EQ(0, made.status) << made.output;
    for (const char* ram : {"sdram0", "sdram3"}) {
        SCOPED_TRACE(ram);
        const std::string r = ram;
        const auto result =
            run(dir, "--data " + r + "=in.bin@0x10000 --dump " + r + "=out.bin@0x10000,10000 --dump " + r +
                         "=before.bin@0xfff0,16 -a " + shellQuote(program) + " -- --simlimit 0.0001");
        EXPECT_EQ(0, result.status) << result.output;
        const auto same = runCommand("cd " + shellQuote(dir.path()) + " && cmp in.bin out.bin && " +
                                     "test $(wc -c < before.bin) = 16 && ! cmp -s -n 16 in.bin before.bin");
        EXPECT_EQ(0, same.status) << same.output;
    }
}

// A dump of 1 GiB of RAM never written reads the fill pattern and takes no memory for it: the run's
// peak stays within a few MB of the same run without the dump (a page record for every page read
// took some 70 MB).
TEST(ValidationPexacore, ADumpOfMemoryNeverWrittenTakesNoMemory) {
    if (vltest::kSanitized) GTEST_SKIP() << "the sanitizers' own memory hides the figure";
    vltest::TempDir dir;
    const std::string run = "-a " + shellQuote(waitingProgram(dir)) + " -- --simlimit 0.0001";
    const auto without = runForPeak(dir, run);
    const auto with = runForPeak(
        dir, "--dump sdram0=/dev/null@0x10000000,0x40000000 --dump sdram0=head.bin@0x3FFFFFF8,16 " + run);
    ASSERT_EQ(without.first, 0);
    ASSERT_EQ(with.first, 0);
    EXPECT_LT(with.second - without.second, 16 * 1024) << with.second << " KiB against " << without.second;
    // The platform's fill words, 0xdfdfdfcf and 0xcfdfdfdf, little-endian.
    EXPECT_EQ(vltest::readFile(dir.file("head.bin")),
              std::string("\xcf\xdf\xdf\xdf\xdf\xdf\xdf\xcf\xcf\xdf\xdf\xdf\xdf\xdf\xdf\xcf", 16));
}

// The whole memory path: random bytes loaded into RAM through --data, copied by the cores with bus
// loads and stores to another address of the same RAM, dumped from there: the bytes are the same.
TEST(ValidationPexacore, CoresCopyLoadedDataThroughTheBus) {
    vltest::TempDir dir;
    const std::string source = dir.write("copy.S", ".global _start\n"
                                                   "_start:\n"
                                                   "    mov x0, #0x100000\n"
                                                   "    mov x1, #0x200000\n"
                                                   "    mov x2, #10000\n"
                                                   "1:  ldrb w3, [x0], #1\n"
                                                   "    strb w3, [x1], #1\n"
                                                   "    subs x2, x2, #1\n"
                                                   "    b.ne 1b\n"
                                                   "2:  b 2b\n");
    const auto built =
        runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                   shellQuote(dir.file("copy.elf")) + " " + shellQuote(source));
    ASSERT_EQ(0, built.status) << built.output;
    const auto made = runCommand("head -c 10000 /dev/urandom > " + shellQuote(dir.file("in.bin")));
    ASSERT_EQ(0, made.status) << made.output;
    // Bus address 0, where the cores start, is the first RAM's offset 0.
    const auto result =
        run(dir, "-a copy.elf --data sdram0=in.bin@0x100000 --dump sdram0=copy.bin@0x200000,10000 "
                 "-- --simlimit 0.01 > run.txt 2>&1");
    EXPECT_EQ(0, result.status) << vltest::readFile(dir.file("run.txt")).substr(0, 4000);
    const auto same = runCommand("cd " + shellQuote(dir.path()) + " && cmp in.bin copy.bin");
    EXPECT_EQ(0, same.status) << same.output;
}

// The bundled default program on the whole platform: every core greets through the test device,
// checks RAM, the system counter and an interrupt, and core 0 ends the run.
TEST(ValidationPexacore, TheDefaultProgramPassesOnEveryCore) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    for (int cores : {4, 1, 8}) {
        SCOPED_TRACE(cores);
        const auto result = run(dir, "-N " + std::to_string(cores) + " -a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                         " -C globalcounter.non_arch_start_at_default=true");
        EXPECT_EQ(0, result.status) << result.output;
        for (int core = 0; core < cores; ++core) {
            const std::string prefix =
                "TUBE CPU" + std::to_string(core) + ": core " + std::to_string(core) + ": ";
            for (const char* line : {"hello\n", "counter moved\n", "interrupt taken\n"})
                EXPECT_TRUE(contains(result.output, prefix + line)) << prefix + line << "\n" << result.output;
        }
        EXPECT_TRUE(contains(result.output, "core 0: all " + std::to_string(cores) + " cores passed\n"))
            << result.output;
        EXPECT_FALSE(contains(result.output, "FAILED")) << result.output;
    }
}

// A run the program ends through the test device ends through the engine's orderly shutdown with
// either setting of trickbox.full_shutdown: the end of the simulation runs (the statistics are
// printed), no fast exit is taken, the exit status is 0.
TEST(ValidationPexacore, TheProgramsEndIsAnOrderlyShutdownWithEitherFullShutdown) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    for (const char* setting : {"false", "true"}) {
        SCOPED_TRACE(setting);
        const auto result = run(dir, "--stat -N 1 -a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                         " -C globalcounter.non_arch_start_at_default=true -C trickbox.full_shutdown=" +
                                         setting);
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, "core 0: all 1 cores passed\n")) << result.output;
        EXPECT_TRUE(contains(result.output, "Simulation finish after ")) << result.output;
        EXPECT_TRUE(contains(result.output, "--- Validation_Pexacore statistics: ")) << result.output;
        EXPECT_FALSE(contains(result.output, "fastExit")) << result.output;
    }
}

// The address of a symbol of the default program, from nm; 0 when it has none.
uint64_t defaultProgramSymbol(const std::string& name) {
    const auto result = runCommand("nm " + shellQuote(VL_DEFAULT_PROGRAM));
    const size_t at = result.output.find(" T " + name + "\n");
    if (at == std::string::npos || at < 16) return 0;
    return std::stoull(result.output.substr(at - 16, 16), nullptr, 16);
}

// A breakpoint of the command line on a core: the run stops when that core reaches the address (here
// the interrupt handler, after its earlier checks and before it says the interrupt was taken), and,
// with no debugger to take it, ends with status 1.
TEST(ValidationPexacore, ACommandLineBreakpointStopsTheRunAtItsAddress) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    const uint64_t handler = defaultProgramSymbol("irq_handler");
    ASSERT_NE(0u, handler);
    char address[32];
    std::snprintf(address, sizeof address, "%#llx", static_cast<unsigned long long>(handler));
    vltest::TempDir dir;
    const auto result = run(dir, "-N 2 -a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                     " -C globalcounter.non_arch_start_at_default=true -b cpu.cpu1=" + address);
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_FALSE(contains(result.output, "breakpoint error")) << result.output;
    EXPECT_TRUE(contains(result.output, "TUBE CPU1: core 1: counter moved\n")) << result.output;
    EXPECT_FALSE(contains(result.output, "core 1: interrupt taken")) << result.output;
    EXPECT_FALSE(contains(result.output, "cores passed")) << result.output;
}

// Line information of an image: asked for through the ELF loader's environment parameters, its rows
// reach the object loader as source references (the platform's client drops them), and the run is
// the ordinary one.
TEST(ValidationPexacore, LineInformationOfTheImageBecomesSourceReferences) {
    if (!std::ifstream(VL_DEBUG_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEBUG_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const auto result =
        runCommand("cd " + shellQuote(dir.path()) +
                   " && OBJECT_LOADER_PARAMETERS_ELF=putLineInfoIntoSimulator=1 OBJECT_LOADER_VERBOSE=4 " +
                   shellQuote(kExe) + " -N 1 -a " + shellQuote(VL_DEBUG_PROGRAM) +
                   " -C globalcounter.non_arch_start_at_default=true");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "core 0: all 1 cores passed\n")) << result.output;
    size_t references = 0, cLines = 0;
    for (const std::string& line : vltest::splitLines(result.output)) {
        if (line.find("ObjectLoader::putSourceReference(address=0x") != 0) continue;
        ++references;
        cLines += contains(line, "sectionName=(NULL), fileName=" + vltest::sourceDir() +
                                     "/standins/coremodel/program/main.c, lineNumber=");
    }
    EXPECT_GT(cLines, 100u) << result.output;
    EXPECT_GT(references, cLines) << result.output; // start.S has rows too
}

// Line rows of aarch64 images whose line programs hold 8-byte addresses: big-endian, and linked above
// 4 GiB.  The source references the executable reports are the rows objdump decodes, at their whole
// addresses.  An image of gcc's default DWARF 5 gets one warning naming what was skipped.
TEST(ValidationPexacore, LineRowsOfBigEndianAndHighImagesKeepTheirAddresses) {
    // Only a missing compiler skips: one that is there and fails to build the program fails the case.
    if (!vltest::onPath("aarch64-linux-gnu-gcc")) GTEST_SKIP() << "the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    dir.write("s.c", R"(
static int table[8];
__attribute__((noinline)) int g(int x) { return x * 3 + table[x & 7]; }
__attribute__((noinline)) long f(int a, int b, int c) {
    long s = 0;
    for (int i = 0; i < a; i++) s += g(i) * b + c;
    return s;
}
unsigned long long stack_area[512] __attribute__((aligned(16)));
void run(void) { table[1] = (int)f(3, 4, 5); for (;;) {} }
__asm__(".global _start\n_start:\n adrp x0, stack_area + 4096\n add x0, x0, :lo12:stack_area + 4096\n"
        " mov sp, x0\n b run\n");
)");
    const struct {
        const char* name;
        const char* flags;
        bool rows;
    } images[] = {
        {"big", "-mbig-endian -gdwarf-3", true},
        {"high", "-gdwarf-2 -Wl,-Ttext=0x400000000", true},
        {"dwarf5", "-g", false},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        const auto built = runCommand("cd " + shellQuote(dir.path()) +
                                      " && aarch64-linux-gnu-gcc -O1 -ffreestanding -nostdlib -static -fno-pic "
                                      "-Wl,-e,_start -fno-asynchronous-unwind-tables -fno-unwind-tables -g " +
                                      image.flags + " s.c -o " + image.name + " 2>&1");
        ASSERT_EQ(built.status, 0) << built.output;
        const auto result = runCommand("cd " + shellQuote(dir.path()) +
                                       " && OBJECT_LOADER_PARAMETERS_ELF=putLineInfoIntoSimulator=1 "
                                       "OBJECT_LOADER_VERBOSE=4 " +
                                       shellQuote(kExe) + " -N 1 --cyclelimit 1000 -a " + image.name +
                                       " -C globalcounter.non_arch_start_at_default=true 2>&1");
        std::set<uint64_t> reported, decoded;
        for (const std::string& line : vltest::splitLines(result.output)) {
            const std::string key = "ObjectLoader::putSourceReference(address=0x";
            if (line.compare(0, key.size(), key) == 0)
                reported.insert(std::stoull(line.substr(key.size()), nullptr, 16));
        }
        const auto objdump = runCommand("objdump --dwarf=decodedline " + shellQuote(dir.file(image.name)));
        for (const std::string& line : vltest::splitLines(objdump.output)) {
            std::istringstream in(line);
            std::string file, number, address;
            if (in >> file >> number >> address && address.compare(0, 2, "0x") == 0)
                decoded.insert(std::stoull(address, nullptr, 16));
        }
        size_t warnings = 0;
        const std::string warning = "LineInfoDB::LoadDWARF: warning: skipped";
        for (size_t at = result.output.find(warning); at != std::string::npos; at = result.output.find(warning, at + 1))
            ++warnings;
        if (image.rows) {
            EXPECT_GT(decoded.size(), 10u);
            EXPECT_EQ(reported, decoded) << result.output;
            EXPECT_EQ(warnings, 0u) << result.output;
        } else {
            EXPECT_TRUE(reported.empty()) << result.output;
            EXPECT_EQ(warnings, 1u) << result.output;
            EXPECT_TRUE(contains(result.output, "only versions 2 and 3 are read (build with -gdwarf-3 for source "
                                                "lines)\n"))
                << result.output;
        }
    }
}

// The memories' description as the instance list shows it, in the words the component was given.
TEST(ValidationPexacore, TheMemoriesKeepTheirDescription) {
    vltest::TempDir dir;
    const auto listed = run(dir, "--list-instances");
    EXPECT_EQ(0, listed.status) << listed.output;
    EXPECT_TRUE(contains(listed.output, "(SW: no ,RAMDeviceInit,Peripheral,unreleased) : RAM device, can be dynamic "
                                        "or static ram, has parameters for init values\n"))
        << listed.output;
}

// The engine's options go after "--", where "-- --help" lists them; given before it, each is
// refused with a line saying where it goes, and the run ends with 1: short forms too, and an engine
// option that the platform's parser would take as an abbreviation of its own (--plugin for
// --plugins).  The argument of a platform option is no option, however it looks.
TEST(ValidationPexacore, EngineOptionsGoAfterTheSeparator) {
    vltest::TempDir dir;
    const auto help = run(dir, "-- --help");
    EXPECT_EQ(0, help.status) << help.output;
    for (const char* listed : {"--save DIR", "--restore DIR", "--simlimit N", "--cpi-file FILE", "--plugin FILE",
                               "--fast-ram FILE", "--tolvi-port PORT"})
        EXPECT_TRUE(contains(help.output, listed)) << listed << "\n" << help.output;
    const auto platformHelp = run(dir, "--help");
    EXPECT_FALSE(contains(platformHelp.output, "--save DIR")) << platformHelp.output;

    const auto before = run(dir, "--plugin none.so --save saved --simlimit=1 -a none.elf");
    EXPECT_EQ(1, before.status) << before.output;
    EXPECT_TRUE(contains(before.output, "Validation_Pexacore: unrecognized option `--save'\n")) << before.output;
    for (const char* option : {"save", "simlimit"})
        EXPECT_TRUE(contains(before.output, std::string("Validation_Pexacore: --") + option +
                                                " is an option of the simulation engine: give it after '--' "
                                                "('Validation_Pexacore -- --help' lists them)\n"))
            << option << "\n" << before.output;
    EXPECT_TRUE(
        contains(before.output, "Validation_Pexacore: --plugin is an option of the simulation engine"))
        << before.output;
    EXPECT_FALSE(contains(before.output, "Simulation is started")) << before.output;

    const struct {
        const char* arguments;
        std::vector<std::string> lines;
    } cases[] = {
        {"-s saved", {"invalid option -- s\n", "-s (--save) is an option"}},
        {"-r saved", {"invalid option -- r\n", "-r (--restore) is an option"}},
        {"-R", {"invalid option -- R\n", "-R (--run) is an option"}},
        {"-K", {"invalid option -- K\n", "-K (--keep-console) is an option"}},
        {"-Ks", {"-K (--keep-console) is an option", "-s (--save) is an option"}},
        {"--plugin none.so -a none.elf", {"unrecognized option `--plugin'\n", "--plugin is an option"}},
        {"--plugin=none.so", {"unrecognized option `--plugin=none.so'\n", "--plugin is an option"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto refused = run(dir, c.arguments);
        EXPECT_EQ(1, refused.status) << refused.output;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(refused.output, line)) << line << "\n" << refused.output;
        EXPECT_TRUE(
            contains(refused.output, "give it after '--' ('Validation_Pexacore -- --help' lists them)\n"))
            << refused.output;
        EXPECT_FALSE(contains(refused.output, "Simulation is started")) << refused.output;
    }
    // Arguments of platform options that look like engine options are the options' arguments.
    const auto arguments = run(dir, "-a -s --list-instances -o -R");
    EXPECT_FALSE(contains(arguments.output, "is an option of the simulation engine")) << arguments.output;
}

// Images whose units mix DWARF versions: a -gdwarf-3 unit linked with one of gcc's default DWARF 5
// keeps the rows of its own unit (objdump's, at their addresses) and the warning counts the one line
// program skipped; three default units are counted as three.
TEST(ValidationPexacore, MixedDwarfVersionsKeepTheReadRowsAndCountTheSkippedPrograms) {
    if (!vltest::onPath("aarch64-linux-gnu-gcc")) GTEST_SKIP() << "the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    dir.write("s.c", R"(
static int table[8];
__attribute__((noinline)) int g(int x) { return x * 3 + table[x & 7]; }
int h(int);
unsigned long long stack_area[512] __attribute__((aligned(16)));
void run(void) { table[1] = g(3) + h(2); for (;;) {} }
__asm__(".global _start\n_start:\n adrp x0, stack_area + 4096\n add x0, x0, :lo12:stack_area + 4096\n"
        " mov sp, x0\n b run\n");
)");
    dir.write("t.c", "__attribute__((noinline)) int h(int x) { return x * 5 + 1; }\n");
    dir.write("u.c", "__attribute__((noinline)) int k(int x) { return x * 7 + 1; }\n");
    const std::string flags = "-O1 -ffreestanding -nostdlib -static -fno-pic -Wl,-e,_start "
                              "-fno-asynchronous-unwind-tables -fno-unwind-tables ";
    const auto built = runCommand("cd " + shellQuote(dir.path()) + " && aarch64-linux-gnu-gcc " + flags +
                                  "-gdwarf-3 -c s.c -o s3.o && aarch64-linux-gnu-gcc " + flags +
                                  "-g -c s.c -o s5.o && aarch64-linux-gnu-gcc " + flags +
                                  "-g -c t.c -o t5.o && aarch64-linux-gnu-gcc " + flags +
                                  "-g -c u.c -o u5.o && aarch64-linux-gnu-gcc " + flags +
                                  "s3.o t5.o -o mixed && aarch64-linux-gnu-gcc " + flags + "s5.o t5.o u5.o -o three 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;
    const struct {
        const char* name;
        const char* warning;
    } images[] = {
        {"mixed", "LineInfoDB::LoadDWARF: warning: skipped 1 line program of version 5; only versions 2 and 3 are read"},
        {"three", "LineInfoDB::LoadDWARF: warning: skipped 3 line programs of version 5; only versions 2 and 3 are read"},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        const auto result = runCommand("cd " + shellQuote(dir.path()) +
                                       " && OBJECT_LOADER_PARAMETERS_ELF=putLineInfoIntoSimulator=1 "
                                       "OBJECT_LOADER_VERBOSE=4 " +
                                       shellQuote(kExe) + " -N 1 --cyclelimit 1000 -a " + image.name +
                                       " -C globalcounter.non_arch_start_at_default=true 2>&1");
        EXPECT_EQ(0, result.status) << result.output;
        std::set<uint64_t> reported, decoded;
        for (const std::string& line : vltest::splitLines(result.output)) {
            const std::string key = "ObjectLoader::putSourceReference(address=0x";
            if (line.compare(0, key.size(), key) == 0)
                reported.insert(std::stoull(line.substr(key.size()), nullptr, 16));
        }
        // The rows of the DWARF 3 unit only (the file column names its source).
        const auto objdump = runCommand("objdump --dwarf=decodedline " + shellQuote(dir.file(image.name)));
        for (const std::string& line : vltest::splitLines(objdump.output)) {
            std::istringstream in(line);
            std::string file, number, address;
            if (in >> file >> number >> address && address.compare(0, 2, "0x") == 0 && file == "s.c" &&
                std::string(image.name) == "mixed")
                decoded.insert(std::stoull(address, nullptr, 16));
        }
        EXPECT_EQ(reported, decoded) << result.output;
        if (std::string(image.name) == "mixed") {
            EXPECT_GT(decoded.size(), 5u) << objdump.output;
        }
        size_t warnings = 0;
        for (size_t at = result.output.find("LineInfoDB::LoadDWARF: warning"); at != std::string::npos;
             at = result.output.find("LineInfoDB::LoadDWARF: warning", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, 1u) << result.output;
        EXPECT_TRUE(contains(result.output, image.warning)) << result.output;
    }
}

// The default program built so that core 1's RAM check fails: the core prints its FAILED line
// through the test device and stops, and that stop ends the whole run as an error, although the
// other cores could go on (core 0 would wait for core 1 for ever).
TEST(ValidationPexacore, AFailedCheckOfTheDefaultProgramEndsTheRunWithOne) {
    if (!std::ifstream(VL_FAILING_PROGRAM))
        GTEST_SKIP() << "no failing program (" VL_FAILING_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    for (int cores : {2, 4}) {
        SCOPED_TRACE(cores);
        // A run that went on would never end by itself; the bound makes it a failure instead.
        const auto result =
            runCommand("cd " + shellQuote(dir.path()) + " && timeout 240 " + shellQuote(kExe) + " -N " +
                       std::to_string(cores) + " -a " + shellQuote(VL_FAILING_PROGRAM) +
                       " -C globalcounter.non_arch_start_at_default=true");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, "TUBE CPU1: core 1: FAILED RAM read back differs\n"))
            << result.output;
        EXPECT_TRUE(contains(result.output, "Validation_Pexacore.cpu.cpu1: A64 core stopped: HLT #1 at "))
            << result.output;
        EXPECT_FALSE(contains(result.output, "cores passed")) << result.output;
        EXPECT_FALSE(contains(result.output, "TUBE CPU1: core 1: interrupt taken")) << result.output;
        // The kernel is stopped once, without complaints about a second stop.
        EXPECT_FALSE(contains(result.output, "sc_stop has already been called")) << result.output;
    }
}

// An image whose segment claims a terabyte of zero-fill: both loading routes refuse it at once with
// one message naming the file and the region, and the run ends with 1 instead of filling memory.
TEST(ValidationPexacore, AHugeZeroFillIsRefusedOnBothLoadingRoutes) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    // The first program header's p_memsz (offset 64 + 40 of an ELF64 file) set to 1 TiB.
    const auto made = runCommand(vltest::python() + " -c " +
                                 shellQuote("import struct, sys\n"
                                            "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                                            "struct.pack_into('<Q', b, 64 + 40, 1 << 40)\n"
                                            "open(sys.argv[2], 'wb').write(b)\n") +
                                 " " + shellQuote(VL_DEFAULT_PROGRAM) + " " + shellQuote(dir.file("huge.elf")));
    ASSERT_EQ(made.status, 0) << made.output;
    for (const char* route : {"-C elfloader.elf=huge.elf", "-a huge.elf"}) {
        SCOPED_TRACE(route);
        const auto result = runCommand("cd " + shellQuote(dir.path()) + " && timeout 60 " + shellQuote(kExe) + " " +
                                       route + " -C globalcounter.non_arch_start_at_default=true");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, "huge.elf: error while loading 'ELF' file: zero-filled region at 0x"))
            << result.output;
        EXPECT_TRUE(contains(result.output, "is larger than 0x100000000 bytes")) << result.output;
        EXPECT_FALSE(contains(result.output, "TUBE")) << result.output;
    }
}

// An address-triggered interrupt armed through the test device on an ordinary RAM page, which the
// core had read before: touching the page again raises the interrupt, and the core takes it.
TEST(ValidationPexacore, AnAddressTriggerOnARamPageRaisesTheInterrupt) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "address_trigger_program.c", "trigger.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 1 -a trigger.elf");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "TUBE CPU0: address trigger taken\n")) << result.output;
}

// An SError raised through the test device waits while PSTATE.A is set and is taken once A is cleared,
// to the vector of the stack pointer in use, with its syndrome and the return address after the
// unmasking; the IRQ NMI and the FIQ NMI are taken with PSTATE.I and F set.
TEST(ValidationPexacore, TheTestDevicesSErrorAndNmisAreTakenByTheCore) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "serror_nmi_program.c", "serror.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 1 -a serror.elf");
    EXPECT_EQ(0, result.status) << result.output;
    for (const char* line : {"TUBE CPU0: SError while PSTATE.A is set: taken 0\n",
                             "TUBE CPU0: SError on SP_EL1: taken 1 at +0x380 ESR 0xbe000011 ELR right SPSR 0x2c5\n",
                             "TUBE CPU0: SError on SP_EL0: taken 1 at +0x180 ESR 0xbe000011 ELR right SPSR 0x2c4\n",
                             "TUBE CPU0: IRQ NMI: taken 1 at +0x280 SPSR 0x3c5\n",
                             "TUBE CPU0: FIQ NMI: taken 1 at +0x300 SPSR 0x3c5\n"})
        EXPECT_TRUE(contains(result.output, line)) << line << result.output;
}

// The virtual timer set through CNTV_TVAL_EL0 wakes the core from WFI when its ticks have passed, its
// output seen in the test device's pin value register and its interrupt taken through the interrupt
// controller once PSTATE.I is cleared; the physical timer's interrupt is taken from WFI.
TEST(ValidationPexacore, TheCoresTimersInterruptThroughThePlatform) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "core_timer_program.c", "timer.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 1 -a timer.elf -C globalcounter.non_arch_start_at_default=true");
    EXPECT_EQ(0, result.status) << result.output;
    const std::string expected = "TUBE CPU0: pin before: 0\n"
                                 "TUBE CPU0: virtual ISTATUS before: 0\n"
                                 "TUBE CPU0: virtual woke at the compare value: 1\n"
                                 "TUBE CPU0: virtual woke within a quantum of it: 1\n"
                                 "TUBE CPU0: virtual ISTATUS after: 1\n"
                                 "TUBE CPU0: pin after: 1\n"
                                 "TUBE CPU0: interrupts while masked: 0\n"
                                 "TUBE CPU0: virtual interrupts: 1\n"
                                 "TUBE CPU0: virtual handler saw ISTATUS: 1\n"
                                 "TUBE CPU0: pin cleared: 0\n"
                                 "TUBE CPU0: physical interrupts: 1\n"
                                 "TUBE CPU0: physical taken at the compare value: 1\n"
                                 "TUBE CPU0: physical taken within a quantum of it: 1\n"
                                 "TUBE CPU0: pin after physical: 1\n";
    EXPECT_TRUE(contains(result.output, expected)) << result.output;
}

// Core 1 defers its own reset until it waits for interrupts and returns to start.S's WFI: its standby
// shows in DormantCtl, and the reset fires and starts it again; then its WFE shows as well.
TEST(ValidationPexacore, AResetDeferredUntilStandbywfiFiresWhenTheCoreWaits) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "deferred_reset_program.c", "reset.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 2 -a reset.elf -C trickbox.trace=2");
    EXPECT_EQ(0, result.status) << result.output;
    for (const char* line : {"TUBE CPU0: core 1 standby while it runs: 0\n", "TUBE CPU0: core 1 standby in WFI: 1\n",
                             "TUBE CPU0: core 1 restarted: 1\n", "TUBE CPU0: core 1 starts: 2\n",
                             "TUBE CPU0: core 1 standby in WFE: 1\n", "TrickBox standbywfe[1].set\n",
                             "TrickBox: reset for core 1 deferred until next STANDBYWFI\n",
                             "TrickBox standbywfi[1].set\n", "TrickBox: reset in 20000 cycles\n",
                             "TrickBox: reset cleared\n"})
        EXPECT_TRUE(contains(result.output, line)) << line << result.output;
}

// The architecture-message plug-in runs in every simulation: a program touching the guarded counter
// frame gets the platform's message into TRACE.ArchMsg.trace-file, and exit_on_first_output ends the
// run with 1 right there; -W leaves the plug-in out, parameters and all.
TEST(ValidationPexacore, TheArchMsgPluginWritesThePlatformsMessages) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "counter_access_program.c", "counter.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const std::string common = "-N 1 -a counter.elf -C counter_addr=0x2a000000 -C cpu.has_rme=1 ";
    const std::string message = "Error: invalid_memory_mapped_counter_access: Invalid access to memory mapped "
                                "counter registers.\n REG_OFFSET=0x0000000000000008 PAS=S\n";

    auto result =
        run(dir, common + "-C TRACE.ArchMsg.trace-file=m.txt -C TRACE.ArchMsg.exit_on_first_output=1");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_EQ(message, vltest::readFile(dir.file("m.txt"))) << result.output;
    // The process ended at the message: the core's abort that follows it is never reported.
    EXPECT_FALSE(contains(result.output, "A64 core stopped")) << result.output;

    result = run(dir, "-W -C TRACE.ArchMsg.trace-file=x.txt");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "parameter TRACE.ArchMsg.trace-file not set")) << result.output;

    const std::string listing = run(dir, "--list-params", false).output;
    for (const char* line : {"\nTRACE.ArchMsg.exit_on_first_output=0 ", "\nTRACE.ArchMsg.suppress_categories=Why ",
                             "\nTRACE.ArchMsg.suppress_repeated=1 ", "\nTRACE.ArchMsg.suppress_sources= ",
                             "\nTRACE.ArchMsg.trace-file= "})
        EXPECT_TRUE(contains(listing, line)) << line;
}

// The debug-access-port validation plug-in is listed in every simulation and inactive by default; a
// validation library given on the command line finds no port on this platform, and --no-dap-plugin
// leaves the plug-in out.
TEST(ValidationPexacore, TheDapValidationPluginNeedsAPortModel) {
    vltest::TempDir dir;
    const std::string library = shellQuote("DEBUG.DAPValPlugin.object-file=" VLTEST_DAP_LIBRARY);
    auto result = run(dir, "--cyclelimit 1000 -C " + library);
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "\nModel does not have DebugAccessPort interface.\n")) << result.output;

    result = run(dir, "--no-dap-plugin -C " + library);
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "parameter DEBUG.DAPValPlugin.object-file not set")) << result.output;
    EXPECT_FALSE(contains(result.output, "DebugAccessPort")) << result.output;
}

// A protection region armed on a RAM page the core has read many times (so it may hold the page
// directly): the very next read is refused.  The program has no vectors: the core stops with the bus
// error.
TEST(ValidationPexacore, ARegionArmedOnARamPageTheCoreReadRefusesTheNextRead) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "protection_arming_program.c", "arming.elf", "-DNO_VECTORS");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 1 -a arming.elf");
    EXPECT_TRUE(contains(result.output, "TUBE CPU0: read before the check\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "bus error on read of 4 bytes at 0x0000000000300008")) << result.output;
    EXPECT_FALSE(contains(result.output, "read after the check passed")) << result.output;
}

// A 64-bit argument written to the test device's argument register at 0xA04 by one 8-byte store (an
// access inside a page reaches the device whole, unaligned as it is): the access-sensitive check of
// an 8-byte store, given the stored value as its expected data, passes.
TEST(ValidationPexacore, ASixtyFourBitArgumentReachesTheTestDeviceWhole) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "wide_argument_program.c", "wide.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 1 -a wide.elf");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "TUBE CPU0: enabled: 0x0000000000000000\n"
                                        "TUBE CPU0: checked: 0x0000000000000000\n"))
        << result.output;
}

// The test device's abort regions abort reads, a slave error in one, a decode error in the other: the
// program's data-abort handler reads ESR_EL1 (EC 0x25, IL, ISV, a word into w9, DFSC 0x10, EA for the
// slave error; the store with WnR, a doubleword from x10) and FAR_EL1, counts each abort and returns
// past the access, three reads of each kind in one run; the loads' register keeps its value.
TEST(ValidationPexacore, ExternalAbortsReachTheProgramsHandler) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "external_abort_program.c", "aborts.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 1 -a aborts.elf");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "TUBE CPU0: abort: esr 0x97890210 far 0x40000000\n"
                                        "TUBE CPU0: abort: esr 0x97890210 far 0x40000008\n"
                                        "TUBE CPU0: abort: esr 0x97890210 far 0x40000010\n"
                                        "TUBE CPU0: abort: esr 0x97890010 far 0x3f000000\n"
                                        "TUBE CPU0: abort: esr 0x97890010 far 0x3f000008\n"
                                        "TUBE CPU0: abort: esr 0x97890010 far 0x3f000010\n"
                                        "TUBE CPU0: abort: esr 0x97ca8050 far 0x3f000100\n"
                                        "TUBE CPU0: slave errors 3, decode errors 4, registers kept 6\n"))
        << result.output;
}

// A program at 0, the cores' reset address, on the page whose address 0 the test device's capture
// watches from reset: its loads beside that address, and its stores into the page from code on the
// page, leave the captured attributes alone (the rest of the page is the core's directly), and its
// load of the address itself, and its store of it from code on the page, are captured: a privileged
// 4-byte data access.
TEST(ValidationPexacore, TheCaptureAddressIsSeenWhileTheRestOfItsPageIsDirect) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "capture_program.c", "capture.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 1 -a capture.elf");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "TUBE CPU0: beside=0 at=135168 written beside=0 at=135168\n"))
        << result.output;
}

// A debugger's REBO and Tolvi accesses through core 0 reach the test device's registers as one access
// of the unit's size per unit: a 4-byte capture address, an 8-byte validation address and a 2-byte
// validation data value are written and read back whole, as the program's own stores and loads of
// those sizes leave and read them (tests/platform/register_units_check.py).
TEST(ValidationPexacore, ADebuggersUnitsReachDeviceRegistersWhole) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "register_units_program.c", "units.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result =
        runCommand("cd " + shellQuote(dir.path()) + " && " + vltest::python() + " -B " +
                   shellQuote(vltest::sourceDir() + "/tests/platform/register_units_check.py") + " " +
                   shellQuote(kExe) + " units.elf");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_EQ("OK\n", result.output);
}

// Four cores add to one counter with load-exclusive / store-exclusive: not one addition is lost.
TEST(ValidationPexacore, FourCoresCountExactlyWithExclusives) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "exclusive_counter_program.c", "counter.elf", "-DCORES=4");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 4 -a counter.elf");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "TUBE CPU0: counter=80000 exact\n")) << result.output;
}

// A program that rewrites the instruction of a function it calls, pass after pass, with its data right
// behind its code: every call runs the instruction last written, with the cache maintenance written out
// and with the compiler's __builtin___clear_cache (libgcc's, which reads CTR_EL0 for the line size).
TEST(ValidationPexacore, SelfModifyingCodeRunsWhatItLastWrote) {
    vltest::TempDir dir;
    for (const std::string flags : {"", "-DCLEAR_CACHE"}) {
        SCOPED_TRACE(flags);
        const auto built = buildProgram(dir, "self_modifying_program.c", "patching.elf", flags);
        ASSERT_EQ(0, built.status) << built.output;
        const auto result = run(dir, "-N 1 -a patching.elf");
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, "TUBE CPU0: sum=5050 passes=100 exact\n")) << result.output;
    }
}

// Loads and stores of every size at every offset that crosses a page boundary, with the pages the
// core's directly, kept checked by the test device's order monitor, and beside the write capture on
// the second page, untraced and traced (every access through the bus): each reads and writes exactly
// its bytes, with no bus error, and the capture sees a beat the bus takes.
TEST(ValidationPexacore, AccessesAcrossAPageBoundaryAreExactOnEveryPath) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "page_crossing_program.c", "crossing.elf");
    ASSERT_EQ(0, built.status) << built.output;
    for (const std::string trace : {"", " -t -C TRACE.bervix.trace-file=trace.txt"}) {
        SCOPED_TRACE(trace);
        const auto result = run(dir, "-N 1 -a crossing.elf" + trace);
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, "TUBE CPU0: direct: 33 crossings exact\n"
                                            "TUBE CPU0: checked: 33 crossings exact\n"
                                            "TUBE CPU0: captured: 33 crossings exact\n"))
            << result.output;
    }
}

// A memset as C libraries do it (DCZID_EL0's block size, DC ZVA for whole blocks, stores around them)
// clears exactly its 4 KiB, on direct and on checked pages, untraced and traced; DC ZVA over a
// function that ran leaves zeros that run, not the old code.
TEST(ValidationPexacore, AMemsetWithDcZvaClearsExactlyItsBytes) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "zero_block_program.c", "zero.elf");
    ASSERT_EQ(0, built.status) << built.output;
    for (const std::string trace : {"", " -t -C TRACE.bervix.trace-file=trace.txt"}) {
        SCOPED_TRACE(trace);
        const auto result = run(dir, "-N 1 -a zero.elf" + trace);
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, "TUBE CPU0: dczid=4 direct exact blocks=63 checked exact code zeroed\n"))
            << result.output;
    }
}

// Cross-modifying code: core 1 rewrites a function that the other three cores have run, round after
// round; each reader, once told the round, runs ISB and calls it: the new code runs every time, on
// page 0 (which the test device watches at its capture address) and on a page of its own, with the
// writer's cache maintenance and with the readers' ISB alone.
TEST(ValidationPexacore, CodeOneCoreRewritesRunsOnTheOthersAfterTheirIsb) {
    vltest::TempDir dir;
    for (const char* far : {"0", "1"}) {
        for (const char* maintenance : {"1", "0"}) {
            SCOPED_TRACE(std::string("FAR=") + far + " CACHE_MAINTENANCE=" + maintenance);
            const auto built = buildProgram(dir, "cross_modifying_program.c", "xmc.elf",
                                            std::string("-DFAR=") + far + " -DCACHE_MAINTENANCE=" + maintenance);
            ASSERT_EQ(0, built.status) << built.output;
            const auto result = run(dir, "-N 4 -a xmc.elf");
            EXPECT_EQ(0, result.status) << result.output;
            EXPECT_TRUE(contains(result.output, "TUBE CPU0: rounds=200 stale=0\n")) << result.output;
        }
    }
}

// Core 0 loads the test device's Wait register, whose read lets the other cores run, while core 1
// drops decoded code in a loop (IC IALLUIS, IC IVAU over core 0's loop): every load writes W5 and only
// W5 (before, one in a hundred went into X0).
TEST(ValidationPexacore, ALoadWaitingInADeviceGetsItsRegisterWhileAnotherCoreMaintainsCode) {
    vltest::TempDir dir;
    for (const char* maintenance : {"1", "2"}) {
        SCOPED_TRACE(std::string("MAINTENANCE=") + maintenance);
        const auto built = buildProgram(dir, "waiting_load_program.c", "waiting.elf",
                                        std::string("-DLOADS=5000u -DMAINTENANCE=") + maintenance);
        ASSERT_EQ(0, built.status) << built.output;
        const auto result = run(dir, "-N 2 -a waiting.elf");
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, "TUBE CPU0: loads=5000 wrong=0\n")) << result.output;
    }
}

// The same load in a loop, core 1 idle, while a debugger rewrites the word after the load through the
// RAM's own view (sdram0) again and again, the loads going on until the debugger has written 20 times:
// every load writes W5 and only W5 (tests/platform/waiting_load_debugger_check.py).
TEST(ValidationPexacore, ALoadWaitingInADeviceGetsItsRegisterWhileADebuggerRewritesCode) {
    vltest::TempDir dir;
    const auto built =
        buildProgram(dir, "waiting_load_program.c", "waiting.elf", "-DUNTIL_STOPPED -DMAINTENANCE=0");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result =
        runCommand("cd " + shellQuote(dir.path()) + " && " + vltest::python() + " -B " +
                   shellQuote(vltest::sourceDir() + "/tests/platform/waiting_load_debugger_check.py") + " " +
                   shellQuote(kExe) + " waiting.elf");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_EQ("OK\n", result.output);
}

// A program reads the ID registers that start-up code asks before it uses a feature: they tell the
// stand-in as it is (no floating point or Advanced SIMD, EL0 and EL1 in AArch64, 52-bit addresses).
TEST(ValidationPexacore, AProgramReadsTheIdRegistersAsTheCoresAre) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "id_registers_program.c", "ids.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = run(dir, "-N 1 -a ids.elf");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "TUBE CPU0: midr_el1=00000000000f0000\n"
                                        "TUBE CPU0: mpidr_el1=0000000080000000\n"
                                        "TUBE CPU0: revidr_el1=0000000000000000\n"
                                        "TUBE CPU0: id_aa64pfr0_el1=0000000000ff0011\n"
                                        "TUBE CPU0: id_aa64isar0_el1=0000000000000000\n"
                                        "TUBE CPU0: id_aa64isar1_el1=0000000000000000\n"
                                        "TUBE CPU0: id_aa64mmfr0_el1=00000000ff000006\n"
                                        "TUBE CPU0: id_aa64dfr0_el1=0000000000101006\n"
                                        "TUBE CPU0: ctr_el0=000000008444c004\n"
                                        "TUBE CPU0: dczid_el0=0000000000000004\n"))
        << result.output;
}

// A setting the stand-in cores accept but do not carry out, set by the user (-C or a configuration file)
// to another value than its default, is said once at the start; its default given, or nothing, says
// nothing.
TEST(ValidationPexacore, ASettingTheCoresDoNotCarryOutIsSaidOnce) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "id_registers_program.c", "ids.elf");
    ASSERT_EQ(0, built.status) << built.output;
    dir.write("settings.cfg", "cpu.cpu2.VINITHI=1\n");
    const std::string semihosting = "WARNING: Validation_Pexacore.cpu.cpu0.semihosting-enable=true: the stand-in cores "
                                    "accept this setting, but it has no effect on them\n";
    const std::string vectors = "WARNING: Validation_Pexacore.cpu.cpu2.VINITHI=true: the stand-in cores accept this "
                                "setting, but it has no effect on them\n";
    const struct {
        std::string settings, said;
    } cases[] = {
        {"-C cpu.cpu0.semihosting-enable=true", semihosting},
        {"-f settings.cfg", vectors},
        {"-C cpu.cpu0.semihosting-enable=false", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const auto result = run(dir, "-N 1 -a ids.elf " + c.settings);
        EXPECT_EQ(0, result.status) << result.output;
        size_t said = 0;
        for (size_t at = 0; (at = result.output.find("has no effect on them", at)) != std::string::npos; ++at)
            ++said;
        EXPECT_EQ(said, c.said.empty() ? 0u : 1u) << result.output;
        if (!c.said.empty()) {
            EXPECT_TRUE(contains(result.output, c.said)) << result.output;
        }
    }
}

// The platform's image loader: an image that cannot be loaded, or a load file that cannot be read,
// ends the run with exit status 1 and names the file before anything runs; a loadable image runs.
TEST(ValidationPexacore, ImageLoadFailuresEndTheRunWithOne) {
    vltest::TempDir dir;
    const std::string image = dir.write("a.c", "void _start(void) { for (;;) {} }\n");
    const vltest::CommandResult built =
        runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -o " +
                   shellQuote(dir.file("a.elf")) + " " + shellQuote(image));
    ASSERT_EQ(built.status, 0) << built.output;
    const struct {
        std::string elf;
        std::string message;
        int status;
    } cases[] = {
        {dir.file("none.elf"), "Validation_Pexacore: '" + dir.file("none.elf") + "': application file not found\n", 1},
        {dir.file("a.elf") + ":" + dir.file("none.txt"), dir.file("none.txt"), 1},
        {dir.file("a.elf"), "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elf);
        const auto result = run(dir, "--cyclelimit 1000 -C " + shellQuote("elfloader.elf=" + c.elf));
        EXPECT_EQ(result.status, c.status) << result.output;
        if (!c.message.empty()) {
            EXPECT_TRUE(contains(result.output, c.message)) << result.output;
            EXPECT_FALSE(contains(result.output, "Simulation is started")) << result.output;
        }
    }
}

// Clients that never register an instance (curl, a TolviJson socket, a WebSocket client) number
// their requests 1, 2, ... or with ids anywhere in the 64-bit range: each answer reaches the client
// that asked, with its own id.  Requests that cannot be routed get their JSON-RPC error on every
// transport with their id echoed where it reads, a plain GET gets an HTTP answer, and an instance id
// freed while an answer to it is due never brings it to another client.
TEST(ValidationPexacore, PlainJsonRpcClientsAreAnsweredWithTheirOwnIds) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    const auto result = runPythonCheck("plain_clients_check.py");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// Clients that pipeline requests and never read lose their connections at the send limit, while
// the other clients keep being answered and the run ends cleanly.
TEST(ValidationPexacore, ClientsThatNeverReadAreDroppedWhileTheOthersAreAnswered) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    const auto result = runPythonCheck("slow_clients_check.py");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// 52 hostile clients (never reading, reading slowly, holding giant frames, 16 of each, and 4
// flooding the registry) are cut each with its reason, while a well-behaved client's pings are answered with their own
// ids, simulated time moves on and the run ends cleanly.
TEST(ValidationPexacore, HostileClientsAreCutWhileTheSimulationRunsOn) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    // The flood must meet a running simulation.  Under the sanitizers every message costs several
    // times as much: a quarter of the clients, still several of each kind.
    expectCheckPassesOnABusyProgram("hostile_clients_check.py",
                                    vltest::kSanitized ? "HOSTILE_PER_KIND=4" : "");
}

// REBO clients that never read or stop mid-frame are cut with a line each while a good client at 7.1
// is answered within its bound, a client at 2.0 on the same core gets its own 4-byte words, and a
// new client is greeted.
TEST(ValidationPexacore, REBOClientsThatDoNotReadOrFinishAFrameHoldNobody) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    // Under the sanitizers a 1 MiB read takes many times as long.
    expectCheckPassesOnABusyProgram("rebo_hostile_clients_check.py", vltest::kSanitized ? "REBO_GOOD_BOUND_S=30" : "");
}

// A good REBO client is answered within its bound while busy clients flood, whether it was asking
// before they came or came after them, and while clients come, ask once and leave after it had to
// wait behind 16 MiB reads; a client reading a 16 MiB answer slowly while notices come is not cut;
// clients that never read are held to a total; a setting that is no number is refused by its name.
TEST(ValidationPexacore, REBOBusyClientsStallNobodyAndAReaderIsNeverCut) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    expectCheckPassesOnABusyProgram("rebo_busy_clients_check.py",
                                    vltest::kSanitized ? "REBO_TIMED_PARTS=0" : "");
}

// A broker client that selected the simulation and leaves (before or after the run's end) or
// releases it lets the executable end with the program; a server out of descriptors says so once
// and greets the waiting clients later.
TEST(ValidationPexacore, REBOSessionsThatEndWithoutShutdownLetTheExecutableEnd) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    const auto result = runPythonCheck("rebo_session_end_check.py");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// A debugger runs, stops, resets and runs again, then shuts the simulation down twice: at every
// stop the simulated time, the stop event's and core 0's agree within a quantum, a stop right after
// a run holds, core 0 restarts at its start address, time never runs backwards, both shutdown
// requests succeed and the clean end prints no error.
TEST(ValidationPexacore, ADebuggerSessionOfRunsAndAResetEndsCleanly) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    // The default program could finish before the session's stop arrives.
    expectCheckPassesOnABusyProgram("debug_session_check.py");
}

// A debugger that sends "stop, run" a hundred times back to back, and a last stop, without waiting
// for answers: every stop is made and announced on its event stream before the run behind it is
// answered, the events alternate, and the simulation ends stopped.
TEST(ValidationPexacore, EveryStopOfAPipeliningDebuggerIsAnnounced) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    expectCheckPassesOnABusyProgram("stop_run_pipelining_check.py");
}

// A debugger whose synchronous notice that the simulation runs waits for its answer while another
// sends "run, stop, run" back to back, and one that sends "stop, answer, run" while its own notice
// waits: every run answered OK takes effect, after the stop before it is made and announced, and the
// simulation ends each round running.
TEST(ValidationPexacore, ARunAnsweredWhileANoticeWaitsTakesEffect) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    expectCheckPassesOnABusyProgram("answered_runs_check.py", "ANSWERED_RUNS_ROUNDS=5");
}

// Every component instance serves the parameters --list-params shows for it, those the platform
// keeps for it (a core's CONFIG64, the test device's separate_sec_mem) included, with the listed
// values (configured ones among them); a parameter fixed at creation refuses writes, a run-time one
// takes them.
TEST(ValidationPexacore, EveryComponentInstanceServesItsListedParameters) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    expectCheckPassesOnABusyProgram("component_parameters_check.py");
}

// A large request costs the debug server at most twice its size at its peak, over a TolviJson
// socket, HTTP (curl) and WebSocket, and four at once together no more than that each.
TEST(ValidationPexacore, ALargeRequestCostsTheServerAtMostTwiceItsSize) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    // The sanitizers keep freed blocks in quarantine and shadow every byte: the peak is theirs.
    if (vltest::kSanitized) GTEST_SKIP() << "resident memory under the sanitizers is not the program's";
    expectCheckPassesOnABusyProgram("frame_memory_check.py");
}

// Requests sent just before a client closes its connection, or shuts down its sending side and
// reads on, are carried out (50 memory writes read back, 50 runs and stops the simulation's state
// follows), and a client that reads on gets its answers; a request of 63 MiB is answered over
// TolviJson and HTTP; HTTP answers come in request order, two Content-Length headers or an empty one
// get 400 and a body in chunks 411; a negative id comes back as sent.
TEST(ValidationPexacore, RequestsSentJustBeforeTheirClientEndsAreCarriedOut) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    expectCheckPassesOnABusyProgram("closing_clients_check.py");
}

} // namespace

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// An image that is no image, or a gzip image cut short, given to the cores (-a) or to the image
// loader: one message that names the file once and says what is wrong, nothing run, status 1.
TEST(ValidationPexacore, AnImageThatCannotBeLoadedEndsTheRunWithOneMessage) {
    vltest::TempDir dir;
    dir.write("notimage.txt", "hello there\n");
    const vltest::CommandResult made =
        runCommand("cd " + shellQuote(dir.path()) +
                   " && seq 1 20000 | gzip -c > whole.gz && head -c 300 whole.gz > cut.gz");
    ASSERT_EQ(made.status, 0) << made.output;
    const struct {
        std::string arguments;
        std::string file;
        std::string says;
    } cases[] = {
        {"-a notimage.txt", "notimage.txt", "file format not recognized"},
        {"-a cut.gz", "cut.gz", "the file is truncated"},
        {"-C elfloader.elf=notimage.txt", "notimage.txt", "file format not recognized"},
        {"-C elfloader.elf=cut.gz", "cut.gz", "the file is truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto result = run(dir, c.arguments + " --cyclelimit 1000");
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(occurrences(result.output, c.file), 1u) << result.output;
        EXPECT_EQ(occurrences(result.output, c.says), 1u) << result.output;
        EXPECT_FALSE(contains(result.output, "Simulation is started")) << result.output;
        EXPECT_FALSE(contains(result.output, "Fatal")) << result.output;
    }
}

#ifdef VLTEST_HOST_PLUGIN
// With curl as the debugger and a plug-in from the list: each component is one debug-protocol
// instance, under the name the component gave its own ("component." and its full path), the traced
// parts without a target of their own included; and the plug-in, in its last phase, finds every
// traced component of the system again by its path.
TEST(ValidationPexacore, TracedComponentsAreOneInstanceEachAndThePluginsFindThem) {
    vltest::TempDir dir;
    const auto result = runCommand(
        "cd " + shellQuote(dir.path()) + " && VLTEST_HOST_PLUGIN_PRINT=1 VL_PLUGINS=" +
        shellQuote(std::string("t=") + VLTEST_HOST_PLUGIN) + " " + vltest::python() + " " +
        shellQuote(vltest::sourceDir() + "/tests/platform/tolvi_server_check.py") + " " + shellQuote(kExe) +
        " --tolvi-server --print-port-number");
    EXPECT_TRUE(contains(result.output, R"({"instId": 1, "instName": "framework.SimulationEngine"})"))
        << result.output;
    for (const char* name : {"component.Validation_Pexacore.elfloader", "component.Validation_Pexacore.cpu.cpu0",
                             "component.Validation_Pexacore.mpe.mapper"})
        EXPECT_EQ(occurrences(result.output, std::string("\"") + name + "\""), 1u) << name << result.output;
    EXPECT_FALSE(contains(result.output, R"("component.elfloader")")) << result.output;

    const std::string seen = "output TRACE.t RegisterSimulation registry traces ";
    const size_t at = result.output.find(seen);
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string counts = result.output.substr(at + seen.size(), result.output.find('\n', at) - at - seen.size());
    const size_t slash = counts.find('/');
    ASSERT_NE(slash, std::string::npos) << counts;
    EXPECT_EQ(counts.substr(0, slash), counts.substr(slash + 1));
    EXPECT_GT(std::stoul(counts.substr(0, slash)), 50u) << counts;
    EXPECT_EQ(occurrences(result.output, "output TRACE.t Release\n"), 1u) << result.output;
}
#endif

} // namespace

namespace {

// The instruction-cost plug-in named in a plug-in list, as a user adds it: a good file gives every
// core of the cluster its handler; a file with errors gives the parser's report and ends the run
// before it starts, with status 1 (before, it ran on uncosted).
TEST(ValidationPexacore, TheCpiPluginGivesEveryCoreAHandler) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    dir.write("good.cpi", "Defaults ISet=* Cpi=3\n");
    dir.write("bad.cpi", "Bogus line\n");
    const struct {
        const char* file;
        int status;
        std::vector<std::string> lines;
        const char* absent;
    } rows[] = {
        {"good.cpi",
         0,
         {"CPIPerClassPlugin: constructed - CPI file loaded correctly\n",
          "CPIPerClassPlugin: create() returns a interface\n",
          "CPIPerClassPlugin: Requested Core Perfomance Profile for "
          "Instance:\"Validation_Pexacore.cpu.cpu1\" of "
          "Type:\"KOR_Pexa-A_MP\"\n",
          "core 0: all 2 cores passed\n", "CPIPerClassPlugin: destructed\n"},
         "ERROR"},
        {"bad.cpi",
         1,
         {"ERROR [bad.cpi, Line:1] \"Bogus line\" Line Contains Errors\n",
          "Failed to instantiate plugin \"<<internal><CPIPerClass>>\" instance \"CPIPerClass\".\n"},
         "cores passed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const auto result = run(dir, std::string("-N 2 -a ") + shellQuote(VL_DEFAULT_PROGRAM) +
                                         " -C globalcounter.non_arch_start_at_default=true --plugins " +
                                         shellQuote(std::string("|cpi_file=") + row.file +
                                                    "|CPIPerClass=<<internal><CPIPerClass>>"));
        EXPECT_EQ(row.status, result.status) << result.output;
        for (const std::string& line : row.lines)
            EXPECT_TRUE(contains(result.output, line)) << line << result.output;
        EXPECT_FALSE(contains(result.output, row.absent)) << result.output;
    }
}

// A remote debugger over --rebo-server, with the Python protocol client: the announced port is one
// of 7000-7063 on 127.0.0.1 (ss), every core is a target of its own, the PC's word reads as objdump
// shows it, the worked memory read answers, and after continue the mode changes arrive until the run
// stops at the breakpoint on main and the debugger ends the simulation through the broker and is sent
// killInterface.
TEST(ValidationPexacore, ARemoteDebuggerDrivesTheCoresOverTheREBOServer) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const auto result = runCommand("cd " + shellQuote(dir.path()) + " && " + vltest::python() + " " +
                                   shellQuote(vltest::sourceDir() + "/tests/platform/rebo_server_check.py") + " " +
                                   shellQuote(kExe) + " " + shellQuote(VL_DEFAULT_PROGRAM) +
                                   " -C globalcounter.non_arch_start_at_default=true");
    const std::string& out = result.output;
    const auto lineAfter = [&](const std::string& key) { return pexacoretest::lineAfter(out, key); };
    const std::string port = out.rfind("port ", 0) == 0 ? out.substr(5, out.find('\n') - 5) : "";
    ASSERT_FALSE(port.empty()) << out;
    EXPECT_GE(std::stoi(port), 7000) << out;
    EXPECT_LE(std::stoi(port), 7063) << out;
    EXPECT_EQ(lineAfter("listening"), "True") << out;
    EXPECT_TRUE(contains(lineAfter("targets"), " cpu.cpu0 cpu.cpu1 cpu.cpu2 cpu.cpu3")) << out;
    EXPECT_EQ(lineAfter("bound"), "0700000000000000") << out;
    EXPECT_EQ(lineAfter("word"), lineAfter("objdump")) << out;
    EXPECT_EQ(lineAfter("worked"), "000000001900000004000000" + lineAfter("objdump 0x1000") + "00000000") << out;
    EXPECT_EQ(lineAfter("addcallback"), "000000000400000000000000") << out;
    EXPECT_TRUE(contains(out, "\ncallback - 5 1 0\n")) << out;
    EXPECT_TRUE(contains(out, "\ncallback - 8\n")) << out;
    EXPECT_EQ(lineAfter("bptset"), "0") << out;
    // The executable ends by itself once the debugger has ended the simulation stopped at main.
    EXPECT_EQ(lineAfter("status"), "0") << out;
}

// A REBO debugger's single steps beside Tolvi debuggers: a Tolvi run answered while a synchronous
// listener holds the step's notice that the simulation runs resumes it after the step (listener
// answering at once and after 10 ms, 50 rounds each); a step cut off by a stop (REBO's sent with it,
// Tolvi's while the step's notice waits or right after the step's answer, 100 rounds) leaves no
// step behind: its breakpoints cleared, the next step runs exactly one instruction and a run keeps
// running.  In 30 more rounds the debugger clears nothing: the stop alone has ended the step, and no
// breakpoint is listed.
TEST(ValidationPexacore, StepsCutOffOrOvertakenByARunKeepRunControlSound) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    expectCheckPassesOnABusyProgram("step_run_control_check.py");
}

// A REBO step whose breakpoint a second channel of the core clears while a synchronous Tolvi listener
// holds the step's notice that the simulation runs (by its id, or with every temporary breakpoint, 20
// rounds): the step ends, the simulation stopped within half a second of the clear with nothing of
// the step left, the next step runs one instruction and a continue keeps running.
TEST(ValidationPexacore, ClearingAStepsBreakpointEndsTheStep) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    expectCheckPassesOnABusyProgram("cleared_step_check.py");
}

// Runs a check of tests/platform on the executable with a program that counts for ever on every core.
void expectCheckPassesWithEveryCoreBusy(const std::string& script, const std::string& environment = "") {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "busy_program.c", "every.elf", "-DEVERY_CORE");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = runPythonCheck(script, dir.file("every.elf"), environment);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// Six REBO debuggers (one per core, two more) and four Tolvi debuggers call at random beside a
// synchronous listener that answers after 200 ms, three seeds of 10 s each (RUN_CONTROL_SOAK_S sets
// more); at points between and at the end, with no breakpoints and the simulation stopped, a step of
// each core runs one instruction of it and moves time there, a run keeps running and a stop stops.
TEST(ValidationPexacore, RunControlStaysSoundAfterALongSessionOfManyDebuggers) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    expectCheckPassesWithEveryCoreBusy("run_control_soak_check.py");
}

// A debugger steps cpu1 and, as soon as that is answered, cpu2, twenty times: each step is answered
// OK (cpu2's may be refused while the simulation runs, and is then taken after the stop), each core
// runs its instruction, and the cores stand as after any step.
TEST(ValidationPexacore, TwoCoresSteppedOneRightAfterTheOtherBothStep) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    expectCheckPassesWithEveryCoreBusy("paired_steps_check.py");
}

// A remote debugger that sends a single step the moment the breakpoint's notice arrives, a hundred
// times, is answered REBO_STATUS_OK every time: its call waits for the stop the notice announced,
// on the simulation thread, and is not refused as meeting a running target.
TEST(ValidationPexacore, AStepSentOnABreakpointsNoticeFindsTheTargetStopped) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "busy_program.c", "busy.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const std::string check = vltest::sourceDir() + "/tests/platform/rebo_step_after_breakpoint_check.py";
    const auto result = runCommand("cd " + shellQuote(dir.path()) + " && " + vltest::python() + " -B " + shellQuote(check) +
                                   " " + shellQuote(kExe) + " " + shellQuote(dir.file("busy.elf")) +
                                   " -C globalcounter.non_arch_start_at_default=true");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// A debugger that rewrites the loop core 0 runs through the RAM's own memory view (sdram0), as a REBO
// and as a Tolvi client, sees the new code run at the next step (REBO) or run (Tolvi)
// (tests/platform/code_through_memory_view_check.py).
TEST(ValidationPexacore, CodeWrittenThroughTheMemorysOwnViewRunsAtTheNextStep) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "busy_program.c", "busy.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const std::string check = vltest::sourceDir() + "/tests/platform/code_through_memory_view_check.py";
    const auto result = runCommand("cd " + shellQuote(dir.path()) + " && " + vltest::python() + " -B " +
                                   shellQuote(check) + " " + shellQuote(kExe) + " " + shellQuote(dir.file("busy.elf")));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// Runs a check of tests/platform that starts the executable itself, with `program` (built from `source`
// with `flags`) and its arguments: it prints OK.
void expectCheckPassesOnItsProgram(const std::string& script, const std::string& source,
                                   const std::string& arguments = "", const std::string& flags = "") {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, source, "program.elf", flags);
    ASSERT_EQ(0, built.status) << built.output;
    const std::string check = vltest::sourceDir() + "/tests/platform/" + script;
    const auto result = runCommand("cd " + shellQuote(dir.path()) + " && " + vltest::python() + " -B " +
                                   shellQuote(check) + " " + shellQuote(kExe) + " " +
                                   shellQuote(dir.file("program.elf")) + " " + arguments +
                                   " -C globalcounter.non_arch_start_at_default=true");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// A remote debugger's single step runs exactly one instruction and its continue goes on to the next
// breakpoint the core reaches, with a breakpoint where the core stands: at the start (PC 0, for a
// step and, in a second run, a continue), after a plain stop, a stop at a breakpoint, a step and a
// reset.  The breakpoint there is hit only when the core comes back to it.
TEST(ValidationPexacore, AStepOrRunFromABreakpointsAddressMovesOn) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    expectCheckPassesOnItsProgram("rebo_resume_check.py", "busy_program.c");
}

// A core stopped for good, by a load the bus refuses (the program without vectors) or by HLT: a
// debugger's steps (of an instruction, twice, of a cycle, by the bypass command) and its continue are
// refused at once with REBO_STATUS_TargetNotResponding, the core's stop message in the last error, and
// the simulation stays stopped.
TEST(ValidationPexacore, ACoreStoppedForGoodRefusesToStepOrRun) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    const struct {
        const char* flags;
        const char* reason;
    } rows[] = {{"-DNO_VECTORS", "'bus error on read of 4 bytes at 0x0000000013000010'"}, {"-DFATAL_HLT", "'HLT #2'"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        expectCheckPassesOnItsProgram("fatal_stop_check.py", "fatal_stop_program.c", row.reason, row.flags);
    }
}

// Every call with a reply, its request cut short at every length (up to 40 bytes, and one byte short
// of whole), is answered under its own id at versions 2.0, 6.0, 7.0 and 7.1, on a core's channel and
// the calls on the simulation on the broker's, by the executable over TCP.
TEST(ValidationPexacore, EveryREBOCallCutShortIsAnswered) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "busy_program.c", "busy.elf");
    ASSERT_EQ(0, built.status) << built.output;
    const std::string check = vltest::sourceDir() + "/tests/platform/rebo_short_requests_check.py";
    const auto result =
        runCommand("cd " + shellQuote(dir.path()) + " && " + vltest::python() + " -B " + shellQuote(check) + " " +
                   shellQuote(kExe) + " " + shellQuote(dir.file("busy.elf")) +
                   " -C globalcounter.non_arch_start_at_default=true");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// Runs tests/platform/rebo_calls_check.py on the default program with the arguments given, in `dir`.
std::string remoteCalls(const vltest::TempDir& dir, const std::string& arguments) {
    return runCommand("cd " + shellQuote(dir.path()) + " && " + vltest::python() + " " +
                      shellQuote(vltest::sourceDir() + "/tests/platform/rebo_calls_check.py") + " " +
                      shellQuote(kExe) + " " + shellQuote(VL_DEFAULT_PROGRAM) +
                      " -C globalcounter.non_arch_start_at_default=true " + arguments)
        .output;
}

// With --rebo-log, what a remote debugger asks of a core is in that core's call log, which xmllint
// accepts: the breakpoint at main (nm), the PC, the register names of the map reused by the register
// read, the bytes read and written back, and the disassembler the target does not have.
TEST(ValidationPexacore, ARemoteDebuggersCallsAreInTheCoresCallLog) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const std::string out = remoteCalls(dir, "--rebo-log");
    const auto lineAfter = [&](const std::string& key) { return pexacoretest::lineAfter(out, key); };
    ASSERT_EQ(lineAfter("bptset"), "1 0") << out;
    EXPECT_EQ(lineAfter("regmap"), "0 X0 X1 X2") << out;
    EXPECT_EQ(lineAfter("regread"), "0 2") << out;
    EXPECT_EQ(lineAfter("memwrite"), "0 4") << out;
    EXPECT_EQ(lineAfter("status"), "0") << out;
    EXPECT_EQ(lineAfter("log xmllint"), "0") << out;
    for (const char* call : {" REBOBptSet ", " REBOGetPC ", " REBORegGetMap REBORegRead REBOMemRead REBOMemWrite ",
                             " REBOGetDisassembler ", " REBOGetInstructionCount REBOGetCycleCount "})
        EXPECT_TRUE(contains(" " + lineAfter("log calls") + " ", call)) << call << "\n" << out;
    const std::string mainAddress = lineAfter("main");
    ASSERT_EQ(mainAddress.substr(0, 2), "0x") << out;
    ASSERT_LE(mainAddress.size(), 18u) << out;
    EXPECT_EQ(lineAfter("log bptset"),
              "0x" + std::string(18 - mainAddress.size(), '0') + mainAddress.substr(2) + " REBO_STATUS_OK")
        << out;
    EXPECT_EQ(lineAfter("log getpc"), "0x0000000000000000") << out;
    EXPECT_EQ(lineAfter("log regmap"), "X0 X1 X2") << out;
    EXPECT_EQ(lineAfter("log regread"), "X1 X2") << out;
    const std::string read = lineAfter("memread");
    ASSERT_EQ(read.size(), 10u) << out;
    const std::string word = read.substr(2);
    EXPECT_EQ(lineAfter("log memread"), word) << out;
    EXPECT_EQ(lineAfter("log memwrite"), word) << out;
    EXPECT_EQ(lineAfter("log disassembler"), "NULL") << out;
}

// The instruction-cost plug-in given a file that costs every instruction 3 cycles: stopped at a
// breakpoint, the core reports to a remote debugger three times as many cycles as instructions.
// The executable has no --cpi-file: the file is the plug-in's parameter.
TEST(ValidationPexacore, ACpiFilesCostsReachARemoteDebugger) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    dir.write("three.cpi", "Defaults ISet=* Cpi=3\n");
    const std::string out = remoteCalls(dir, "--plugins '|cpi_file=three.cpi|CPIPerClass=<<internal><CPIPerClass>>'");
    EXPECT_TRUE(contains(out, "\noutput CPIPerClassPlugin: constructed - CPI file loaded correctly\n")) << out;
    EXPECT_EQ(lineAfter(out, "stopped at"), lineAfter(out, "main")) << out;
    const std::string instructions = lineAfter(out, "instructions"), cycles = lineAfter(out, "cycles");
    ASSERT_EQ(instructions.rfind("0 ", 0), 0u) << out;
    ASSERT_EQ(cycles.rfind("0 ", 0), 0u) << out;
    EXPECT_GT(std::stoull(instructions.substr(2)), 0u) << out;
    EXPECT_EQ(std::stoull(cycles.substr(2)), 3 * std::stoull(instructions.substr(2))) << out;
    EXPECT_EQ(lineAfter(out, "status"), "0") << out;
}

// --cyclelimit with the instruction-cost plug-in: the run ends after the instruction that reaches
// the limit, fractions of a cycle counted exactly as the file writes them, as the statistics show:
// limit / cost instructions, rounded up (at 0.1 a cycle, 10 for a limit of 1, not 11), in tenths.
TEST(ValidationPexacore, ACycleLimitEndsAfterTheInstructionThatReachesIt) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "busy_program.c", "busy.elf");
    ASSERT_EQ(0, built.status) << built.output;
    struct Row {
        std::string cpi;
        uint64_t limit, instructions;
    };
    std::vector<Row> rows = {{"0.5", 1001, 2002}, {"3", 1000, 334}};
    for (const uint64_t tenths : {1, 3, 5, 15})
        for (const uint64_t limit : {1, 3, 10, 1000})
            rows.push_back({std::to_string(tenths / 10) + "." + std::to_string(tenths % 10), limit,
                            (limit * 10 + tenths - 1) / tenths});
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.limit << " at " << row.cpi);
        dir.write("costs.cpi", "Defaults ISet=* Cpi=" + row.cpi + "\n");
        const auto result =
            run(dir, "-N 1 -a busy.elf -C globalcounter.non_arch_start_at_default=true --cyclelimit " +
                         std::to_string(row.limit) +
                         " --plugins '|cpi_file=costs.cpi|CPIPerClass=<<internal><CPIPerClass>>' -- --stat");
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(contains(result.output, "Cycle limit has been exceeded.")) << result.output;
        const std::string count = " " + std::to_string(row.instructions) + " Inst)\n";
        EXPECT_TRUE(contains(result.output, "Validation_Pexacore.cpu.cpu0 ")) << result.output;
        EXPECT_TRUE(contains(result.output, count)) << count << result.output;
    }
}

// Costs by instruction class of the A64 code: system-register moves 7 cycles, ADRP 5, BL 11, any other
// A64 instruction 2, and 100 for A32 and T32 code.  Stopped at main, the core has run _start's eleven
// instructions: mrs, and, adrp, add, lsl, sub, adrp, add, msr, isb, bl, by hand 7+2+5+2+2+2+5+2+7+7+11
// = 52 cycles; the same count follows from objdump's opcodes with the classes' masks.  A core that
// asked for another instruction set's costs, or gave another opcode, would count otherwise.
TEST(ValidationPexacore, PerClassCostsOfTheA64CodeReachARemoteDebugger) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    if (!vltest::a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    struct Class {
        const char* name;
        uint32_t mask, value, cycles;
    };
    const Class classes[] = {{"SystemRegister", 0xffc00000u, 0xd5000000u, 7},
                             {"Adrp", 0x9f000000u, 0x90000000u, 5},
                             {"BranchAndLink", 0xfc000000u, 0x94000000u, 11}};
    std::string file = "Defaults ISet=A64 Cpi=2\nDefaults ISet=A32 Cpi=100\nDefaults ISet=T32 Cpi=100\n";
    for (const Class& c : classes) {
        char line[160];
        std::snprintf(line, sizeof line, "DefineClass %s ISet=A64 Mask=0x%08x Value=0x%08x\nDefineCpi %s ISet=A64 Cpi=%u\n",
                      c.name, c.mask, c.value, c.name, c.cycles);
        file += line;
    }
    // objdump's instructions from the entry to the call of main, costed by the classes.
    const std::map<uint64_t, uint32_t> opcodes = vltest::objdumpOpcodes(VL_DEFAULT_PROGRAM);
    uint64_t expected = 0, count = 0;
    for (uint64_t address = 0;; address += 4) {
        const auto found = opcodes.find(address);
        ASSERT_NE(found, opcodes.end()) << address;
        uint32_t cycles = 2;
        for (const Class& c : classes)
            if ((found->second & c.mask) == c.value) cycles = c.cycles;
        expected += cycles;
        ++count;
        if ((found->second & 0xfc000000u) == 0x94000000u) break; // bl main
    }
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(expected, 52u);

    vltest::TempDir dir;
    dir.write("classes.cpi", file);
    const std::string out =
        remoteCalls(dir, "--plugins '|cpi_file=classes.cpi|CPIPerClass=<<internal><CPIPerClass>>'");
    EXPECT_TRUE(contains(out, "\noutput CPIPerClassPlugin: constructed - CPI file loaded correctly\n")) << out;
    EXPECT_EQ(lineAfter(out, "stopped at"), lineAfter(out, "main")) << out;
    EXPECT_EQ(lineAfter(out, "instructions"), "0 " + std::to_string(count)) << out;
    EXPECT_EQ(lineAfter(out, "cycles"), "0 " + std::to_string(expected)) << out;
    EXPECT_EQ(lineAfter(out, "status"), "0") << out;
}

// A debugger following simulation time over Tolvi sees the run stop at a breakpoint given with -b
// (at main, nm) as a stop whose reason is a breakpoint (2), at the time of _start's eleven
// instructions (10 ns each).  Both events come right behind the answer to the run, often in the
// same read.
TEST(ValidationPexacore, ATolviDebuggerSeesABreakpointStopAsOne) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    if (!vltest::a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    vltest::TempDir dir;
    const std::string main =
        runCommand(vltest::a64Tools().nm + " " + shellQuote(VL_DEFAULT_PROGRAM) + " | awk '$3 == \"main\" {print $1}'")
            .output;
    ASSERT_FALSE(main.empty());
    const auto result =
        runCommand("cd " + shellQuote(dir.path()) + " && env -u TOLVI_TCP_ACCESS_TOKEN " + vltest::python() + " -B " +
                   shellQuote(vltest::sourceDir() + "/tests/platform/breakpoint_event_check.py") + " " +
                   shellQuote(kExe) + " -N 1 -a " + shellQuote(VL_DEFAULT_PROGRAM) +
                   " -C globalcounter.non_arch_start_at_default=true -b Validation_Pexacore.cpu.cpu0=0x" +
                   main.substr(0, main.find('\n')));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(contains(result.output,
                         "\nstop {\"REASON\": 2, \"RUNNING\": false, \"TICKS\": 110000, \"TICK_HZ\": 1000000000000}\n"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "\nstatus 0\n")) << result.output;
}

// Without the option the server's plug-in is never registered: no port is taken or announced.
TEST(ValidationPexacore, WithoutTheOptionNoREBOServerRuns) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const auto result = runCommand("cd " + shellQuote(dir.path()) + " && SERVER_REBO_PRINT_PORT=1 " + shellQuote(kExe) +
                                   " -a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                   " -C globalcounter.non_arch_start_at_default=true");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(contains(result.output, "REBO server started listening")) << result.output;
    EXPECT_FALSE(contains(result.output, "REBO Debug Server started")) << result.output;
}

// The TUBE lines of a run's output, in order.
std::vector<std::string> tubeLines(const std::string& output) {
    std::vector<std::string> lines;
    for (const std::string& line : vltest::splitLines(output))
        if (line.compare(0, 5, "TUBE ") == 0) lines.push_back(line);
    return lines;
}

// A program whose 16 MiB of .bss only the loader's zero-fill clears, saved while it counts and
// restored in a run that wrote other bytes over the block first (--data): the checkpoint brings the
// zeroed memory back, pages never made included, so the block reads zeros again.
TEST(ValidationPexacore, ACheckpointCarriesZeroFilledMemory) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "zero_fill_checkpoint_program.c", "zeros.elf");
    ASSERT_EQ(0, built.status) << built.output;
    ASSERT_EQ(0, runCommand("cd " + shellQuote(dir.path()) + " && mkdir saved && " + vltest::python() + " -c " +
                            shellQuote("open('ones.bin', 'wb').write(b'\\xff' * 0x100000)"))
                     .status);
    const std::string common = "-N 1 -a zeros.elf -C globalcounter.non_arch_start_at_default=true";
    const std::string ones = " --data sdram0=ones.bin@0x400000";
    const auto saved = run(dir, common + " -- --simlimit 0.0002 --save saved");
    ASSERT_EQ(0, saved.status) << saved.output;
    ASSERT_TRUE(contains(saved.output, "TUBE CPU0: counting\n")) << saved.output;
    ASSERT_FALSE(contains(saved.output, "the block")) << saved.output;
    const auto overwritten = run(dir, common + " --" + ones);
    EXPECT_TRUE(contains(overwritten.output, "TUBE CPU0: FAILED: the block does not read zeros\n"))
        << overwritten.output;
    const auto restored = run(dir, common + " -- --restore saved --simlimit 1" + ones);
    EXPECT_EQ(0, restored.status) << restored.output;
    EXPECT_TRUE(contains(restored.output, "TUBE CPU0: the block reads zeros\n")) << restored.output;
}

// A run saved in the middle, while the program waits for an interrupt the test device raises after
// a delay with half a line printed, and restored in a second run: the two print together exactly
// what an unbroken run prints, and the restored run ends by itself.
TEST(ValidationPexacore, ARestoredRunGoesOnWhereTheSavedRunStopped) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "checkpoint_progress_program.c", "progress.elf");
    ASSERT_EQ(0, built.status) << built.output;
    ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file("saved"))).status);
    const std::string common = "-N 2 -a progress.elf -C globalcounter.non_arch_start_at_default=true";
    const auto whole = run(dir, common);
    ASSERT_EQ(0, whole.status) << whole.output;
    const std::vector<std::string> expected = tubeLines(whole.output);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ("TUBE CPU0: all 30 steps done", expected.back()) << whole.output;

    const auto saved = run(dir, common + " -- --simlimit 0.0002 --save saved");
    ASSERT_EQ(0, saved.status) << saved.output;
    std::vector<std::string> lines = tubeLines(saved.output);
    ASSERT_GT(lines.size(), 2u) << saved.output;
    ASSERT_LT(lines.size() + 2, expected.size()) << saved.output;

    // Bounded: a restored program that lost its interrupt would wait for ever.
    const auto restored = run(dir, common + " -- --restore saved --simlimit 0.01");
    EXPECT_EQ(0, restored.status) << restored.output;
    EXPECT_FALSE(contains(restored.output, "Simulated time has been exceeded")) << restored.output;
    for (const std::string& line : tubeLines(restored.output))
        lines.push_back(line);
    EXPECT_EQ(expected, lines) << saved.output << restored.output;

    // A run asked to restore what is not there does not run from reset instead.
    const auto missing = run(dir, common + " -- --restore nothing_saved_here");
    EXPECT_EQ(1, missing.status) << missing.output;
    EXPECT_TRUE(tubeLines(missing.output).empty()) << missing.output;
    EXPECT_TRUE(contains(missing.output,
                         "\nValidation_Pexacore: --restore: 'nothing_saved_here': the directory does not exist\n"))
        << missing.output;
}

// Damaged checkpoint directories restored by the executable: each damaged file ends the run with
// exit 1 and a message naming it, promptly (the test's time limit) and without reading a device or
// a FIFO.  Two directories, each damaged in several targets at once, since a restore goes through
// every target.
TEST(ValidationPexacore, DamagedCheckpointDirectoriesFailNamingTheFile) {
    vltest::TempDir dir;
    const std::string program = shellQuote(waitingProgram(dir));
    ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file("saved"))).status);
    const auto saved = run(dir, "-a " + program + " -- --simlimit 0.0001 --save saved");
    ASSERT_EQ(0, saved.status) << saved.output;

    const std::string header = R"({"component":"","version":[11,19,14],"preconditions":{},"regions":[)";
    auto regions = [&](const std::string& list, size_t dataBytes) {
        return [=](const std::string& base) {
            std::ofstream(base + "-root", std::ios::trunc) << header << list << "]}";
            std::ofstream(base + "-data", std::ios::trunc) << std::string(dataBytes, 'x');
        };
    };
    auto device = [](const char* file, const char* target) {
        return [=](const std::string& base) {
            ::unlink((base + file).c_str());
            ASSERT_EQ(0, ::symlink(target, (base + file).c_str()));
        };
    };
    auto fifo = [](const char* file) {
        return [=](const std::string& base) {
            ::unlink((base + file).c_str());
            ASSERT_EQ(0, ::mkfifo((base + file).c_str(), 0600));
        };
    };
    std::string onePage, empty;
    for (int i = 0; i < 20000; ++i)
        onePage += std::string(i ? "," : "") + R"({"base":)" + std::to_string(4096 * i) + R"(,"size":4096})";
    for (int i = 0; i < 2000000; ++i)
        empty += std::string(i ? "," : "") + R"({"base":0,"size":0})";
    const std::string page = R"({"base":0,"size":4096})";

    struct Damage {
        int run;
        const char* target; // below Validation_Pexacore
        std::function<void(const std::string&)> make;
        std::string reason;
        const char* refused; // the file refused as no regular file, or null
    } damages[] = {
        {0, "cpu.cpu0", device("-root", "/dev/zero"), "Stream \"root\" cannot be opened", "-root"},
        {0, "cpu.cpu1", device("-root", "/dev/urandom"), "Stream \"root\" cannot be opened", "-root"},
        {0, "cpu.cpu2", fifo("-root"), "Stream \"root\" cannot be opened", "-root"},
        {0, "sdram0", device("-data", "/dev/zero"), "Couldn't open data stream", "-data"},
        {0, "sdram1", device("-data", "/dev/urandom"), "Couldn't open data stream", "-data"},
        {0, "sdram2", fifo("-data"), "Couldn't open data stream", "-data"},
        {0, "sdram3", regions(R"({"base":0,"size":4294967295})", 4096), "Couldn't read from data stream", nullptr},
        {1, "sdram0", regions(page, 100), "Couldn't read from data stream", nullptr}, // truncated data
        {1, "sdram1", regions(onePage, 8192), "Couldn't read from data stream", nullptr},
        {1, "sdram2", regions(empty, 0), "Stream \"root\" is longer than 8 MiB", nullptr},
        // Regions the memory would fold onto others, overlapping regions, bytes no region accounts for.
        {2, "sdram0", regions(page + R"(,{"base":2048,"size":4096})", 8192),
         "Region at 0x0000000000000800 overlaps the region at 0x0000000000000000", nullptr},
        {2, "sdram1", regions(R"({"base":1152921504606846976,"size":4096})", 4096),
         "Region at 0x1000000000000000 of size 0x0000000000001000 lies outside the memory of size "
         "0x0010000000000000",
         nullptr},
        {2, "sdram2", regions(R"({"base":18446744073709547520,"size":4096})", 4096),
         "Region at 0xfffffffffffff000 of size 0x0000000000001000 lies outside the memory of size "
         "0x0010000000000000",
         nullptr},
        {2, "sdram3", regions(page, 4097), "Data stream holds more than its regions", nullptr},
    };
    // The engine's own checkpoint: a quantum of no time, a time with no room for a quantum.
    const struct {
        int run;
        const char* member;
        const char* value;
        const char* reason;
    } engineDamages[] = {
        {2, "\"global_quantum\" : ", "0", "global_quantum is 0 while the simulation runs with a quantum of 1000000 ticks"},
        {3, "\"current_simulated_time\" : ", "18446744073709551615",
         "current_simulated_time 18446744073709551615 leaves no room for a quantum of 1000000 ticks"},
    };
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const std::string name = "damaged" + std::to_string(r);
        ASSERT_EQ(0, runCommand("cp -r " + shellQuote(dir.file("saved")) + " " + shellQuote(dir.file(name))).status);
        for (const Damage& d : damages) {
            if (d.run != r) continue;
            const std::string base = dir.file(name + "/Validation_Pexacore." + d.target);
            // A data file is opened only for a root that lists a region: the waiting program wrote none.
            if (d.refused && std::string(d.refused) == "-data") regions(page, 4096)(base);
            d.make(base);
        }
        for (const auto& e : engineDamages) {
            if (e.run != r) continue;
            const std::string file = dir.file(name + "/SIMULATIONENGINE-root");
            std::string text = vltest::readFile(file);
            const size_t at = text.find(e.member);
            ASSERT_NE(at, std::string::npos) << text;
            const size_t from = at + std::string(e.member).size();
            text.replace(from, text.find_first_not_of("0123456789", from) - from, e.value);
            std::ofstream(file, std::ios::trunc) << text;
        }
        const auto result = run(dir, "-a " + program + " -- --simlimit 0.0001 --restore " + name);
        EXPECT_EQ(1, result.status) << result.output;
        for (const auto& e : engineDamages)
            if (e.run == r) {
                EXPECT_TRUE(contains(result.output, "Simulation engine: " + std::string(e.reason) + " (files " + name +
                                                        "/SIMULATIONENGINE-*)\n"))
                    << result.output;
            }
        for (const Damage& d : damages) {
            if (d.run != r) continue;
            const std::string files = name + "/Validation_Pexacore." + std::string(d.target);
            EXPECT_TRUE(contains(result.output, "Target Validation_Pexacore." + std::string(d.target) + ": " +
                                                    d.reason + " (files " + files + "-*)\n"))
                << d.target << "\n" << result.output;
            if (d.refused) {
                EXPECT_TRUE(contains(result.output,
                                     "checkpoint file '" + files + d.refused + "' is not a regular file\n"))
                    << d.target << "\n" << result.output;
            }
        }
        EXPECT_TRUE(contains(result.output, "the checkpoint in '" + name + "' could not be restored.")) << result.output;
    }
}

// A line of the --stat block: "NAME    : VALUE...", the text after the colon; empty without one.
std::string statLine(const std::string& out, const std::string& name) {
    for (const std::string& line : vltest::splitLines(out))
        if (line.compare(0, name.size(), name) == 0 && line.size() > 42 && line.compare(40, 2, ": ") == 0 &&
            line.find_last_not_of(' ', 39) == name.size() - 1)
            return line.substr(42);
    return std::string();
}

// The instructions and the rate in MIPS of a core's --stat line, or -1 without one.
std::pair<double, double> statCount(const std::string& out, const std::string& core) {
    const std::string line = statLine(out, "Validation_Pexacore." + core);
    double rate = -1;
    unsigned long long count = 0;
    char unit[8] = {};
    if (std::sscanf(line.c_str(), "%lf %7s (%llu Inst)", &rate, unit, &count) != 3) return {-1, -1};
    return {double(count), std::string(unit) == "KIPS" ? rate / 1000 : rate};
}

double statSeconds(const std::string& out, const std::string& name) {
    const std::string text = statLine(out, name);
    return text.empty() ? -1 : std::stod(text);
}

// --cyclelimit N runs N cycles of the first core, then ends the run as the limit's, without an
// error: a cycle an instruction, as --stat counts them, or, with the instruction-cost plug-in's
// 3 cycles an instruction, up to the instruction that reaches the N-th.  Simulated time follows
// the instructions (10 ns each) to within a quantum.
TEST(ValidationPexacore, ACycleLimitRunsThatManyCyclesOfTheFirstCore) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "busy_program.c", "busy.elf");
    ASSERT_EQ(0, built.status) << built.output;
    dir.write("three.cpi", "Defaults ISet=* Cpi=3\n");
    const std::string costs = " --plugins '|cpi_file=three.cpi|CPIPerClass=<<internal><CPIPerClass>>'";
    const struct {
        uint64_t limit;
        bool costed;
        uint64_t instructions;
    } rows[] = {{1, false, 1},      {99, false, 99},     {100, false, 100},  {101, false, 101},
                {1000000, false, 1000000}, {3000, true, 1000}, {3001, true, 1001}, {3003, true, 1001}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.limit) + (row.costed ? " costed" : ""));
        const auto result = run(dir, "-a busy.elf -C globalcounter.non_arch_start_at_default=true --stat --cyclelimit " +
                                         std::to_string(row.limit) + (row.costed ? costs : ""));
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_TRUE(contains(result.output, "Info: Simulation is stopping. Reason: Cycle limit has been exceeded.\n"))
            << result.output;
        EXPECT_FALSE(contains(result.output, "rror")) << result.output;
        EXPECT_EQ(statCount(result.output, "cpu.cpu0").first, double(row.instructions)) << result.output;
        if (!row.costed) {
            const double simulated = statSeconds(result.output, "Simulated time");
            EXPECT_NEAR(simulated, double(row.instructions) * 10e-9, 1e-6 + 1e-7) << result.output;
        }
    }
}

// A limit beyond 32 bits reaches the core through the command for 64-bit steps: a program that ends
// first ends the run as without a limit.
TEST(ValidationPexacore, ACycleLimitBeyond32BitsIsTakenByTheCore) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const auto result = run(dir, "-a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                     " -C globalcounter.non_arch_start_at_default=true --cyclelimit 4294967296");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(contains(result.output, "core 0: all 4 cores passed\n")) << result.output;
    EXPECT_FALSE(contains(result.output, "rror")) << result.output;
    EXPECT_FALSE(contains(result.output, "does not support")) << result.output;
    EXPECT_FALSE(contains(result.output, "Cycle limit")) << result.output;
}

// --stat of a run restored from a checkpoint shows what this run did: a run saved after 1 ms of
// simulated time and restored for another 1 ms counts core 0's instructions of the second
// millisecond only (100,000 at 100 MHz, within a quantum), its rate is that count over this
// process's processor time, and its simulated time is its own (a restore does not move simulated
// time).
TEST(ValidationPexacore, StatisticsOfARestoredRunAreThatRunsOwn) {
    vltest::TempDir dir;
    const auto built = buildProgram(dir, "busy_program.c", "busy.elf");
    ASSERT_EQ(0, built.status) << built.output;
    ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file("saved"))).status);
    const std::string common = "-N 1 -a busy.elf -C globalcounter.non_arch_start_at_default=true";
    for (const std::string& step : {std::string("--save saved"), std::string("--restore saved")}) {
        SCOPED_TRACE(step);
        const auto result = run(dir, common + " -- --stat --simlimit 0.001 " + step);
        ASSERT_EQ(0, result.status) << result.output;
        const double simulated = statSeconds(result.output, "Simulated time");
        EXPECT_NEAR(simulated, 0.001, 1e-6) << result.output;
        const std::pair<double, double> core0 = statCount(result.output, "cpu.cpu0");
        EXPECT_NEAR(core0.first, 100000, 100) << result.output;
        const double processor = statSeconds(result.output, "User time") + statSeconds(result.output, "System time");
        ASSERT_GT(processor, 0) << result.output;
        // Printed with two decimals, from times printed with six.
        EXPECT_NEAR(core0.second, core0.first / processor / 1e6, 0.01 + core0.second * 0.01) << result.output;
    }
}

} // namespace

} // namespace pexacoretest
