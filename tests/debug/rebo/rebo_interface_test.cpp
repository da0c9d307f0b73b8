// The library components' debug interface: groups with handler pairs, registers, fields, text
// registers, as a debugger sees them through the REBO calls.

#include "debug/rebo/rebo_interface.h"
#include "tests/debug/rebo/rebo_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ruravi;

namespace {

using rebotest::slice;

// One handler call as it arrived. Both offsets are kept so that tests can check that they agree.
struct Call {
    std::string handler;
    uint32_t offset;
    uint32_t offset2;
};

// A component with two register groups, whose handlers log each call and answer with values that
// reveal which handler ran and at what offset. Entry ids follow the order of the add calls in the
// constructor, so inserting an entry shifts the ids used by the tests.
class TestDebug : public fs::REBOInterface {
public:
    TestDebug() : fs::REBOInterface("dev", nullptr) {
        // The group set here applies to every register added after it until the next call sets
        // another, so the order of these calls decides which handlers a register gets.
        setRegisterGroup("Control", handler(this, &TestDebug::controlRead),
                         handler(this, &TestDebug::controlWrite), false);
        addRegister("CTRL", 0, 32, "control", REBO_REG_READ_WRITE, false, REBO_REGTYPE_HEX, -1);
        // The std::string form takes the -1 before the boolean, while the plain text form above
        // takes it last. Using both covers the two overloads.
        addRegister(std::string("STATUS"), 8, 32, std::string("status"), REBO_REG_READ_ONLY, -1, false,
                    REBO_REGTYPE_HEX);
        // A field attaches to the register added last, here STATUS at offset 8, not CTRL at offset
        // 0.
        addRegisterField("MODE", 0, 2, "mode", "Secure,Non Secure", false);
        addRegisterField("EN", 4, 1, "enable", false, REBO_REGTYPE_HEX);
        // No write handler: the control group's one stays in force.
        setRegisterGroup("Read", handler(this, &TestDebug::readRead), Handler(), false);
        addRegister("COUNT", 0x10, 64, "count", REBO_REG_READ_WRITE, false, REBO_REGTYPE_HEX, -1);
        addStringRegister("NAME", 0x20, 0, "name", REBO_REG_READ_WRITE, false);
        addSymbolicRegister("STATE", 0x30, 1, "state", "Open,Exclusive", REBO_REG_READ_WRITE, false, -1);
    }

    // Adds the offset to a base of 0x1000, while the read group's handler uses 0x2000. A result of
    // 0x1008 thus names both this handler and the STATUS register.
    uint32_t controlRead(uint32_t offset, void* buffer, bool, uint32_t offset2, void*) {
        calls.push_back({"controlRead", offset, offset2});
        *static_cast<uint64_t*>(buffer) = 0x1000 + offset;
        return 0;
    }
    uint32_t controlWrite(uint32_t offset, void* buffer, bool, uint32_t offset2, void*) {
        calls.push_back({"controlWrite", offset, offset2});
        // Offset 0x20 is the text register NAME, whose buffer holds characters; at the other
        // offsets the buffer is read as a 64-bit number.
        if (offset == 0x20)
            lastText = static_cast<const char*>(buffer);
        else
            lastValue = *static_cast<const uint64_t*>(buffer);
        return 0;
    }
    uint32_t readRead(uint32_t offset, void* buffer, bool, uint32_t offset2, void*) {
        calls.push_back({"readRead", offset, offset2});
        if (offset == 0x20)
            std::strcpy(static_cast<char*>(buffer), "counter-0");
        else
            *static_cast<uint64_t*>(buffer) = 0x2000 + offset;
        // The injected status affects only number reads. The value is stored before the status is
        // returned, so a failing read still leaves data in the buffer.
        return offset == 0x20 ? 0 : readStatus;
    }

    std::vector<Call> calls;
    uint64_t lastValue = 0;
    std::string lastText;
    uint32_t readStatus = 0;
};

// Takes the first 8 bytes of a register value by memcpy, since the byte array need not be aligned
// for a 64-bit read.
uint64_t word(const REBOReg_t& value) {
    uint64_t out = 0;
    std::memcpy(&out, value.bytes, 8);
    return out;
}

} // namespace

TEST(REBOInterface, EntriesCountRegistersAndFields) {
    TestDebug debug;
    const std::vector<std::string> expected = {"CTRL", "STATUS", "MODE", "EN", "COUNT", "NAME", "STATE"};
    ASSERT_EQ(debug.entries().size(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(debug.getRegisterName(i), expected[i]);
    // Seven entries have ids 0 to 6, so 7 is the first id past the end and yields an empty name
    // instead of failing.
    EXPECT_EQ(debug.getRegisterName(7), "");
    // Fields take the handlers and offset of the register before them.
    EXPECT_EQ(debug.entries()[3]->offset, 8u);
    EXPECT_EQ(debug.entries()[3]->group, "Control");
}

TEST(REBOInterface, RegistersReachTheirGroupsHandlersWithTheirOffsets) {
    TestDebug debug;
    uint32_t done = 0;
    // Id 1 is STATUS, so the read must reach the control group's handler with offset 8 and give
    // 0x1000 + 8.
    REBOReg_t status = slice(1);
    ASSERT_EQ(debug.REBORegRead(1, &status, &done, 1), REBO_STATUS_OK);
    EXPECT_EQ(word(status), 0x1008u);
    ASSERT_EQ(debug.calls.size(), 1u);
    EXPECT_EQ(debug.calls[0].handler, "controlRead");
    EXPECT_EQ(debug.calls[0].offset, 8u);
    EXPECT_EQ(debug.calls[0].offset2, 8u);

    // The read group kept the control group's write handler.
    debug.calls.clear();
    REBOReg_t count = slice(4);
    const uint64_t value = 0x1234;
    std::memcpy(count.bytes, &value, 8);
    ASSERT_EQ(debug.REBORegWrite(1, &count, &done, 1), REBO_STATUS_OK);
    ASSERT_FALSE(debug.calls.empty());
    // Only the last call is checked, which leaves room for other handler calls before the write
    // itself.
    EXPECT_EQ(debug.calls.back().handler, "controlWrite");
    EXPECT_EQ(debug.calls.back().offset, 0x10u);
    EXPECT_EQ(debug.lastValue, 0x1234u);
}

TEST(REBOInterface, UnknownIdsAndHandlerStatuses) {
    TestDebug debug;
    uint64_t buffer = 0x77;
    // An id without a register still returns 0, so a caller learns nothing from the status; the
    // untouched buffer is what shows that no handler ran.
    EXPECT_EQ(debug.RegisterRead(7, &buffer, false), 0u);
    EXPECT_EQ(buffer, 0x77u);
    EXPECT_EQ(debug.RegisterWrite(100, &buffer, false), 0u);
    std::string text = "kept";
    EXPECT_EQ(debug.RegisterReadString(7, text, false), 0u);
    EXPECT_EQ(text, "kept");
    // The number form swallows the handler's failure.
    debug.readStatus = 5;
    EXPECT_EQ(debug.RegisterRead(4, &buffer, false), 0u);
    // The value stored by the failing handler remains, 0x2000 plus COUNT's offset 0x10.
    EXPECT_EQ(buffer, 0x2010u);
}

TEST(REBOInterface, TextRegistersGoThroughTheTextForms) {
    TestDebug debug;
    uint32_t done = 0;
    REBOReg_t name = slice(5);
    // The general register read recognises the text register by itself and places the characters,
    // with their terminator, in the value's bytes.
    ASSERT_EQ(debug.REBORegRead(1, &name, &done, 0), REBO_STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(name.bytes), "counter-0");

    EXPECT_EQ(debug.RegisterWriteString(5, "new name", false), 0u);
    EXPECT_EQ(debug.lastText, "new name");
    EXPECT_EQ(debug.calls.back().offset, 0x20u);
}

TEST(REBOInterface, SymbolsAreSplitAtCommas) {
    TestDebug debug;
    REBORegGroup_t groups[4];
    uint32_t count = 0;
    // The two setRegisterGroup calls make two groups. The count is then reused for the register
    // listing, so the loop below runs over registers, not groups.
    ASSERT_EQ(debug.REBORegGetGroups(0, 4, &count, groups), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    REBORegInfo_t infos[8];
    ASSERT_EQ(debug.REBORegGetMap(groups[0].groupID, 0, 8, &count, infos), REBO_STATUS_OK);
    // Guards the loop: if MODE were not listed, none of the checks inside would run and the test
    // would pass without proving anything.
    bool seenMode = false;
    for (uint32_t i = 0; i < count; ++i)
        if (std::string(infos[i].name) == "MODE") {
            seenMode = true;
            ASSERT_EQ(infos[i].symbols.count, 2u);
            // Only the comma separates, so the space inside "Non Secure" stays part of the second
            // symbol.
            EXPECT_STREQ(infos[i].symbols.symbols[1], "Non Secure");
        }
    EXPECT_TRUE(seenMode);
}

TEST(REBOInterface, NullTextsAreRefused) {
    TestDebug debug;
    // The cast selects the plain text overload; a bare nullptr could match the std::string one as
    // well.
    EXPECT_THROW(debug.addRegister(static_cast<const char*>(nullptr), 0, 32, "d", 0, false, 0, -1),
                 std::logic_error);
    try {
        debug.addRegister("R", 0, 32, static_cast<const char*>(nullptr), 0, false, 0, -1);
        FAIL();
    } catch (const std::logic_error& error) {
        // The text is the one libstdc++ gives when a std::string is built from null, so this check
        // depends on that library's wording.
        EXPECT_STREQ(error.what(), "basic_string::_M_construct null not valid");
    }
}
