/*
 * Tests the object loader from both sides: as the driver that tries format loaders on a file, and
 * as the sink that turns their reports into client packets, symbols and references. Files go in
 * through load() or loadFile(), which show format choice, error wrapping and parameters; direct
 * putRawData() and putSymbol() calls show address spaces, masking, section placement and tracing.
 * A recording client keeps the outcome for comparison. Several tests keep one loader through many
 * calls on purpose, because it remembers section placements and parameters between them.
 */
#include "loaders/object_loader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "framework/util/environment.h"
#include "loaders/elf_loader.h"
#include "loaders/format_loaders.h"
#include "tests/loaders/loader_recorders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using looktest::bytesOf;
using looktest::RecordingClient;

// Ends a capture that the caller must have started with CaptureStdout. The flush brings in text
// still held in the C library's stdout buffer.
std::string captured() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(ObjectLoader, TriesFormatsInOrderAndNamesOnlyTheListedOnes) {
    RecordingClient client;
    // Without a memory description the loader falls back to a space of its own; elsewhere in these
    // tests it gives id 0 and one packet per byte.
    ObjectLoader loader(nullptr, &client);
    loader.setVerboseFlags(OBJECT_LOADER_VERBOSE_GENERAL);
    MemoryFileInterface file("plain.txt", bytesOf("hello world\n"));
    testing::internal::CaptureStdout();
    std::string message;
    try {
        loader.load(&file);
    } catch (const ObjectLoaderErrorFormatNotRecognized& error) {
        message = error.what();
    }
    std::string output = captured();
    // Every format it tries is named (before, COFF and the In format were left out).
    EXPECT_EQ(message, "plain.txt: file format not recognized (supported formats are: 'ELF, S-Record, "
                       "Intel-Hex, Verilog-Hex, COFF, VORTA 'in'-file')");
    std::string expected;
    // The variable name is the format name with each character that is not a letter or digit
    // turned into '_'. In the last name the blank and quote before "in", and the quote and hyphen
    // after it, give two underscores on each side.
    for (const char* name : {"ELF", "S-Record", "Intel-Hex", "Verilog-Hex", "COFF", "VORTA 'in'-file"})
        expected += "Not found params in env-var OBJECT_LOADER_PARAMETERS_" +
                    std::string(name == std::string("VORTA 'in'-file") ? "VORTA__in__file"
                                : name == std::string("S-Record")      ? "S_Record"
                                : name == std::string("Intel-Hex")     ? "Intel_Hex"
                                : name == std::string("Verilog-Hex")   ? "Verilog_Hex"
                                                                       : name) +
                    "\nObjectLoader: trying '" + name +
                    "' loader ... \nObjectLoader: error: format not recognized\n";
    // The loader's own variable is looked up once, before any format; each format's variable is
    // looked up just before that format is tried. The test relies on none of these variables being
    // set in its environment.
    EXPECT_EQ(output, "Not found params in env-var OBJECT_LOADER_PARAMETERS\n" + expected);
    EXPECT_TRUE(client.packets.empty());
}

TEST(ObjectLoader, WrapsErrorsOfARecognisedFormatAndOfOpening) {
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    // Despite the variable's name this is a complete Intel-Hex file: a lone end record without
    // data, whose checksum 0xFF brings the 0x01 before it to zero modulo 256.
    MemoryFileInterface broken("broken.hex", bytesOf(":00000001FF\n"));
    // A record with a character that is not a hex digit is an error of the Intel-Hex loader.
    MemoryFileInterface bad("bad.hex", bytesOf(":0000000zFF\n"));
    try {
        loader.load(&bad);
        FAIL();
    } catch (const ObjectLoaderErrorFormatNotRecognized&) {
        FAIL() << "must not be a refusal";
    } catch (const ObjectLoaderError& error) {
        // The text has two layers: the loader adds the file and the format, and the format loader
        // adds the file with its line number. A refusal would have moved on to the next format
        // instead.
        EXPECT_STREQ(error.what(),
                     "bad.hex: error while loading 'Intel-Hex' file: bad.hex:1: All characters in an Intel-Hex "
                     "record must be hex digits.");
    }
    EXPECT_NO_THROW(loader.load(&broken)); // the loader stays usable
    try {
        loader.loadFile("/nonexistent/image.elf");
        // A missing file has its own exception type, so a caller can tell it from a file that was
        // opened but holds bad data.
        FAIL();
    } catch (const ObjectLoaderErrorCouldNotOpenFile& error) {
        EXPECT_STREQ(error.what(), "Could not open file '/nonexistent/image.elf'");
    }
}

// A format that reported anything owns the file: a refusal after that is its error, and no other
// format loads the file over what it wrote.  Before anything is reported, the next format runs.
TEST(ObjectLoader, AFormatThatReportedAnythingOwnsTheFile) {
    // Reports one byte, then refuses.
    struct ReportsThenRefuses : ObjectLoaderFormatSpecificLoader {
        void load(FileInterface*, ObjectLoaderRawInterface* sink, bool) override {
            const uint8_t byte = 0x5A;
            // The byte is a local variable, so its address is good only during this call; the
            // recording client copies it before the throw unwinds the stack.
            sink->putRawData(".data", 0x100, 1, &byte, 7, 1);
            throw ObjectLoaderErrorFormatNotRecognized("not this format after all");
        }
        const char* getFormatName() override { return "Eager"; }
    };
    // An empty error means that the file must load. The packet count then shows who delivered: in
    // the third row, two packets instead of one would mean that both Verilog-Hex and the In format
    // had written the byte AB.
    const struct {
        const char* what;
        std::string file;
        bool eager; // the loader above is tried first
        std::string error;
        size_t packets;
    } cases[] = {
        {"a format of its own", "AB\n", true,
         "x.txt: error while loading 'Eager' file: not this format after all", 1},
        {"Verilog-Hex, then a fault", "AB\nCD 1z\n", false,
         "x.txt: error while loading 'Verilog-Hex' file: x.txt:2: Verilog-Hex records must be valid base-16 "
         "numbers.",
         2},
        // A line only In files have: Verilog-Hex writes none of it.
        {"words, then an In directive", "AB\n#start 10\n", false, "", 1},
        {"an In file that Verilog-Hex refuses in its first line of words", "AB 1234\n#start 10\n", false, "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingClient client;
        // A fresh loader per case keeps the registered test format and any remembered state out of
        // the next row.
        ObjectLoader loader(nullptr, &client);
        if (c.eager) loader.registerObjectLoaderFormatSpecificLoader(new ReportsThenRefuses, true, false);
        MemoryFileInterface file("x.txt", bytesOf(c.file));
        std::string error;
        try {
            loader.load(&file);
        } catch (const ObjectLoaderErrorFormatNotRecognized& refusal) {
            // A refusal fails in each row: the file is either loaded or owned by a format whose
            // error must come out wrapped.
            ADD_FAILURE() << "refused: " << refusal.what();
        } catch (const ObjectLoaderError& e) {
            error = e.what();
        }
        // In the faulty Verilog-Hex row AB and CD have already been delivered when "1z" is met,
        // hence two packets beside the error. In the last row the In format takes "AB 1234" as
        // three bytes.
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.packets, client.packets.size());
    }
}

// One address space layout and one block of data, with the packets expected from it. The address
// advances by unitsPerMau per packet while the data advances by bytesPerMau.
struct PacketCase {
    uint32_t bytesPerMau, unitsPerMau, width;
    uint64_t base, size;
    std::vector<std::pair<uint64_t, size_t>> packets; // address, offset into the data
};

TEST(ObjectLoader, CutsDataIntoOnePacketPerMau) {
    // Traced: 5 bytes at 2 per MAU give two packets and the odd byte is dropped; 1 byte gives
    // none. With 4 bytes and 2 units per MAU the addresses go 0x10, 0x12. In a 16-bit space
    // 0x1FFFF is masked to 0xFFFF, and the next address, 0x20000, to 0.
    const PacketCase cases[] = {
        {2, 1, 64, 0x100, 5, {{0x100, 0}, {0x101, 2}}},   {2, 1, 64, 0x100, 1, {}},
        {4, 2, 64, 0x10, 8, {{0x10, 0}, {0x12, 4}}},      {1, 1, 16, 0x1FFFF, 2, {{0xFFFF, 0}, {0x0, 1}}},
        {1, 1, 32, 0x1FFFFFFFFull, 1, {{0xFFFFFFFF, 0}}},
    };
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const PacketCase& c : cases) {
        ObjectLoaderAddressSpace space = {9, c.bytesPerMau, c.unitsPerMau, c.width, "mem", 1};
        // One space, no section mappings, and 0 as the index of the default space. The alloc bit
        // in the flags passed below sends ".text" there.
        ObjectLoaderMemoryDescription description = {1, &space, 0, nullptr, 0};
        RecordingClient client;
        ObjectLoader loader(&description, &client);
        loader.putRawData(".text", c.base, c.size, data, 7, 1);
        // Stops the test on a mismatch, because the loop below indexes both lists by the same
        // counter.
        ASSERT_EQ(client.packets.size(), c.packets.size()) << c.size;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            EXPECT_EQ(client.packets[i].id, 9u);
            EXPECT_EQ(client.packets[i].address, c.packets[i].first);
            EXPECT_EQ(client.packets[i].mauBytes, c.bytesPerMau);
            EXPECT_EQ(
                client.packets[i].bytes,
                std::vector<uint8_t>(data + c.packets[i].second, data + c.packets[i].second + c.bytesPerMau));
            EXPECT_EQ(client.packets[i].flags, 7u);
            EXPECT_EQ(client.packets[i].type, 1u);
        }
    }
}

TEST(ObjectLoader, ChunkingHandsOverGibibytePackets) {
    // 1.25 GiB, so that one full chunk of 1 GiB and a remainder of 0x10000000 bytes come out.
    const size_t size = 0x50000000;
    // An anonymous mapping without reserved swap supplies the range as address space, without
    // committing memory for it. The recorder is told below not to copy the bytes.
    void* region = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    RecordingClient client;
    client.copyBytes = false;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    const uint8_t* data = static_cast<const uint8_t*>(region);
    loader.putRawData(".bss", 0x80000000, size, data, 3, 8);
    // A call of size 0 delivers nothing, which is why just two packets are expected.
    loader.putRawData(".bss", 0x1000, 0, data, 3, 8);
    // Unmapped before the first assertion on the packets, so a failure there does not leave the
    // region mapped. The recorded packets hold no pointer into it.
    munmap(region, size);
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[0].address, 0x80000000u);
    EXPECT_EQ(client.packets[0].mauBytes, 0x40000000u);
    EXPECT_EQ(client.packets[1].address, 0xC0000000u);
    EXPECT_EQ(client.packets[1].mauBytes, 0x10000000u);
    EXPECT_EQ(client.packets[1].type, 8u);
    // "0" switches it off again: one packet per byte.
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "0");
    const uint8_t three[3] = {1, 2, 3};
    loader.putRawData(".bss", 0, 3, three, 3, 1);
    // The two chunks from before plus one packet for each of the three bytes.
    EXPECT_EQ(client.packets.size(), 5u);
}

// With chunking, a format loader's pieces of data that follow on from each other reach the client
// as one packet, in the order they were reported (a later piece over an earlier one lands last);
// those before a fault still arrive.  Printed packets stay as the format reported them.
TEST(ObjectLoader, ChunkingGathersPiecesThatFollowOnIntoOnePacket) {
    // Loads text with chunking on and returns the client by value. The loader's error is caught
    // inside, so the stdout capture is ended on that path too and the next call can start its own.
    const auto packetsOf = [](const std::string& name, const std::string& text, uint32_t verbose) {
        RecordingClient client;
        ObjectLoader loader(nullptr, &client);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        loader.setVerboseFlags(int(verbose));
        MemoryFileInterface file(name.c_str(), bytesOf(text));
        testing::internal::CaptureStdout();
        try {
            loader.load(&file);
        } catch (const ObjectLoaderError&) {
            client.starts.push_back(~uint64_t(0)); // marks the fault
        }
        captured();
        return client;
    };
    // The lines at 0x100 and 0x104 touch and become one packet of six bytes. The jump to 0x200
    // ends it, and the step back to 0x102 starts a third packet although that address was already
    // covered.
    const std::string words = "@100\n01 02 03 04\n05 06\n@200\n07\n@102\nAA\n";
    RecordingClient client = packetsOf("words.vhx", words, 0);
    ASSERT_EQ(client.packets.size(), 3u);
    EXPECT_EQ(client.packets[0].address, 0x100u);
    EXPECT_EQ(client.packets[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(client.packets[1].address, 0x200u);
    EXPECT_EQ(client.packets[2].address, 0x102u);
    // 0xAA replaces the 3 written earlier, because packets arrive in the order of the report and
    // are not sorted by address.
    EXPECT_EQ(client.memory().at(0x102), 0xAA);
    EXPECT_EQ(packetsOf("words.vhx", words, OBJECT_LOADER_VERBOSE_PACKETS).packets.size(), 4u); // one a line

    // Two records that follow on, a third apart, then a record that is no hex.
    client =
        packetsOf("cut.hex", ":0400100001020304E2\n:0400140005060708CE\n:0100400009B6\n:0000000zFF\n", 0);
    // The marker is the sole entry, so the fault did occur and no start address was reported
    // before it.
    EXPECT_EQ(client.starts, std::vector<uint64_t>{~uint64_t(0)});
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[0].address, 0x10u);
    EXPECT_EQ(client.packets[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The single byte at 0x40 was the piece being gathered when the bad record was met; it must
    // still be delivered before the error leaves the loader.
    EXPECT_EQ(client.packets[1].bytes, std::vector<uint8_t>{9});
}

TEST(ObjectLoader, PlacesSectionsByMappingNameAndAllocBitAndCachesTheChoice) {
    // Space 1 is 32 bits wide and space 0 is 64, so the address shows the choice as well as the id
    // does: 0x1234567890 stays whole in space 0 and becomes 0x34567890 in space 1.
    ObjectLoaderAddressSpace spaces[] = {{0, 1, 1, 64, "default", 1}, {1, 1, 1, 32, "data", 1}};
    // The first pattern discards what it matches, even with the alloc bit set; the second sends
    // its matches to space 1, even without that bit.
    ObjectLoaderSectionMapping mappings[] = {{".dbg*", 0, true}, {".fast[_-]*", 1, false}};
    ObjectLoaderMemoryDescription description = {2, spaces, 2, mappings, 0};
    RecordingClient client;
    ObjectLoader loader(&description, &client);
    const uint8_t byte = 0x5A;
    struct Case {
        const char* section;
        uint32_t flags;
        int id; // -1: nothing delivered
        uint64_t address;
    };
    // Order matters, as one loader serves all rows. Flag 2 is the alloc bit: ".text" is placed by
    // it, ".comment" lacks it and is dropped, "data" goes to the space of that name, and the final
    // ".text" reuses the earlier decision.
    const Case cases[] = {
        {".fast_code", 0, 1, 0x34567890}, {"data", 0, 1, 0x34567890}, {".text", 2, 0, 0x1234567890},
        {".comment", 0, -1, 0},           {".dbgx", 2, -1, 0},        {".fast-x", 2, 1, 0x34567890},
        {".text", 0, 0, 0x1234567890}, // cached: the flags of later calls do not matter
    };
    for (const Case& c : cases) {
        // The client is shared by all rows, so each is judged by the growth in packets and not by
        // the total.
        size_t before = client.packets.size();
        loader.putRawData(c.section, 0x1234567890, 1, &byte, c.flags, 1);
        if (c.id < 0) {
            EXPECT_EQ(client.packets.size(), before) << c.section;
            continue;
        }
        ASSERT_EQ(client.packets.size(), before + 1) << c.section;
        EXPECT_EQ(client.packets.back().id, static_cast<uint32_t>(c.id)) << c.section;
        EXPECT_EQ(client.packets.back().address, c.address) << c.section;
    }
    // A section first met through a symbol is placed by its data's alloc bit when the data comes
    // (an In file's "#symbol" line before its block): the symbol decides nothing for the data.
    loader.putSymbol("s", 0x10, 4, ".late", 1, 1);
    loader.putRawData(".late", 0, 1, &byte, 2, 1);
    // Five of the seven rows delivered a packet, and ".late" makes the sixth.
    ASSERT_EQ(client.packets.size(), 6u);
    EXPECT_EQ(client.packets.back().id, 0u);
    loader.putSymbol("t", 0x10, 4, ".unloaded", 1, 1);
    // Data without the alloc bit settles the section as not loaded. Had the symbol settled it, or
    // were nothing remembered, the count below would change.
    loader.putRawData(".unloaded", 0, 1, &byte, 0, 1);
    loader.putRawData(".unloaded", 0, 1, &byte, 2, 1); // decided by the data before: ignored
    EXPECT_EQ(client.packets.size(), 6u);
    ASSERT_EQ(client.symbols.size(), 2u);
    EXPECT_EQ(client.symbols[0].id, 0u); // unplaced but not debug: default space
    EXPECT_EQ(client.symbols[1].id, 0u);
    // Emptied so that the next checks can index from 0.
    client.symbols.clear();

    // The mapping ".dbg*" does not match this name, so it is not the mapping table that drops the
    // symbol.
    loader.putSymbol("d", 0x10, 4, ".debug_info", 0, 0);  // dropped
    loader.putSymbol("e", 0x1234567890, 0, "", 1, 0);     // no section: unmasked, id 0x7FFFFFFF
    loader.putSymbol("f", 0x1234567890, 0, "data", 1, 1); // 32-bit space
    ASSERT_EQ(client.symbols.size(), 2u);
    EXPECT_EQ(client.symbols[0].id, 0x7FFFFFFFu);
    EXPECT_EQ(client.symbols[0].address, 0x1234567890u);
    EXPECT_EQ(client.symbols[1].address, 0x34567890u);
    loader.putSourceReference(0x1234567890, "data", "a.c", 3);
    // A null section name is accepted here, and the reference goes to the default space.
    loader.putSourceReference(0x1234567890, nullptr, "b.c", 4);
    ASSERT_EQ(client.references.size(), 2u);
    EXPECT_EQ(client.references[0].id, 1u);
    EXPECT_EQ(client.references[0].address, 0x34567890u);
    EXPECT_EQ(client.references[1].id, 0u);
}

TEST(ObjectLoader, StartAddressUsesTheDefaultSpaceMask) {
    ObjectLoaderAddressSpace spaces[] = {{0, 1, 1, 64, "wide", 1}, {5, 1, 1, 20, "narrow", 1}};
    // The last field is an index into the array, not an id: 1 picks the 20-bit space with id 5,
    // whose mask cuts 0x12345678 to 0x45678.
    ObjectLoaderMemoryDescription description = {2, spaces, 0, nullptr, 1};
    RecordingClient client;
    ObjectLoader loader(&description, &client);
    loader.putProgramExecutionStartAddress(0x12345678);
    EXPECT_EQ(client.starts, std::vector<uint64_t>{0x45678});
    // The lookup goes by id and returns a pointer into the caller's own array. The array therefore
    // has to outlive the loader, and an unknown id gives null.
    EXPECT_EQ(loader.findAddressSpace(5), &spaces[1]);
    EXPECT_EQ(loader.findAddressSpace(6), nullptr);
    // Index 2 is one past the two spaces. The constructor refuses it with std::invalid_argument,
    // before any file is involved.
    ObjectLoaderMemoryDescription broken = {2, spaces, 0, nullptr, 2};
    EXPECT_THROW(ObjectLoader(&broken, &client), std::invalid_argument);
}

TEST(ObjectLoader, TracesAndHexPreview) {
    // Bytes are grouped by four with an additional blank between groups, and the newline appears
    // as '.' in the text part.
    EXPECT_EQ(ObjectLoader::hexPreview(reinterpret_cast<const uint8_t*>("ABCD\n"), 5),
              "41 42 43 44  0A :ABCD.");
    const uint8_t seventeen[17] = {0};
    // At most 16 bytes are shown; the seventeenth turns into "..." and adds no character to the
    // text part.
    EXPECT_EQ(ObjectLoader::hexPreview(seventeen, 17),
              "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00 ... :................");
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    // The flags are a bit mask, one bit per kind of trace. The general bit is left out, so just
    // the three calls below print.
    loader.setVerboseFlags(OBJECT_LOADER_VERBOSE_PACKETS | OBJECT_LOADER_VERBOSE_SYMBOLS |
                           OBJECT_LOADER_VERBOSE_START_ADDRESS);
    testing::internal::CaptureStdout();
    loader.putRawData(".text", 0x20, 1, reinterpret_cast<const uint8_t*>("A"), 6, 1);
    loader.putSymbol("main", 0x20, 4, ".text", 1, 2);
    loader.putProgramExecutionStartAddress(0x20);
    EXPECT_EQ(
        captured(),
        "ObjectLoader: putPacket(id=0, address=00000020, data=41 :A, mauBytes=00000001, flags=6, type=1);\n"
        "ObjectLoader::putSymbol(symbolName='main'                          , address=0x00000020, "
        "size=00000004, sectionName='.text', binding=0x1, type=0x2);\n"
        "ObjectLoader::putProgramExecutionStartAddress(address=0x00000020);\n");
}

TEST(ObjectLoader, ParameterErrors) {
    // No client is needed, as setting parameters delivers nothing.
    ObjectLoader loader(nullptr, nullptr);
    struct Case {
        const char *loaderName, *name, *message;
    };
    // Three kinds of refusal: a loader name that is not known, a format that takes no parameters
    // at all, and a loader that takes some but not this one. Their texts differ, so a user can
    // tell which part of the setting is wrong.
    const Case cases[] = {
        {"Nope", "x", "unknown loader 'Nope'"},
        {"ObjectLoader", "chunks", "ObjectLoader::setLoaderParameter: unknown loader parameter 'chunks'!"},
        {"Intel-Hex", "x", "loader 'Intel-Hex': loader does not accept parameters"},
        {"COFF", "x", "loader 'COFF': loader does not accept parameters"},
        {"S-Record", "x", "format specific loader 'S-Record': unknown loader parameter 'x'"},
    };
    for (const Case& c : cases) {
        try {
            loader.setLoaderParameter(c.loaderName, c.name, "1");
            ADD_FAILURE() << c.message;
        } catch (const ObjectLoaderError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The environment: parameters for the loader itself and for each format, and the verbose flags.
TEST(ObjectLoader, EnvironmentParametersAndVerboseFlags) {
    struct Case {
        const char *variable, *value;
        std::function<void(ObjectLoader&)> check;
        std::string errors; // standard error
    };
    // The lookup returns the common base type. The cast is valid as long as the loader registered
    // as "S-Record" is of this class; the same holds for the ELF one below.
    auto srec = [](ObjectLoader& l) {
        return static_cast<ObjectLoaderFormatSpecificLoaderSRecType*>(l.findFormatSpecificLoader("S-Record"));
    };
    auto elf = [](ObjectLoader& l) {
        return static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(l.findFormatSpecificLoader("ELF"));
    };
    const std::string head = "Error setting parameter from environment variable ";
    // Entries may be separated by ';' or ':'. A bad entry is reported but does not stop the
    // others: the setting after "bogus" still takes effect, and the ';' that ends the first value
    // leaves an empty entry that is reported although chunking was switched on.
    const Case cases[] = {
        {"OBJECT_LOADER_PARAMETERS", "putPacketChunks=1;", [](ObjectLoader&) {},
         head +
             "OBJECT_LOADER_PARAMETERS:\nObjectLoader::setLoaderParameter: unknown loader parameter ''!\n"},
        {"OBJECT_LOADER_PARAMETERS_S_Record", "newSectionOnS5=yes:sectionNameInS0=off",
         [&](ObjectLoader& l) {
             EXPECT_TRUE(srec(l)->newSectionOnS5);
             EXPECT_FALSE(srec(l)->sectionNameInS0);
         },
         ""},
        {"OBJECT_LOADER_PARAMETERS_ELF", "useVirtualAddresses=1;bogus;loadNOBITSRegions=0x2",
         [&](ObjectLoader& l) {
             EXPECT_EQ(elf(l)->useVirtualAddresses, 1);
             EXPECT_EQ(elf(l)->loadNOBITSRegions, 2);
         },
         head + "OBJECT_LOADER_PARAMETERS_ELF:\nObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter: "
                "unknown loader parameter 'bogus'!\n"},
        {"OBJECT_LOADER_PARAMETERS_VORTA__in__file", "a=1", [](ObjectLoader&) {},
         head + "OBJECT_LOADER_PARAMETERS_VORTA__in__file:\nloader 'VORTA 'in'-file': loader does not accept "
                "parameters\n"},
        {"OBJECT_LOADER_PARAMETERS_Intel_Hex", "", [](ObjectLoader&) {},
         head +
             "OBJECT_LOADER_PARAMETERS_Intel_Hex:\nloader 'Intel-Hex': loader does not accept parameters\n"},
    };
    // Only the "in"-file loader takes this file, so every format loader is tried and gets its
    // variable.  Its 4 bytes are one block: one packet with chunking, four without.
    const std::string inFile = "#start 0\n@0\n01 02 03 04\n";
    for (const Case& c : cases) {
        std::string errors;
        RecordingClient client;
        std::unique_ptr<ObjectLoader> loader;
        {
            // The variable has to stay set during load() as well as construction, because a
            // format's parameters are looked up when that format is tried.
            vltest::ScopedEnv parameters(c.variable, c.value);
            loader.reset(new ObjectLoader(nullptr, &client));
            MemoryFileInterface file("prog.in", bytesOf(inFile));
            // Starts after the constructor has run, so the expected messages, the one for the
            // loader's own variable included, have to come from load().
            testing::internal::CaptureStderr();
            loader->load(&file);
            errors = testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(errors, c.errors) << c.variable;
        // Runs with the variable already restored, so it sees what the format loaders stored and
        // not the environment.
        c.check(*loader);
        EXPECT_EQ(client.packets.size(), std::string(c.variable) == "OBJECT_LOADER_PARAMETERS" ? 1u : 4u);
    }

    struct VerboseCase {
        const char* value; // null: unset
        uint32_t flags;
    };
    // Numbers are taken as decimal or, with 0x, as hexadecimal. The last value needs 33 bits and
    // must come out with all 32 flag bits set.
    const VerboseCase verbose[] = {
        {nullptr, 0}, {"", 0xFFFFFFFF}, {"0x20", 0x20}, {"17", 17}, {"0x1FFFFFFFF", ~0u}};
    for (const VerboseCase& v : verbose) {
        std::unique_ptr<ObjectLoader> loader;
        {
            vltest::ScopedEnv verbose("OBJECT_LOADER_VERBOSE", v.value);
            // The verbose flags are read in the constructor: the loader is built while the
            // variable is set, and asked after it has been restored.
            loader.reset(new ObjectLoader(nullptr, nullptr));
        }
        EXPECT_EQ(loader->verboseFlags(), v.flags) << (v.value ? v.value : "unset");
    }
}

} // namespace
