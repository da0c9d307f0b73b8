// S-Record, Intel-Hex and Verilog-Hex files written by objcopy, loaded and compared byte for byte
// with objcopy's raw binary of the same image.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "loaders/format_loaders.h"
#include "tests/loaders/loader_recorders.h"
#include "tests/support/temp_dir.h"

namespace text_formats_oracle_test {

namespace {

using namespace looktest;

// Builds a small image for each variant, has objcopy write it both as a text format and as a raw
// binary, loads the text file and compares the recorded memory with the raw bytes. SetUp runs the
// tools in a temporary directory and leaves the paths, raw bytes, section list and entry point in
// the fixture. The test body rebuilds the expected address-to-byte map from these, so the
// expectation never passes through the loaders. gcc and the binutils must be on the path.
const char* const kSource = R"(
int counter = 5;
const char message[] = "hello loader";
int big[100];
__attribute__((noinline)) int add(int a, int b) { return a + b + big[a] + counter; }
void _start(void) { big[3] = add(1, 2) + message[1]; for (;;) {} }
)";

struct Variant {
    const char* label;
    const char* image;   // "x86_64", "i386" or "blob"
    const char* options; // objcopy output options
    const char* format;  // the loader expected to take the file
    const char* suffix;
};

// googletest finds this by argument-dependent lookup and shows the label in messages instead of
// dumping the struct's bytes.
void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.label;
}

// The options alter record length, address size or word width, but not the expected memory, which
// is derived from image.elf alone.
const Variant kVariants[] = {
    {"srec", "x86_64", "-O srec", "S-Record", ".srec"},
    {"srec_forceS3", "x86_64", "-O srec --srec-forceS3", "S-Record", ".srec"},
    {"srec_len8", "x86_64", "-O srec --srec-len 8", "S-Record", ".srec"},
    {"srec_i386", "i386", "-O srec", "S-Record", ".srec"},
    {"srec_blob", "blob", "-O srec --srec-len 64", "S-Record", ".srec"},
    {"ihex", "x86_64", "-O ihex", "Intel-Hex", ".ihx"},
    {"ihex_i386", "i386", "-O ihex", "Intel-Hex", ".hex"},
    {"ihex_blob", "blob", "-O ihex", "Intel-Hex", ".hex"},
    {"verilog_width1", "blob", "-O verilog --verilog-data-width 1", "Verilog-Hex", ".vh"},
    {"verilog_width2", "blob", "-O verilog --verilog-data-width 2", "Verilog-Hex", ".vh"},
    {"verilog_width4", "blob", "-O verilog --verilog-data-width 4", "Verilog-Hex", ".vh"},
    {"verilog_width8", "blob", "-O verilog --verilog-data-width 8", "Verilog-Hex", ".vh"},
};

class TextFormatOracle : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        const Variant& v = GetParam();
        const std::string d = vltest::shellQuote(dir_.path());
        image_ = dir_.file("image.elf");
        const std::string image = std::string(v.image);
        if (image == "blob") {
            // Two sections whose sizes and addresses every data width divides.
            std::vector<uint8_t> a(840), b(1680);
            // Neighbouring bytes differ (3, 10, 17, ...), so bytes swapped within a word or
            // shifted by one show up in the comparison.
            for (size_t i = 0; i < a.size(); ++i)
                a[i] = static_cast<uint8_t>(i * 7 + 3);
            for (size_t i = 0; i < b.size(); ++i)
                b[i] = static_cast<uint8_t>(i * 13 + 1);
            writeBytes(dir_.file("a.bin"), a);
            writeBytes(dir_.file("b.bin"), b);
            // A failed ASSERT leaves SetUp early, and googletest then skips the test body. The
            // addresses leave a gap: .one ends at 84840, .two starts at 252000.
            ASSERT_TRUE(
                run("cd " + d +
                    " && objcopy -I binary -O elf64-x86-64 --change-section-address .data=84000 a.bin one.elf"
                    " && objcopy --rename-section .data=.one,alloc,load,contents --add-section .two=b.bin"
                    " --set-section-flags .two=alloc,load,contents --change-section-address .two=252000"
                    " one.elf image.elf"));
        } else {
            dir_.write("t.c", kSource);
            ASSERT_TRUE(run("cd " + d + " && gcc " + (image == "i386" ? "-m32 " : "") +
                            "-O1 -ffreestanding -nostdlib -static -no-pie -fno-pic -Wl,--build-id=none "
                            "-Wl,-e,_start t.c -o image.elf"));
            // Read for compiled images only; a blob keeps entry_ at 0, on which the start address
            // checks rely.
            entry_ = readEntry();
        }
        file_ = dir_.file(std::string("image") + v.suffix);
        ASSERT_TRUE(run("cd " + d + " && objcopy " + v.options + " image.elf " + vltest::shellQuote(file_) +
                        " && objcopy -O binary image.elf image.bin"));
        binary_ = readBytes(dir_.file("image.bin"));
        readSections();
    }

    // Takes the last word of readelf's entry line; strtoull in base 16 accepts its 0x prefix.
    // Without such a line the result is 0.
    uint64_t readEntry() {
        vltest::CommandResult r = vltest::runCommand("readelf -h " + vltest::shellQuote(image_));
        for (const std::string& line : vltest::splitLines(r.output))
            if (line.find("Entry point address:") != std::string::npos)
                return std::strtoull(words(line).back().c_str(), nullptr, 16);
        return 0;
    }

    // objdump prints two lines per section: seven columns (index, name, size, VMA, LMA, offset,
    // alignment), then the flags. Hence the look at line i + 1 and the loop bound. Sections
    // without stored contents, such as the .bss holding big, are dropped.
    void readSections() {
        vltest::CommandResult r = vltest::runCommand("objdump -h " + vltest::shellQuote(image_));
        std::vector<std::string> lines = vltest::splitLines(r.output);
        base_ = ~0ull;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            std::vector<std::string> w = words(lines[i]);
            if (w.size() != 7 || w[0].find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string& flags = lines[i + 1];
            if (flags.find("CONTENTS") == std::string::npos || flags.find("ALLOC") == std::string::npos ||
                flags.find("LOAD") == std::string::npos)
                continue;
            uint64_t size = std::strtoull(w[2].c_str(), nullptr, 16),
                     lma = std::strtoull(w[4].c_str(), nullptr, 16);
            // An empty section adds no bytes to the raw binary, yet its address could pull base_
            // too low and shift the offsets.
            if (!size) continue;
            sections_.emplace_back(lma, size);
            // objcopy's raw binary begins at the lowest load address, so base_ corresponds to
            // offset 0 of image.bin.
            base_ = std::min(base_, lma);
        }
    }

    vltest::TempDir dir_;
    std::string image_, file_;
    std::vector<uint8_t> binary_;
    std::vector<std::pair<uint64_t, uint64_t>> sections_; // load address, size
    uint64_t base_ = 0, entry_ = 0;
};

TEST_P(TextFormatOracle, LoadsTheBytesOfTheRawBinary) {
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    loader.setVerboseFlags(OBJECT_LOADER_VERBOSE_GENERAL);
    testing::internal::CaptureStdout();
    loader.loadFile(file_.c_str());
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.find(std::string("of format '") + GetParam().format + "' successfully loaded"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("warning"), std::string::npos) << trace;

    // Exactly the sections' bytes, each where objcopy puts it.
    std::map<uint64_t, uint8_t> expected;
    // For the blob, .two is read from offset 252000 - 84000 = 168000. The padding objcopy puts
    // between the sections is never expected, so a loader reporting it fails. at() throws if a
    // section reaches past the raw binary.
    for (const auto& section : sections_)
        for (uint64_t i = 0; i < section.second; ++i)
            expected[section.first + i] = binary_.at(section.first - base_ + i);
    // Stops the test from passing on two empty maps should the objdump output yield no sections.
    ASSERT_GE(expected.size(), 32u);
    std::map<uint64_t, uint8_t> memory = client.memory();
    EXPECT_EQ(memory.size(), expected.size());
    EXPECT_TRUE(memory == expected);
    // objcopy writes no Intel-Hex start record for entry 0, and Verilog-Hex has none at all.
    const std::string format = GetParam().format;
    // An S-Record file's closing record carries an address even when it is 0, so blobs expect one
    // start of 0 here.
    if (format == "S-Record" || (format == "Intel-Hex" && entry_ != 0))
        EXPECT_EQ(client.starts, std::vector<uint64_t>{entry_});
    else
        EXPECT_TRUE(client.starts.empty());
}

// The label becomes the test name's suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Objcopy, TextFormatOracle, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return info.param.label; });

} // namespace

} // namespace text_formats_oracle_test
