// Data and text images as users load them, on the real simulator: --data in each of its forms (no
// instance, a core, the memory itself) and the S-Record, Intel-Hex and Verilog-Hex images objcopy
// writes, on both loading routes, put exactly the file's bytes where they were asked; bytes a core
// writes to the test device reach it one by one; a debugger's block writes through a core land.

#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace dataandtextimages {

namespace {

using vltest::runCommand;
using vltest::shellQuote;

vltest::CommandResult runIn(const vltest::TempDir& dir, const std::string& arguments) {
    return runCommand("cd " + shellQuote(dir.path()) + " && timeout 120 " + shellQuote(VALIDATION_PEXACORE) +
                      " " + arguments);
}

// Bytes no page of zeros or repeated block could stand for.
std::string patternOf(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 131 + (i >> 9) + 7);
    return bytes;
}

// A program at address 0 that loops (a run of it ends at its limit), with `blob.bin` at `blobAt`,
// built by the cross compiler into `image.elf`.
bool buildImage(const vltest::TempDir& dir, const std::string& blobAt) {
    dir.write("image.S", ".global _start\n_start:\n    b _start\n"
                         ".section .blob,\"aw\"\n.incbin \"blob.bin\"\n");
    const auto built = runCommand(
        "cd " + shellQuote(dir.path()) +
        " && aarch64-linux-gnu-gcc -nostdlib -static -Wl,-Ttext=0 -Wl,--section-start=.blob=" + blobAt +
        " -Wl,--build-id=none -o image.elf image.S");
    EXPECT_EQ(0, built.status) << built.output;
    return built.status == 0;
}

constexpr const char* kAt = "0x40000003"; // in the RAM, above the test device, and unaligned

// 300,007 bytes through each form of --data, dumped from the memory itself afterwards.
TEST(DataAndTextImages, EveryFormOfDataLoadsTheFilesBytes) {
    vltest::TempDir dir;
    dir.write("blob.bin", "");
    const std::string data = dir.write("data.bin", patternOf(300007));
    ASSERT_TRUE(buildImage(dir, "0x40000000"));
    for (const std::string form : {"", "cpu.cpu0=", "sdram0="}) {
        SCOPED_TRACE("--data " + form);
        const auto result = runIn(dir, "-a image.elf --data " + form + "data.bin@" + kAt +
                                           " --dump sdram0=out.bin@" + kAt + ",300007 -- --simlimit 0.0001");
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_TRUE(vltest::readFile(dir.file("out.bin")) == vltest::readFile(data)) << result.output;
        std::remove(dir.file("out.bin").c_str());
    }
}

// Files load in the order given, with and without an instance: where two overlap, the later one's
// bytes are there after the load (applications among themselves, data among themselves).
TEST(DataAndTextImages, TheLaterOfTwoOverlappingFilesWins) {
    vltest::TempDir dir;
    const std::string first = dir.write("first.bin", patternOf(5000));
    const std::string second = dir.write("second.bin", patternOf(5003).substr(3));
    ASSERT_NE(vltest::readFile(first), vltest::readFile(second));
    dir.write("blob.bin", vltest::readFile(first));
    ASSERT_TRUE(buildImage(dir, kAt));
    ASSERT_EQ(0, runCommand("cd " + shellQuote(dir.path()) + " && mv image.elf first.elf").status);
    dir.write("blob.bin", vltest::readFile(second));
    ASSERT_TRUE(buildImage(dir, kAt));
    ASSERT_EQ(0, runCommand("cd " + shellQuote(dir.path()) + " && mv image.elf second.elf").status);
    const std::string at = std::string("@") + kAt;
    const struct {
        std::string options;
        const std::string& expected;
    } cases[] = {
        {"-a first.elf --data sdram0=first.bin" + at + " --data second.bin" + at, second},
        {"-a first.elf --data second.bin" + at + " --data sdram0=first.bin" + at, first},
        {"-a first.elf --data cpu.cpu0=first.bin" + at + " --data second.bin" + at, second},
        {"-a cpu.cpu0=first.elf -a second.elf", second},
        {"-a second.elf -a cpu.cpu0=first.elf", first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const auto result =
            runIn(dir, c.options + " --dump sdram0=out.bin" + at + ",5000 -- --simlimit 0.0001");
        EXPECT_EQ(0, result.status) << result.output;
        EXPECT_TRUE(vltest::readFile(dir.file("out.bin")) == vltest::readFile(c.expected)) << result.output;
        std::remove(dir.file("out.bin").c_str());
    }
}

// A core's debug writes to a register of the test device arrive as the bytes they are: three
// one-byte files to its console register print one line.
TEST(DataAndTextImages, DataToTheTestDeviceThroughACoreReachesItByteByByte) {
    vltest::TempDir dir;
    dir.write("blob.bin", "");
    ASSERT_TRUE(buildImage(dir, "0x40000000"));
    dir.write("h.bin", "h");
    dir.write("i.bin", "i");
    dir.write("nl.bin", "\n");
    const auto result = runIn(dir, "-a image.elf --data h.bin@0x13000000 --data i.bin@0x13000000 "
                                   "--data nl.bin@0x13000000 -- --simlimit 0.0001");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("TUBE CPU0: hi\n")) << result.output;
}

// The program with 100,003 bytes at an odd address, converted by binutils' objcopy to each text
// format, loads through the core (-a) and through the image loader: the memory then holds exactly
// those bytes.
TEST(DataAndTextImages, TextImagesLoadTheBytesObjcopyWrote) {
    vltest::TempDir dir;
    const std::string blob = dir.write("blob.bin", patternOf(100003));
    ASSERT_TRUE(buildImage(dir, kAt));
    for (const std::string format : {"srec", "ihex", "verilog"}) {
        const auto made = runCommand("cd " + shellQuote(dir.path()) + " && objcopy -O " + format +
                                     " image.elf image." + format);
        ASSERT_EQ(0, made.status) << made.output;
        for (const std::string option : {"-a ", "-C elfloader.elf="}) {
            SCOPED_TRACE(option + format);
            const auto result = runIn(dir, option + "image." + format + " --dump sdram0=out.bin@" + kAt +
                                               ",100003 -- --simlimit 0.0001");
            EXPECT_EQ(0, result.status) << result.output;
            EXPECT_TRUE(vltest::readFile(dir.file("out.bin")) == vltest::readFile(blob)) << result.output;
            std::remove(dir.file("out.bin").c_str());
        }
    }
}

// A remote debugger writes 4 MiB through a core in one call, reads them back through the core and
// through the memory itself, and writes the test device's console register byte by byte
// (tests/platform/rebo_memory_write_check.py).
TEST(DataAndTextImages, ADebuggersBlockWriteThroughACoreLands) {
    vltest::TempDir dir;
    dir.write("blob.bin", "");
    ASSERT_TRUE(buildImage(dir, "0x40000000"));
    const auto result =
        runCommand("cd " + shellQuote(dir.path()) + " && " + vltest::python() + " -B " +
                   shellQuote(vltest::sourceDir() + "/tests/platform/rebo_memory_write_check.py") + " " +
                   shellQuote(VALIDATION_PEXACORE) + " image.elf");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_EQ("OK\n", result.output);
}

} // namespace

} // namespace dataandtextimages
