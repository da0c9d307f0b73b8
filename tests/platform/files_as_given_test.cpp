// Files and options as users give them, on the real simulator: text images whose addresses wrap or
// do not fit, data across the end of a memory, a dump to a full device, CPI files that are no
// regular files, a checkpoint saved to a full device, images that ask for a large zero-fill and text
// images with runs of blank lines.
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

// A program that loops at address 0, built by the cross compiler: a run of it ends at its limit.
std::string idleProgram(const vltest::TempDir& dir) {
    const std::string source = dir.write("idle.S", ".global _start\n_start:\n    b _start\n");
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

// The bundled program as objcopy writes it in S-Records and in Intel-Hex, with CRLF line ends and
// runs of blank lines between its records (each longer than the file readers' buffer): on both
// routes it loads and runs as the program itself does.
TEST(FilesAsGiven, TextImagesWithRunsOfBlankLinesRunAsTheProgram) {
    if (!hasDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    for (const std::string format : {"srec", "ihex"}) {
        SCOPED_TRACE(format);
        const auto made = runCommand("objcopy -O " + format + " " + shellQuote(VL_DEFAULT_PROGRAM) + " " +
                                     shellQuote(dir.file("plain." + format)));
        ASSERT_EQ(0, made.status) << made.output;
        std::ifstream plain(dir.file("plain." + format), std::ios::binary);
        std::string line, spaced;
        for (size_t n = 0; std::getline(plain, line); ++n) {
            spaced += line + "\r\n";
            if (n % 7 == 0) spaced += std::string(70000, '\n') + " \t\r\n";
        }
        dir.write("spaced." + format, spaced);
        for (const std::string option : {"-a ", "-C elfloader.elf="}) {
            SCOPED_TRACE(option);
            const auto result = runSimulator(dir, option + "spaced." + format +
                                                      " -C globalcounter.non_arch_start_at_default=true");
            EXPECT_EQ(0, result.status) << result.output;
            EXPECT_EQ(1u, timesIn(result.output, "core 0: all 4 cores passed")) << result.output;
        }
    }
}

// 300 bytes at 0xfffffffffff9c of the 2^52-byte memory: refused as a dump of that range is, and
// the run refused at its start writes no dump.  An address that does not read gives its one message,
// not a second one from the dump that was asked for after it.
TEST(FilesAsGiven, DataAcrossTheEndOfMemoryIsRefusedAndNothingWraps) {
    vltest::TempDir dir;
    const std::string program = shellQuote(idleProgram(dir));
    ASSERT_EQ(0, runCommand(vltest::python() + " -c \"import sys; sys.stdout.buffer.write(b'\\xab' * 300)\" > " +
                            shellQuote(dir.file("d300.bin")))
                     .status);
    auto result = runSimulator(dir, "--data sdram0=d300.bin@0xfffffffffff9c --dump sdram0=low.bin@0,200 -a " +
                                        program + " -- --simlimit 0.0001");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_EQ(1u, timesIn(result.output, "'d300.bin': instance 'Validation_Pexacore.sdram0': 0x12c bytes at "
                                         "0xfffffffffff9c go past the last address 0xfffffffffffff of memory space"))
        << result.output;
    EXPECT_FALSE(std::ifstream(dir.file("low.bin")).good()) << "a dump of a run refused at its start";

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
// by an Include: refused at once as no regular file, and the run ends before it starts, as for any
// CPI file that does not read.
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
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_EQ(1u, timesIn(result.output, "] File is not a regular file\n")) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(std::string("ERROR [") + c.refused + "] File is not a regular"))
            << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("loaded correctly")) << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("Simulation is started")) << result.output;
    }
}

// CPI files with long runs of blank and comment lines (CRLF, blanks before the '#'), which the reader
// passes in runs: a good one loads and the run passes, and a bad line or one past the bound of 65536
// characters after them is reported with its number and ends the run before it starts.
TEST(FilesAsGiven, CpiFilesWithRunsOfBlankAndCommentLinesKeepTheirLineNumbers) {
    if (!hasDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    std::string run(100000, '\n');
    for (int i = 0; i < 50000; ++i)
        run += "  # c\r\n\t\r\n";
    dir.write("good.cpi", run + "DefineClass Inner Mask=0xF Value=0x1 ISet=A64\n" + run +
                              "DefineCpi Inner ISet=A64 Cpi=2\n" + run);
    dir.write("bad.cpi", run + "bogus\n");
    dir.write("long.cpi", run + std::string(65537, '#') + "\n");
    const struct {
        const char* file;
        const char* says;
        int status;
    } cases[] = {
        {"good.cpi", "CPIPerClassPlugin: constructed - CPI file loaded correctly", 0},
        {"bad.cpi", "ERROR [bad.cpi, Line:200001] \"bogus\" Line Contains Errors", 1},
        {"long.cpi", "ERROR [long.cpi, Line:200001] Line is longer than 65536 characters", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto result =
            runSimulator(dir, "-a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                  " -C globalcounter.non_arch_start_at_default=true -- --cpi-file " + c.file);
        EXPECT_EQ(c.status, result.status) << result.output;
        EXPECT_EQ(1u, timesIn(result.output, c.says)) << result.output;
        EXPECT_EQ(c.status == 0, result.output.find("all 4 cores passed") != std::string::npos) << result.output;
    }
}

// A save that was asked for and could not be written (every file of the checkpoint on a full
// device) ends the run with 1, as a dump that could not be written does, and says why.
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
    // An error line after the warnings, as a refused restore has.
    EXPECT_NE(std::string::npos, result.output.find("\nError: save failed: the checkpoint in 'full' was not saved.\n"))
        << result.output;
    // Each failed write names its file and the system's reason.
    EXPECT_NE(std::string::npos,
              result.output.find("Stream \"root\" could not be written: 'full/SIMULATIONENGINE-root': No space left on "
                                 "device"))
        << result.output;
    EXPECT_NE(std::string::npos,
              result.output.find("Couldn't write to data stream: 'full/Validation_Pexacore.sdram0-data': No space "
                                 "left on device"))
        << result.output;
}

// The default program with its segment's memory size set to `memsz` (p_memsz of the first program
// header, offset 64 + 40 of an ELF64 file; the rest of the segment is zero-fill), made by Python.
std::string programWithZeros(const vltest::TempDir& dir, const std::string& name, uint64_t memsz) {
    const auto made = runCommand(vltest::python() + " -c " +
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

// An idle program with 8 KiB of text (and 4 KiB of .bss when asked), linked without page alignment
// so that each segment starts exactly where the link options put its section.
std::string idleProgramAt(const vltest::TempDir& dir, const std::string& name, const std::string& linkOptions,
                          bool bss) {
    const std::string source =
        dir.write(name + ".S", std::string(".global _start\n_start:\n    b _start\n.fill 8192, 1, 0\n") +
                                   (bss ? ".bss\n.skip 4096\n" : ""));
    const auto built = runCommand("aarch64-linux-gnu-gcc -nostdlib -static -Wl,-N -Wl,--build-id=none " + linkOptions +
                                  " -o " + shellQuote(dir.file(name)) + " " + shellQuote(source) + " 2>&1");
    EXPECT_EQ(0, built.status) << built.output;
    return name;
}

// The first program header's addresses (p_vaddr and p_paddr, offsets 64 + 16 and 64 + 24 of an ELF64
// file) set to `address` by Python: the linker itself refuses a segment that wraps.
std::string movedTo(const vltest::TempDir& dir, const std::string& from, const std::string& name, uint64_t address) {
    const auto made = runCommand(vltest::python() + " -c " +
                                 shellQuote("import struct, sys\n"
                                            "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                                            "struct.pack_into('<QQ', b, 64 + 16, int(sys.argv[3]), int(sys.argv[3]))\n"
                                            "open(sys.argv[2], 'wb').write(b)\n") +
                                 " " + shellQuote(dir.file(from)) + " " + shellQuote(dir.file(name)) + " " +
                                 std::to_string(address));
    EXPECT_EQ(0, made.status) << made.output;
    return name;
}

// Programs that lie outside the 52-bit physical memory are refused on both loading routes with the
// first address outside, before anything runs: a program linked at 2^52, a zero-fill (.bss) at 2^52,
// and a program at 2^64 - 4096 whose tail would wrap to address 0.  A .bss that ends on the last
// address of memory still loads.
TEST(FilesAsGiven, ImagesOutsideMemoryAreRefusedWithTheirAddress) {
    vltest::TempDir dir;
    const std::string at52 = idleProgramAt(dir, "at52.elf", "-Wl,-Ttext=0x10000000000000", false);
    const std::string bss52 =
        idleProgramAt(dir, "bss52.elf", "-Wl,-Ttext=0 -Wl,--section-start=.bss=0x10000000000000", true);
    // Its .bss ends on the last address of memory.
    const std::string edge = idleProgramAt(dir, "edge.elf", "-Wl,-Ttext=0 -Wl,--section-start=.bss=0xffffffffff000", true);
    const std::string top = movedTo(dir, at52, "top.elf", 0xfffffffffffff000ull);
    const struct {
        std::string file;
        std::string route;
        std::string message; // empty: loads and runs
    } cases[] = {
        {at52, "-a ", "at52.elf: the bus refused the write at 0x10000000000000\n"},
        {at52, "-C elfloader.elf=", "elf loading error at PA 0x10000000000000_S\n"},
        {bss52, "-a ",
         "bss52.elf: a zero-filled region of size 0x1000 is not held by any memory (nothing answers at "
         "0x10000000000000)"},
        {bss52, "-C elfloader.elf=",
         "Validation_Pexacore: bss52.elf: error while loading 'ELF' file: zero-filled region at PA "
         "0x10000000000000_S of size 0x1000 is not held by any memory (nothing answers at PA 0x10000000000000)\n"},
        {top, "-a ",
         "top.elf: error while loading 'ELF' file: segment 0 at 0xfffffffffffff000 of size 0x2004 runs past the end "
         "of the 64-bit address space"},
        {top, "-C elfloader.elf=",
         "Validation_Pexacore: top.elf: error while loading 'ELF' file: segment 0 at 0xfffffffffffff000 of size "
         "0x2004 runs past the end of the 64-bit address space\n"},
        {edge, "-a ", ""},
        {edge, "-C elfloader.elf=", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route + c.file);
        const auto result = runSimulator(dir, c.route + c.file + " -- --simlimit 0.0001");
        if (c.message.empty()) {
            EXPECT_EQ(0, result.status) << result.output;
            EXPECT_NE(std::string::npos, result.output.find("Simulation is started")) << result.output;
            continue;
        }
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_EQ(1u, timesIn(result.output, c.message)) << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("Simulation is started")) << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("uncaught exception")) << result.output;
    }
}

// A simulated-time limit that is negative, not a number, infinite or empty is refused as -T and
// --cpulimit refuse theirs, before anything runs; a limit of 0 is no limit, as before.
TEST(FilesAsGiven, BadSimulatedTimeLimitsAreRefused) {
    vltest::TempDir dir;
    const std::string program = shellQuote(idleProgram(dir));
    for (const std::string limit : {"-1", "nan", "inf", "''", "1e400", "0.1x"}) {
        SCOPED_TRACE(limit);
        const auto result = runSimulator(dir, "-a " + program + " -- --simlimit " + limit);
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_EQ(1u, timesIn(result.output, "Validation_Pexacore: --simlimit: invalid value.\n")) << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("Simulation is started")) << result.output;
    }
}

// Both routes of loading say the same of an image that is not there, and a run that never started
// shows no statistics.
TEST(FilesAsGiven, AMissingImageGivesOneMessageOnBothRoutes) {
    vltest::TempDir dir;
    for (const std::string option : {"-a ", "-C elfloader.elf="}) {
        SCOPED_TRACE(option);
        const auto result = runSimulator(dir, option + "missing.elf --cyclelimit 1000 --stat");
        EXPECT_EQ(1, result.status) << result.output;
        EXPECT_EQ(1u, timesIn(result.output, "Validation_Pexacore: 'missing.elf': application file not found\n"))
            << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("uncaught exception")) << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("Simulation is started")) << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("statistics:")) << result.output;
    }
}

// A plug-in entry without a file says so, not what the loader said of another entry before it.
TEST(FilesAsGiven, PluginEntriesWithoutAFileSayTheirOwnFault) {
    vltest::TempDir dir;
    for (const std::string list : {":::", "="}) {
        SCOPED_TRACE(list);
        const auto result = runSimulator(dir, "-P " + shellQuote(list) + " --list-instances");
        EXPECT_NE(std::string::npos, result.output.find("Error loading plugin: the entry names no file\n"))
            << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("Error loading plugin: \n")) << result.output;
        EXPECT_EQ(timesIn(result.output, "cannot open shared object file"),
                  timesIn(result.output, "When loading plugin \"") - timesIn(result.output, "names no file"))
            << result.output;
    }
}

// A dump that names no instance on the four-core platform is refused before the run, which would
// otherwise go on without end (the program idles and nothing limits it).
TEST(FilesAsGiven, ADumpWithoutAnInstanceIsRefusedBeforeTheRun) {
    vltest::TempDir dir;
    const auto result = runSimulator(dir, "--dump d.bin@0,16 -a " + shellQuote(idleProgram(dir)));
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_EQ(1u, timesIn(result.output, "--dump: 'd.bin': model has multiple cores. Specify exact instance "
                                         "INST=SPEC to dump memory"))
        << result.output;
    EXPECT_EQ(std::string::npos, result.output.find("Simulation is started")) << result.output;
}

// The test device's TUBE output to a device that takes no bytes: an error with the system's reason,
// once, and the run ends with 1.
TEST(FilesAsGiven, ATubeOutputThatIsLostIsAnError) {
    if (!hasDefaultProgram()) GTEST_SKIP() << "no default program: the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const auto result = runSimulator(dir, "-a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                              " -C globalcounter.non_arch_start_at_default=true "
                                              "-C trickbox.tube_filename=/dev/full");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_EQ(1u, timesIn(result.output, "Validation_Pexacore.trickbox: TUBE output to '/dev/full' lost: No space left "
                                         "on device\n"))
        << result.output;
    // Standard output on a full device: the report would be lost with it, so standard error has it.
    const auto toStdout = runCommand("cd " + shellQuote(dir.path()) + " && " + shellQuote(VALIDATION_PEXACORE) +
                                     " -a " + shellQuote(VL_DEFAULT_PROGRAM) +
                                     " -C globalcounter.non_arch_start_at_default=true 2>&1 >/dev/full");
    EXPECT_EQ(1, toStdout.status) << toStdout.output;
    EXPECT_EQ(1u, timesIn(toStdout.output, "Error: Validation_Pexacore.trickbox: TUBE output to standard output lost: "
                                           "No space left on device\n"))
        << toStdout.output;
}

// An instance list that cannot be written: to a file or to standard output on a full device, the
// error with the system's reason reaches the user (standard error, when standard output is what failed).
TEST(FilesAsGiven, AListingToAFullDeviceGivesTheReason) {
    vltest::TempDir dir;
    auto result = runSimulator(dir, "--list-instances -o /dev/full");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_EQ(1u, timesIn(result.output, "Failed to write output stream /dev/full: No space left on device\n"))
        << result.output;
    result = runCommand("cd " + shellQuote(dir.path()) + " && " + shellQuote(VALIDATION_PEXACORE) +
                        " --list-instances 2>&1 >/dev/full");
    EXPECT_EQ(1, result.status) << result.output;
    EXPECT_EQ(1u, timesIn(result.output, "Error: list instance error: Fatal Error: Failed to write output stream "
                                         "standard output: No space left on device\n"))
        << result.output;
}

} // namespace

} // namespace filesasgiven
