// The COFF loader on files built here in both byte orders, and the "in"-file and symbol-file loader
// on the worked examples.

#include <gtest/gtest.h>

#include <cstdio>

#include "loaders/format_loaders.h"
#include "tests/loaders/elf_writer.h"
#include "tests/loaders/loader_recorders.h"

namespace {

using namespace looktest;

struct CoffSection {
    std::string name;
    uint32_t address;
    std::vector<uint8_t> data;
    uint32_t flags;
    int64_t size = -1;   // the size field, when it is not data.size()
    int64_t offset = -1; // the offset field, when it is not where the data is
};

std::vector<uint8_t> coffImage(bool be, uint32_t entry, const std::vector<CoffSection>& sections,
                               uint16_t optionalSize = 28) {
    std::vector<uint8_t> image(48 + 40 * sections.size());
    patch(image, 0, 0x0019, 2, be);
    patch(image, 2, sections.size(), 2, be);
    patch(image, 4, 0x5F000000, 4, be);
    patch(image, 16, optionalSize, 2, be);
    patch(image, 20, 0x108, 2, be);
    patch(image, 20 + 16, entry, 4, be);
    for (size_t i = 0; i < sections.size(); ++i) {
        const CoffSection& s = sections[i];
        const size_t h = 48 + 40 * i;
        for (size_t c = 0; c < s.name.size() && c < 8; ++c)
            image[h + c] = static_cast<uint8_t>(s.name[c]);
        patch(image, h + 8, s.address, 4, be);
        patch(image, h + 12, s.address + 0x1000, 4, be);
        patch(image, h + 16, s.size >= 0 ? static_cast<uint64_t>(s.size) : s.data.size(), 4, be);
        patch(image, h + 20, s.offset >= 0 ? static_cast<uint64_t>(s.offset) : image.size(), 4, be);
        patch(image, h + 36, s.flags, 4, be);
        image.insert(image.end(), s.data.begin(), s.data.end());
    }
    return image;
}

struct Result {
    std::string error;
    bool refused = false;
    std::string output;
    RecordingSink sink;
};

Result load(const char* format, const std::string& name, const std::vector<uint8_t>& content,
            bool verbose = false) {
    ObjectLoader owner(nullptr, nullptr);
    MemoryFileInterface file(name.c_str(), content);
    Result result;
    testing::internal::CaptureStdout();
    try {
        owner.findFormatSpecificLoader(format)->load(&file, &result.sink, verbose);
    } catch (const ObjectLoaderErrorFormatNotRecognized& error) {
        result.error = error.what();
        result.refused = true;
    } catch (const ObjectLoaderError& error) {
        result.error = error.what();
    }
    std::fflush(stdout);
    result.output = testing::internal::GetCapturedStdout();
    return result;
}

const std::vector<CoffSection> kSections = {
    {".text", 0x100, {1, 2, 3}, 0x20},    {".data", 0x200, {9, 8, 7, 6, 5, 4, 3, 2, 1}, 0x40},
    {"noload", 0x300, {0xEE}, 0x02},      {"copy", 0x400, {0xEE}, 0x10},
    {"dummy", 0x500, {0x42, 0x43}, 0x01}, {"empty", 0x600, {}, 0x20},
    {"eightchr", 0x700, {0x77}, 0x20},
};

TEST(Coff, BothByteOrdersLoadTheSame) {
    Result little = load("COFF", "a.out", coffImage(false, 0x100, kSections));
    Result big = load("COFF", "a.out", coffImage(true, 0x100, kSections));
    ASSERT_EQ(little.error, "");
    ASSERT_EQ(big.error, "");
    const std::vector<RawData> expected = {
        {".text", 0x100, 3, {1, 2, 3}, true, 7, 1},
        {".data", 0x200, 9, {9, 8, 7, 6, 5, 4, 3, 2, 1}, true, 7, 1},
        {"dummy", 0x500, 2, {0x42, 0x43}, true, 7, 1},
        {"eightchr", 0x700, 1, {0x77}, true, 7, 1},
    };
    EXPECT_EQ(little.sink.raw, expected);
    EXPECT_EQ(big.sink.raw, expected);
    EXPECT_EQ(little.sink.starts, std::vector<uint64_t>{0x100});
    EXPECT_EQ(big.sink.starts, little.sink.starts);
    EXPECT_TRUE(load("COFF", "a.out", coffImage(true, 0, kSections)).sink.starts.empty());
}

TEST(Coff, VerboseListing) {
    Result r = load("COFF", "a.out", coffImage(false, 0, {kSections[0], kSections[5]}), true);
    EXPECT_EQ(r.output, "target processor is 'ParthusCeva OAK'\n"
                        "section 0: name=.text flags=20 addr=100 size=3\n"
                        "  00000100: 01 02 03\n"
                        "section 1: name=empty flags=20 addr=600 size=0\n"
                        "  (not loaded.)\n");
}

TEST(Coff, RefusalsAndErrors) {
    std::vector<uint8_t> good = coffImage(false, 0, {kSections[0]});
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        bool refused;
        const char* error; // start of the message
    };
    std::vector<uint8_t> truncatedHeader(good.begin(), good.begin() + 30);
    std::vector<uint8_t> shortData = good;
    shortData.pop_back();
    const Case cases[] = {
        {"19 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 19), true,
         "not an COFF file (size too small)"},
        {"magic",
         [] {
             std::vector<uint8_t> i(64, 0);
             i[0] = 0x4C;
             return i;
         }(),
         true, "not a COFF file (no coff header found)"},
        {"no sections", coffImage(false, 0, {}), false, "empty section header table found"},
        {"optional header size", coffImage(true, 0, {kSections[0]}, 30), false,
         "optional header has invalid size"},
        {"data missing", shortData, false, "file size does not match header information"},
        {"header cut short", truncatedHeader, false, "a.out: file ends early"},
        // Sizes that wrap around in 32 bits still fail the size check.
        {"sizes wrapping in 32 bits",
         coffImage(false, 0, {{"a", 0, {1}, 0x20, 0x80000000, -1}, {"b", 0, {1}, 0x20, 0x80000000, -1}}),
         false, "file size does not match header information"},
        // A dummy section is loaded, so it must lie in the file although the size check skips it.
        {"dummy beyond the file", coffImage(false, 0, {{"dummy", 0, {}, 0x01, 0x100000, -1}}), false,
         "a.out: section 'dummy' at offset"},
        {"offset beyond the file", coffImage(false, 0, {{"text", 0, {1, 2}, 0x20, -1, 0x7FFFFFF0}}), false,
         "a.out: section 'text' at offset"},
    };
    for (const Case& c : cases) {
        Result r = load("COFF", "a.out", c.image);
        EXPECT_EQ(r.refused, c.refused) << c.what;
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.what << ": " << r.error;
        EXPECT_TRUE(r.sink.raw.empty()) << c.what;
    }
}

// Records the order of data and start-address reports.
class OrderSink : public RecordingSink {
public:
    void putRawData(const char* section, uint64_t address, uint64_t size, const uint8_t* data, uint32_t flags,
                    uint32_t type) override {
        order.push_back("data");
        RecordingSink::putRawData(section, address, size, data, flags, type);
    }
    void putProgramExecutionStartAddress(uint64_t address) override {
        order.push_back("start");
        RecordingSink::putProgramExecutionStartAddress(address);
    }
    std::vector<std::string> order;
};

TEST(InFile, WorkedExample) {
    ObjectLoader owner(nullptr, nullptr);
    MemoryFileInterface file("dir/prog.in", bytesOf("@1000\n01 0203 040506\n@2000\nAABBCCDD\n#start 1000\n"));
    OrderSink sink;
    owner.findFormatSpecificLoader("VORTA 'in'-file")->load(&file, &sink, false);
    EXPECT_EQ(sink.order, (std::vector<std::string>{"data", "start", "data"}));
    EXPECT_EQ(sink.raw, (std::vector<RawData>{{".in", 0x1000, 6, {1, 3, 2, 6, 5, 4}, true, 7, 1},
                                              {".in", 0x2000, 4, {0xDD, 0xCC, 0xBB, 0xAA}, true, 7, 1}}));
    EXPECT_EQ(sink.starts, std::vector<uint64_t>{0x1000});
}

TEST(InFile, LinesDirectivesAndErrors) {
    std::string line128, line130, line127;
    for (int i = 0; i < 64; ++i)
        line128 += "1234 ";
    for (int i = 0; i < 127; ++i)
        line127 += "AB ";
    struct Case {
        const char* what;
        std::string file;
        bool refused;
        std::string error;
        size_t bytes; // reported in total
    };
    const Case cases[] = {
        {"128 bytes", line128 + "\n", false, "", 128},
        {"a 65th number after a full line", "01\n" + line128 + "5678\n", false, "p.in:2: Too much hex data in line", 0},
        {"a 65th number on the first line", line128 + "5678\n", true, "not an In file", 0},
        {"a two-byte number after 127 bytes", "01\n" + line127 + "1234\n", false,
         "p.in:2: Too much hex data in line", 0},
        {"0x prefix after data", "01\n0x10\n", false,
         "p.in:2: hex data should not have a leading + or - sign or have a 0x or 0X prefix.", 0},
        {"0x prefix first", "0x10\n", true, "not an In file", 0},
        {"sign", "01\n-1\n", false, "p.in:2: malformatted line", 0},
        {"nine digits", "01\n123456789\n", false, "p.in:2: parse error in hex data", 0},
        {"bad address", "01\n@zz\n", false, "p.in:2: invalid address after '@'", 0},
        {"bad directive", "01\n#include x\n", false, "p.in:2: invalid '#' directive", 0},
        // A line that begins with '#' is one only In files have: its fault is In's from the first line.
        {"bad directive first", "#include x\n", false, "p.in:1: invalid '#' directive", 0},
        {"symbol directive alone first", "#symbol\n01\n", false,
         "p.in:1: address and symbol name missing for #symbol line", 0},
        {"a fault before the first comment", "0011223G\n; c\n", false, "p.in:1: parse error in hex data", 0},
        {"symbol directive alone", "01\n#symbol \n", false,
         "p.in:2: address and symbol name missing for #symbol line", 0},
        {"comments and #line only", "; c\n#line 3 \"a.c\"\n", true, "not an In file", 0},
        {"shorter than 3 bytes", "01", true, "not an In file", 0},
        {"FF at a line start", "01 02\n\xFF\n", false, "p.in:2: a 0xFF byte in the line", 0},
        // The text would end at a 0x00, and the rest of its line be lost; in a comment it changes nothing.
        {"zero byte first", std::string("01\0 02\n", 7), true, "not an In file", 0},
        {"zero byte after data", std::string("01\n02\0 03\n", 10), false, "p.in:2: a 0x00 byte in the line",
         0},
        {"zero byte in a comment", std::string("01\n;\0\n02\n", 9), false, "", 2},
        {"address with data on the line", "@10 01 02\n#line 7\n#start\n", false, "", 2},
        // Nothing wraps to address 0, and no address is cut to 64 bits: the first address line
        // makes the file this format's.
        {"data up to the top", "; x\n@FFFFFFFFFFFFFFFE\n1122\n", false, "", 2},
        {"data past the top", "; x\n@FFFFFFFFFFFFFFFE\n11223344\n", false,
         "p.in:3: data of the block at 0xFFFFFFFFFFFFFFFE runs past the end of the 64-bit address space", 0},
        {"a later line past the top", "@FFFFFFFFFFFFFFF0\n" + line128.substr(0, 40) + "\n01\n", false,
         "p.in:3: data of the block at 0xFFFFFFFFFFFFFFF0 runs past the end of the 64-bit address space", 0},
        {"24-digit address", "; x\n@100000000000000000000000\n01\n", false,
         "p.in:2: address after '@' does not fit in 64 bits", 0},
        {"24-digit address after data", "01\n@FFFFFFFFFFFFFFFFFFFFFFFF 02\n", false,
         "p.in:2: address after '@' does not fit in 64 bits", 0},
        {"24-digit start address", "01\n#start 100000000000000000000000\n", false,
         "p.in:2: start address does not fit in 64 bits", 0},
        {"24-digit symbol address", "01\n#symbol 100000000000000000000000 x\n", false,
         "p.in:2: symbol address does not fit in 64 bits", 0},
    };
    for (const Case& c : cases) {
        Result r = load("VORTA 'in'-file", "p.in", bytesOf(c.file));
        EXPECT_EQ(r.refused, c.refused) << c.what;
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.what << ": " << r.error;
        size_t bytes = 0;
        for (const RawData& d : r.sink.raw)
            bytes += d.bytes.size();
        EXPECT_EQ(bytes, c.bytes) << c.what;
    }
    Result start = load("VORTA 'in'-file", "p.in", bytesOf("@10 01 02\n#start\n"));
    EXPECT_EQ(start.sink.starts, std::vector<uint64_t>{0});
    EXPECT_EQ(start.sink.raw[0].address, 0x10u);

    Result symbol = load("VORTA 'in'-file", "prog", bytesOf("#symbol 1000 main loop\n"));
    EXPECT_EQ(symbol.error, "");
    EXPECT_EQ(symbol.sink.symbols, (std::vector<Symbol>{{"main loop", 0x1000, 0, "<none>", 0, 0}}));
}

// The In loader takes what the Verilog-Hex loader refused: a wrapping file ends in the In loader's
// error with the line, and nothing of it was reported.
TEST(InFile, AWrappingFileRefusedByTheOtherFormatsEndsWithItsLine) {
    for (const std::string& content : {std::string("; x\n@FFFFFFFFFFFFFFFE\n11223344\n"),
                                       std::string("@FFFFFFFFFFFFFFFE\n11223344\n")}) {
        RecordingClient client;
        ObjectLoader owner(nullptr, &client);
        MemoryFileInterface file("w.in", bytesOf(content));
        try {
            owner.load(&file);
            ADD_FAILURE() << "loaded";
        } catch (const ObjectLoaderErrorFormatNotRecognized& error) {
            ADD_FAILURE() << error.what();
        } catch (const ObjectLoaderError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "w.in: error while loading 'VORTA 'in'-file' file: w.in:" +
                          std::to_string(content[0] == ';' ? 3 : 2) +
                          ": data of the block at 0xFFFFFFFFFFFFFFFE runs past the end of the 64-bit address space");
        }
        EXPECT_TRUE(client.packets.empty());
    }
}

// A symbol file is told by its name: ".sym" in any case, also before ".gz"; its section is ".sym".
TEST(SymbolFile, NamesThatMakeOne) {
    const struct {
        const char* name;
        bool symbols;
    } cases[] = {
        {"app.sym", true},     {"FACE.SYM", true},   {"x.Sym", true},      {"x.sym.gz", true},
        {"dir/x.SYM.GZ", true}, {".sym", true},      {"app.sym.txt", false}, {"app.gz", false},
        {"appsym", false},     {"dir.sym/app", false}, {"app.sy", false},  {"sym.gz", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSymbolFileName(c.name), c.symbols) << c.name;
        if (c.symbols) {
            EXPECT_EQ(inSectionName(c.name), ".sym") << c.name;
        }
    }
    // A byte-order mark at its start is passed.
    Result r = load("VORTA 'in'-file", "FACE.SYM", bytesOf("\xEF\xBB\xBF" "1000 face\n"));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.sink.symbols, (std::vector<Symbol>{{"face", 0x1000, 0, ".sym", 0, 0}}));
}

TEST(SymbolFile, WorkedExamples) {
    Result r = load("VORTA 'in'-file", "app.sym", bytesOf("1000 main\n\n2000 start_fn  \n0x30\tx\n"), true);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.sink.symbols, (std::vector<Symbol>{{"main", 0x1000, 0, ".sym", 0, 0},
                                                   {"start_fn", 0x2000, 0, ".sym", 0, 0},
                                                   {"x", 0x30, 0, ".sym", 0, 0}}));
    EXPECT_EQ(r.output, "file 'app.sym' contains section '.sym'\nLoading symbol file 'app.sym' ... \n"
                        "defining symbol 'main': 0x00001000 (section=.sym)\n"
                        "defining symbol 'start_fn': 0x00002000 (section=.sym)\n"
                        "defining symbol 'x': 0x00000030 (section=.sym)\n");

    struct Case {
        std::string file;
        bool refused;
        std::string error;
    };
    const Case cases[] = {
        {"main 1000\n", true, "not a 'sym' file"},
        {"1000 main\nmain 1000\n", false, "app.sym:2: parse error in hex constant or malformatted line"},
        {"1000 main\n2000\n", false, "app.sym:2: parse error in hex constant or malformatted line"},
        {"1000 main\n\xFF", false, ""}, // 0xFF bytes up to the end end the file
        {"1000 main\n\xFF\n", false, "app.sym:2: a 0xFF byte in the line"},
        {"", false, ""},
        {std::string("1000 ma\0in\n", 11), true, "not a 'sym' file"},
        {std::string("1000 main\n2000 st\0art\n", 22), false, "app.sym:2: a 0x00 byte in the line"},
    };
    for (const Case& c : cases) {
        Result e = load("VORTA 'in'-file", "app.sym", bytesOf(c.file));
        EXPECT_EQ(e.refused, c.refused) << c.file;
        EXPECT_EQ(e.error.rfind(c.error, 0), 0u) << c.file << ": " << e.error;
    }
}

} // namespace
