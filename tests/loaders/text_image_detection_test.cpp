// Which format reads a text image, through the object loader as the image loader runs it: a line
// that begins with ';' or '#' (only In files have them) keeps Verilog-Hex from writing any of the
// file, unless a block comment of a valid Verilog-Hex file holds it; a file named ".sym" is a
// symbol file whatever its lines look like; symbols decide nothing about their section's data.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "loaders/format_loaders.h"
#include "tests/loaders/loader_recorders.h"

namespace {

using namespace looktest;

struct Loaded {
    std::string error; // "" when loaded
    std::map<uint64_t, uint8_t> memory;
    std::vector<std::string> symbols; // "name@address"
    std::vector<uint64_t> starts;
};

// Loads the files in turn through one object loader with packet chunking, as the image loader does.
Loaded loadAll(const std::vector<std::pair<std::string, std::string>>& files) {
    Loaded loaded;
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    for (const auto& file : files) {
        MemoryFileInterface image(file.first.c_str(), bytesOf(file.second));
        try {
            loader.load(&image);
        } catch (const ObjectLoaderError& error) {
            loaded.error = error.what();
            break;
        }
    }
    loaded.memory = client.memory();
    for (const auto& symbol : client.symbols) {
        char address[32];
        std::snprintf(address, sizeof address, "@%llx", static_cast<unsigned long long>(symbol.address));
        loaded.symbols.push_back(symbol.name + address);
    }
    loaded.starts = client.starts;
    return loaded;
}

std::map<uint64_t, uint8_t> bytesAt(uint64_t address, const std::vector<uint8_t>& bytes) {
    std::map<uint64_t, uint8_t> memory;
    for (uint8_t byte : bytes)
        memory[address++] = byte;
    return memory;
}

std::map<uint64_t, uint8_t> merged(std::map<uint64_t, uint8_t> a, const std::map<uint64_t, uint8_t>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// `bytes` of "CD\n" lines (the last with a blank or two more where needed) and then `last`; the
// lines hold (bytes - last's size) / 3 words.
std::string filler(size_t bytes, const std::string& last = "") {
    const size_t lines = (bytes - last.size()) / 3, extra = (bytes - last.size()) % 3;
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += "CD\n";
    if (extra) text.insert(text.size() - 1, extra, ' ');
    return text + last;
}

std::map<uint64_t, uint8_t> repeated(uint64_t address, size_t count, uint8_t byte) {
    return bytesAt(address, std::vector<uint8_t>(count, byte));
}

TEST(TextImageDetection, ALineOnlyInFilesHaveMakesTheFileIns) {
    const std::vector<uint8_t> words{0x33, 0x22, 0x11, 0x00, 0x77, 0x66, 0x55, 0x44};
    const auto in = bytesAt(0x40000000, words);
    // Verilog-Hex's word addresses count words of 4 bytes.
    const auto verilog = bytesAt(0x100000000, words);
    const std::string block = "@40000000\n00112233 44556677\n";
    // The scan ahead reads in blocks from the end of the first line of words ("AB\n").
    const size_t scanBlock = ObjectLoaderFormatSpecificLoaderVerilogType::kLookAheadBlock;
    const auto ab = bytesAt(0, {0xAB});
    struct Case {
        const char* what;
        std::string name, file;
        std::string error;
        std::map<uint64_t, uint8_t> memory;
        std::vector<std::string> symbols;
        std::vector<uint64_t> starts;
    };
    const Case cases[] = {
        {"words of one width alone: Verilog-Hex", "a.in", block, "", verilog, {}, {}},
        {"a start address after them", "a.in", block + "#start 40000000\n", "", in, {}, {0x40000000}},
        {"a comment between blocks", "a.in", block + "; next\n@40000008\n8899AABB\n", "",
         merged(in, bytesAt(0x40000008, {0xBB, 0xAA, 0x99, 0x88})), {}, {}},
        {"a symbol after them", "a.in", block + "#symbol 40000000 start\n", "", in, {"start@40000000"}, {}},
        {"a symbol before them", "a.in", "#symbol 40000000 start\n" + block, "", in, {"start@40000000"}, {}},
        {"a #line directive after them", "a.in", block + "#line 3 \"boot.c\"\n", "", in, {}, {}},
        {"a comment at the very end, no line end", "a.in", block + ";", "", in, {}, {}},
        {"carriage returns", "a.in", "@40000000\r\n00112233 44556677\r\n;\r\n", "", in, {}, {}},
        // The In loader reads a file Verilog-Hex gave up, and its errors name the line.
        {"a fault before the In line", "a.in", "@10\nAB\nCD 1z\n; c\n",
         "a.in: error while loading 'VORTA 'in'-file' file: a.in:3: parse error in hex data", {}, {}, {}},
        {"a block comment before the In line", "a.in", "@10\nAB\n/* c */\n; In\nCD\n",
         "a.in: error while loading 'VORTA 'in'-file' file: a.in:3: malformatted line", {}, {}, {}},
        // Without such a line a fault after a line of words is Verilog-Hex's, naming its line.
        {"a fault, no In line", "w.vhx", "@20000000\n1122 3344\n55\n",
         "w.vhx: error while loading 'Verilog-Hex' file: w.vhx:3: Verilog-Hex: word length changed; cannot "
         "continue.",
         bytesAt(0x40000000, {0x22, 0x11, 0x44, 0x33}), {}, {}},
        {"';' after the start of a line", "w.vhx", "AB\nCD ;\n",
         "w.vhx: error while loading 'Verilog-Hex' file: w.vhx:2: Verilog-Hex records must be valid base-16 "
         "numbers.",
         bytesAt(0, {0xAB, 0xCD}), {}, {}},
        // A valid Verilog-Hex file stays Verilog-Hex: block comments hide what they hold.
        {"a ';' line in a block comment", "w.vhx", "@10\nAB\n/*\n; not In\n#start 0\n*/\nCD\n", "",
         bytesAt(0x10, {0xAB, 0xCD}), {}, {}},
        {"a ';' line in a block comment begun before the words", "w.vhx", "/*\n*/ AB /*\n; not In\n*/ CD\n", "",
         bytesAt(0, {0xAB, 0xCD}), {}, {}},
        {"a hidden ';' line, then a real one", "a.in", "@10\nAB\n/*\n; hidden\n*/\nCD\n#start 10\n",
         "a.in: error while loading 'VORTA 'in'-file' file: a.in:3: malformatted line", {}, {}, {}},
        // The scan's blocks: a line start or a "/*" across the edge of one.
        {"an In line right after the first scan block", "a.in", "AB\n" + filler(scanBlock) + "#start 10\n", "",
         merged(ab, repeated(1, scanBlock / 3, 0xCD)), {}, {0x10}},
        {"an In line at the end of the first scan block", "a.in", "AB\n" + filler(scanBlock, "\n;") + "\nCD\n", "",
         merged(ab, repeated(1, (scanBlock - 2) / 3 + 1, 0xCD)), {}, {}},
        {"a block comment begun across the edge", "w.vhx", "AB\n" + filler(scanBlock, "C /") + "*\n; c\n*/\nEF\n",
         "",
         merged(merged(ab, repeated(1, (scanBlock - 3) / 3, 0xCD)),
                bytesAt((scanBlock - 3) / 3 + 1, {0x0C, 0xEF})),
         {}, {}},
        // A byte at the start of a scan block begins a line only when the block before ended one.
        {"a '#' in a comment at the first byte of a scan block", "w.vhx",
         "AB\n" + filler(scanBlock, "EF // ") + "#note\nCD\n", "",
         merged(merged(ab, repeated(1, (scanBlock - 6) / 3, 0xCD)), bytesAt((scanBlock - 6) / 3 + 1, {0xEF, 0xCD})),
         {}, {}},
        {"a ';' in a comment at the first byte of a scan block", "w.vhx",
         "AB\n" + filler(scanBlock, "EF // ") + ";note\nCD\n", "",
         merged(merged(ab, repeated(1, (scanBlock - 6) / 3, 0xCD)), bytesAt((scanBlock - 6) / 3 + 1, {0xEF, 0xCD})),
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded loaded = loadAll({{c.name, c.file}});
        EXPECT_EQ(c.error, loaded.error);
        EXPECT_TRUE(c.memory == loaded.memory) << loaded.memory.size() << " bytes";
        EXPECT_EQ(c.symbols, loaded.symbols);
        EXPECT_EQ(c.starts, loaded.starts);
    }
}

TEST(TextImageDetection, AFileNamedSymIsASymbolFileAlone) {
    struct Case {
        std::string name, file;
        std::string error;
        std::vector<std::string> symbols;
        size_t bytes;
    };
    const Case cases[] = {
        {"add.sym", "1000 add\n2000 main\n", "", {"add@1000", "main@2000"}, 0},
        {"face.sym", "1000 add\n2000 face\n", "", {"add@1000", "face@2000"}, 0},
        {"dir/app.v1.sym", "1000 add\n", "", {"add@1000"}, 0},
        {"empty.sym", "", "", {}, 0},
        {"bad.sym", "main 1000\n",
         "bad.sym: error while loading 'VORTA 'in'-file' file: not a 'sym' file: bad.sym:1: parse error in hex "
         "constant or malformatted line",
         {}, 0},
        // Named otherwise, the same lines are words of Verilog-Hex.
        {"face.txt", "1000 add\n2000 face\n", "", {}, 8},
        {"sym", "1000 add\n2000 face\n", "", {}, 8},
        {"app.sym.txt", "1000 add\n2000 face\n", "", {}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = loadAll({{c.name, c.file}});
        EXPECT_EQ(c.error, loaded.error);
        EXPECT_EQ(c.symbols, loaded.symbols);
        EXPECT_EQ(c.bytes, loaded.memory.size());
    }
}

// A section's data is placed by its own flags, whatever a symbol of that section asked before it:
// in one file, and across files of one object loader (symbols first, then the data).
TEST(TextImageDetection, ASymbolDoesNotDecideItsSectionsData) {
    const auto in = bytesAt(0x40000000, {0x33, 0x22, 0x11, 0x00});
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"symbol first", {{"a.in", "#symbol 40000000 start\n@40000000\n00112233\n"}}},
        {"symbol after a comment", {{"a.in", "; x\n@40000000\n00112233\n#symbol 40000000 start\n"}}},
        {"a symbols-only file, then a data-only one",
         {{"syms.in", "#symbol 40000000 start\n"}, {"data.in", "; data\n@40000000\n00112233\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded loaded = loadAll(c.files);
        EXPECT_EQ("", loaded.error);
        EXPECT_TRUE(in == loaded.memory) << loaded.memory.size() << " bytes";
        EXPECT_EQ(std::vector<std::string>{"start@40000000"}, loaded.symbols);
    }
}

} // namespace
