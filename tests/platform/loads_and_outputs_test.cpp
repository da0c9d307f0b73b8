// The simulator as users meet it with images that two formats could read, files that change or
// come slowly while they load, Ctrl+C in the middle of a load, and outputs (dumps, checkpoints)
// of runs that did not start as asked: each image is loaded by one format or refused with its
// line, and no output is left that looks like that of a complete run.

#include "tests/support/child_process.h"
#include "tests/support/sanitizers.h"
#include "tests/platform/simulator_runs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace loadsandoutputs {

namespace {

using vltest::endlessProgram;
using vltest::runCommand;
using vltest::says;
using vltest::shellQuote;

// Runs the simulator in `dir` with the counter started, as the platform's tests run.
vltest::CommandResult simulate(const vltest::TempDir& dir, const std::string& arguments,
                               const std::string& environment = "", const std::string& limit = "60") {
    return runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 " + limit + " env " + environment + " " +
                      shellQuote(VALIDATION_PEXACORE) + " -C globalcounter.non_arch_start_at_default=true " +
                      arguments + " < /dev/null");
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

// The arguments with a short simulated time: a run that is not refused at its start ends soon.
std::string endingSoon(const std::string& arguments) {
    return arguments + (arguments.find(" -- ") == std::string::npos ? " -- " : " ") + "--simlimit 0.0001";
}

size_t entriesOf(const std::string& directory) {
    const auto listed = runCommand("ls -A " + shellQuote(directory) + " | wc -l");
    return static_cast<size_t>(std::atoi(listed.output.c_str()));
}

off_t sizeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Whether the file is `size` bytes of `block` over and over.
bool repeats(const std::string& path, const std::string& block, uint64_t size) {
    if (block.empty() || sizeOf(path) != off_t(size)) return false;
    std::ifstream in(path, std::ios::binary);
    std::string piece(block.size(), '\0');
    for (uint64_t done = 0; done < size; done += block.size())
        if (!in.read(&piece[0], std::streamsize(piece.size())) || piece != block) return false;
    return true;
}

// The hidden new files of outputs in the directory (looked at without a process: a signal's effects
// are raced here).
size_t partFilesIn(const std::string& directory) {
    size_t parts = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), &::closedir);
    while (const dirent* entry = listing ? ::readdir(listing.get()) : nullptr)
        if (std::strstr(entry->d_name, ".part-")) ++parts;
    return parts;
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
        {"Ctrl+C in the image loader's load", {"-C", "elfloader.elf=" + program + "," + image}, image, 128 + SIGINT},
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
            EXPECT_TRUE(says(output, "memory dumps and checkpoint are not written: a load was stopped by a signal"))
                << output;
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

// Two outputs that would write one file are refused before anything is loaded or run, with both
// options and the file, however the file is named: two dumps through "./", an absolute path or a
// symbolic link, a dump onto a file of the checkpoint saved or onto one of the checkpoint restored.
// Before, the run went on and the later output replaced the earlier one without a word.
TEST(LoadsAndOutputs, OutputsThatWouldWriteOneFileAreRefusedBeforeTheRun) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = shellQuote(endlessProgram(dir));
    ASSERT_EQ(0, runCommand("cd " + shellQuote(dir.path()) + " && mkdir saved restored && ln -s out.bin link.bin")
                     .status);
    const auto saved = simulate(dir, "-a " + program + " -- --simlimit 0.0001 --save restored");
    ASSERT_EQ(0, saved.status) << saved.output;
    const std::string restoredFile = "restored/Validation_Pexacore.sdram0-root";
    const std::string restoredText = vltest::readFile(dir.file(restoredFile));
    ASSERT_FALSE(restoredText.empty()) << saved.output;
    const std::string older = "an older dump\n";
    const std::string range = "@0x10000000,0x10";
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"--dump sdram0=out.bin" + range + " --dump sdram0=./out.bin" + range,
         "--dump 'out.bin' and --dump './out.bin' would write one file"},
        {"--dump sdram0=" + dir.file("out.bin") + range + " --dump sdram0=saved/../out.bin" + range,
         "--dump '" + dir.file("out.bin") + "' and --dump 'saved/../out.bin' would write one file"},
        {"--dump sdram0=out.bin" + range + " --dump sdram0=link.bin" + range,
         "--dump 'out.bin' and --dump 'link.bin' would write one file"},
        {"--dump sdram0=saved/Validation_Pexacore.sdram0-root" + range + " -- --save saved",
         "--dump 'saved/Validation_Pexacore.sdram0-root' would write a file of the checkpoint saved in --save "
         "'saved'"},
        {"--dump sdram0=" + restoredFile + range + " -- --restore ./restored",
         "--dump '" + restoredFile + "' would write onto a file of the checkpoint restored from --restore "
         "'./restored'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        dir.write("out.bin", older);
        const auto result = simulate(dir, "-a " + program + " " + endingSoon(c.arguments), "", "20");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result.output, c.message)) << result.output;
        EXPECT_FALSE(says(result.output, "Simulation is started")) << result.output;
        EXPECT_EQ(older, vltest::readFile(dir.file("out.bin"))) << result.output;
        EXPECT_EQ(0u, entriesOf(dir.file("saved"))) << result.output;
        EXPECT_EQ(restoredText, vltest::readFile(dir.file(restoredFile))) << result.output;
    }
    // Dumps to a device follow one another there: not refused.
    const auto devices = simulate(
        dir, "-a " + program + " --dump sdram0=/dev/null" + range + " --dump sdram0=/dev/null" + range + " -- --simlimit 0.0001",
        "", "20");
    EXPECT_EQ(0, devices.status) << devices.output;
    EXPECT_TRUE(says(devices.output, "Simulation is started")) << devices.output;
}

// --save DIR is checked at the start for the files of an earlier checkpoint that this one would
// replace: one that cannot be replaced ends the run before it starts with the system's reason, for
// root too (a directory in its place) and for a user without the right to write it (an earlier
// checkpoint of another user, in a directory anyone may write).  A missing directory is told from a
// file.  Before, the start check passed and the save failed at the end of the run, without a reason.
TEST(LoadsAndOutputs, ACheckpointFileThatCannotBeReplacedIsRefusedAtTheStart) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = shellQuote(endlessProgram(dir));
    ASSERT_EQ(0, runCommand("cd " + shellQuote(dir.path()) + " && mkdir -p held/Validation_Pexacore.sdram0-root")
                     .status);
    const struct {
        std::string directory;
        std::string message;
    } cases[] = {
        {"held", "checkpoint file 'held/Validation_Pexacore.sdram0-root' cannot be replaced: Is a directory"},
        {"missing", "--save: 'missing': the directory does not exist (create it first: mkdir missing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        const auto result = simulate(dir, "-a " + program + " -- --simlimit 0.0001 --save " + c.directory, "", "20");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result.output, c.message)) << result.output;
        EXPECT_FALSE(says(result.output, "Simulation is started")) << result.output;
    }

    // As a user without rights: root's earlier checkpoint in a directory of mode 777.
    if (::geteuid() != 0 || !vltest::onPath("setpriv"))
        GTEST_SKIP() << "the run as another user needs root and setpriv";
    const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    ASSERT_EQ(0, runCommand("chmod 755 " + shellQuote(dir.path()) + " && chmod 644 " + shellQuote(dir.file("endless.elf")) +
                            " && mkdir -m 777 " + shellQuote(dir.file("shared")))
                     .status);
    // The whole path and the program must be open to that user; else the case cannot be made here.
    const auto reach = runCommand(asNobody + "test -r " + shellQuote(dir.file("endless.elf")) + " -a -x " +
                                  shellQuote(VALIDATION_PEXACORE));
    if (reach.status != 0) GTEST_SKIP() << "the files are out of reach of user nobody";
    const auto earlier = simulate(dir, "-a " + program + " -- --simlimit 0.0001 --save shared");
    ASSERT_EQ(0, earlier.status) << earlier.output;
    const std::string kept = vltest::readFile(dir.file("shared/Validation_Pexacore.sdram0-root"));
    const auto result = runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 20 " + asNobody +
                                   shellQuote(VALIDATION_PEXACORE) +
                                   " -C globalcounter.non_arch_start_at_default=true -a " + program +
                                   " -- --simlimit 0.0001 --save shared < /dev/null");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(says(result.output, "checkpoint file 'shared/Validation_Pexacore.sdram0-root' cannot be replaced: "
                                    "Permission denied"))
        << result.output;
    EXPECT_FALSE(says(result.output, "Simulation is started")) << result.output;
    EXPECT_EQ(kept, vltest::readFile(dir.file("shared/Validation_Pexacore.sdram0-root")));
}

// gzip images as gzip reads them: a file cut between two members while it loads is an error naming
// it (the cut falls where a 4 KiB read begins, so the reader meets the end exactly at the member's
// end); bytes after the last member are ignored with gzip's warning, zeros after it without one.
// Before, the cut file loaded its first member only and the run went on, and the garbage went
// without a word.
TEST(LoadsAndOutputs, GzipImagesAreReadAsGzipReadsThem) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = shellQuote(endlessProgram(dir));
    // Two members of one Verilog-Hex image, the first padded by its header's extra field to 64 KiB.
    const auto made = runCommand(
        vltest::python() + " -c " +
        shellQuote("import struct, sys, zlib\n"
                   "def member(data, size=None):\n"
                   "    c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                   "    body = c.compress(data) + c.flush()\n"
                   "    tail = struct.pack('<II', zlib.crc32(data), len(data))\n"
                   "    extra = b'' if size is None else b'\\0' * (size - 12 - len(body) - 8)\n"
                   "    flags = 4 if size is not None else 0\n"
                   "    head = b'\\x1f\\x8b\\x08' + bytes([flags]) + b'\\0\\0\\0\\0\\0\\xff'\n"
                   "    if size is not None: head += struct.pack('<H', len(extra)) + extra\n"
                   "    return head + body + tail\n"
                   "line = b'00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\\n'\n"
                   "first = member(b'@10000000\\n' + line * 64, 65536)\n"
                   "assert len(first) == 65536\n"
                   "second = member(line * 64)\n"
                   "open(sys.argv[1], 'wb').write(first + second)\n"
                   "open(sys.argv[2], 'wb').write(first + second + b'not gzip')\n"
                   "open(sys.argv[3], 'wb').write(first + second + b'\\0' * 100)\n") +
        " " + shellQuote(dir.file("cut.gz")) + " " + shellQuote(dir.file("garbage.gz")) + " " +
        shellQuote(dir.file("zeros.gz")));
    ASSERT_EQ(0, made.status) << made.output;
    // gzip itself: the garbage is a warning (status 2), the zeros nothing.
    EXPECT_EQ(2, runCommand("gzip -t " + shellQuote(dir.file("garbage.gz"))).status);
    EXPECT_EQ(0, runCommand("gzip -t " + shellQuote(dir.file("zeros.gz"))).status);
    const struct {
        const char* file;
        std::string environment;
        int status;
        std::string message; // empty: none of the warning
    } cases[] = {
        {"cut.gz",
         "LD_PRELOAD=" + shellQuote(VLTEST_FAILING_READS) + " VLTEST_FAILING_READS_PATH=" +
             shellQuote(dir.file("cut.gz")) + " VLTEST_TRUNCATE_AT=65536 VLTEST_SLOW_READS_US=0",
         1, "cut.gz: the file became shorter while it was loaded"},
        {"garbage.gz", "", 0, "garbage.gz: warning: decompression OK, trailing garbage ignored"},
        {"zeros.gz", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto result =
            simulate(dir, "-a " + program + " -a " + c.file + " -- --simlimit 0.0001", c.environment, "30");
        EXPECT_EQ(c.status, result.status) << result.output;
        if (c.message.empty())
            EXPECT_FALSE(says(result.output, "trailing garbage")) << result.output;
        else
            EXPECT_TRUE(says(result.output, c.message)) << result.output;
        EXPECT_EQ(c.status == 0, says(result.output, "Simulation is started")) << result.output;
    }
}

// A configuration file whose read fails after 1,000 lines: the error names line 1,001, the line
// read.  Before, it named line 1 (the lines read before the failure were lost with it).
TEST(LoadsAndOutputs, AReadErrorInAConfigurationFileNamesTheLineRead) {
    vltest::TempDir dir;
    std::string lines;
    for (int i = 1; i <= 1100; ++i)
        lines += "# line " + std::to_string(i) + " of the settings\n";
    const size_t before = lines.find("# line 1001 ");
    dir.write("cfg.txt", lines);
    const auto result = simulate(dir, "-f cfg.txt --cyclelimit 10",
                                 "LD_PRELOAD=" + shellQuote(VLTEST_FAILING_READS) + " VLTEST_FAILING_READS_PATH=" +
                                     shellQuote(dir.file("cfg.txt")) +
                                     " VLTEST_FAILING_READS_AFTER=" + std::to_string(before),
                                 "30");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_TRUE(says(result.output, "cfg.txt:1001: I/O error while reading")) << result.output;
    EXPECT_FALSE(says(result.output, "Simulation is started")) << result.output;
}

// Ctrl+C while a checkpoint of 256 MiB of memory is restored ends the run within a second, and
// writes no dump and no checkpoint.  Before, the restore was read to its end first.
TEST(LoadsAndOutputs, CtrlCEndsALargeRestoreWithinASecond) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = endlessProgram(dir);
    ASSERT_EQ(0, runCommand("head -c 268435456 /dev/urandom > " + shellQuote(dir.file("big.bin")) + " && mkdir " +
                            shellQuote(dir.file("checkpoint")) + " " + shellQuote(dir.file("saved")))
                     .status);
    const auto saved = simulate(dir, "-a " + shellQuote(program) +
                                         " --data sdram1=big.bin@0x0 -- --simlimit 0.0001 --save checkpoint");
    ASSERT_EQ(0, saved.status) << saved.output;
    const std::string data = dir.file("checkpoint/Validation_Pexacore.sdram1-data");
    struct stat status {};
    ASSERT_EQ(0, ::stat(data.c_str(), &status));
    ASSERT_GE(size_t(status.st_size), size_t(256) << 20);
    const Interrupted run = interruptLoad(
        dir,
        {"-a", program, "--dump", "sdram0=" + dir.file("dump.bin") + "@0x0,0x10", "--", "--restore",
         dir.file("checkpoint"), "--save", dir.file("saved")},
        data, std::chrono::milliseconds(vltest::kSanitized ? 4000 : 1000), "100");
    ASSERT_TRUE(run.loading) << run.output;
    EXPECT_TRUE(run.ended) << "the restore went on after Ctrl+C\n" << run.output;
    EXPECT_TRUE(says(run.output, "restore stopped by a signal")) << run.output;
    EXPECT_FALSE(says(run.output, "Simulation is started")) << run.output;
    EXPECT_NE(0, ::access(dir.file("dump.bin").c_str(), F_OK));
    EXPECT_EQ(0u, entriesOf(dir.file("saved"))) << run.output;
}

// Ctrl+C while a load that a remote debugger asked for during the run comes slowly from the disk
// (tests/platform/load_cut_by_stop_check.py) ends the run with no dump and no checkpoint: memory
// holds part of the image.  Before, only a load at the start withheld them; this run wrote both.
TEST(LoadsAndOutputs, ALoadCutByCtrlCDuringTheRunWritesNoOutputs) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = endlessProgram(dir);
    const std::string source =
        dir.write("big.S", ".global _start\n_start:\n    b _start\n.data\n.fill 16777216,4,0x01020304\n");
    ASSERT_EQ(0, runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                            shellQuote(dir.file("big.elf")) + " " + shellQuote(source) + " && mkdir " +
                            shellQuote(dir.file("saved")))
                     .status);
    const std::string older = "an older dump\n";
    dir.write("dump.bin", older);
    const auto result = runCommand(
        "cd " + shellQuote(dir.path()) + " && env LD_PRELOAD=" + shellQuote(VLTEST_FAILING_READS) +
        " VLTEST_FAILING_READS_PATH=" + shellQuote(dir.file("big.elf")) + " VLTEST_SLOW_READS_US=1000 " +
        vltest::python() + " -B " + shellQuote(vltest::sourceDir() + "/tests/platform/load_cut_by_stop_check.py") +
        " " + shellQuote(VALIDATION_PEXACORE) + " " + shellQuote(program) + " " + shellQuote(dir.file("big.elf")) +
        " -C globalcounter.non_arch_start_at_default=true --dump sdram0=dump.bin@0x0,0x10 -- --save saved");
    ASSERT_EQ(0, result.status) << result.output;
    ASSERT_TRUE(says(result.output, "interrupted True")) << result.output;
    EXPECT_TRUE(says(result.output, "memory dumps and checkpoint are not written: a load was stopped by a signal"))
        << result.output;
    EXPECT_EQ(older, vltest::readFile(dir.file("dump.bin"))) << result.output;
    EXPECT_EQ(0u, entriesOf(dir.file("saved"))) << result.output;
}

// An In image takes little more memory than the same bytes loaded as Verilog-Hex: its blocks go out
// in pieces.  Before, a block was held whole until its end, twice its size at worst.  So does a
// Verilog-Hex file whose words are held until a comment after them ends; before, they took a heap
// string a line, 2.2 times the data in all.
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
    // Verilog-Hex, with a comment after its data that holds a line only In files have: its words are
    // held until the comment ends.
    dir.write("held.vhx", "@10000000\n" + lines + "/*\n; by hand\n*/\n");
    lines.clear();
    lines.shrink_to_fit();
    const struct {
        const char* file;
        double allowed; // beyond the Verilog-Hex run, as a share of the data
    } cases[] = {
        {"data.in", 0.2},
        {"held.vhx", 0.2},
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

// An output never writes a file the run reads: a dump onto an image given with -a or to the image
// loader, onto a --data file, a configuration file or a plug-in library (of --plugin, -P or
// VL_PLUGINS), and a save whose checkpoint would replace an image, are refused before anything is
// loaded, naming both options and the file, and the file stays as it was; so is a parameter listing
// onto one, and an output onto a file a component's or a plug-in's parameter names (the metadata's
// tags, a CPI file by -C or in the plug-in list, a file it includes, the validation library of the
// debug-access plug-in).  Before, each run exited 0 and the file held the dump's 16 bytes, or the
// listing.
TEST(LoadsAndOutputs, AnOutputOntoAFileTheRunReadsIsRefusedBeforeTheRun) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = vltest::readFile(endlessProgram(dir));
    const std::string pluginLibrary = vltest::readFile(VLTEST_HOST_PLUGIN);
    const std::string validationLibrary = vltest::readFile(VLTEST_DAP_LIBRARY);
    const std::string costs = "DefineClass Inner Mask=0xF Value=0x1 ISet=A64\nDefineCpi Inner ISet=A64 Cpi=2\n";
    dir.write("outer.cpi", "# the costs of another file\nInclude FilePath=rates.cpi\n");
    const std::string cpiPlugin = shellQuote("CPIPerClass=<<internal><CPIPerClass>>");
    ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file("saved"))).status);
    const std::string range = "@0x10000000,0x10";
    const std::string checkpointFile = "saved/Validation_Pexacore.sdram0-root";
    const struct {
        std::string arguments;
        std::string file; // the file read, which must stay as it was
        std::string content;
        std::string message;
        std::string environment = "";
    } cases[] = {
        {"-a app.elf --dump sdram0=app.elf" + range, "app.elf", program,
         "--dump 'app.elf' would write onto the file of -a 'app.elf', which the run reads"},
        {"-C elfloader.elf=app.elf --dump sdram0=./app.elf" + range, "app.elf", program,
         "--dump './app.elf' would write onto the file of -C elfloader.elf 'app.elf', which the run reads"},
        {"-a app.elf --data sdram0=data.bin@0x10000000 --dump sdram0=" + dir.file("data.bin") + range, "data.bin",
         std::string(64, '\x5A'),
         "--dump '" + dir.file("data.bin") + "' would write onto the file of --data 'data.bin', which the run reads"},
        {"-a app.elf -f settings.cfg --dump sdram0=settings.cfg" + range, "settings.cfg",
         "globalcounter.non_arch_start_at_default=true\n",
         "--dump 'settings.cfg' would write onto the file of -f 'settings.cfg', which the run reads"},
        {"-a " + checkpointFile + " -- --save saved", checkpointFile, program,
         "--save 'saved' would write onto the file of -a '" + checkpointFile + "', which the run reads"},
        {"-a app.elf -o app.elf --list-instances", "app.elf", program,
         "--output 'app.elf' would write onto the file of -a 'app.elf', which the run reads"},
        {"-a app.elf -o ./app.elf -l", "app.elf", program,
         "--output './app.elf' would write onto the file of -a 'app.elf', which the run reads"},
        {"-a app.elf -f settings.cfg -o settings.cfg -l", "settings.cfg",
         "globalcounter.non_arch_start_at_default=true\n",
         "--output 'settings.cfg' would write onto the file of -f 'settings.cfg', which the run reads"},
        {"-C elfloader.elf=app.elf -o app.elf --list-instances", "app.elf", program,
         "--output 'app.elf' would write onto the file of -C elfloader.elf 'app.elf', which the run reads"},
        {"-a app.elf --dump sdram0=rates.cpi" + range + " -- --cpi-file rates.cpi", "rates.cpi", costs,
         "--dump 'rates.cpi' would write onto the file of --cpi-file 'rates.cpi', which the run reads"},
        {"-a app.elf --dump sdram0=plugin.so" + range + " -- --plugin plugin.so", "plugin.so", pluginLibrary,
         "--dump 'plugin.so' would write onto the file of --plugin 'plugin.so', which the run reads"},
        {"-a app.elf --dump sdram0=listing.txt" + range + " -o listing.txt --list-instances", "listing.txt", "kept\n",
         "--dump 'listing.txt' and --output 'listing.txt' would write one file"},
        // A parameter listing is written before the platform is built: the image loader's images and
        // the plug-in libraries are known then too.
        {"-C elfloader.elf=app.elf -o app.elf -l", "app.elf", program,
         "--output 'app.elf' would write onto the file of -C elfloader.elf 'app.elf', which the run reads"},
        {"-a app.elf -P ./plugin.so --dump sdram0=plugin.so" + range, "plugin.so", pluginLibrary,
         "--dump 'plugin.so' would write onto the file of -P or VL_PLUGINS './plugin.so', which the run reads"},
        {"-a app.elf -o plugin.so -l", "plugin.so", pluginLibrary,
         "--output 'plugin.so' would write onto the file of -P or VL_PLUGINS '" + dir.file("plugin.so") +
             "', which the run reads",
         "VL_PLUGINS=" + shellQuote(dir.file("plugin.so"))},
        // A component's input file named by its parameters.
        {"-a app.elf -C sdram0_metadata.init_values_json_file=tags.json --dump sdram0=./tags.json" + range, "tags.json",
         "{ \"regions\": [] }\n",
         "--dump './tags.json' would write onto the file of -C sdram0_metadata.init_values_json_file 'tags.json', "
         "which the run reads"},
        {"-C sdram0_metadata.init_values_json_file=tags.json -o tags.json -l", "tags.json", "{ \"regions\": [] }\n",
         "--output 'tags.json' would write onto the file of -C sdram0_metadata.init_values_json_file 'tags.json', "
         "which the run reads"},
        // A plug-in's input files named by its parameters, by -C or in the plug-in list, and one named
        // by such a file.
        {"-P " + cpiPlugin + " -C CPI.CPIPerClass.cpi_file=rates.cpi -o rates.cpi -l", "rates.cpi", costs,
         "--output 'rates.cpi' would write onto the file of -C CPI.CPIPerClass.cpi_file 'rates.cpi', which the run "
         "reads"},
        {"-a app.elf -P " + shellQuote("|cpi_file=rates.cpi|CPIPerClass=<<internal><CPIPerClass>>") +
             " --dump sdram0=./rates.cpi" + range,
         "rates.cpi", costs,
         "--dump './rates.cpi' would write onto the file of -P or VL_PLUGINS |cpi_file=| 'rates.cpi', which the run "
         "reads"},
        {"-a app.elf --dump sdram0=rates.cpi" + range + " -- --cpi-file outer.cpi", "rates.cpi", costs,
         "--dump 'rates.cpi' would write onto the file of Include in outer.cpi 'rates.cpi', which the run reads"},
        {"-C DEBUG.DAPValPlugin.object-file=./validation.so -o validation.so -l", "validation.so", validationLibrary,
         "--output 'validation.so' would write onto the file of -C DEBUG.DAPValPlugin.object-file './validation.so', "
         "which the run reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        dir.write("app.elf", program);
        dir.write(c.file, c.content);
        const auto result = simulate(dir, endingSoon(c.arguments), c.environment, "20");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result.output, c.message)) << result.output;
        EXPECT_FALSE(says(result.output, "Simulation is started")) << result.output;
        EXPECT_EQ(c.content, vltest::readFile(dir.file(c.file))) << result.output;
    }
    // A trace file too, which the trace opens as its settings are read.
    dir.write("app.elf", program);
    const auto traced = simulate(dir, endingSoon("-a app.elf -t -C TRACE.bervix.trace-file=app.elf"), "", "20");
    EXPECT_EQ(1, traced.status) << traced.output;
    EXPECT_TRUE(says(traced.output, "Failed to open trace-file 'app.elf': the file of -a 'app.elf', which the run reads"))
        << traced.output;
    // The plug-in's failure ends the run before it starts (before, it started and ran on).
    EXPECT_FALSE(says(traced.output, "Simulation is started")) << traced.output;
    EXPECT_FALSE(says(traced.output, "every core waits")) << traced.output;
    EXPECT_EQ(program, vltest::readFile(dir.file("app.elf"))) << traced.output;
    // The image loader names its images after the trace opened its file: the trace's file keeps what it
    // holds until the run's outputs are checked, so the refused image stays whole (before, it was emptied).
    for (const std::string trace : {"TRACE.bervix.trace-file", "TRACE.ArchMsg.trace-file"}) {
        SCOPED_TRACE(trace);
        const auto late = simulate(dir, endingSoon("-C elfloader.elf=app.elf -t -C " + trace + "=app.elf"), "", "20");
        EXPECT_EQ(1, late.status) << late.output;
        EXPECT_TRUE(says(late.output, "would write onto the file of -C elfloader.elf 'app.elf', which the run reads"))
            << late.output;
        EXPECT_EQ(program, vltest::readFile(dir.file("app.elf"))) << late.output;
    }
    // A run that goes on empties an older, longer file first: the trace holds its own lines only.
    dir.write("trace.txt", std::string(size_t(1) << 20, 'x'));
    const auto rewritten = simulate(dir, endingSoon("-a app.elf -N 1 -t -C TRACE.bervix.trace-file=trace.txt"), "", "20");
    EXPECT_EQ(0, rewritten.status) << rewritten.output;
    const std::string lines = vltest::readFile(dir.file("trace.txt"));
    EXPECT_TRUE(says(lines, " IT (0) ")) << lines.substr(0, 200);
    EXPECT_FALSE(says(lines, "xxxx")) << "older content after the trace's lines";
}

// A dump is written whole or not at all: one across the test device (which a debugger cannot read)
// fails naming the instance, the address and the reason, and leaves an older file of that name as it
// was and no part of itself; one that succeeds replaces it.  A save that fails (the file size limit
// stops its memory's file) leaves an older checkpoint as it was and no part of the new one; a dump
// copied into its file that the disk fails part-way keeps its whole new content beside it.  Before,
// the error named neither address nor reason and the older file held 318 MB of the failed dump.
TEST(LoadsAndOutputs, ADumpOrSaveIsWrittenWholeOrNotAtAll) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = shellQuote(endlessProgram(dir));
    const std::string older = "an older dump\n";
    dir.write("ram.bin", older);
    const size_t entries = entriesOf(dir.path());
    // The test device begins at 0x13000000.
    const auto failed = simulate(dir, "-a " + program + " --dump cpu.cpu0=ram.bin@0x12fff000,0x2000 -- --simlimit 0.0001");
    EXPECT_EQ(1, failed.status) << failed.output;
    EXPECT_TRUE(says(failed.output, "Failed to dump memory from instance 'Validation_Pexacore.cpu.cpu0' to file "
                                    "'ram.bin': the memory at 0x13000000 cannot be read: "))
        << failed.output;
    EXPECT_EQ(older, vltest::readFile(dir.file("ram.bin")));
    EXPECT_EQ(entries, entriesOf(dir.path()));
    const auto whole = simulate(dir, "-a " + program + " --dump cpu.cpu0=ram.bin@0x12ffe000,0x1000 -- --simlimit 0.0001");
    EXPECT_EQ(0, whole.status) << whole.output;
    EXPECT_EQ(size_t(0x1000), vltest::readFile(dir.file("ram.bin")).size());
    EXPECT_EQ(entries, entriesOf(dir.path()));

    dir.write("a.bin", std::string(size_t(1) << 20, '\x5A'));
    dir.write("b.bin", std::string(size_t(1) << 20, '\xA5'));
    ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file("saved"))).status);
    const auto saved = simulate(dir, "-a " + program + " --data sdram1=a.bin@0x0 -- --simlimit 0.0001 --save saved");
    ASSERT_EQ(0, saved.status) << saved.output;
    const auto listing = runCommand("cd " + shellQuote(dir.file("saved")) + " && ls -A && cat * | cksum");
    // Writes past 64 KiB fail (EFBIG; the signal ignored), as on a full disk.
    const auto cut = runCommand("cd " + shellQuote(dir.path()) + " && trap '' XFSZ && ulimit -f 128 && timeout -k 5 60 " +
                                shellQuote(VALIDATION_PEXACORE) + " -C globalcounter.non_arch_start_at_default=true -a " +
                                program + " --data sdram1=b.bin@0x0 -- --simlimit 0.0001 --save saved < /dev/null");
    EXPECT_EQ(1, cut.status) << cut.output;
    EXPECT_TRUE(says(cut.output, "no file of the checkpoint in 'saved' was written")) << cut.output;
    EXPECT_EQ(listing.output, runCommand("cd " + shellQuote(dir.file("saved")) + " && ls -A && cat * | cksum").output)
        << cut.output;
    // The signal not ignored ends the save: no part of it is left either.  A dump the limit would
    // stop is refused at the start.
    const auto killed = runCommand("cd " + shellQuote(dir.path()) + " && ulimit -f 128 && timeout -k 5 60 " +
                                   shellQuote(VALIDATION_PEXACORE) + " -C globalcounter.non_arch_start_at_default=true -a " +
                                   program + " --data sdram1=b.bin@0x0 -- --simlimit 0.0001 --save saved < /dev/null");
    EXPECT_EQ(128 + SIGXFSZ, killed.status) << killed.output;
    EXPECT_EQ(listing.output, runCommand("cd " + shellQuote(dir.file("saved")) + " && ls -A && cat * | cksum").output)
        << killed.output;
    const auto beyond = runCommand("cd " + shellQuote(dir.path()) + " && ulimit -f 128 && timeout -k 5 60 " +
                                   shellQuote(VALIDATION_PEXACORE) + " -C globalcounter.non_arch_start_at_default=true -a " +
                                   program + " --dump sdram1=ram.bin@0x0,0x100000 -- --simlimit 0.0001 < /dev/null");
    EXPECT_EQ(1, beyond.status) << beyond.output;
    EXPECT_TRUE(says(beyond.output, "file 'ram.bin' cannot be opened for writing: File too large: the dump's 0x100000 "
                                    "bytes exceed the file size limit of 65536 bytes"))
        << beyond.output;
    EXPECT_FALSE(says(beyond.output, "Simulation is started")) << beyond.output;
    EXPECT_EQ(size_t(0x1000), vltest::readFile(dir.file("ram.bin")).size());

    // A copy into a file in place (one with a second hard link) that the disk fails part-way leaves
    // the whole dump in its hidden file, which the message names: the only whole copy is not lost.
    const std::string dump = " --dump cpu.cpu0=linked.bin@0x0,0x400000 -- --simlimit 0.0001";
    const auto plain = simulate(dir, "-a " + program + dump);
    ASSERT_EQ(0, plain.status) << plain.output;
    const std::string dumped = vltest::readFile(dir.file("linked.bin"));
    ASSERT_EQ(size_t(0x400000), dumped.size());
    dir.write("linked.bin", older);
    ASSERT_EQ(0, ::link(dir.file("linked.bin").c_str(), dir.file("second.bin").c_str()));
    const auto torn = simulate(dir, "-a " + program + dump,
                               "LD_PRELOAD=" + shellQuote(VLTEST_FAILING_READS) + " VLTEST_FAILING_READS_PATH=" +
                                   shellQuote(dir.file("linked.bin")) + " VLTEST_FAILING_WRITES_AFTER=1048576");
    EXPECT_EQ(1, torn.status) << torn.output;
    const std::string told = "Failed to write memory dump to file 'linked.bin': Input/output error: the file is "
                             "incomplete; the whole new content is kept in '";
    const size_t at = torn.output.find(told);
    ASSERT_NE(std::string::npos, at) << torn.output;
    const size_t from = at + told.size();
    const std::string kept = torn.output.substr(from, torn.output.find('\'', from) - from);
    EXPECT_EQ(dumped, vltest::readFile(dir.file(kept))) << kept;
}

// A dump to standard output sent to a log (by > or >>, also by its descriptor's other names and by
// the log's own path) comes after the run's messages there, and an older log's lines stay.  Before,
// the log file was replaced by the dump alone: every message and older line lost, exit 0.
TEST(LoadsAndOutputs, ADumpToStandardOutputFollowsTheRunsMessagesInItsLog) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = shellQuote(endlessProgram(dir));
    const auto reference = simulate(dir, "-a " + program + " --dump cpu.cpu0=out.bin@0x0,0x10 -- --simlimit 0.0001");
    ASSERT_EQ(0, reference.status) << reference.output;
    const std::string dumped = vltest::readFile(dir.file("out.bin"));
    ASSERT_EQ(size_t(16), dumped.size());
    const std::string older = "an older line\n";
    const struct {
        const char* redirect;
        const char* path;
    } cases[] = {{">", "/dev/stdout"}, {">>", "/dev/stdout"}, {">>", "/proc/self/fd/1"}, {">>", "/dev/fd/2"},
                 // The log by its own name is standard output too.
                 {">>", "run.log"}, {">", "./run.log"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.redirect) + " " + c.path);
        dir.write("run.log", older);
        const auto result = runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 60 " +
                                       shellQuote(VALIDATION_PEXACORE) +
                                       " -C globalcounter.non_arch_start_at_default=true -a " + program +
                                       " --dump cpu.cpu0=" + c.path + "@0x0,0x10 -- --simlimit 0.0001 < /dev/null " +
                                       c.redirect + " run.log 2>&1");
        EXPECT_EQ(0, result.status) << result.output;
        const std::string log = vltest::readFile(dir.file("run.log"));
        const size_t started = log.find("Simulation is started");
        const size_t dump = log.find(dumped);
        EXPECT_NE(std::string::npos, started) << log;
        EXPECT_NE(std::string::npos, dump) << log;
        EXPECT_LT(started, dump) << log;
        EXPECT_EQ(std::string(c.redirect) == ">>", log.compare(0, older.size(), older) == 0) << log;
    }
}

// The instruction trace's file and the test device's tube file on the log, by its path or as
// /dev/stdout, come after what the run wrote there, and the older lines stay.  Before, each emptied
// the log.
TEST(LoadsAndOutputs, TraceAndTubeFilesOnTheLogKeepIt) {
    vltest::TempDir dir;
    const std::string older = "an older line\n";
    const struct {
        const char* arguments;
        const char* written;
    } cases[] = {
        {"-t -C TRACE.bervix.trace-file=/dev/stdout --cyclelimit 100", " IT (0) "},
        {"-t -C TRACE.bervix.trace-file=run.log --cyclelimit 100", " IT (0) "},
        {"-C trickbox.tube_filename=run.log --cyclelimit 100000", "core 0: hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        dir.write("run.log", older);
        const auto result = runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 60 " +
                                       shellQuote(VALIDATION_PEXACORE) +
                                       " -C globalcounter.non_arch_start_at_default=true -C elfloader.elf=" +
                                       shellQuote(VL_DEFAULT_PROGRAM) + " " + c.arguments +
                                       " < /dev/null >> run.log 2>&1");
        EXPECT_EQ(0, result.status) << result.output;
        const std::string log = vltest::readFile(dir.file("run.log"));
        EXPECT_EQ(0u, log.find(older)) << log.substr(0, 300);
        EXPECT_TRUE(says(log, c.written)) << log.substr(0, 300);
    }
}

// A dump is written into the file the user named, as that file is: a bind-mounted file (a
// container's file volume) is written, another user's file keeps its owner and mode, a second hard
// link sees the dump, a name of the system's limit works, and a loop of symbolic links is refused
// at the start as -a refuses it.  Before, the first failed after the run ("Device or resource
// busy"), the second became root's, the third kept the old bytes, the fourth was refused (the new
// file's name too long) and the loop was replaced by a file.
TEST(LoadsAndOutputs, ADumpIsWrittenIntoTheFileAsItIs) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = shellQuote(endlessProgram(dir));
    const std::string dump = " --dump cpu.cpu0=";
    const std::string range = "@0x0,0x10 -- --simlimit 0.0001";
    const auto reference = simulate(dir, "-a " + program + dump + "out.bin" + range);
    ASSERT_EQ(0, reference.status) << reference.output;
    const std::string dumped = vltest::readFile(dir.file("out.bin"));
    ASSERT_EQ(size_t(16), dumped.size());

    const std::string longName(255, 'n');
    dir.write("linked.bin", "older\n");
    ASSERT_EQ(0, runCommand("cd " + shellQuote(dir.path()) + " && ln linked.bin second.bin && ln -s loop.b loop.a && "
                            "ln -s loop.a loop.b").status);
    for (const std::string& name : {longName, std::string("linked.bin")}) {
        SCOPED_TRACE(name.size());
        const auto result = simulate(dir, "-a " + program + dump + name + range);
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_EQ(dumped, vltest::readFile(dir.file(name))) << result.output;
    }
    EXPECT_EQ(dumped, vltest::readFile(dir.file("second.bin")));
    const auto loop = simulate(dir, "-a " + program + dump + "loop.a" + range);
    EXPECT_EQ(1, loop.status) << loop.output;
    EXPECT_TRUE(says(loop.output, "file 'loop.a' cannot be opened for writing: Too many levels of symbolic links"))
        << loop.output;
    EXPECT_FALSE(says(loop.output, "Simulation is started")) << loop.output;
    EXPECT_EQ("loop.b", runCommand("readlink " + shellQuote(dir.file("loop.a"))).output.substr(0, 6));
    EXPECT_EQ("0\n", runCommand("ls -A " + shellQuote(dir.path()) + " | grep -c part").output)
        << "no file beside the outputs is left";

    // Bind-mounted in a mount namespace of its own: the file system and the rest of the machine
    // never see the mount.
    dir.write("volume.bin", "older\n");
    dir.write("mounted.bin", "");
    const std::string mount = "mount --bind volume.bin mounted.bin && ";
    std::string unshare = "unshare -m";
    if (runCommand(unshare + " true").status != 0) unshare = "unshare -rm"; // as a user: its own user namespace
    if (runCommand("cd " + shellQuote(dir.path()) + " && " + unshare + " sh -c " + shellQuote(mount + "true")).status != 0) {
        std::cout << "[  SKIPPED ] the bind mount: no mount namespace can be made here\n";
    } else {
        const auto mounted = runCommand("cd " + shellQuote(dir.path()) + " && " + unshare + " sh -c " +
                                        shellQuote(mount + "exec timeout -k 5 60 " + shellQuote(VALIDATION_PEXACORE) +
                                                   " -C globalcounter.non_arch_start_at_default=true -a " + program +
                                                   dump + "mounted.bin" + range + " < /dev/null"));
        EXPECT_EQ(0, mounted.status) << mounted.output;
        EXPECT_EQ(dumped, vltest::readFile(dir.file("volume.bin"))) << mounted.output;
    }

    // Another user's file, which root may write.
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user that this user may write needs root";
    dir.write("theirs.bin", "older\n");
    ASSERT_EQ(0, ::chown(dir.file("theirs.bin").c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chmod(dir.file("theirs.bin").c_str(), 0640));
    const auto theirs = simulate(dir, "-a " + program + dump + "theirs.bin" + range);
    EXPECT_EQ(0, theirs.status) << theirs.output;
    EXPECT_EQ(dumped, vltest::readFile(dir.file("theirs.bin"))) << theirs.output;
    struct stat status {};
    ASSERT_EQ(0, ::stat(dir.file("theirs.bin").c_str(), &status));
    EXPECT_EQ(65534u, status.st_uid);
    EXPECT_EQ(65534u, status.st_gid);
    EXPECT_EQ(0640u, status.st_mode & 07777);

    // Root's file that anyone may write, in a directory such as /tmp, dumped into by another user.
    if (!vltest::onPath("setpriv")) GTEST_SKIP() << "the run as another user needs setpriv";
    const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    ASSERT_EQ(0, runCommand("chmod 755 " + shellQuote(dir.path()) + " && chmod 644 " + shellQuote(dir.file("endless.elf")) +
                            " && mkdir -m 1777 " + shellQuote(dir.file("sticky")) + " && echo older > " +
                            shellQuote(dir.file("sticky/root.bin")) + " && chmod 666 " +
                            shellQuote(dir.file("sticky/root.bin")))
                     .status);
    const auto reach = runCommand(asNobody + "test -r " + shellQuote(dir.file("endless.elf")) + " -a -x " +
                                  shellQuote(VALIDATION_PEXACORE));
    if (reach.status != 0) GTEST_SKIP() << "the files are out of reach of user nobody";
    const auto shared = runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 60 " + asNobody +
                                   shellQuote(VALIDATION_PEXACORE) + " -C globalcounter.non_arch_start_at_default=true -a " +
                                   program + dump + "sticky/root.bin" + range + " < /dev/null");
    EXPECT_EQ(0, shared.status) << shared.output;
    EXPECT_EQ(dumped, vltest::readFile(dir.file("sticky/root.bin"))) << shared.output;
    ASSERT_EQ(0, ::stat(dir.file("sticky/root.bin").c_str(), &status));
    EXPECT_EQ(0u, status.st_uid);
}

// On the image loader's route too, an output onto an image is refused before the image is read: a
// read of it would fail here.  Before, every image was loaded first (2 s for 805 MB).
TEST(LoadsAndOutputs, ACollisionOnTheImageLoadersRouteIsRefusedBeforeTheLoad) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = endlessProgram(dir);
    const std::string image = vltest::readFile(program);
    const std::string failing = "LD_PRELOAD=" + std::string(VLTEST_FAILING_READS) +
                                " VLTEST_FAILING_READS_PATH=" + shellQuote(program) + " VLTEST_FAILING_READS_AFTER=0";
    const auto loaded = simulate(dir, "-C elfloader.elf=endless.elf -- --simlimit 0.0001", failing, "20");
    ASSERT_EQ(1, loaded.status) << loaded.output;
    ASSERT_TRUE(says(loaded.output, "Input/output error")) << "the shim fails the image's reads: " << loaded.output;
    const auto refused = simulate(dir, "-C elfloader.elf=endless.elf --dump sdram0=./endless.elf@0x10000000,0x10 -- "
                                       "--simlimit 0.0001",
                                  failing, "20");
    EXPECT_EQ(1, refused.status) << refused.output;
    EXPECT_TRUE(says(refused.output, "--dump './endless.elf' would write onto the file of -C elfloader.elf "
                                     "'endless.elf', which the run reads"))
        << refused.output;
    EXPECT_FALSE(says(refused.output, "Input/output error")) << refused.output;
    EXPECT_EQ(image, vltest::readFile(program));
}

// A file with a line that begins with ';' is an In file by the documented rule, and In reads it
// from its first line: a fault on its first data line, before or after the comment, is In's error
// naming the line.  Before, each was "file format not recognized" without a line, and In was not
// among the formats named.
TEST(LoadsAndOutputs, AnInFileIsReadByInFromItsFirstLine) {
    vltest::TempDir dir;
    const struct {
        const char* file;
        const char* content;
        std::string message;
    } cases[] = {
        {"digit.in", "; by hand\n0011223G\n", "digit.in:2: parse error in hex data"},
        {"address.in", "; by hand\n@4000000G\n", "address.in:2: malformatted line"},
        {"directive.in", "; by hand\n#bogus\n", "directive.in:2: invalid '#' directive"},
        {"nine.in", "001122334\n; by hand\n", "nine.in:1: parse error in hex data"},
        {"prefix.in", "; by hand\n0x\n", "prefix.in:2: hex data should not have a leading + or - sign or have a 0x "
                                         "or 0X prefix."},
        {"symbol.in", "; by hand\n#symbol\n", "symbol.in:2: address and symbol name missing for #symbol line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        dir.write(c.file, c.content);
        const auto result = simulate(dir, std::string("-a ") + c.file + " --cyclelimit 10", "", "20");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_TRUE(says(result.output, std::string(c.file) + ": error while loading 'VORTA 'in'-file' file: " +
                                            c.message))
            << result.output;
        EXPECT_FALSE(says(result.output, "not recognized")) << result.output;
    }
}

// The smaller cases of loads and outputs: a UTF-8 byte-order mark at the start of a text image, a
// symbol file and a configuration file is passed; a symbol file is one whatever the case of its
// extension and also compressed (no word of it written at 0, where the program is); one byte after
// the last gzip member is gzip's error ("unexpected end of file", as gzip -t says); a FIFO named like
// a checkpoint file in the save directory refuses the run at its start; a dump without a file name or
// onto a name ending in '/' is refused as it is given (before, the first failed after the run and
// the second wrote the file without the '/'); errors reach standard error when standard output
// cannot take them.
TEST(LoadsAndOutputs, SmallerCasesOfLoadsAndOutputs) {
    if (!haveCrossCompiler()) GTEST_SKIP() << "no aarch64 cross compiler";
    vltest::TempDir dir;
    const std::string program = shellQuote(endlessProgram(dir));
    const std::string bom = "\xEF\xBB\xBF";
    dir.write("bom.vhx", bom + "@10000000\n11223344\n");
    dir.write("bom.sym", bom + "40000000 first_symbol\n");
    dir.write("bom.cfg", bom + "globalcounter.non_arch_start_at_default=true\n");
    const std::string symbols = "1000 face\n2000 add\n";
    dir.write("FACE.SYM", symbols);
    dir.write("faces.sym", symbols);
    dir.write("member.txt", "@10000000\n11223344\n");
    ASSERT_EQ(0, runCommand("cd " + shellQuote(dir.path()) +
                            " && gzip -c faces.sym > faces.sym.gz && gzip -c member.txt > newline.gz && printf '\\n' >> "
                            "newline.gz && gzip -c member.txt > magic.gz && printf '\\037' >> magic.gz && mkdir fifo && "
                            "mkfifo fifo/Validation_Pexacore.sdram0-root")
                     .status);
    // gzip itself: one byte after the member is a member cut short.
    for (const char* file : {"newline.gz", "magic.gz"})
        EXPECT_EQ(1, runCommand("gzip -t " + shellQuote(dir.file(file))).status) << file;
    const std::string atZero = " --dump cpu.cpu0=out.bin@0x0,0x10";
    const auto reference = simulate(dir, "-a " + program + atZero + " -- --simlimit 0.0001");
    ASSERT_EQ(0, reference.status) << reference.output;
    const std::string programStart = vltest::readFile(dir.file("out.bin"));
    const struct {
        std::string arguments;
        int status;
        std::string message; // empty: none looked for
        std::string dumped;  // empty: not looked at
    } cases[] = {
        {"-a " + program + " -a bom.vhx --dump cpu.cpu0=out.bin@0x40000000,4", 0, "", "\x44\x33\x22\x11"},
        {"-a " + program + " -a bom.sym", 0, "", ""},
        {"-f bom.cfg -a " + program, 0, "", ""},
        {"-a " + program + " -a FACE.SYM" + atZero, 0, "", programStart},
        {"-a " + program + " -a faces.sym.gz" + atZero, 0, "", programStart},
        {"-a " + program + " -a newline.gz", 1, "newline.gz: the file is truncated (unexpected end of file)", ""},
        {"-a " + program + " -a magic.gz", 1, "magic.gz: the file is truncated (unexpected end of file)", ""},
        {"-a " + program + " -- --save fifo", 1,
         "checkpoint file 'fifo/Validation_Pexacore.sdram0-root' cannot be replaced: not a regular file (a FIFO)", ""},
        // An unset shell variable as the file, and a directory's name: refused as they are given.
        {"-a " + program + " --dump cpu.cpu0=@0x0,0x10", 1, "--dump: no file name is given before '@'", ""},
        {"-a " + program + " --dump cpu.cpu0=out/@0x0,0x10", 1,
         "file 'out/' cannot be opened for writing: a name ending in '/' names a directory", ""},
        {"-a " + program + " -o out/ -l", 1,
         "--output: cannot open file for writing 'out/': a name ending in '/' names a directory", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        ::unlink(dir.file("out.bin").c_str());
        const auto result = simulate(dir, endingSoon(c.arguments), "", "20");
        EXPECT_EQ(c.status, result.status) << result.output;
        EXPECT_EQ(c.status == 0, says(result.output, "Simulation is started")) << result.output;
        if (!c.message.empty()) {
            EXPECT_TRUE(says(result.output, c.message)) << result.output;
        }
        EXPECT_FALSE(says(result.output, "parse error")) << result.output;
        EXPECT_FALSE(says(result.output, "not found")) << result.output;
        if (!c.dumped.empty()) {
            EXPECT_EQ(c.dumped, vltest::readFile(dir.file("out.bin"))) << result.output;
        }
    }
    EXPECT_NE(0, ::access(dir.file("out").c_str(), F_OK)) << "a file without the '/'";
    // An error is seen when standard output cannot take it (closed, or a full disk): it goes to
    // standard error.  Before, it went to standard output only, and was lost.
    for (const char* redirect : {">&-", "> /dev/full"}) {
        SCOPED_TRACE(redirect);
        const auto refused = runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 20 " +
                                        shellQuote(VALIDATION_PEXACORE) + " -a " + program +
                                        " --dump cpu.cpu0=missing/out.bin@0x0,0x10 -- --simlimit 0.0001 < /dev/null "
                                        "2> errors.txt " + redirect);
        EXPECT_EQ(1, refused.status) << refused.output;
        EXPECT_TRUE(says(vltest::readFile(dir.file("errors.txt")),
                         "file 'missing/out.bin' cannot be opened for writing: its directory 'missing' cannot be "
                         "written: No such file or directory"))
            << vltest::readFile(dir.file("errors.txt"));
    }
}

} // namespace loadsandoutputs

namespace loadsandoutputs {

namespace {

struct SignalledRun {
    bool inTime = false; // `during` held before the run ended, and still when the signals came
    int status = 0;
    std::string output;
};

// Starts the simulator (its output to `dir`/out.txt), waits until `during` holds, sends `signals`
// (each once the one before was taken: two sent at once are one), and waits for its end.  Whether
// `during` still held is looked at after the signals, or just before the last one when that one
// `endsAtOnce`, taking with it what shows it.
SignalledRun signalledRun(const vltest::TempDir& dir, const std::vector<std::string>& arguments,
                          const std::function<bool()>& during, const std::vector<int>& signals, bool endsAtOnce) {
    SignalledRun run;
    const pid_t pid = startSimulator(arguments, {}, dir.file("out.txt"));
    if (pid <= 0) return run;
    bool ended = false;
    const bool started = vltest::waitUntil(
        [&] { return during() || (ended = ::waitpid(pid, &run.status, WNOHANG) == pid); }, std::chrono::seconds(120));
    if (started && !ended) {
        for (size_t i = 0; i < signals.size(); ++i) {
            if (i > 0)
                vltest::waitUntil([&] { return says(vltest::readFile(dir.file("out.txt")), "Stopping simulation"); });
            if (i + 1 == signals.size() && endsAtOnce) run.inTime = during();
            ::kill(pid, signals[i]);
        }
        if (!endsAtOnce) run.inTime = during();
        ended = vltest::waitUntil([&] { return ::waitpid(pid, &run.status, WNOHANG) == pid; },
                                  std::chrono::seconds(120));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &run.status, 0);
        run.inTime = false;
    }
    run.output = vltest::readFile(dir.file("out.txt"));
    return run;
}

} // namespace

// A dump written into its file in place (a file with a second hard link) is whole when a signal comes
// during the copy: SIGHUP, or a second Ctrl+C, waits until the file holds the whole dump, then ends
// the run by that signal, leaving no new file beside it.  Before, the run ended at once with the file
// torn (a megabyte of the dump over the older bytes) and the hidden whole copy removed.
TEST(LoadsAndOutputs, ASignalDuringADumpWrittenInPlaceLeavesTheFileWhole) {
    vltest::TempDir dir;
    const uint64_t size = uint64_t(768) << 20;
    const std::vector<std::string> run{"-C", "elfloader.elf=" + std::string(VL_DEFAULT_PROGRAM), "--dump",
                                       "sdram1=" + dir.file("big.bin") + "@0x0,0x30000000"};
    // Memory the program never writes, block by block, as a small dump reads it.
    const auto reference = simulate(dir, "-C elfloader.elf=" + shellQuote(VL_DEFAULT_PROGRAM) +
                                             " --dump sdram1=block.bin@0x0,0x1000");
    ASSERT_EQ(0, reference.status) << reference.output;
    const std::string block = vltest::readFile(dir.file("block.bin"));
    ASSERT_EQ(size_t(0x1000), block.size());
    const std::string older(4096, 'o');
    // The dump's bytes arrive in the file once the whole dump was read, and the copy takes a fraction
    // of a second.
    const auto copying = [&] {
        const off_t now = sizeOf(dir.file("big.bin"));
        return now != off_t(older.size()) && now < off_t(size);
    };
    const struct {
        const char* name;
        std::vector<int> signals;
        std::string said; // empty: nothing looked for
    } cases[] = {
        {"SIGHUP", {SIGHUP}, ""},
        {"two Ctrl+C", {SIGINT, SIGINT}, "Terminating simulation once the file being written is whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A try whose signal came after the copy (or that never saw it) tells nothing, and is made again.
        SignalledRun signalled;
        for (int attempt = 0; attempt < 3 && !signalled.inTime; ++attempt) {
            dir.write("big.bin", older);
            ::unlink(dir.file("second.bin").c_str());
            ASSERT_EQ(0, ::link(dir.file("big.bin").c_str(), dir.file("second.bin").c_str()));
            signalled = signalledRun(dir, run, copying, c.signals, false);
        }
        ASSERT_TRUE(signalled.inTime) << "no try's signal came during the copy\n" << signalled.output;
        EXPECT_TRUE(WIFSIGNALED(signalled.status) && WTERMSIG(signalled.status) == c.signals.back())
            << signalled.status << "\n" << signalled.output;
        EXPECT_TRUE(repeats(dir.file("big.bin"), block, size)) << "torn: " << sizeOf(dir.file("big.bin")) << " bytes";
        struct stat linked {};
        ASSERT_EQ(0, ::stat(dir.file("second.bin").c_str(), &linked));
        EXPECT_EQ(2u, linked.st_nlink) << "written in place";
        EXPECT_EQ(0u, partFilesIn(dir.path())) << signalled.output;
        if (!c.said.empty()) {
            EXPECT_TRUE(says(signalled.output, c.said)) << signalled.output;
        }
    }
}

// Ctrl+C during a save lets the save end and says that the checkpoint is whole; a second one ends
// the save and the run, says that the checkpoint is not written, and leaves the older one as it was.
// Before, neither said a word.
TEST(LoadsAndOutputs, CtrlCDuringASaveSaysWhetherTheCheckpointIsWhole) {
    vltest::TempDir dir;
    ASSERT_EQ(0, runCommand("head -c 268435456 /dev/urandom > " + shellQuote(dir.file("big.bin")) + " && mkdir " +
                            shellQuote(dir.file("saved")))
                     .status);
    const std::string program = "elfloader.elf=" + std::string(VL_DEFAULT_PROGRAM);
    const auto older = simulate(dir, "-C " + shellQuote(program) + " -- --save saved");
    ASSERT_EQ(0, older.status) << older.output;
    const std::string listing = "cd " + shellQuote(dir.file("saved")) + " && ls -A && cat * | cksum";
    const std::vector<std::string> run{"-C", program, "--data", "sdram1=" + dir.file("big.bin") + "@0x0", "--",
                                       "--save", dir.file("saved")};
    const auto saving = [&] { return partFilesIn(dir.file("saved")) > 0; };
    const struct {
        std::vector<int> signals;
        std::string said;
    } cases[] = {
        {{SIGINT}, "the checkpoint in '" + dir.file("saved") + "' is whole: the signal that came during its save ends "
                                                                "the run after it"},
        {{SIGINT, SIGINT}, "the checkpoint in '" + dir.file("saved") + "' is not written: a signal ended its save (an "
                                                                       "older checkpoint there stays as it was)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signals.size());
        const std::string olderFiles = runCommand(listing).output;
        const bool second = c.signals.size() == 2;
        SignalledRun signalled;
        for (int attempt = 0; attempt < 3 && !signalled.inTime; ++attempt) {
            // The save goes on after one signal; the second ends the process, its new files with it.
            signalled = signalledRun(dir, run, saving, c.signals, second);
            // A second signal that came as the files took their places waited for them: a whole checkpoint.
            if (second && says(signalled.output, "is whole")) signalled.inTime = false;
        }
        ASSERT_TRUE(signalled.inTime) << "no try's signals came during the save\n" << signalled.output;
        EXPECT_TRUE(WIFSIGNALED(signalled.status) && WTERMSIG(signalled.status) == SIGINT)
            << signalled.status << "\n" << signalled.output;
        EXPECT_TRUE(says(signalled.output, c.said)) << signalled.output;
        EXPECT_EQ(0u, partFilesIn(dir.file("saved")));
        const std::string files = runCommand(listing).output;
        if (second) {
            EXPECT_EQ(olderFiles, files);
        } else {
            EXPECT_NE(olderFiles, files);
            EXPECT_GE(sizeOf(dir.file("saved/Validation_Pexacore.sdram1-data")), off_t(256) << 20);
        }
    }
}

} // namespace loadsandoutputs
