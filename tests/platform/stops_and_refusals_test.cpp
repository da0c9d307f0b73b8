// The simulator as users meet it with files that are damaged, unreadable or in the way, and with
// Ctrl+C during a long load: each run ends at once, with a message naming the file and the reason,
// and never goes on with a wrong load.

#include "tests/support/child_process.h"
#include "tests/platform/simulator_runs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace stopsandrefusals {

namespace {

using vltest::endlessProgram;
using vltest::runCommand;
using vltest::says;
using vltest::shellQuote;

bool haveDefaultProgram() {
    return std::ifstream(VL_DEFAULT_PROGRAM).good();
}

// Ends after a few instructions, or never: with the counter started, as the platform's tests run.
vltest::CommandResult simulate(const vltest::TempDir& dir, const std::string& arguments,
                               const std::string& limit = "60") {
    return runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 " + limit + " " +
                      shellQuote(VALIDATION_PEXACORE) + " -C globalcounter.non_arch_start_at_default=true " +
                      arguments + " < /dev/null");
}

// The simulator started with extra environment settings, its output in `output`.
pid_t startSimulator(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
                     const std::string& output) {
    std::vector<std::string> words{VALIDATION_PEXACORE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return vltest::spawnWithOutput(words, settings, output);
}

// Ctrl+C, or SIGTERM, while a text image loads from a slow disk (each 4 KiB read takes 25 ms: the
// 4 MiB file would take 25 s) ends the process by that signal at once, through both loading
// routes: the cores' image (loaded in the model library's copy of the framework) and the image
// loader's.  Before, the loaders read on to the end of the file.
TEST(StopsAndRefusals, CtrlCEndsALongLoadAtOnce) {
    vltest::TempDir dir;
    const std::string line = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n";
    std::string words;
    while (words.size() < (size_t(4) << 20))
        words += line;
    const std::string path = dir.write("big.vhx", words);
    const struct {
        const char* option;
        int signal;
    } cases[] = {{"-a", SIGINT}, {"-C", SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::vector<std::string> arguments =
            c.option == std::string("-a") ? std::vector<std::string>{"-a", path}
                                          : std::vector<std::string>{"-C", "elfloader.elf=" + path};
        const pid_t pid = startSimulator(arguments,
                                         {"LD_PRELOAD=" + std::string(VLTEST_FAILING_READS),
                                          "VLTEST_FAILING_READS_PATH=" + path, "VLTEST_SLOW_READS_US=25000"},
                                         dir.file("out.txt"));
        ASSERT_GT(pid, 0);
        const bool loading =
            vltest::waitUntil([&] { return vltest::holdsOpen(pid, path); }, std::chrono::seconds(60));
        if (loading) ::kill(pid, c.signal);
        int status = 0;
        const bool ended = vltest::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                             std::chrono::seconds(loading ? 10 : 1));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const std::string output = vltest::readFile(dir.file("out.txt"));
        ASSERT_TRUE(loading) << output;
        EXPECT_TRUE(ended) << "the load went on after the signal\n" << output;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status << "\n" << output;
        EXPECT_NE(std::string::npos, output.find("big.vhx: load stopped by a signal")) << output;
    }
}

// A Verilog-Hex image with a 0x00 byte in a line, or a line beyond the line reader's bound, after
// words: an error naming the line, nothing run.  Before, the file went to the In-file loader, which
// loaded other bytes at other addresses and ran them.
TEST(StopsAndRefusals, ADamagedVerilogHexImageIsRefusedWithItsLine) {
    vltest::TempDir dir;
    dir.write("zero.vhx", std::string("11 22 33 4\0 4 55 66\n77 88\n", 25));
    std::string words = "11 22\n";
    while (words.size() < (size_t(1) << 20) + 100)
        words += "33 ";
    dir.write("long.vhx", words + "\n");
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"zero.vhx", "zero.vhx: error while loading 'Verilog-Hex' file: zero.vhx:1: a 0x00 byte in the line"},
        {"long.vhx",
         "long.vhx: error while loading 'Verilog-Hex' file: long.vhx:2: a line is longer than 1048576 "
         "bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto result = simulate(dir, std::string("-a ") + c.file + " --cyclelimit 1000");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result, c.message)) << result.output;
        EXPECT_FALSE(says(result, "Simulation is started")) << result.output;
    }
}

// A 0xFF byte in a text image loaded beside a program: an error naming the file and its line, and
// nothing run.  Before, the line readers took it for a line end: the run went on with other bytes
// (Verilog-Hex, In) or past a line no format has (S-Record), and ended with 0.  So does an In line
// with numbers past its 128 bytes, which were dropped.
TEST(StopsAndRefusals, ATextImageWithA0xFFByteIsRefusedWithItsLine) {
    vltest::TempDir dir;
    const std::string program = endlessProgram(dir);
    dir.write("split.vhx", "@40000000\n11 22 3\xFF"
                           "3 44\n");
    dir.write("split.in", "; x\n@40000000\n11\n22 3\xFF"
                          "3 44\n");
    dir.write("start.srec", "S30940000000112233440C\n\xFFS309400000041122334408\n");
    // The ';' line is no Verilog-Hex: the file goes to the In loader.
    std::string full = "; x\n@40000000\n01\n";
    for (int i = 0; i < 64; ++i)
        full += "1234 ";
    dir.write("full.in", full + "5678\n");
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"split.vhx",
         "split.vhx: error while loading 'Verilog-Hex' file: split.vhx:2: a 0xFF byte in the line"},
        {"split.in",
         "split.in: error while loading 'VORTA 'in'-file' file: split.in:4: a 0xFF byte in the line"},
        {"start.srec",
         "start.srec: error while loading 'S-Record' file: start.srec:2: a 0xFF byte in the line"},
        {"full.in", "full.in: error while loading 'VORTA 'in'-file' file: full.in:4: Too much hex data in line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto result =
            simulate(dir, "-C elfloader.elf=" + shellQuote(program) + "," + c.file + " -- --simlimit 0.0001");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result, c.message)) << result.output;
        EXPECT_FALSE(says(result, "Simulation is started")) << result.output;
    }
}

// A FIFO that nobody reads, where the save writes a checkpoint file: refused by name at the start,
// before the run, which ends with 1.  Before, the process waited in open() for good after the run,
// deaf to SIGTERM (and later the save failed only after the whole run).
TEST(StopsAndRefusals, ASaveOntoAFifoThatNobodyReadsIsRefusedByName) {
    if (!haveDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.file("saved").c_str(), 0700));
    ASSERT_EQ(0, ::mkfifo(dir.file("saved/SIMULATIONENGINE-root").c_str(), 0600));
    const auto result =
        simulate(dir, "-a " + shellQuote(VL_DEFAULT_PROGRAM) + " --cyclelimit 1000 -- --save saved", "30");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(says(result, "checkpoint file 'saved/SIMULATIONENGINE-root' cannot be replaced: not a regular file "
                             "(a FIFO)"))
        << result.output;
    EXPECT_FALSE(says(result, "Simulation is started")) << result.output;
}

// A FastRAM configuration whose reads fail (the process's own memory, unmapped at offset 0) ends
// the run with the system's reason, as -f and --data do.  Before, the run went on without a word.
TEST(StopsAndRefusals, AFastRamFileWhoseReadsFailEndsTheRun) {
    if (!haveDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const auto result = simulate(dir, "-a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                          " --cyclelimit 1000 -- --fast-ram /proc/self/mem");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(says(result, "FastRAM: ERROR - Could not read '/proc/self/mem': Input/output error"))
        << result.output;
}

// The version to a full device is lost text: said, and the exit status is 1, as for the help.
TEST(StopsAndRefusals, TheVersionToAFullDeviceFails) {
    vltest::TempDir dir;
    auto result = runCommand(shellQuote(VALIDATION_PEXACORE) + " --version > /dev/full");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(says(result, "error writing the version to standard output: No space left on device"))
        << result.output;
    result = runCommand(shellQuote(VALIDATION_PEXACORE) + " --version");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(says(result, "ZUV Target Model 11.19.14")) << result.output;
}

// A dump from a memory space the memory has not, of a range past its end, or into a directory that
// is missing or may not be written, ends a run that would never end, at its start.  Before, each
// was told only after the run, that is never.
TEST(StopsAndRefusals, DumpsThatCannotBeMadeEndTheRunAtItsStart) {
    if (!haveDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const std::string program = shellQuote(endlessProgram(dir));
    // Root may write into any directory of a writable file system; /sys takes no new file from anyone.
    std::string closed = "/sys";
    if (::geteuid() != 0) {
        ASSERT_EQ(0, ::mkdir(dir.file("closed").c_str(), 0500));
        closed = "closed";
    }
    const struct {
        std::string dump;
        std::string message;
    } cases[] = {
        {"sdram0=out.bin@Nowhere:0,16", "memory space 'Nowhere' is not found"},
        {"sdram0=out.bin@0xfffffffffff00,0x200",
         "0x200 bytes at 0xfffffffffff00 go past the last address 0xfffffffffffff of memory space"},
        {"sdram0=missing/out.bin@0,16",
         "file 'missing/out.bin' cannot be opened for writing: its directory 'missing' cannot be written: No such file or "
         "directory"},
        {"sdram0=" + closed + "/out.bin@0,16",
         "file '" + closed + "/out.bin' cannot be opened for writing: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump);
        const auto result = simulate(dir, "-a " + program + " --dump " + c.dump, "15");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result, c.message)) << result.output;
        EXPECT_FALSE(says(result, "Simulation is started")) << result.output;
    }
    EXPECT_FALSE(std::ifstream(dir.file("out.bin")).good()) << "nothing is opened for a dump that is refused";
}

// Input files that exist but cannot be read: the system's reason, not "not found".  A path through
// a file and a symbolic link to itself hold for any user; a file without read permission is read
// by root, so as root that case runs under the "nobody" user where setpriv can start it so.
TEST(StopsAndRefusals, InputFilesThatCannotBeReadSayWhy) {
    if (!haveDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    dir.write("plain.txt", "text\n");
    ASSERT_EQ(0, ::symlink("loop", dir.file("loop").c_str()));
    const std::string program = shellQuote(VL_DEFAULT_PROGRAM);
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"-a plain.txt/x", "'plain.txt/x': application file cannot be read: Not a directory"},
        {"-a cpu=plain.txt/x", "'plain.txt/x': application file cannot be read: Not a directory"},
        {"-a loop", "'loop': application file cannot be read: Too many levels of symbolic links"},
        {"--data plain.txt/x@0x80000 -a " + program,
         "'plain.txt/x': data file cannot be read: Not a directory"},
        {"--data sdram0=loop@0x80000 -a " + program,
         "'loop': data file cannot be read: Too many levels of symbolic links"},
        {"-a absent.elf", "'absent.elf': application file not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto result = simulate(dir, c.arguments);
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result, "Validation_Pexacore: " + c.message + "\n")) << result.output;
    }

    dir.write("secret.txt", "text\n");
    ASSERT_EQ(0, ::chmod(dir.file("secret.txt").c_str(), 0));
    std::string as;
    if (::geteuid() == 0) {
        if (runCommand("command -v setpriv").status != 0) {
            std::cout << "[   NOTE   ] no setpriv: the unreadable file is not tried as root\n";
            return;
        }
        ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // A build tree in a directory only root may enter (a mktemp clone) runs nothing as another user.
        if (runCommand(as + "test -r " + program + " && " + as + shellQuote(VALIDATION_PEXACORE) +
                       " --version > /dev/null 2>&1")
                .status != 0) {
            std::cout << "[   NOTE   ] the build tree is closed to other users: the unreadable file is not tried\n";
            return;
        }
    }
    for (const char* option : {"-a secret.txt", "--data secret.txt@0x80000 -a "}) {
        SCOPED_TRACE(option);
        const std::string arguments = option + (option[2] == 'd' ? program : std::string());
        const auto result = runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 60 " + as +
                                       shellQuote(VALIDATION_PEXACORE) + " " + arguments + " < /dev/null");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result, std::string(option[2] == 'd' ? "data" : "application") +
                                     " file cannot be read: Permission denied"))
            << result.output;
    }
}

} // namespace

} // namespace stopsandrefusals
