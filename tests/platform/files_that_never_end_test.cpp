// Files that never end or never open, as users give them to the real simulator: a FIFO that nobody
// writes or reads for every option and parameter that names a file, devices without end, and a
// FastRAM configuration with a bad line.  Each run ends within seconds with a message naming the
// file, and with status 1 where the run cannot do what was asked.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace neverending {

namespace {

using vltest::runCommand;
using vltest::shellQuote;

// A run that blocks in open() or reads without end is killed here and fails on its status.
vltest::CommandResult runBounded(const vltest::TempDir& dir, const std::string& arguments) {
    return runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 60 " + shellQuote(VALIDATION_PEXACORE) +
                      " -C globalcounter.non_arch_start_at_default=true " + arguments + " < /dev/null");
}

bool haveProgram() {
    return std::ifstream(VL_DEFAULT_PROGRAM).good();
}

struct Case {
    std::string arguments;
    std::string message; // names the file
    int status;
};

void runCases(const vltest::TempDir& dir, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto result = runBounded(dir, c.arguments);
        EXPECT_EQ(c.status, result.status) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.message)) << result.output;
    }
}

// Inputs are refused as no regular files before they are opened; outputs are opened without
// waiting, and a FIFO that no process reads is refused.  As with any file they cannot open, a
// plug-in of -P is left out with its message, the ArchMsg trace goes to standard output and the
// test device's TUBE output to the console.
TEST(FilesThatNeverEnd, AFifoThatNobodyOpensIsRefusedForEveryOption) {
    if (!haveProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
    const std::string program = shellQuote(VL_DEFAULT_PROGRAM);
    // Runs that go on end after a few instructions: the sanitizers' build runs many of them here.
    const std::string run = " -a " + program + " --cyclelimit 1000";
    runCases(dir, {
        {"-a fifo", "'fifo': application file is not a regular file (a FIFO)", 1},
        {"-a cpu=fifo", "'fifo': application file is not a regular file (a FIFO)", 1},
        {"--data fifo@0x80000" + run, "'fifo': data file is not a regular file (a FIFO)", 1},
        {"-f fifo" + run, "'fifo': configuration file is not a regular file (a FIFO)", 1},
        {"-P ./fifo" + run, "Error loading plugin: ./fifo: not a regular file (a FIFO)", 0},
        {run + " -- --plugin fifo", "'fifo': plug-in is not a regular file (a FIFO)", 1},
        {run + " -- --fast-ram fifo", "'fifo': FastRAM configuration file is not a regular file (a FIFO)", 1},
        {"-C elfloader.elf=" + program + " -C elfloader.lfile=fifo", "fifo: not a regular file (a FIFO)", 1},
        {"-C sdram0_metadata.init_values_json_file=fifo" + run, "fifo: not a regular file (a FIFO)", 1},
        {"-C DEBUG.DAPValPlugin.object-file=fifo" + run,
         "DEBUG.DAPValPlugin.object-file 'fifo' is not a regular file (a FIFO)", 1},
        {"--dump sdram0=fifo@0,16" + run, "file 'fifo' cannot be opened for writing: a FIFO that no process reads", 1},
        {"--list-instances -o fifo", "Failed to open output stream fifo: a FIFO that no process reads", 1},
        {"--list-params -o fifo", "cannot open file for writing 'fifo': a FIFO that no process reads", 1},
        {"-t -C TRACE.bervix.trace-file=fifo" + run, "Failed to open trace-file 'fifo': a FIFO that no process reads",
         1},
        {"-C TRACE.ArchMsg.trace-file=fifo" + run,
         "Cannot open trace-file \"fifo\" (a FIFO that no process reads); writing to standard output", 0},
        {"-C trickbox.tube_filename=fifo" + run,
         "Trickbox could not open tube logfile 'fifo': a FIFO that no process reads", 0},
    });
}

// An output FIFO that a process reads is written as a file is.  The shell's own writer holds the
// FIFO open from when the reader has opened it until the simulator has written and closed it.
TEST(FilesThatNeverEnd, AFifoThatIsReadTakesTheOutput) {
    vltest::TempDir dir;
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
    const auto result =
        runCommand("cd " + shellQuote(dir.path()) + " && { timeout -k 5 60 cat fifo > read.txt & reader=$!; " +
                   "exec 4> fifo; timeout -k 5 60 " + shellQuote(VALIDATION_PEXACORE) +
                   " --list-instances -o fifo; status=$?; exec 4>&-; wait $reader; cat read.txt; exit $status; }");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("# Instances:")) << result.output;
}

// Devices that never end, and a FastRAM configuration with a bad line, end the run at once.
TEST(FilesThatNeverEnd, EndlessDevicesAndBadFastRamFilesEndTheRun) {
    if (!haveProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    dir.write("bad.fr", "+ 0 4000000\nZ 1 2\n");
    const std::string program = shellQuote(VL_DEFAULT_PROGRAM);
    const std::string run = " -a " + program;
    runCases(dir, {
        {run + " -- --fast-ram /dev/zero",
         "'/dev/zero': FastRAM configuration file is not a regular file (a character device)", 1},
        {run + " -- --fast-ram /dev/full",
         "'/dev/full': FastRAM configuration file is not a regular file (a character device)", 1},
        {run + " -- --fast-ram bad.fr", "FastRAM: ERROR - Line 2, Unrecognised code 'Z'", 1},
        {run + " -- --fast-ram bad.fr", "FastRAM: ERROR - configuration failure in 'bad.fr'", 1},
        {"-C elfloader.elf=" + program + " -C elfloader.lfile=/dev/zero",
         "/dev/zero: not a regular file (a character device)", 1},
        {"--data /dev/zero@0x80000" + run, "'/dev/zero': data file is not a regular file (a character device)", 1},
        {"-a /dev/zero", "'/dev/zero': application file is not a regular file (a character device)", 1},
    });
}

// Files of many lines that are no image, as the cores' image, to the image loader and as its
// relocation load file: empty lines, CRLF line ends, lines of spaces, comment lines (';', and '#'
// after blanks with CRLF), one line of spaces and one line of text without an end.  The loaders pass
// blank and comment lines in runs; each file is read to its end (or to its line's bound) and refused
// with its name.  8 MiB keeps the sanitizers' build quick.
TEST(FilesThatNeverEnd, ManyLinesThatAreNoImageAreRefusedNamingTheFile) {
    if (!haveProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const size_t bytes = size_t(8) << 20;
    auto repeated = [&](const std::string& line) {
        std::string text;
        text.reserve(bytes);
        while (text.size() + line.size() <= bytes)
            text += line;
        return text;
    };
    dir.write("empty.txt", std::string(bytes, '\n'));
    dir.write("crlf.txt", repeated("\r\n"));
    dir.write("spaces.txt", repeated("    \n"));
    dir.write("semicolons.txt", repeated(";\n"));
    dir.write("hashes.txt", repeated("  # x\r\n"));
    dir.write("blank.txt", std::string(bytes, ' '));
    dir.write("text.txt", std::string(bytes, 'a'));
    const std::string program = shellQuote(VL_DEFAULT_PROGRAM);
    std::vector<Case> cases;
    // The relocation load file's lines have a bound of 64 KiB; its blank lines are no markers.
    const struct {
        const char* file;
        const char* asLoadFile;
    } files[] = {
        {"empty.txt", ": Relocation load file parse error\nFile not good"},
        {"crlf.txt", ": Relocation load file parse error\nFile not good"},
        {"spaces.txt", ": Relocation load file parse error\nFile not good"},
        {"semicolons.txt", ": Relocation load file parse error\nFile not good"},
        {"hashes.txt", ": Relocation load file parse error\nFile not good"},
        {"blank.txt", ": a line is longer than 65536 bytes"},
        {"text.txt", ": a line is longer than 65536 bytes"},
    };
    for (const auto& f : files) {
        const std::string name = f.file;
        cases.push_back({"-a " + name, name + ": file format not recognized", 1});
        cases.push_back({"-C elfloader.elf=" + name, name + ": file format not recognized", 1});
        cases.push_back(
            {"-C elfloader.elf=" + program + " -C elfloader.lfile=" + name, name + f.asLoadFile, 1});
    }
    runCases(dir, cases);
}

// A text image whose reads fail past its first 100,000 bytes, as on a failing disk, given as the
// cores' image and to the image loader: the load ends with the file's name and the system's reason.
// (Before, the S-Record, Intel-Hex and Verilog-Hex loaders read on for the end that never came.)
TEST(FilesThatNeverEnd, AFileWhoseReadsFailEndsTheRunNamingTheFile) {
    vltest::TempDir dir;
    std::string records;
    for (unsigned address = 0; records.size() < 300000; address += 4) {
        char line[32];
        unsigned sum = 7 + (address >> 8 & 0xFF) + (address & 0xFF) + 4 * 0xAA;
        std::snprintf(line, sizeof line, "S107%04XAAAAAAAA%02X\n", address & 0xFFFF, ~sum & 0xFF);
        records += line;
    }
    const std::string path = dir.write("failing.srec", records);
    for (const char* option : {"-a ", "-C elfloader.elf="}) {
        SCOPED_TRACE(option);
        const auto result =
            runCommand("cd " + shellQuote(dir.path()) + " && timeout -k 5 60 env LD_PRELOAD=" +
                       shellQuote(VLTEST_FAILING_READS) + " VLTEST_FAILING_READS_PATH=" + shellQuote(path) +
                       " VLTEST_FAILING_READS_AFTER=100000 " + shellQuote(VALIDATION_PEXACORE) + " " +
                       option + "failing.srec < /dev/null");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_NE(std::string::npos, result.output.find("failing.srec: read error: Input/output error"))
            << result.output;
    }
}

// The same bad file named by the environment.
TEST(FilesThatNeverEnd, ABadFastRamFileFromTheEnvironmentEndsTheRun) {
    if (!haveProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    dir.write("bad.fr", "Z\n");
    const auto result = runCommand("cd " + shellQuote(dir.path()) + " && VELORA_FASTRAM=bad.fr timeout -k 5 60 " +
                                   shellQuote(VALIDATION_PEXACORE) + " -a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                   " -C globalcounter.non_arch_start_at_default=true < /dev/null");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("FastRAM: ERROR - configuration failure in 'bad.fr'"))
        << result.output;
}

} // namespace

} // namespace neverending
