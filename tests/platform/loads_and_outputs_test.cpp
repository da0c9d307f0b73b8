// The simulator as users meet it with images that two formats could read, files that change or
// come slowly while they load, Ctrl+C in the middle of a load, and outputs (dumps, checkpoints)
// of runs that did not start as asked: each image is loaded by one format or refused with its
// line, and no output is left that looks like that of a complete run.

#include "tests/support/child_process.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace loadsandoutputs {

namespace {

using vltest::runCommand;
using vltest::shellQuote;

bool says(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

// Runs the simulator in `dir` with the counter started, as the platform's tests run.
vltest::CommandResult simulate(const vltest::TempDir& dir, const std::string& arguments,
                               const std::string& environment = "", const std::string& limit = "60") {
    return runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 " + limit + " env " + environment + " " +
                      shellQuote(VALIDATION_PEXACORE) + " -C globalcounter.non_arch_start_at_default=true " +
                      arguments + " < /dev/null");
}

// A program linked at 0 that waits for interrupts for good.
std::string endlessProgram(const vltest::TempDir& dir) {
    const std::string source = dir.write("endless.S", ".global _start\n_start:\n    wfi\n    b _start\n");
    const auto built =
        runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                   shellQuote(dir.file("endless.elf")) + " " + shellQuote(source));
    EXPECT_EQ(0, built.status) << built.output;
    return dir.file("endless.elf");
}

bool haveCrossCompiler() {
    return vltest::onPath("aarch64-linux-gnu-gcc");
}

// The simulator started with extra environment settings; standard output and error go to `output`.
// Paths in the arguments are absolute: it runs in the test program's working directory.
pid_t startSimulator(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
                     const std::string& output) {
    std::vector<std::string> words{VALIDATION_PEXACORE, "-C", "globalcounter.non_arch_start_at_default=true"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return vltest::spawnWithOutput(words, settings, output);
}

struct Interrupted {
    bool loading = false; // the file was open when the signal was sent
    bool ended = false;   // the process ended within the time allowed after it
    int status = 0;
    std::string output;
};

// Starts the simulator with `path` read slowly (a pause before each 4 KiB), sends Ctrl+C once it
// holds the file open, and waits at most `allowed` for its end.
Interrupted interruptLoad(const vltest::TempDir& dir, const std::vector<std::string>& arguments,
                          const std::string& path, std::chrono::milliseconds allowed,
                          const std::string& pauseUs = "2000") {
    Interrupted result;
    const pid_t pid = startSimulator(arguments,
                                     {"LD_PRELOAD=" + std::string(VLTEST_FAILING_READS),
                                      "VLTEST_FAILING_READS_PATH=" + path, "VLTEST_SLOW_READS_US=" + pauseUs},
                                     dir.file("out.txt"));
    if (pid <= 0) return result;
    result.loading = vltest::waitUntil([&] { return vltest::holdsOpen(pid, path); }, std::chrono::seconds(60));
    if (result.loading) ::kill(pid, SIGINT);
    result.ended = vltest::waitUntil([&] { return ::waitpid(pid, &result.status, WNOHANG) == pid; },
                                     result.loading ? allowed : std::chrono::milliseconds(1));
    if (!result.ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &result.status, 0);
    }
    result.output = vltest::readFile(dir.file("out.txt"));
    return result;
}

// Peak resident memory of a run, in KiB (without address space randomisation, which alone moves
// it by a megabyte or two).
long peakKilobytes(const vltest::TempDir& dir, const std::string& arguments) {
    const auto measured = runCommand("cd " + shellQuote(dir.path()) + " && setarch -R /usr/bin/time -f 'peak %M' " +
                                     shellQuote(VALIDATION_PEXACORE) + " " + arguments + " < /dev/null 2>&1");
    const size_t at = measured.output.rfind("peak ");
    EXPECT_NE(std::string::npos, at) << measured.output;
    return at == std::string::npos ? 0 : std::atol(measured.output.c_str() + at + 5);
}

size_t entriesOf(const std::string& directory) {
    const auto listed = runCommand("ls -A " + shellQuote(directory) + " | wc -l");
    return static_cast<size_t>(std::atoi(listed.output.c_str()));
}

} // namespace

// A text image is loaded by one format: a Verilog-Hex file whose word length changes after a line
// of words is that format's error naming the line, and a symbol file given as an image is loaded
// as one, with no word of it written by the Verilog-Hex loader on the way.  Before, the first was
// loaded twice (by Verilog-Hex, then by the In loader at other addresses) without a word, and the
// second wrote 00 00 00 40 at address 0, where the program's first instruction was.
TEST(LoadsAndOutputs, ATextImageIsLoadedByOneFormat) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = shellQuote(endlessProgram(dir));
    dir.write("w.vhx", "@20000000\n1122 3344\n55\n");
    dir.write("app.sym", "40000000 first_symbol\n");
    dir.write("late.vhx", "@10\n11 22\n33 44 5z\n");
    const struct {
        std::string arguments;
        int status;
        std::string message; // empty: a run that ends at its limit
    } cases[] = {
        {"-C elfloader.elf=" + program + ",w.vhx", 1,
         "w.vhx: error while loading 'Verilog-Hex' file: w.vhx:3: Verilog-Hex: word length changed; cannot "
         "continue."},
        {"-C elfloader.elf=" + program + ",late.vhx", 1,
         "late.vhx: error while loading 'Verilog-Hex' file: late.vhx:3: Verilog-Hex records must be valid "
         "base-16 numbers."},
        {"-C elfloader.elf=" + program + ",app.sym", 0, ""},
        {"-a " + program + " -a app.sym", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto result = simulate(dir, c.arguments + " -- --simlimit 0.0001");
        EXPECT_EQ(c.status, result.status) << result.output;
        if (!c.message.empty()) {
            EXPECT_TRUE(says(result.output, c.message)) << result.output;
            EXPECT_FALSE(says(result.output, "Simulation is started")) << result.output;
        }
        EXPECT_FALSE(says(result.output, "unsupported instruction")) << result.output;
    }
}

// A run stopped by Ctrl+C in the middle of a load, or refused at its start, writes no dump and no
// checkpoint: an older dump stays as it was and the save directory stays empty.  Before, a full
// dump and a checkpoint of the half-loaded memory were written, and --restore of it ran on.
TEST(LoadsAndOutputs, ARunThatDidNotStartAsAskedWritesNoOutputs) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = endlessProgram(dir);
    std::string words;
    while (words.size() < (size_t(4) << 20))
        words += "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n";
    const std::string image = dir.write("big.vhx", words);
    const std::string data = dir.write("big.bin", std::string(size_t(4) << 20, '\x5A'));
    const std::string older = "an older dump\n";
    const std::vector<std::string> outputs{"--dump", "sdram0=" + dir.file("dump.bin") + "@0x10000000,0x1000", "--",
                                           "--save", dir.file("saved")};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string slowFile; // empty: no Ctrl+C, the run is refused at its start
        int status;
    } cases[] = {
        {"Ctrl+C in an image load", {"-a", image}, image, 128 + SIGINT},
        {"Ctrl+C in a data load", {"-a", program, "--data", "sdram0=" + data + "@0x10000000"}, data, 128 + SIGINT},
        {"a second dump that cannot be written",
         {"-a", program, "--dump", "sdram0=" + dir.file("missing/out.bin") + "@0x10000000,0x10"},
         "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("dump.bin", older);
        runCommand("rm -rf " + shellQuote(dir.file("saved")) + " && mkdir " + shellQuote(dir.file("saved")));
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), outputs.begin(), outputs.end());
        int status = 0;
        std::string output;
        if (!c.slowFile.empty()) {
            const Interrupted run = interruptLoad(dir, arguments, c.slowFile, std::chrono::seconds(20));
            ASSERT_TRUE(run.loading) << run.output;
            ASSERT_TRUE(run.ended) << run.output;
            status = WIFSIGNALED(run.status) ? 128 + WTERMSIG(run.status) : WEXITSTATUS(run.status);
            output = run.output;
            EXPECT_TRUE(says(output, "load stopped by a signal")) << output;
        } else {
            std::string line;
            for (const std::string& word : arguments)
                line += shellQuote(word) + " ";
            const auto result = simulate(dir, line, "", "20");
            status = result.status;
            output = result.output;
            EXPECT_FALSE(says(output, "Simulation is started")) << output;
        }
        EXPECT_EQ(c.status, status) << output;
        EXPECT_EQ(older, vltest::readFile(dir.file("dump.bin"))) << output;
        EXPECT_EQ(0u, entriesOf(dir.file("saved"))) << output;
    }
}

// A save directory where no file can be made ends the run at its start with the system's reason.
// Before, a program that never ends ran on, and the save failed after it without a reason.
TEST(LoadsAndOutputs, ASaveDirectoryThatCannotBeWrittenEndsTheRunAtItsStart) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = shellQuote(endlessProgram(dir));
    // Root may write into any directory of a writable file system; /sys takes no new file from anyone.
    std::string closed = "/sys";
    if (::geteuid() != 0) {
        ASSERT_EQ(0, ::mkdir(dir.file("closed").c_str(), 0500));
        closed = "closed";
    }
    const struct {
        std::string directory;
        std::string message;
    } cases[] = {
        {closed, "checkpoint directory '" + closed + "' cannot be written: "},
        // No file can be made in /proc, by anyone.
        {"/proc", "checkpoint directory '/proc' cannot be written: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        const auto result = simulate(dir, "-a " + program + " -- --save " + c.directory, "", "15");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result.output, c.message)) << result.output;
        EXPECT_FALSE(says(result.output, "Simulation is started")) << result.output;
    }
}

// gzip images: one that inflates far beyond the bound is refused as soon as it passes it, in little
// time and memory; a damaged one is named as damaged with zlib's reason.  Before, 1 GiB of zeros
// took seconds and hundreds of megabytes beyond the bound, and a damaged file was "file format not
// recognized".
TEST(LoadsAndOutputs, GzipImagesAreBoundedAndDamageIsNamed) {
    vltest::TempDir dir;
    ASSERT_EQ(0, runCommand("head -c 1073741824 /dev/zero | gzip -1 > " + shellQuote(dir.file("zeros.gz"))).status);
    ASSERT_EQ(0, runCommand("seq 1 100000 | gzip -9 > " + shellQuote(dir.file("damaged.gz"))).status);
    {
        // A byte in the middle of the compressed data, flipped.
        std::fstream damaged(dir.file("damaged.gz"), std::ios::in | std::ios::out | std::ios::binary);
        damaged.seekg(2000);
        char byte = 0;
        damaged.read(&byte, 1);
        damaged.seekp(2000);
        byte = static_cast<char>(byte ^ 0xFF);
        damaged.write(&byte, 1);
    }
    const struct {
        const char* file;
        std::string message;
        long maxKilobytes; // the process's peak memory; 0: not looked at
    } cases[] = {
        // The bound (256 MiB) and the simulator's own memory, with room to spare; not twice the bound.
        {"zeros.gz", "zeros.gz: gzip file decompresses to more than 268435456 bytes", 480 * 1024},
        {"damaged.gz", "damaged.gz: damaged gzip file: ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto result =
            simulate(dir, std::string("-a ") + c.file, "", "60");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result.output, c.message)) << result.output;
        // The sanitizers' shadow memory and quarantine are no part of what the simulator holds.
        if (c.maxKilobytes == 0 || vltest::kSanitized) continue;
        EXPECT_LT(peakKilobytes(dir, std::string("-a ") + c.file), c.maxKilobytes);
    }
}

// Ctrl+C while an image comes slowly from the disk ends the process within a second, whatever the
// format: an ELF segment of 64 MiB and a gzip image.  Before, both were read to their end first.
TEST(LoadsAndOutputs, CtrlCEndsAnElfOrGzipLoadWithinASecond) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string source =
        dir.write("big.S", ".global _start\n_start:\n    b _start\n.data\n.fill 16777216,4,0x01020304\n");
    ASSERT_EQ(0, runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                            shellQuote(dir.file("big.elf")) + " " + shellQuote(source))
                     .status);
    ASSERT_EQ(0, runCommand("head -c 67108864 /dev/urandom | gzip -1 > " + shellQuote(dir.file("big.gz"))).status);
    for (const char* file : {"big.elf", "big.gz"}) {
        SCOPED_TRACE(file);
        const std::string path = dir.file(file);
        // A first look at the file (the gzip check) reads a little; the signal comes while the rest loads.
        // The sanitizers make the way out several times slower (0.3-0.5 s on a loaded machine where
        // the plain build takes 0.1 s); read to its end, the file takes over 16 s.
        const Interrupted run = interruptLoad(dir, {"-a", path}, path,
                                              std::chrono::milliseconds(vltest::kSanitized ? 4000 : 1000), "1000");
        ASSERT_TRUE(run.loading) << run.output;
        EXPECT_TRUE(run.ended) << "the load went on after Ctrl+C\n" << run.output;
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status << "\n" << run.output;
        EXPECT_TRUE(says(run.output, std::string(file) + ": load stopped by a signal")) << run.output;
    }
}

// A file cut by another process while it loads is an error naming it, in every loader.  Before, the
// part read was loaded and the run went on with exit status 0.
TEST(LoadsAndOutputs, AFileThatShrinksWhileItLoadsIsAnError) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = endlessProgram(dir);
    std::string vhx = "@0\n";
    while (vhx.size() < (size_t(1) << 20))
        vhx += "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n";
    std::string in = "@20000000\n";
    while (in.size() < (size_t(1) << 20))
        in += "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n";
    const std::string data(size_t(1) << 20, '\x5A');
    const std::string source =
        dir.write("big.S", ".global _start\n_start:\n    b _start\n.data\n.fill 262144,4,0x01020304\n");
    const std::string bigProgram = dir.file("big.elf");
    ASSERT_EQ(0, runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                            shellQuote(bigProgram) + " " + shellQuote(source))
                     .status);
    const struct {
        const char* file;
        std::string content;
        std::string arguments;
        std::string message;
    } cases[] = {
        {"plain.bin", data, "--data plain.bin@0x10000000", "'plain.bin': the file became shorter while it was loaded"},
        {"named.bin", data, "--data sdram0=named.bin@0x10000000",
         "'named.bin': the file became shorter while it was loaded"},
        {"spaced.bin", data, "--data sdram0=spaced.bin@0:0x10000000",
         "'spaced.bin': the file became shorter while it was loaded"},
        {"cut.vhx", vhx, "-C elfloader.elf=" + program + ",cut.vhx", "cut.vhx: the file became shorter while it was loaded"},
        {"cut.in", in, "-a cut.in", "cut.in: the file became shorter while it was loaded"},
        {"cut.elf", vltest::readFile(bigProgram), "-a cut.elf", "cut.elf: the file became shorter while it was loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.write(c.file, c.content);
        const std::string arguments = c.arguments.compare(0, 6, "--data") == 0 ? "-a " + shellQuote(program) + " " + c.arguments : c.arguments;
        const auto result = simulate(dir, arguments + " -- --simlimit 0.0001",
                                     "LD_PRELOAD=" + shellQuote(VLTEST_FAILING_READS) +
                                         " VLTEST_FAILING_READS_PATH=" + shellQuote(path) +
                                         " VLTEST_TRUNCATE_AT=200000");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result.output, c.message)) << result.output;
        EXPECT_FALSE(says(result.output, "Simulation is started")) << result.output;
    }
}

// An In image takes little more memory than the same bytes loaded as Verilog-Hex: its blocks go out
// in pieces.  Before, a block was held whole until its end, twice its size at worst.
TEST(LoadsAndOutputs, AnInImageTakesLittleMoreMemoryThanItsData) {
    vltest::TempDir dir;
    const size_t bytes = size_t(32) << 20;
    std::string line;
    for (int i = 0; i < 8; ++i)
        line += "0a1b2c3d ";
    line += "\n";
    std::string lines;
    lines.reserve(bytes / 32 * line.size());
    for (size_t done = 0; done < bytes; done += 32)
        lines += line;
    // A ';' comment line is none of Verilog-Hex: the same lines go to the In loader.
    dir.write("data.in", "; as an In file\n@40000000\n" + lines);
    dir.write("data.vhx", "@10000000\n" + lines);
    lines.clear();
    lines.shrink_to_fit();
    const struct {
        const char* file;
        double allowed; // beyond the Verilog-Hex run, as a share of the data
    } cases[] = {
        {"data.in", 0.2},
    };
    const long verilog = peakKilobytes(dir, "-a data.vhx --cyclelimit 10");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const long peak = peakKilobytes(dir, std::string("-a ") + c.file + " --cyclelimit 10");
        EXPECT_LT(double(peak - verilog) * 1024.0, c.allowed * double(bytes)) << peak << " KiB against " << verilog;
    }
}

// The smaller faults: an S-Record with a 0x00 byte and an Intel-Hex record of an odd digit count
// are errors naming their line; engine options and their abbreviations before '--' get the line
// that says where they go, and --plug is not taken for the platform's --plugins.
TEST(LoadsAndOutputs, SmallerFaultsNameTheirLineOrPlace) {
    vltest::TempDir dir;
    std::string records = "S1070000AABBCCDDEA\nS1070004AABBCCDDE6\n";
    records[records.find("BB", 20)] = '\0';
    dir.write("zero.srec", records);
    dir.write("odd.hex", ":0100000055AA\n:000000010\n");
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"-a zero.srec", "zero.srec: error while loading 'S-Record' file: zero.srec:2: a 0x00 byte in the line"},
        {"-a odd.hex",
         "odd.hex: error while loading 'Intel-Hex' file: odd.hex:2: Intel-Hex records must have an even number "
         "of hex digits."},
        {"--sav saved", "--sav (--save) is an option of the simulation engine: give it after '--'"},
        {"--simlim 1", "--simlim (--simlimit) is an option of the simulation engine: give it after '--'"},
        {"--plug X", "--plug (--plugin) is an option of the simulation engine: give it after '--'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto result = simulate(dir, c.arguments, "", "30");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result.output, c.message)) << result.output;
        EXPECT_FALSE(says(result.output, "Simulation is started")) << result.output;
        EXPECT_FALSE(says(result.output, "Error loading plugin")) << result.output;
    }
}

} // namespace loadsandoutputs
