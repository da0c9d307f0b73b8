// Files and options as users give them, on the real simulator: text images whose addresses wrap or
// do not fit, data across the end of a memory, a dump to a full device, CPI files that are no
// regular files, a checkpoint saved to a full device and images that ask for a large zero-fill.
// Each run ends promptly with its message and exit status.

#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace filesasgiven {

namespace {

using vltest::runCommand;
using vltest::shellQuote;

// Bounded: a run that waits on a FIFO or fills memory for minutes fails here instead of hanging.
vltest::CommandResult runSimulator(const vltest::TempDir& dir, const std::string& arguments) {
    return runCommand("cd " + shellQuote(dir.path()) + " && timeout 120 " + shellQuote(VALIDATION_PEXACORE) + " " +
                      arguments);
}

size_t timesIn(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool hasDefaultProgram() {
    return std::ifstream(VL_DEFAULT_PROGRAM).good();
}

// A program that waits for interrupts at address 0, built by the cross compiler.
std::string idleProgram(const vltest::TempDir& dir) {
    const std::string source = dir.write("idle.S", ".global _start\n_start:\n    wfi\n    b _start\n");
    const auto built = runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--build-id=none -o " +
                                  shellQuote(dir.file("idle.elf")) + " " + shellQuote(source));
    EXPECT_EQ(0, built.status) << built.output;
    return dir.file("idle.elf");
}

// Text images whose data would wrap to address 0, or whose address has more than 64 bits, on both
// loading routes: one message with the file's line, nothing run, exit status 1.
TEST(FilesAsGiven, TextImagesThatWrapOrOverflowAreRefusedWithTheirLine) {
    vltest::TempDir dir;
    dir.write("wrap.in", "; x\n@FFFFFFFFFFFFFFFE\n11223344\n");
    dir.write("wrap.hex", "@FFFFFFFFFFFFFFFE\n11223344\n");
    dir.write("long.in", "; x\n@100000000000000000000000\n01\n");
    const struct {
        const char* file;
        const char* message;
    } images[] = {
        {"wrap.in", "wrap.in:3: data of the block at 0xFFFFFFFFFFFFFFFE runs past the end of the 64-bit address space"},
        {"wrap.hex", "wrap.hex:2: data of the block at 0xFFFFFFFFFFFFFFFE runs past the end of the 64-bit address space"},
        {"long.in", "long.in:2: address after '@' does not fit in 64 bits"},
    };
    for (const auto& image : images)
        for (const std::string option : {"-a ", "-C elfloader.elf="}) {
            SCOPED_TRACE(option + image.file);
            const auto result = runSimulator(dir, option + image.file + " --cyclelimit 1000");
            EXPECT_EQ(1, result.status) << result.output;
            EXPECT_EQ(1u, timesIn(result.output, image.message)) << result.output;
            EXPECT_EQ(std::string::npos, result.output.find("Simulation is started")) << result.output;
        }
}

// 300 bytes at 0xfffffffffff9c of the 2^52-byte memory: refused as a dump of that range is, nothing
// written at address 0.  An address that does not read gives its one message, not a second one
// from the dump that was asked for after it.
TEST(FilesAsGiven, DataAcrossTheEndOfMemoryIsRefusedAndNothingWraps) {
    vltest::TempDir dir;
    const std::string program = shellQuote(idleProgram(dir));
    ASSERT_EQ(0, runCommand("python3 -c \"import sys; sys.stdout.buffer.write(b'\\xab' * 300)\" > " +
                            shellQuote(dir.file("d300.bin")))
                     .status);
    auto result = runSimulator(dir, "--data sdram0=d300.bin@0xfffffffffff9c --dump sdram0=low.bin@0,200 -a " +
                                        program + " -- --simlimit 0.0001");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_EQ(1u, timesIn(result.output, "'d300.bin': instance 'Validation_Pexacore.sdram0': 0x12c bytes at "
                                         "0xfffffffffff9c go past the last address 0xfffffffffffff of memory space"))
        << result.output;
    const std::string low = vltest::readFile(dir.file("low.bin"));
    EXPECT_EQ(200u, low.size());
    EXPECT_EQ(std::string::npos, low.find("\xab\xab\xab\xab")) << "the data wrapped to address 0";

    result = runSimulator(dir, "--data sdram0=d300.bin@zzz --dump sdram0=o.bin@0,16 -a " + program);
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_EQ(1u, timesIn(result.output, "--data: invalid address value zzz")) << result.output;
    EXPECT_EQ(std::string::npos, result.output.find("not found")) << result.output;
    EXPECT_EQ(std::string::npos, result.output.find("rror")) << result.output;
}

// A dump to a device that takes no bytes names the system's reason.
TEST(FilesAsGiven, ADumpToAFullDeviceGivesTheReason) {
    vltest::TempDir dir;
    const auto result =
        runSimulator(dir, "--dump sdram0=/dev/full@0,16 -a " + shellQuote(idleProgram(dir)) + " -- --simlimit 0.0001");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_EQ(1u, timesIn(result.output, "Failed to write memory dump to file '/dev/full': No space left on device\n"))
        << result.output;
}

// A CPI file that is a device, a directory or a FIFO (which no one writes), named by the option or
// by an Include: refused at once as no regular file; the plug-in gives no costs, as for any CPI file
// that does not read, and the run goes on.
TEST(FilesAsGiven, CpiFilesThatAreNoRegularFilesAreRefusedAtOnce) {
    if (!hasDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo.cpi").c_str(), 0600));
    ASSERT_EQ(0, ::mkdir(dir.file("folder.cpi").c_str(), 0700));
    dir.write("zero.cpi", "# costs\nInclude FilePath=/dev/zero\n");
    dir.write("pipe.cpi", "Include FilePath=fifo.cpi\n");
    const struct {
        const char* file;
        const char* refused;
    } cases[] = {
        {"/dev/zero", "/dev/zero"}, {"folder.cpi", "folder.cpi"}, {"fifo.cpi", "fifo.cpi"},
        {"zero.cpi", "/dev/zero"},  {"pipe.cpi", "fifo.cpi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto result = runSimulator(dir, "-a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                                  " -C globalcounter.non_arch_start_at_default=true -- --cpi-file " +
                                                  c.file);
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_EQ(1u, timesIn(result.output, "] File is not a regular file\n")) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(std::string("ERROR [") + c.refused + "] File is not a regular"))
            << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("loaded correctly")) << result.output;
        EXPECT_NE(std::string::npos, result.output.find("all 4 cores passed")) << result.output;
    }
}

// A save that was asked for and could not be written (every file of the checkpoint on a full
// device) ends the run with 1, as a dump that could not be written does.
TEST(FilesAsGiven, ASaveToAFullDeviceEndsWithOne) {
    vltest::TempDir dir;
    const std::string program = shellQuote(idleProgram(dir));
    ASSERT_EQ(0, runCommand("mkdir " + shellQuote(dir.file("saved")) + " " + shellQuote(dir.file("full"))).status);
    auto result = runSimulator(dir, "-a " + program + " -- --simlimit 0.0001 --save saved");
    ASSERT_EQ(0, result.status) << result.output;
    ASSERT_EQ(0, runCommand("cd " + shellQuote(dir.path()) + " && for f in $(ls saved); do ln -s /dev/full full/$f; done")
                     .status);
    result = runSimulator(dir, "-a " + program + " -- --simlimit 0.0001 --save full");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("Simulation engine checkpoint did not save correctly.")) << result.output;
}

// The default program with its segment's memory size set to `memsz` (p_memsz of the first program
// header, offset 64 + 40 of an ELF64 file; the rest of the segment is zero-fill), made by Python.
std::string programWithZeros(const vltest::TempDir& dir, const std::string& name, uint64_t memsz) {
    const auto made = runCommand("python3 -c " +
                                 shellQuote("import struct, sys\n"
                                            "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                                            "struct.pack_into('<Q', b, 64 + 40, int(sys.argv[3]))\n"
                                            "open(sys.argv[2], 'wb').write(b)\n") +
                                 " " + shellQuote(VL_DEFAULT_PROGRAM) + " " + shellQuote(dir.file(name)) + " " +
                                 std::to_string(memsz));
    EXPECT_EQ(0, made.status) << made.output;
    return name;
}

// 256 MiB of zero-fill (64 MiB under the sanitizers, where every page costs many times as much) loads
// on both routes and the program passes (its .bss reads zeros).  A
// zero-fill just under 4 GiB crosses the test device on the cores' path: refused whole before
// anything is written, promptly.
TEST(FilesAsGiven, LargeZeroFillsLoadOrAreRefusedWhole) {
    if (!hasDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const std::string big =
        programWithZeros(dir, "zeros.elf", 0x1740 + (uint64_t(vltest::kSanitized ? 64 : 256) << 20));
    const std::string huge = programWithZeros(dir, "zeros4g.elf", 0xFFFFF000);
    for (const std::string option : {"-a ", "-C elfloader.elf="}) {
        SCOPED_TRACE(option);
        const auto result = runSimulator(dir, option + big + " -C globalcounter.non_arch_start_at_default=true");
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_NE(std::string::npos, result.output.find("all 4 cores passed")) << result.output;
    }
    const auto refused = runSimulator(dir, "-a " + huge + " -C globalcounter.non_arch_start_at_default=true");
    EXPECT_EQ(1, refused.status) << refused.output;
    EXPECT_EQ(1u, timesIn(refused.output, "zeros4g.elf: a zero-filled region of size 0xffffd8c0 is not held by any "
                                          "memory (nothing answers at 0x13000000)"))
        << refused.output;
    EXPECT_EQ(std::string::npos, refused.output.find("TUBE")) << refused.output;
}

} // namespace

} // namespace filesasgiven
