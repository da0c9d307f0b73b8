// The S-Record, Intel-Hex and Verilog-Hex loaders: their refusal-versus-error tables, warnings and
// the worked examples; blank lines in every text format.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "loaders/format_loaders.h"
#include "loaders/text_records.h"
#include "tests/loaders/loader_recorders.h"

namespace {

using namespace looktest;

struct Outcome {
    std::string error;    // "" when loaded
    bool refused = false; // the error was a refusal
    std::string output;   // standard output
};

// Runs one format loader of a fresh object loader on a file held in memory.
class FormatRun {
public:
    explicit FormatRun(const char* format)
        : owner_(nullptr, nullptr), loader(owner_.findFormatSpecificLoader(format)) {}
    Outcome load(const std::string& name, const std::string& content, bool verbose = false) {
        MemoryFileInterface file(name.c_str(), bytesOf(content));
        return load(file, verbose);
    }
    Outcome load(FileInterface& file, bool verbose = false) {
        Outcome outcome;
        testing::internal::CaptureStdout();
        try {
            loader->load(&file, &sink, verbose);
        } catch (const ObjectLoaderErrorFormatNotRecognized& error) {
            outcome.error = error.what();
            outcome.refused = true;
        } catch (const ObjectLoaderError& error) {
            outcome.error = error.what();
        }
        std::fflush(stdout);
        outcome.output = testing::internal::GetCapturedStdout();
        return outcome;
    }
    RecordingSink sink;

private:
    ObjectLoader owner_;

public:
    ObjectLoaderFormatSpecificLoader* loader;
};

std::string hex2(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// An S4 symbol record with a correct checksum.
std::string s4(uint32_t address, const std::string& name) {
    const unsigned count = static_cast<unsigned>(name.size()) + 6;
    unsigned sum = count + ',';
    std::string line = "S4" + hex2(count);
    for (int shift = 24; shift >= 0; shift -= 8) {
        line += hex2(address >> shift);
        sum += (address >> shift) & 0xFF;
    }
    for (char c : name)
        sum += static_cast<unsigned char>(c);
    return line + name + "," + hex2(~sum);
}

const std::string kSRec = "S00600004844521B\nS107000001020304EE\nS5030001FB\nS9030000FC\n";

TEST(SRecord, WorkedExampleAndWarnings) {
    FormatRun run("S-Record");
    Outcome o = run.load("prog.srec", kSRec);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.output, "");
    ASSERT_EQ(run.sink.raw.size(), 1u);
    EXPECT_EQ(run.sink.raw[0], (RawData{"HDR", 0, 4, {1, 2, 3, 4}, true, 7, 1}));
    EXPECT_EQ(run.sink.starts, std::vector<uint64_t>{0});

    struct Case {
        const char* what;
        std::string file;
        std::string output;
    };
    const Case cases[] = {
        {"S5 count", "S00600004844521B\nS107000001020304EE\nS5030002FA\n",
         "p.srec:3: warning: number of data records (S1-3) in  S5 record (2) does not match actual number of "
         "data "
         "records (1)\n"},
        {"checksum", "S107000001020304EF\n",
         "p.srec:1: warning: checksum error in S-Record (file claims 0xEF while actual checksum is 0xEE)\n"},
        {"data on S9", "S107000001020304EE\nS9040000AA51\n",
         "p.srec:2: warning: ignoring 1 bytes of data for S9-Record:\nS9040000AA51\n"},
        {"unknown type", "S107000001020304EE\nS6030000FC\n",
         "p.srec:2: warning: ignoring unknown S-Record 'S6':\nS6030000FC\n"},
        {"other line", "S107000001020304EE\nhello\n",
         "p.srec:2: warning: ignoring non-S-Record line:\nhello\n"},
        {"malformed L line", "S107000001020304EE\nL1000 main.c:x\n",
         "p.srec:2: warning: malformatted L-Record in S-Record file\n"},
        {"comments, blanks, CR and lower case", "; c\n# c\n\n  S107000001020304ee \r\n", ""},
    };
    for (const Case& c : cases) {
        FormatRun r("S-Record");
        Outcome out = r.load("p.srec", c.file);
        EXPECT_EQ(out.error, "") << c.what;
        EXPECT_EQ(out.output, c.output) << c.what;
    }
}

TEST(SRecord, RefusalBeforeRecognitionErrorAfter) {
    struct Case {
        const char* what;
        std::string line; // once as the first line, once after a good record
        std::string error;
    };
    const Case cases[] = {
        {"count against line length", "S1080000010203EE",
         "count field does not match length of line (line 2)"},
        {"S4 count", "S40B00001000main,00",
         "count field does not match length of line for S4 symbol record (line 2)"},
        {"S4 without its comma", "S40A00001000mainX00",
         "S4 symbol record does not end its name with a comma (line 2)"},
        {"too short", "S1020000", "record is too short for number of address bytes and empty data (line 2)"},
        {"bad hex", "S107000001G20304EE", "illegal char in hex constant 'G2' (line 2)"},
        {"a line beyond the reader's bound", "S1" + std::string(FileInterface::kMaxLineBytes - 1, '0'),
         "p.srec:2: a line is longer than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        FormatRun first("S-Record");
        Outcome o = first.load("p.srec", c.line + "\n");
        EXPECT_TRUE(o.refused) << c.what;
        EXPECT_EQ(o.error, "not an SRec file") << c.what;
        FormatRun second("S-Record");
        o = second.load("p.srec", "S107000001020304EE\n" + c.line + "\n");
        EXPECT_FALSE(o.refused) << c.what;
        EXPECT_EQ(o.error, c.error) << c.what;
        EXPECT_EQ(second.sink.raw.size(), 1u) << c.what; // reported before the error
    }
    // An Intel-Hex file is refused at its first record, silently; an empty file too.
    FormatRun hex("S-Record");
    Outcome o = hex.load("p.hex", ":020000040800F2\n:00000001FF\n");
    EXPECT_TRUE(o.refused);
    EXPECT_EQ(o.output, "");
    EXPECT_TRUE(FormatRun("S-Record").load("e.srec", "").refused);
    // L lines count before recognition: a file refused later may have reported them.
    FormatRun l("S-Record");
    o = l.load("p.srec", "L00001000 main.c:42\nL1000:7\nnot srec\n");
    EXPECT_TRUE(o.refused);
    EXPECT_EQ(l.sink.references,
              (std::vector<SourceRef>{{0x1000, "default", "main.c", 42}, {0x1000, "default", "", 7}}));
}

TEST(SRecord, SectionsAndSymbols) {
    const std::string memorySpace = "KOR S-Record - MemorySpace data";
    std::string s0 = "S0" + hex2(static_cast<unsigned>(memorySpace.size()) + 3) + "0000";
    unsigned sum = static_cast<unsigned>(memorySpace.size()) + 3;
    for (char c : memorySpace) {
        s0 += hex2(static_cast<unsigned char>(c));
        sum += static_cast<unsigned char>(c);
    }
    s0 += hex2(~sum);
    const std::string data = "S107000001020304EE\n";
    {
        FormatRun run("S-Record");
        ASSERT_EQ(run.load("p.srec", s0 + "\n" + data + s0 + "\n" + data + s4(0x1000, "var") + "\n").error,
                  "");
        ASSERT_EQ(run.sink.raw.size(), 2u);
        EXPECT_EQ(run.sink.raw[0].section, "data");
        EXPECT_EQ(run.sink.raw[1].section, "data");
        EXPECT_EQ(run.sink.symbols, (std::vector<Symbol>{{"var", 0x1000, 4, "data", 1, 1}}));
    }
    {
        FormatRun run("S-Record");
        run.loader->setLoaderParameter("sectionNameInS0", "off");
        run.loader->setLoaderParameter("newSectionOnS5", "YES");
        run.loader->setLoaderParameter("newSectionOnS789", "1");
        const std::string file =
            s0 + "\n" + data + s0 + "\n" + data + "S5030001FB\n" + data + "S9030000FC\n" + data;
        ASSERT_EQ(run.load("p.srec", file).error, "");
        std::vector<std::string> sections;
        for (const RawData& r : run.sink.raw)
            sections.push_back(r.section);
        EXPECT_EQ(sections, (std::vector<std::string>{"S0_0", "S0_1", "S5_0", "S9_0"}));
        // The generated names persist: the next load continues the numbering.
        ASSERT_EQ(run.load("p.srec", s0 + "\n" + data).error, "");
        EXPECT_EQ(run.sink.raw.back().section, "S0_2");
    }
    {
        FormatRun run("S-Record");
        const std::string text = "S00800002E746578748E\n"; // S0 naming ".text"
        ASSERT_EQ(run.load("p.srec", text + s4(0x2000, "main") + "\n").error, "");
        ASSERT_EQ(run.load("q.srec", s4(0x30, "x") + "\n").error, "");
        EXPECT_EQ(run.sink.symbols,
                  (std::vector<Symbol>{{"main", 0x2000, 0, ".text", 1, 2}, {"x", 0x30, 0, "default", 1, 0}}));
    }
    EXPECT_THROW(FormatRun("S-Record").loader->setLoaderParameter("x", "1"), ObjectLoaderError);
    EXPECT_TRUE(parseLoaderBool("On"));
    EXPECT_FALSE(parseLoaderBool("oN"));
}

TEST(IntelHex, WorkedExamples) {
    FormatRun run("Intel-Hex");
    Outcome o =
        run.load("out/prog.ihx", ":020000040800F2\n:0401000001020304F1\n:0400000508000101ED\n:00000001FF\n"
                                 ":garbage after the end\n");
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.output, "");
    EXPECT_EQ(run.sink.raw, (std::vector<RawData>{{".ihx", 0x08000100, 4, {1, 2, 3, 4}, true, 7, 1}}));
    EXPECT_EQ(run.sink.starts, std::vector<uint64_t>{0x08000101});

    FormatRun seg("Intel-Hex");
    EXPECT_EQ(seg.load("prog", ":020000021000EC\n:0100100055\n:04000003123400565D\nL10:3\n").error, "");
    EXPECT_EQ(seg.sink.raw[0].address, 0x10010u);
    EXPECT_EQ(seg.sink.raw[0].section, ".hex");
    EXPECT_EQ(seg.sink.starts, std::vector<uint64_t>{0x12396});
    EXPECT_EQ(seg.sink.references, (std::vector<SourceRef>{{0x10, ".hex", "", 3}}));

    FormatRun only("Intel-Hex");
    EXPECT_EQ(only.load("out/.hidden", ":00000001FF\n").error, "");
    EXPECT_TRUE(only.sink.raw.empty());
    EXPECT_EQ(hexSectionName("out/.hidden"), ".hex");
    EXPECT_EQ(hexSectionName("a.b/prog"), ".hex");
}

TEST(IntelHex, RefusalsErrorsAndWarnings) {
    struct Case {
        const char* what;
        std::string file;
        bool refused;
        const char* error;
        std::string output;
    };
    const std::string good = ":0100000055AA\n";
    const Case cases[] = {
        {"zero byte",
         std::string("\x7F"
                     "ELF\0\0",
                     6),
         true, "not an Intel Hex file", ""},
        {"zero byte after data", good + std::string("ab\0", 3), false, "x.hex:2: a 0x00 byte in the line",
         ""},
        {"long line", ":" + std::string(FileInterface::kMaxLineBytes, '0') + "\n", true,
         "not an Intel Hex file", ""},
        {"long line after data", good + ":" + std::string(FileInterface::kMaxLineBytes, '0') + "\n", false,
         "x.hex:2: a line is longer than 1048576 bytes", ""},
        {"non-hex", ":01000000Z5AA\n", false, "x.hex:1: All characters in an Intel-Hex record must be hex digits.",
         ""},
        {"odd digits", ":000000010\n", true, "Intel-Hex records must have an even number of hex digits.", ""},
        {"odd digits after data", good + ":000000010\n", false,
         "x.hex:2: Intel-Hex records must have an even number of hex digits.", ""},
        {"short line", ":00000001\n", true, "not an Intel-Hex file", ""},
        {"end without end record", "", true, "Not an Intel-Hex file", ""},
        {"extended segment length", ":03000002100000EB\n", false,
         "Length of content in a Intel-Hex extended segment address record must be 2 bytes.", ""},
        {"start segment length", ":020000031234B5\n", false,
         "Length of content in a Intel-Hex start segment address record must be 4 bytes.", ""},
        {"extended linear length", ":0100000408F3\n", false,
         "Length of content in a Intel-Hex extended linear address record must be 2 bytes.", ""},
        {"start linear length", ":02000005080FE2\n", false,
         "Length of content in a Intel-Hex start linear address record must be 4 bytes.", ""},
        {"non-empty end record", ":01000001AA54\n", false,
         "EOF record with non empty content field in Intel-Hex file.", ""},
        {"count beyond the line", ":0800000001020304F1\n", false,
         "Intel-Hex record claims more content bytes than its line holds.",
         "x.hex:1: warning: checksum error in Intel-Hex file, should be zero instead of 0x03.\n"
         "x.hex:1: warning: line length and length field of Intel-Hex record differ.\n"},
        {"checksum", ":0100000055AB\n:00000001FF\n", false, "",
         "x.hex:1: warning: checksum error in Intel-Hex file, should be zero instead of 0x01.\n"},
        {"unknown type", ":0000000AF6\n:00000001FF\n", false, "",
         "x.hex:1: warning: ignoring Intel-Hex record of unknown type '0a'.\n"},
        {"other line after data", good + "junk\n", false, "",
         "x.hex:2: warning: ignoring line in Intel-Hex formated file:\njunk\n"},
        {"malformed L line", good + "Lzz\n", false, "",
         "x.hex:2: warning: malformatted L-Record in Intel-Hex formated file\n"},
    };
    for (const Case& c : cases) {
        FormatRun run("Intel-Hex");
        Outcome o = run.load("x.hex", c.file);
        EXPECT_EQ(o.error, c.error) << c.what;
        if (*c.error) {
            EXPECT_EQ(o.refused, c.refused) << c.what;
        }
        EXPECT_EQ(o.output, c.output) << c.what;
    }
    // The checksum pair may be taken as content when the count claims one byte more.
    FormatRun run("Intel-Hex");
    Outcome o = run.load("x.hex", ":0200000055AA\n");
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(run.sink.raw[0].bytes, (std::vector<uint8_t>{0x55, 0xAA}));
}

TEST(VerilogHex, WorkedExamples) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> words;
    };
    const Case cases[] = {
        {"word addresses",
         "@10\nDEAD BEEF\n00_01 02_03\n",
         {{0x20, {0xAD, 0xDE, 0xEF, 0xBE}}, {0x24, {0x01, 0x00, 0x03, 0x02}}}},
        {"marker after the first word",
         "01020304\n@8 aabbccdd\n",
         {{0, {4, 3, 2, 1}}, {0x20, {0xDD, 0xCC, 0xBB, 0xAA}}}},
        {"odd digit count", "12345\n", {{0, {0x45, 0x23, 0x01}}}},
        {"line comment", "AB // CD\n", {{0, {0xAB}}}},
        {"inline block comment", "AB /* x */ CD\n", {{0, {0xAB, 0xCD}}}},
        {"an address between words of a line", "AB @8 CD EF\n", {{0, {0xAB}}, {8, {0xCD, 0xEF}}}},
        {"block comment over lines", "AB /* one\nEE two\nthree */ CD\n", {{0, {0xAB}}, {1, {0xCD}}}},
        {"a lone @", "@ 11\n", {{0, {0x11}}}},
        {"the last byte of the address space", "@000000000000000000FFFFFFFFFFFFFFFF 7F\n", {{~0ull, {0x7F}}}},
    };
    for (const Case& c : cases) {
        FormatRun run("Verilog-Hex");
        ASSERT_EQ(run.load("mem.vh", c.file).error, "") << c.what;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> words;
        for (const RawData& r : run.sink.raw) {
            words.emplace_back(r.address, r.bytes);
            EXPECT_EQ(r.section, ".vh");
            EXPECT_EQ(r.flags, 7u);
        }
        EXPECT_EQ(words, c.words) << c.what;
    }
}

// Every problem refuses the file, so that the next format may read it, until a line of words was
// read whole (or words came before a 0x00 byte in their line): nothing is reported before that.
// After it the file is this format's, and every problem is an error naming its line.
TEST(VerilogHex, EveryProblemIsARefusalUntilALineOfWordsWasRead) {
    struct Case {
        const char* what;
        std::string file;
        const char* message;
        size_t reported; // pieces of data: the words of a line that follow on go together
    };
    const Case cases[] = {
        {"17 digits", "12345678901234567\n", "not a Verilog-Hex file", 0},
        {"width change", "AB CD\n1234\n", "m.hex:2: Verilog-Hex: word length changed; cannot continue.", 1},
        {"width change in the first line", "AB CD 1234\n", "Verilog-Hex: word length changed; cannot continue.", 0},
        {"width change after words in its line", "AB\nCD EF 1234\n",
         "m.hex:2: Verilog-Hex: word length changed; cannot continue.", 2},
        {"a symbol file", "40000000 first_symbol\n", "Verilog-Hex records must be valid base-16 numbers.", 0},
        {"bad word after a line of words", "@10\n11 22\n33 44 5z\n",
         "m.hex:3: Verilog-Hex records must be valid base-16 numbers.", 2},
        {"comments only", "// nothing\n/* here */\n", "not a Verilog-Hex file", 0},
        {"empty", "", "not a Verilog-Hex file", 0},
        {"0x prefix", "0x10\n", "Verilog-Hex records must be valid base-16 numbers.", 0},
        {"bad address", "@1g\n", "Verilog-Hex addresses must be valid base-16 numbers.", 0},
        {"zero byte", std::string("\0AB", 3), "not a Verilog-Hex file", 0},
        {"zero byte after an address", std::string("@10 \0AB", 7), "not a Verilog-Hex file", 0},
        {"zero byte after a word", std::string("AB\0", 3), "m.hex:1: a 0x00 byte in the line", 1},
        {"zero byte in a word's line", std::string("11 22 33 4\0 4 55 66\n77 88\n", 25),
         "m.hex:1: a 0x00 byte in the line", 1},
        {"zero byte in a comment after words", std::string("AB\n// \0\n", 9),
         "m.hex:2: a 0x00 byte in the line", 1},
        {"zero byte in a block comment after words", std::string("AB /*\n \0\n*/\n", 12),
         "m.hex:2: a 0x00 byte in the line", 1},
        {"bytes wrap past the top", "@FFFFFFFFFFFFFFFF\n01 02 03 04\n",
         "Verilog-Hex addresses must lie within 64 bits.", 0},
        {"bytes wrap past the top after a line", "@FFFFFFFFFFFFFFFE\n01\n02 03\n",
         "m.hex:3: Verilog-Hex addresses must lie within 64 bits.", 2},
        {"word address times width", "@FFFFFFFFFFFFFFFF\n01020304\n",
         "Verilog-Hex addresses must lie within 64 bits.", 0},
        {"word address set later", "01020304\n@4000000000000000 05060708\n",
         "m.hex:2: Verilog-Hex addresses must lie within 64 bits.", 1},
        {"address too long after a word", "// w\n01\n\n@00010000000000000000\n",
         "m.hex:4: Verilog-Hex addresses must lie within 64 bits.", 1},
        {"17 address digits", "@10000000000000000\n01\n", "Verilog-Hex addresses must lie within 64 bits.",
         0},
        {"word across the top", "@5555555555555555\n0102030405\n",
         "Verilog-Hex addresses must lie within 64 bits.", 0},
    };
    for (const Case& c : cases) {
        FormatRun run("Verilog-Hex");
        Outcome o = run.load("m.hex", c.file);
        EXPECT_EQ(o.refused, o.error.rfind("m.hex:", 0) != 0) << c.what;
        EXPECT_EQ(o.error, c.message) << c.what;
        EXPECT_EQ(run.sink.raw.size(), c.reported) << c.what;
        EXPECT_EQ(o.output, "") << c.what;
    }
}

// Words that follow on from each other across lines go out together, in pieces that end at the first
// word to reach 256 KiB (of 1 byte: exactly there; of 7 bytes: 6 bytes past it), the file's first line
// of words apart (held until the file is known to be Verilog-Hex).  Every byte arrives, once, in order.
TEST(VerilogHex, ARunOfWordsGoesOutInPiecesOfAQuarterMebibyte) {
    const struct {
        unsigned width;
        size_t largestPiece;
    } cases[] = {{1, 262144}, {7, 262150}};
    for (const auto& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        std::vector<uint8_t> data(600000 / c.width * c.width);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        // Sixteen words a line, each word's bytes written high first.
        std::string file = "@1000\n";
        for (size_t word = 0; word < data.size() / c.width; ++word) {
            for (unsigned b = c.width; b-- > 0;)
                file += hex2(data[word * c.width + b]);
            file += word % 16 == 15 ? '\n' : ' ';
        }
        FormatRun run("Verilog-Hex");
        ASSERT_EQ(run.load("m.hex", file + "\n").error, "");
        std::vector<uint8_t> loaded;
        size_t largest = 0;
        for (const RawData& piece : run.sink.raw) {
            EXPECT_EQ(piece.address, 0x1000 * c.width + loaded.size());
            loaded.insert(loaded.end(), piece.bytes.begin(), piece.bytes.end());
            largest = std::max<size_t>(largest, piece.bytes.size());
        }
        EXPECT_TRUE(loaded == data);
        EXPECT_EQ(largest, c.largestPiece);
        ASSERT_GE(run.sink.raw.size(), 3u);
        EXPECT_EQ(run.sink.raw[0].bytes.size(), 16u * c.width) << "the first line, held";
    }
}

// A line beyond the line reader's bound is no Verilog-Hex line: refused when nothing before its cut
// was a word, else an error naming it, with the words before it reported (the one the cut may have
// split is not).
TEST(VerilogHex, ALineBeyondTheReadersBoundIsAnErrorOnceWordsWereRead) {
    const size_t bound = FileInterface::kMaxLineBytes;
    std::string words;
    while (words.size() <= bound + 10000) // the reader's cut falls into a word
        words += "1234 ";
    const struct {
        const char* what;
        std::string file;
        const char* message;
    } cases[] = {
        {"words only", words + "\n", "m.hex:1: a line is longer than 1048576 bytes"},
        {"after a word", "1234\n" + std::string(bound + 1, 'x') + "\n",
         "m.hex:2: a line is longer than 1048576 bytes"},
        {"no word", std::string(bound + 1, 'x') + "\n", "not a Verilog-Hex file"},
        {"an address and a blank run", "@10 " + std::string(bound, ' ') + "\n", "not a Verilog-Hex file"},
    };
    for (const auto& c : cases) {
        FormatRun run("Verilog-Hex");
        const Outcome o = run.load("m.hex", c.file);
        EXPECT_EQ(o.error, c.message) << c.what;
        EXPECT_EQ(o.refused, o.error.rfind("m.hex:", 0) != 0) << c.what;
        for (const RawData& piece : run.sink.raw) {
            ASSERT_EQ(piece.bytes.size() % 2, 0u) << c.what;
            for (size_t i = 0; i < piece.bytes.size(); i += 2)
                ASSERT_EQ((std::vector<uint8_t>{piece.bytes[i], piece.bytes[i + 1]}),
                          (std::vector<uint8_t>{0x34, 0x12}))
                    << c.what;
        }
    }
    FormatRun run("Verilog-Hex");
    run.load("m.hex", words + "\n");
    size_t bytes = 0;
    for (const RawData& piece : run.sink.raw)
        bytes += piece.bytes.size();
    EXPECT_GE(bytes / 2, bound / 5) << "the words before the cut";
}

// Blank lines between the records (empty, CRLF, of every blank, a run longer than the readers'
// buffer, a blank line longer than half of it), and the comment lines of the format among them (runs
// of them longer than the buffer), change nothing a file loads, and the line after them keeps its
// number in what the loader says about it.
TEST(TextFormats, BlankLinesChangeNothingAndKeepTheLineNumbers) {
    const size_t buffer = RawFileInterface::kBufferBytes;
    const std::string blanks =
        "\n\r\n \t\v\f\r\n" + std::string(buffer + 3, '\n') + std::string(buffer / 2 + 7, ' ') + "\n";
    auto repeated = [&](const std::string& lines) {
        std::string text;
        while (text.size() < buffer + 100)
            text += lines;
        return text;
    };
    // Comment lines with blanks before them, CRLF, and bytes that are no comment elsewhere.
    const std::string recordComments = repeated(";\n#\n  ; S107 :00 #\r\n\t# ;\n\n");
    const std::string inComments = repeated(";\n;@10 #start 0\n\n") + ";" + std::string(1341, 'c') + "\n";
    struct Case {
        const char* format;
        const char* name;
        std::vector<std::string> lines; // the last says something about itself
        std::string says;               // with N for its line number
        std::string comments;           // lines of comments only
    };
    const Case cases[] = {
        {"S-Record",
         "p.srec",
         {"S00600004844521B", "S107000001020304EE", "S5030001FB", "S9030000FC", "S107000001020304EF"},
         "p.srec:N: warning: checksum error in S-Record",
         recordComments},
        {"Intel-Hex",
         "x.hex",
         {":020000040800F2", ":0401000001020304F1", ":0400000508000101ED", ":0100000055AB"},
         "x.hex:N: warning: checksum error in Intel-Hex file",
         recordComments},
        {"Verilog-Hex",
         "m.hex",
         {"@10", "DEAD BEEF", "00_01 02_03", "@8000000000000000"},
         "m.hex:N: Verilog-Hex addresses must lie within 64 bits.",
         repeated("//\n// 00 /* @0\n  //x\r\n\n")},
        {"VORTA 'in'-file",
         "p.in",
         {"@1000", "01 0203 040506", "#symbol 40 here", "#start 1000", "@2000", "AABBCCDD", "@zz"},
         "p.in:N: invalid address after '@'",
         inComments},
        {"VORTA 'in'-file",
         "p.sym",
         {"1000 main", "2000 start_fn  ", "zz"},
         "p.sym:N: parse error in hex constant or malformatted line",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string skipped = blanks + c.comments + blanks;
        const int blankLines = int(std::count(skipped.begin(), skipped.end(), '\n'));
        std::string plain, spaced;
        for (const std::string& line : c.lines) {
            plain += line + "\n";
            spaced += (spaced.empty() ? "" : skipped) + line + "\n";
        }
        FormatRun plainRun(c.format), spacedRun(c.format);
        const Outcome plainOutcome = plainRun.load(c.name, plain);
        const Outcome spacedOutcome = spacedRun.load(c.name, spaced);
        EXPECT_EQ(spacedOutcome.refused, plainOutcome.refused);
        EXPECT_EQ(spacedRun.sink.raw, plainRun.sink.raw);
        EXPECT_FALSE(plainRun.sink.raw.empty() && plainRun.sink.symbols.empty());
        EXPECT_EQ(spacedRun.sink.starts, plainRun.sink.starts);
        EXPECT_EQ(spacedRun.sink.symbols, plainRun.sink.symbols);
        const int last = int(c.lines.size());
        for (const auto& [said, line] : {std::make_pair(plainOutcome.error + plainOutcome.output, last),
                                         std::make_pair(spacedOutcome.error + spacedOutcome.output,
                                                        1 + (last - 1) * (blankLines + 1))}) {
            std::string says = c.says;
            says.replace(says.find('N'), 1, std::to_string(line));
            EXPECT_NE(said.find(says), std::string::npos) << says << " in " << said.substr(0, 300);
        }
    }
}

// A read that fails and goes on failing (a failing disk) ends the load with the file's name, also
// in the middle of a line and after blank lines: the loaders read until the end, which never comes.
TEST(TextFormats, AReadErrorEndsTheLoadNamingTheFile) {
    const struct {
        const char* format;
        const char* name;
        std::string content;
    } cases[] = {
        {"S-Record", "p.srec", kSRec + "\n\n" + kSRec},
        {"Intel-Hex", "x.hex", ":020000040800F2\n\n\n:0401000001020304F1\n:00000001FF\n"},
        {"Verilog-Hex", "m.hex", "@10\nDEAD BEEF\n\n\n00_01 02_03\n"},
        {"VORTA 'in'-file", "p.in", "@1000\n01 0203\n\n\n@2000\nAABBCCDD\n"},
        {"VORTA 'in'-file", "p.sym", "1000 main\n\n\n2000 start_fn\n"},
    };
    for (const auto& c : cases) {
        // Nothing read, a line read, a line's first bytes, and the blank lines behind it.
        const size_t firstLine = c.content.find('\n') + 1;
        for (const size_t good : {size_t(0), firstLine, firstLine + 2, c.content.find("\n\n") + 1}) {
            SCOPED_TRACE(std::string(c.name) + " failing after " + std::to_string(good) + " bytes");
            FailingFile file(c.name, c.content, good);
            FormatRun run(c.format);
            const Outcome o = run.load(file);
            EXPECT_EQ(o.error, std::string(c.name) + ": read error: Input/output error");
            EXPECT_FALSE(o.refused);
        }
    }
}

// A 0xFF byte is no text in any format (the line readers take it for the end): in a file the format
// recognised it is an error naming its line, wherever it stands in the line, and nothing after it is
// read; before that the file is refused.  0xFF bytes that run to the end of the file end it.
TEST(TextFormats, A0xFFByteIsAnErrorNamingItsLine) {
    const std::string ff = "\xFF";
    const struct {
        const char* format;
        const char* name;
        std::string file;
        std::string error; // "" when it loads as `same` does
        std::string same;
    } cases[] = {
        {"S-Record", "p.srec", "S107000001020304EE\n" + ff + "S107000401020304EA\n",
         "p.srec:2: a 0xFF byte in the line", ""},
        {"S-Record", "p.srec", "S107000001020304EE\nS10700040102" + ff + "0304EA\n",
         "p.srec:2: a 0xFF byte in the line", ""},
        {"S-Record", "p.srec", "; c\n" + ff + "S107000001020304EE\n", "not an SRec file", ""},
        {"S-Record", "p.srec", kSRec + ff + ff, "", kSRec},
        {"S-Record", "p.srec", "S107000001020304EE" + ff, "", "S107000001020304EE\n"},
        {"S-Record", "p.srec", kSRec + ff + "\n", "p.srec:5: a 0xFF byte in the line", ""},
        {"Intel-Hex", "x.hex", ":0100000055AA\n" + ff + ":0100010055A9\n", "x.hex:2: a 0xFF byte in the line",
         ""},
        {"Intel-Hex", "x.hex", ":0100000055AA\n:01000100" + ff + "55A9\n", "x.hex:2: a 0xFF byte in the line",
         ""},
        {"Intel-Hex", "x.hex", ":0100000055AA\n; caf" + ff + "\n", "x.hex:2: a 0xFF byte in the line", ""},
        {"Intel-Hex", "x.hex", ff + ":0100000055AA\n", "not an Intel Hex file", ""},
        {"Intel-Hex", "x.hex", ":0100000055AA\n" + ff, "", ":0100000055AA\n"},
        {"Verilog-Hex", "m.hex", "11 22\n" + ff + "33\n", "m.hex:2: a 0xFF byte in the line", ""},
        {"Verilog-Hex", "m.hex", "11 22\n33 4" + ff + "4 55\n", "m.hex:2: a 0xFF byte in the line", ""},
        {"Verilog-Hex", "m.hex", "// c\n" + ff + "11 22\n", "not a Verilog-Hex file", ""},
        {"Verilog-Hex", "m.hex", "11 22 /*\n" + ff + "\n*/ 33\n", "m.hex:2: a 0xFF byte in the line", ""},
        {"Verilog-Hex", "m.hex", "11 22\n" + ff + ff + ff, "", "11 22\n"},
        {"VORTA 'in'-file", "p.in", "@10\n01 02\n" + ff + "03 04\n", "p.in:3: a 0xFF byte in the line", ""},
        {"VORTA 'in'-file", "p.in", "@10\n01 02\n03 0" + ff + "4\n", "p.in:3: a 0xFF byte in the line", ""},
        {"VORTA 'in'-file", "p.in", "01\n; " + ff + "\n", "p.in:2: a 0xFF byte in the line", ""},
        {"VORTA 'in'-file", "p.in", ff + "01 02\n", "not an In file", ""},
        {"VORTA 'in'-file", "p.in", "@10\n01 02\n" + ff, "", "@10\n01 02\n"},
        {"VORTA 'in'-file", "p.sym", "1000 main\n2000 ma" + ff + "in\n", "p.sym:2: a 0xFF byte in the line",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FormatRun run(c.format);
        const Outcome o = run.load(c.name, c.file);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.refused, !c.error.empty() && c.error.rfind(c.name, 0) != 0);
        if (!c.error.empty()) continue;
        FormatRun same(c.format);
        EXPECT_EQ(same.load(c.name, c.same).error, "");
        EXPECT_EQ(run.sink.raw, same.sink.raw);
        EXPECT_EQ(run.sink.symbols, same.sink.symbols);
    }
}

// An In file's line is read whole, whatever its length up to the line readers' bound: a data line's
// numbers load as they stand (also where a line was once cut, after 1,343 characters), a comment line
// stays one, a symbol file's line too; a line beyond the bound is an error naming it.
TEST(TextFormats, AnInLineIsReadWholeUpToTheBound) {
    std::string data;
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < 64; ++i) { // 128 bytes, all a line takes
        data.resize(i == 27 ? 1341 : data.size() + (i ? 40 : 0), ' ');
        const unsigned value = 0x1000 + i * 0x111;
        data += hex2(value >> 8) + hex2(value);
        bytes.push_back(uint8_t(value));
        bytes.push_back(uint8_t(value >> 8));
    }
    ASSERT_EQ(data.substr(1341, 4), hex2((0x1000 + 27 * 0x111) >> 8) + hex2(0x1000 + 27 * 0x111));
    data.resize(3000, ' ');
    FormatRun run("VORTA 'in'-file");
    Outcome o = run.load("p.in", "@10\n" + data + "\n");
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(run.sink.raw, (std::vector<RawData>{{".in", 0x10, 128, bytes, true, 7, 1}}));
    o = run.load("p.in", "01\n;" + std::string(3000, 'c') + "\n-1\n");
    EXPECT_EQ(o.error, "p.in:3: malformatted line");

    const std::string name(20000, 'n');
    FormatRun symbols("VORTA 'in'-file");
    EXPECT_EQ(symbols.load("p.sym", "1000 " + name + "\n2000 x\n").error, "");
    EXPECT_EQ(symbols.sink.symbols,
              (std::vector<Symbol>{{name, 0x1000, 0, ".sym", 0, 0}, {"x", 0x2000, 0, ".sym", 0, 0}}));

    const size_t bound = FileInterface::kMaxLineBytes;
    const struct {
        size_t length; // of the second line
        std::string error;
    } bounds[] = {{bound, ""}, {bound + 1, "p.in:2: a line is longer than 1048576 bytes"}};
    for (const auto& b : bounds) {
        std::string second = "02";
        second.resize(b.length, ' ');
        FormatRun at("VORTA 'in'-file");
        EXPECT_EQ(at.load("p.in", "01\n" + second + "\n").error, b.error) << b.length;
        EXPECT_EQ(at.load("p.in", second + "\n").refused, !b.error.empty()) << b.length;
    }
}

// Line numbers count blank runs of any length and stay at the largest int.
// A UTF-8 byte-order mark at the start of a text image is passed by every text format: the file
// loads the bytes it would load without it.
TEST(TextFormats, AByteOrderMarkAtTheStartIsPassed) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* format;
        const char* name;
        std::string content;
    } cases[] = {
        {"S-Record", "p.srec", kSRec},
        {"Intel-Hex", "p.hex", ":0400100001020304E2\n:00000001FF\n"},
        {"Verilog-Hex", "p.vhx", "@10\n01 02 03 04\n"},
        {"VORTA 'in'-file", "p.in", "; by hand\n@40 01 02 03 04\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        FormatRun plain(c.format), marked(c.format);
        const Outcome without = plain.load(c.name, c.content);
        const Outcome with = marked.load(c.name, mark + c.content);
        EXPECT_EQ(without.error, "");
        EXPECT_EQ(with.error, "");
        EXPECT_EQ(marked.sink.raw, plain.sink.raw);
        EXPECT_FALSE(plain.sink.raw.empty());
    }
}

TEST(TextFormats, LineNumbersStopAtTheLargestInt) {
    const struct {
        int number;
        uint64_t lines;
        int counted;
    } cases[] = {
        {0, 5, 5},
        {INT_MAX - 2, 1, INT_MAX - 1},
        {INT_MAX - 2, 2, INT_MAX},
        {INT_MAX - 1, 2, INT_MAX},
        {INT_MAX, 0, INT_MAX},
        {7, UINT64_MAX, INT_MAX},
        {7, uint64_t(1) << 32, INT_MAX},
    };
    for (const auto& c : cases) {
        int number = c.number;
        loaders_text::countLines(number, c.lines);
        EXPECT_EQ(number, c.counted) << c.number << " + " << c.lines;
    }
}

} // namespace
