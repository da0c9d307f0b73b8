// Debug registers: numbering, groups, compound registers and value conversion.

#include "debug/rebo/rebo_base.h"
#include "tests/debug/rebo/rebo_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using rebotest::slice;

using namespace ruravi;
using rebotest::enableFor;
using rebotest::FakeEngine;
using rebotest::RecordingCallback;
using rebotest::Status;
using Description = vk::REBOBase::RegisterDescription;
using Access = vk::REBOBase::RegisterAccess;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Fills the common fields and leaves offset, attribute, display and userValue at their defaults.
// The id is the component's own, while the number a debugger uses comes from the order of the
// AddRegister calls, so the two may differ.
Description describe(const std::string& name, uint32_t id, uint32_t bits, const std::string& groups = "Core") {
    Description d;
    d.name = name;
    d.groups = groups;
    d.description = name + " register";
    d.registerId = id;
    d.bitsWide = bits;
    return d;
}

// A component keeping its registers as 64-bit words, indexed by registerId.
struct WordModel {
    std::vector<uint64_t> words = std::vector<uint64_t>(8, 0);
    // The handlers return these statuses as they stand at the time of the call, so a test can
    // switch between success and failure after the register was added.
    uint32_t readStatus = 0;
    uint32_t writeStatus = 0;
    // The register's `count` words from words[first] on.
    Access access(size_t first, size_t count = 1) {
        Access a;
        a.wordRead = [this, first, count](uint32_t, uint64_t* out, bool) {
            std::copy(words.begin() + first, words.begin() + first + count, out);
            return readStatus;
        };
        a.wordWrite = [this, first, count](uint32_t, const uint64_t* in, bool) {
            // A failing write leaves words unchanged, whereas a failing read still fills the
            // output and lets the status speak.
            if (writeStatus == 0)
                std::copy(in, in + count, words.begin() + first);
            return writeStatus;
        };
        return a;
    }
};

// Bytes 0 to 7 of a slice as a number in the host's byte order. memcpy avoids reading the byte
// array through a pointer of another type.
uint64_t low64(const REBOReg_t& value) {
    uint64_t word;
    std::memcpy(&word, value.bytes, 8);
    return word;
}
// Bytes 8 to 15, the upper half of the 128 bits in a slice.
uint64_t high64(const REBOReg_t& value) {
    uint64_t word;
    std::memcpy(&word, value.bytes + 8, 8);
    return word;
}

class REBORegistersTest : public testing::Test {
protected:
    // Reads a single record. Pass count to see how many records were read; otherwise the number is
    // dropped.
    Status read(REBOReg_t& value, uint32_t* count = nullptr) {
        uint32_t n = 0;
        const Status status = target.REBORegRead(1, &value, count ? count : &n, 1);
        return status;
    }
    // Takes the record by value, so the caller's own record can be used again as it was.
    Status write(REBOReg_t value) {
        uint32_t n = 0;
        return target.REBORegWrite(1, &value, &n, 1);
    }

    FakeEngine engine;
    vk::REBOBase target{"top.cpu", &engine};
    WordModel model;
};

TEST_F(REBORegistersTest, RegisterAtAnLsbOffsetInsideAWord) {
    Description d = describe("FIELD", 1, 32);
    // With 32 bits from offset 8 the register covers bits 8 to 39 of the word.
    d.lsbOffset = 8;
    ASSERT_EQ(target.AddRegister(d, model.access(0)), 1);
    model.words[0] = 0xAAAAAAAAAAAAAAAAull;

    REBOReg_t value = slice(0);
    ASSERT_EQ(read(value), REBO_STATUS_OK);
    EXPECT_EQ(low64(value), 0xAAAAAAAAull);

    std::memset(value.bytes, 0, sizeof value.bytes);
    std::memset(value.bytes, 0xFF, 4);
    ASSERT_EQ(write(value), REBO_STATUS_OK);
    // Bits 8 to 39 take the new value; the AA byte below and the three above are those of the old
    // word. The write has to merge with that word, or its neighbours would be lost.
    EXPECT_EQ(model.words[0], 0xAAAAAAFFFFFFFFAAull);
    // Bits beyond the register's width in the written value are not stored.
    std::memset(value.bytes, 0, sizeof value.bytes);
    // Eight bytes of 0x11 are offered but the register takes four, so the upper three AA bytes
    // remain.
    std::memset(value.bytes, 0x11, 8);
    ASSERT_EQ(write(value), REBO_STATUS_OK);
    EXPECT_EQ(model.words[0], 0xAAAAAA11111111AAull);
}

TEST_F(REBORegistersTest, WideRegisterIsReadAndWrittenInSlices) {
    // 200 bits need 4 words: three full ones make 192 bits, and the last 8 are the low byte of the
    // fourth. A slice holds 128 bits, so slice 0 covers words 0 and 1 and slice 1 the rest.
    ASSERT_EQ(target.AddRegister(describe("WIDE", 1, 200), model.access(0, 4)), 1);
    model.words = {0x1111111111111111ull, 0x2222222222222222ull, 0x3333333333333333ull, 0x4444444444444444ull,
                   0, 0, 0, 0};
    REBOReg_t first = slice(0, 0);
    REBOReg_t second = slice(0, 1);
    ASSERT_EQ(read(first), REBO_STATUS_OK);
    ASSERT_EQ(read(second), REBO_STATUS_OK);
    EXPECT_EQ(low64(first), 0x1111111111111111ull);
    EXPECT_EQ(high64(first), 0x2222222222222222ull);
    EXPECT_EQ(low64(second), 0x3333333333333333ull);
    EXPECT_EQ(high64(second), 0x44ull); // bits 192..199, the rest 0

    // Slice 1 offers 128 one bits, but 200 - 128 = 72 belong to the register: the whole of word 2
    // and the low byte of word 3. The words of slice 0 and the bits beyond the width keep their
    // values.
    REBOReg_t update = slice(0, 1);
    std::memset(update.bytes, 0xFF, sizeof update.bytes);
    ASSERT_EQ(write(update), REBO_STATUS_OK);
    EXPECT_EQ(model.words[0], 0x1111111111111111ull);
    EXPECT_EQ(model.words[2], ~0ull);
    EXPECT_EQ(model.words[3], 0x44444444444444FFull);
}

TEST_F(REBORegistersTest, StoredRegistersGetBuiltInAccessForTheUsualWidths) {
    struct Case {
        uint32_t bits;
        uint64_t stored;
        uint64_t read;
        uint64_t written; // what writing all ones leaves in storage
    };
    // From 8 to 32 bits the storage above the width survives: 0x1234 reads as 0x34 and becomes
    // 0x12FF. The 1-bit register differs: 0x5 reads as its bit 0, and writing ones leaves 1, so
    // the other bits of the 5 are cleared.
    const Case cases[] = {{1, 0x5, 1, 1},
                          {8, 0x1234, 0x34, 0x12FF},
                          {16, 0x123456, 0x3456, 0x12FFFF},
                          {32, 0x1122334455ull, 0x22334455ull, 0x11FFFFFFFFull},
                          {64, 0x0123456789ABCDEFull, 0x0123456789ABCDEFull, ~0ull}};
    // Sized once before the loop, because the registers refer to the addresses of the elements;
    // growing the vector later could move them.
    std::vector<uint64_t> storage(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        storage[i] = cases[i].stored;
        Description d = describe("R" + std::to_string(i), static_cast<uint32_t>(i), cases[i].bits);
        // The variable's address travels in userValue. With an empty Access the target then picks
        // reader and writer by the width.
        d.userValue = reinterpret_cast<uint64_t>(&storage[i]);
        ASSERT_EQ(target.AddRegister(d, Access()), 1);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        REBOReg_t value = slice(static_cast<uint32_t>(i));
        ASSERT_EQ(read(value), REBO_STATUS_OK) << cases[i].bits;
        EXPECT_EQ(low64(value), cases[i].read) << cases[i].bits;
        // The whole slice is set to ones whatever the width, which shows whether the writer keeps
        // to its own bytes.
        std::memset(value.bytes, 0xFF, sizeof value.bytes);
        ASSERT_EQ(write(value), REBO_STATUS_OK) << cases[i].bits;
        EXPECT_EQ(storage[i], cases[i].written) << cases[i].bits;
    }
}

TEST_F(REBORegistersTest, StoredRegisterOfAnUnusualShapeGetsNoDefaultAccess) {
    uint64_t storage = 0xFFF;
    // ODD has a width without built-in access; SHIFTED has a usual width but does not start at bit
    // 0. Either is enough to be turned down.
    Description odd = describe("ODD", 1, 12);
    odd.userValue = reinterpret_cast<uint64_t>(&storage);
    Description shifted = describe("SHIFTED", 2, 8);
    shifted.userValue = reinterpret_cast<uint64_t>(&storage);
    shifted.lsbOffset = 4;
    CaptureStderr();
    target.AddRegister(odd, Access());
    target.AddRegister(shifted, Access());
    // Reader and writer are reported separately, and already at set-up. The messages count table
    // entries from 0 and not ids, so ODD with id 1 is entry 0.
    EXPECT_EQ(GetCapturedStderr(),
              "REBOBase::AddRegister: Cannot assign default register access read function for register table entry 0, "
              "bitwidth 12\n"
              "REBOBase::AddRegister: Cannot assign default register access write function for register table entry "
              "0, bitwidth 12\n"
              "REBOBase::AddRegister: Cannot assign default register access read function for register table entry 1, "
              "LSB offset 4\n"
              "REBOBase::AddRegister: Cannot assign default register access write function for register table entry "
              "1, LSB offset 4\n");
    REBOReg_t value = slice(0);
    // The register exists all the same, and using it gives GeneralError. A register without
    // storage gives CmdNotSupported instead, as the next test shows.
    EXPECT_EQ(read(value), REBO_STATUS_GeneralError);
}

TEST_F(REBORegistersTest, RegisterWithoutAccessFunctionsReportsThatItIsNotImplemented) {
    target.AddRegister(describe("NOFN", 1, 32), Access());
    Description text = describe("NOTEXT", 2, 0);
    // The display type sends this register down the text path, which has a message of its own.
    text.display = REBO_REGTYPE_STRING;
    target.AddRegister(text, Access());
    REBOReg_t value = slice(0);
    // Starting at 9 shows that the failing call sets the count to 0 and does not leave it alone.
    uint32_t count = 9;
    CaptureStdout();
    EXPECT_EQ(read(value, &count), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(count, 0u);
    // The write prints the same RegisterRead message as the read before it, hence the two equal
    // lines in the output below.
    EXPECT_EQ(write(value), REBO_STATUS_CmdNotSupported);
    REBOReg_t textValue = slice(1);
    EXPECT_EQ(read(textValue), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(GetCapturedStdout(), "REBOBase::RegisterRead not implemented for component 'top.cpu'\n"
                                   "REBOBase::RegisterRead not implemented for component 'top.cpu'\n"
                                   "REBOBase::RegisterReadString not implemented for component 'top.cpu'\n");
}

TEST_F(REBORegistersTest, WriteOnlyRegistersAreWritable) {
    // Word write without word read; byte write without byte read (a stored width with no built-in reader).
    Access wordWriteOnly;
    std::vector<uint64_t> seen;
    // Without a reader there is no old word to merge with, so the bits around the field are sent
    // as 0: the value 0xABCD at offset 4 arrives as 0xABCD0.
    wordWriteOnly.wordWrite = [&seen](uint32_t, const uint64_t* in, bool) {
        seen.push_back(in[0]);
        return 0u;
    };
    Description shifted = describe("CMD", 1, 16);
    shifted.lsbOffset = 4;
    shifted.attribute = REBO_REG_WRITE_ONLY;
    ASSERT_EQ(target.AddRegister(shifted, wordWriteOnly), 1);

    uint8_t lastByte[2] = {};
    Access byteWriteOnly;
    // 12 bits take 2 bytes. The 4 bits above the width are cleared before the call, so 0xF3
    // arrives as 0x03.
    byteWriteOnly.byteWrite = [&lastByte](uint64_t, const uint8_t* bytes, bool) {
        std::memcpy(lastByte, bytes, 2);
        return 0u;
    };
    uint16_t storage = 0;
    Description odd = describe("ODD", 2, 12);
    // Because storage is given, the target looks for a built-in reader and has none for 12 bits,
    // while the writer supplied above is used.
    odd.userValue = reinterpret_cast<uint64_t>(&storage);
    CaptureStderr();
    ASSERT_EQ(target.AddRegister(odd, byteWriteOnly), 1);
    GetCapturedStderr(); // the missing built-in reader is reported at set-up

    REBOReg_t values[2] = {slice(0), slice(1)};
    values[0].bytes[0] = 0xCD;
    values[0].bytes[1] = 0xAB;
    values[0].bytes[2] = 0xFF; // beyond the width
    values[1].bytes[0] = 0x21;
    values[1].bytes[1] = 0xF3;
    uint32_t count = 0;
    CaptureStdout();
    ASSERT_EQ(target.REBORegWrite(2, values, &count, 0), REBO_STATUS_OK);
    EXPECT_EQ(GetCapturedStdout(), ""); // no attempt to read first
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(seen, std::vector<uint64_t>{0xABCD0ull});
    EXPECT_EQ(lastByte[0], 0x21);
    EXPECT_EQ(lastByte[1], 0x03);
}

TEST_F(REBORegistersTest, HandlerFailuresReachTheDebugger) {
    target.AddRegister(describe("A", 1, 32), model.access(0));
    target.AddRegister(describe("B", 2, 32), model.access(1));
    REBOReg_t values[2] = {slice(0), slice(1)};
    uint32_t count = 0;
    // The first record fails, so the call ends with a count of 0 and hands on the handler's status
    // as it is.
    model.readStatus = REBO_STATUS_TargetBusy;
    EXPECT_EQ(target.REBORegRead(2, values, &count, 0), REBO_STATUS_TargetBusy);
    EXPECT_EQ(count, 0u);
    // Cleared first, since a write to part of a word needs the old word too and could otherwise
    // end with the read's status.
    model.readStatus = 0;
    model.writeStatus = REBO_STATUS_PermissionDenied;
    EXPECT_EQ(target.REBORegWrite(2, values, &count, 0), REBO_STATUS_PermissionDenied);
    EXPECT_EQ(count, 0u);
    // 40 is outside the known statuses. There is one message although two records were passed,
    // because the first failure ends the call.
    model.writeStatus = 40;
    CaptureStderr();
    EXPECT_EQ(target.REBORegWrite(2, values, &count, 0), REBO_STATUS_GeneralError);
    EXPECT_EQ(GetCapturedStderr(), "REBOBase::AccessFuncResultToReboStatus(): unknown AccessFuncResult value '40'\n");
}

TEST_F(REBORegistersTest, AccessAttributesAndArgumentChecks) {
    // Described first but added second, so RO has number 1.
    Description readOnly = describe("RO", 1, 32);
    readOnly.attribute = REBO_REG_READ_ONLY_RESTRICTED;
    target.AddRegister(describe("RW", 0, 32), model.access(0));
    target.AddRegister(readOnly, model.access(1));
    REBOReg_t values[2] = {slice(0), slice(1)};
    uint32_t count = 9;
    // RW is written before RO is refused. The count of 1 tells the caller how far the call got;
    // the earlier record is not undone.
    EXPECT_EQ(target.REBORegWrite(2, values, &count, 0), REBO_STATUS_PermissionDenied);
    EXPECT_EQ(count, 1u);
    // This denial comes from the attribute in the caller's record, as the register itself may be
    // read.
    values[1].attribute = REBO_REG_WRITE_ONLY;
    EXPECT_EQ(target.REBORegRead(2, values, &count, 0), REBO_STATUS_PermissionDenied);
    EXPECT_EQ(count, 1u);
    // The last argument may be 0 or 1; 2 is refused before any record is looked at.
    EXPECT_EQ(target.REBORegRead(2, values, &count, 2), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(target.REBORegRead(2, nullptr, &count, 0), REBO_STATUS_IllegalArgument);
    // An unknown number ends the call successfully with the count so far.
    REBOReg_t unknown[2] = {slice(0), slice(7)};
    EXPECT_EQ(target.REBORegRead(2, unknown, &count, 0), REBO_STATUS_OK);
    EXPECT_EQ(count, 1u);
}

TEST_F(REBORegistersTest, WritesRefreshTheDebuggersReadsDoNot) {
    target.AddRegister(describe("A", 1, 32), model.access(0));
    RecordingCallback debugger;
    const auto enable = enableFor({REBO_CB_Refresh});
    target.REBOXfaceAddCallback(&debugger, enable.data());
    REBOReg_t value = slice(0);
    // A read must stay silent: a debugger that reads again on a refresh would otherwise set off
    // its own next refresh.
    read(value);
    EXPECT_TRUE(debugger.log.empty());
    write(value);
    EXPECT_EQ(debugger.log, std::vector<std::string>{"refresh 2"});
}

// The component side of the piece protocol for texts through byte functions.
struct PieceModel {
    std::string text;
    // Pieces as they arrive, with their numbers, before they are joined.
    std::vector<std::pair<std::string, int>> written;
    std::string assembling;
    Access access() {
        Access a;
        a.byteRead = [this](uint64_t, uint8_t* bytes, bool) -> uint32_t {
            // Below 15 characters the text fits into one call, and the piece number is not looked
            // at.
            if (text.size() < 15) {
                std::memcpy(bytes, text.data(), text.size());
                return 0;
            }
            // Byte 15 brings in the number of the piece wanted, which leaves 15 characters for the
            // text: piece 1 starts at character 15. Past the end of the text nothing is copied.
            const size_t from = 15 * static_cast<size_t>(bytes[15]);
            if (from < text.size())
                std::memcpy(bytes, text.data() + from, std::min<size_t>(15, text.size() - from));
            return 0;
        };
        a.byteWrite = [this](uint64_t, const uint8_t* bytes, bool) -> uint32_t {
            const char* piece = reinterpret_cast<const char*>(bytes);
            // The search stops at 15, because byte 15 is the piece number and must not be taken
            // for a character.
            const size_t length = strnlen(piece, 15);
            written.emplace_back(std::string(piece, length), bytes[15]);
            // A piece of a longer text has byte 14 clear and either a number above 0 or the full
            // 14 characters. So "hi" with number 0 is a complete text, whereas 14 characters with
            // number 0 may be continued.
            if (length <= 15 && bytes[14] == 0 && (bytes[15] != 0 || length == 14)) {
                if (bytes[15] == 0)
                    assembling.clear();
                assembling.append(piece, length);
                // The text is brought up to date after each piece, since no piece is marked as the
                // last.
                text = assembling;
            } else {
                text.assign(piece, length);
            }
            return 0;
        };
        return a;
    }
};

TEST_F(REBORegistersTest, TextRegisterThroughThePieceProtocol) {
    // Hides the fixture's WordModel of the same name.
    PieceModel model;
    Description d = describe("NAME", 5, 0);
    d.display = REBO_REGTYPE_STRING;
    target.AddRegister(d, model.access());

    const std::string text = "ABCDEFGHIJKLMNOPQRST"; // 20 characters
    // The debugger uses slices of 16 characters, the component gets pieces of 14. The target holds
    // slice 0 until slice 1, being shorter than 16, ends the text; then it cuts the 20 characters
    // anew into 14 and 6.
    REBOReg_t pieces[2] = {slice(0, 0), slice(0, 1)};
    std::memcpy(pieces[0].bytes, text.data(), 16);
    std::memcpy(pieces[1].bytes, text.data() + 16, 4);
    uint32_t count = 0;
    ASSERT_EQ(target.REBORegWrite(2, pieces, &count, 0), REBO_STATUS_OK);
    EXPECT_EQ(count, 2u);
    const std::vector<std::pair<std::string, int>> expected = {{"ABCDEFGHIJKLMN", 0}, {"OPQRST", 1}};
    EXPECT_EQ(model.written, expected);
    EXPECT_EQ(model.text, text);

    REBOReg_t back[2] = {slice(0, 0), slice(0, 1)};
    // Reading takes pieces of 15 from the component, here 15 and 5 characters, which are joined
    // and cut again into slices of 16 and 4.
    ASSERT_EQ(target.REBORegRead(2, back, &count, 0), REBO_STATUS_OK);
    // Slice 0 is full and has no terminator, so its length is given. The second slice ends with a
    // zero byte and can be compared as a C string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back[0].bytes), 16), text.substr(0, 16));
    EXPECT_STREQ(reinterpret_cast<char*>(back[1].bytes), "QRST");

    // A short text goes in one call.
    REBOReg_t shortText = slice(0);
    std::memcpy(shortText.bytes, "hi", 2);
    model.written.clear();
    ASSERT_EQ(target.REBORegWrite(1, &shortText, &count, 0), REBO_STATUS_OK);
    EXPECT_EQ(model.written, (std::vector<std::pair<std::string, int>>{{"hi", 0}}));
}

TEST_F(REBORegistersTest, TextWritesBeyond256PiecesAreRefused) {
    PieceModel model;
    Description d = describe("NAME", 5, 0);
    d.display = REBO_REGTYPE_STRING;
    target.AddRegister(d, model.access());
    // The piece number is one byte: 256 pieces of 14 characters is the longest text.
    for (const size_t length : {size_t(256 * 14), size_t(256 * 14 + 1)}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'x');
        std::vector<REBOReg_t> slices;
        // The <= adds a closing slice even when the length is a multiple of 16: 3584 characters
        // give 224 full slices and an empty one. 3585 also give 225 slices, the last with a single
        // character.
        for (size_t at = 0; at <= text.size(); at += 16) { // ends with a slice shorter than 16
            slices.push_back(slice(0, static_cast<uint16_t>(at / 16)));
            std::memcpy(slices.back().bytes, text.data() + at, std::min<size_t>(16, text.size() - at));
        }
        model.written.clear();
        uint32_t count = 0;
        const Status status = target.REBORegWrite(static_cast<uint32_t>(slices.size()), slices.data(), &count, 0);
        if (length == 256 * 14) {
            EXPECT_EQ(status, REBO_STATUS_OK);
            ASSERT_EQ(model.written.size(), 256u);
            EXPECT_EQ(model.written.back().second, 255);
        } else {
            EXPECT_EQ(status, REBO_STATUS_ArgNotSupported);
            // The length is checked before the first piece goes out, so a refused text leaves the
            // component's old one as it was.
            EXPECT_TRUE(model.written.empty());
            EXPECT_EQ(count, slices.size() - 1); // the record that completes the text is the refused one
        }
    }
}

TEST_F(REBORegistersTest, TextRegisterKeptAsAString) {
    std::string stored = "initial";
    Description d = describe("TEXT", 1, 0);
    d.display = REBO_REGTYPE_STRING;
    // For a text register without handlers userValue must point to a std::string, which has to
    // live for as long as the register is used.
    d.userValue = reinterpret_cast<uint64_t>(&stored);
    target.AddRegister(d, Access());
    REBOReg_t value = slice(0);
    ASSERT_EQ(read(value), REBO_STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(value.bytes), "initial");
    std::memset(value.bytes, 0, sizeof value.bytes);
    std::memcpy(value.bytes, "changed", 7);
    ASSERT_EQ(write(value), REBO_STATUS_OK);
    EXPECT_EQ(stored, "changed");
}

TEST_F(REBORegistersTest, CompoundRegistersListTheirComponents) {
    target.AddRegister(describe("CPSR", 100, 32, "Core"), model.access(0));
    // A field names its compound register by id, 100 here, not by number, and takes the next free
    // number itself: N becomes 1 and MODE 2. The 31 is the field's lowest bit.
    ASSERT_EQ(target.addRegisterField("N", 100, 1, REBO_REGTYPE_BOOL, "negative", 31, false, "", {}), 1);
    ASSERT_EQ(target.addRegisterField("MODE", 100, 5, REBO_REGTYPE_SYMBOL, "mode", 0, false, "", {"usr", "svc"}), 1);
    CaptureStdout();
    // An unknown id gives 0 and uses up no number.
    EXPECT_EQ(target.addRegisterField("LOST", 7, 1, REBO_REGTYPE_BOOL, "", 0, false, "", {}), 0);
    EXPECT_EQ(GetCapturedStdout(),
              "REBOBase::construct, component 'top.cpu':  Component register 'LOST' references no existing compound "
              "register with registerId 7. The register is not added.\n");
    target.AddRegister(describe("SP", 101, 32, "Core"), model.access(1));

    uint32_t components[4];
    uint32_t count = 0;
    // The first argument is the compound's register number, the second the index to start at. The
    // result holds register numbers in the order the fields were added.
    ASSERT_EQ(target.REBORegGetCompound(0, 0, 4, &count, components), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(components[0], 1u);
    EXPECT_EQ(components[1], 2u);
    ASSERT_EQ(target.REBORegGetCompound(0, 1, 4, &count, components), REBO_STATUS_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(components[0], 2u);

    REBORegInfo_t infos[4];
    ASSERT_EQ(target.REBORegGetMap(0, 0, 4, &count, infos), REBO_STATUS_OK);
    ASSERT_EQ(count, 4u); // components take over the compound register's groups
    // CPSR was added as a plain register; its fields turn it into a compound one in the listing.
    EXPECT_EQ(infos[0].details.type, REBO_REGTYPE_Compound);
    EXPECT_EQ(infos[0].details.count, 2u);
    EXPECT_STREQ(infos[2].name, "MODE");
    ASSERT_EQ(infos[2].symbols.count, 2u);
    EXPECT_STREQ(infos[2].symbols.symbols[1], "svc");
    EXPECT_EQ(infos[3].regNumber, 3u); // SP keeps the next number after the refused field

    // A field added after the map was listed counts in the next listing.
    ASSERT_EQ(target.addRegisterField("Z", 100, 1, REBO_REGTYPE_BOOL, "zero", 30, false, "", {}), 1);
    ASSERT_EQ(target.REBORegGetMap(0, 0, 1, &count, infos), REBO_STATUS_OK);
    EXPECT_EQ(infos[0].details.count, 3u);
    EXPECT_STREQ(infos[0].name, "CPSR");
}

TEST_F(REBORegistersTest, GroupsAndTheAllGroupsListing) {
    target.AddRegister(describe("R0", 0, 32, "Core"), model.access(0));
    // The group names are separated by commas. R1 belongs to both groups and is counted in the
    // size of either.
    target.AddRegister(describe("R1", 1, 32, "Core,Debug"), model.access(1));
    target.AddRegister(describe("DBG", 2, 32, "Debug"), model.access(2));

    REBORegGroup_t groups[4];
    uint32_t count = 0;
    ASSERT_EQ(target.REBORegGetGroups(0, 4, &count, groups), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(groups[0].name, "Core");
    EXPECT_EQ(groups[0].numRegsInGroup, 2u);
    EXPECT_STREQ(groups[1].description, "Debug");
    EXPECT_EQ(groups[1].groupID, 1u);
    ASSERT_EQ(target.REBORegGetGroups(2, 4, &count, groups), REBO_STATUS_OK);
    EXPECT_EQ(count, 0u);

    REBORegInfo_t infos[8];
    // The listing goes group by group, so R1 shows up twice and three registers make four entries.
    ASSERT_EQ(target.REBORegGetMap(REBO_REG_ALLGROUPS, 0, 8, &count, infos), REBO_STATUS_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i)
        names.push_back(infos[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"R0", "R1", "R1", "DBG"}));
    // The start index counts entries, not registers. Two entries from 1 on are R1 as the last of
    // Core and R1 again as the first of Debug, so the window runs across the group border.
    ASSERT_EQ(target.REBORegGetMap(REBO_REG_ALLGROUPS, 1, 2, &count, infos), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(infos[0].name, "R1");
    EXPECT_STREQ(infos[1].name, "R1");
    // An unknown group gives an empty list, not an error.
    ASSERT_EQ(target.REBORegGetMap(5, 0, 8, &count, infos), REBO_STATUS_OK);
    EXPECT_EQ(count, 0u);

    REBOTargetFeatures_t features;
    target.REBOXfaceGetFeatures(&features);
    EXPECT_EQ(features.nrRegisterGroups, 2u);
}

TEST_F(REBORegistersTest, EmptyGroupListStillListsTheRegister) {
    target.AddRegister(describe("R0", 0, 32, "Core"), model.access(0));
    // LOOSE ends up in a second group. Without one, the listing by groups would pass it over.
    target.AddRegister(describe("LOOSE", 1, 32, ""), model.access(1));
    REBORegGroup_t groups[4];
    uint32_t count = 0;
    ASSERT_EQ(target.REBORegGetGroups(0, 4, &count, groups), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(groups[1].name, "");
    EXPECT_EQ(groups[1].numRegsInGroup, 1u);
    REBORegInfo_t infos[4];
    ASSERT_EQ(target.REBORegGetMap(REBO_REG_ALLGROUPS, 0, 4, &count, infos), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(infos[1].name, "LOOSE");
}

TEST_F(REBORegistersTest, GeneratedSetUpAssignsAccessRecordsInOrder) {
    std::vector<Description> descriptions = {describe("A", 0, 32), describe("PC_MEMSPACE", 1, 32),
                                             describe("C", 2, 32)};
    // The flag, not the position, decides who takes an access record: A gets the first, C the
    // second, and PC_MEMSPACE between them none. A flag without a matching record would shift the
    // later ones.
    descriptions[0].hasAccessFunctions = true;
    descriptions[2].hasAccessFunctions = true;
    // Both records read word 0, so a second model is needed to tell them apart: A must give 0xA
    // and C 0xC, and a swap would show.
    WordModel other;
    other.words[0] = 0xC;
    model.words[0] = 0xA;
    const Access records[] = {model.access(0), other.access(0)};
    target.initRegistersAndParameters(descriptions.data(), 3, records, nullptr, nullptr, 0, nullptr, 0);
    // The target picks PC_MEMSPACE out of the table by itself and keeps its register number.
    EXPECT_EQ(target.pcMemSpaceRegister(), 1u);
    REBOReg_t a = slice(0);
    REBOReg_t c = slice(2);
    ASSERT_EQ(read(a), REBO_STATUS_OK);
    ASSERT_EQ(read(c), REBO_STATUS_OK);
    EXPECT_EQ(low64(a), 0xAu);
    EXPECT_EQ(low64(c), 0xCu);

    // Once the resources were queried the set-up adds nothing.
    vk::REBOBase late("late", nullptr);
    REBOTargetFeatures_t features;
    late.REBOXfaceGetFeatures(&features);
    late.initRegistersAndParameters(descriptions.data(), 3, records, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_EQ(late.numberOfOwnRegisters(), 0u);
}

TEST_F(REBORegistersTest, ProgramCounterAndRegisterBypassCommands) {
    // The PC gets number 1 but id 0x10, so a mix-up of the two would show in the checks below.
    Description pc = describe("PC", 0x10, 64);
    pc.dwarfIndex = 15;
    target.AddRegister(describe("R0", 0, 32), model.access(0));
    target.AddRegister(pc, model.access(1));
    target.AddRegister(describe("R2", 2, 32), model.access(2));
    // This takes the register number; with 1 the program counter is read through the handler on
    // word 1 of the model.
    target.features().nPCRegNum = 1;
    model.words[1] = 0x80001234;
    EXPECT_EQ(target.REBOGetPC(), 0x80001234u);
    bool isVirtual = false;
    EXPECT_EQ(target.REBOGetPC(&isVirtual), 0x80001234u);
    EXPECT_TRUE(isVirtual);

    char response[16];
    const char dwarf[] = "GetDWARFIndexForRegNumber:0x10";
    // The reply is 4 bytes of index in the host's byte order and a closing zero, 5 bytes in all,
    // which is why a size of 4 is refused below.
    ASSERT_EQ(target.REBOXfaceBypass(sizeof dwarf, dwarf, 5, response), REBO_STATUS_OK);
    uint32_t index = 0;
    std::memcpy(&index, response, 4);
    EXPECT_EQ(index, 15u);
    EXPECT_EQ(response[4], '\0');
    // The command goes by id and reads the number with its prefix: 020 is octal for 16, the same
    // id as 0x10.
    const char octal[] = "GetDWARFIndexForRegNumber:020";
    EXPECT_EQ(target.REBOXfaceBypass(sizeof octal, octal, 5, response), REBO_STATUS_OK);
    EXPECT_EQ(target.REBOXfaceBypass(sizeof dwarf, dwarf, 4, response), REBO_STATUS_BufferSize);

    const char profiled[] = "GetProfiledRegs";
    // This reply needs the full 16 bytes of response, and one byte less is refused.
    EXPECT_EQ(target.REBOXfaceBypass(sizeof profiled, profiled, 15, response), REBO_STATUS_BufferSize);
    EXPECT_EQ(target.REBOXfaceBypass(sizeof profiled, profiled, 16, response), REBO_STATUS_OK);
}

} // namespace
