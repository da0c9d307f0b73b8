// The generated debug classes: target features per component type, the "GetFeatures" bypass and the
// RAM device's memory space.

#include "generated/generated_debug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;
using namespace ruravi;

// Checks the debug objects without a simulation around them: they are constructed from a table
// entry with null pointers for the rest. One test compares the features reported for each listed
// component type with the expected row. Another sends the text command "GetFeatures" with varying
// lengths and buffers and uses a plain base object as the reference for commands the class does
// not handle. The last backs the RAM device's memory space with a map, through a read and a write
// callback, and probes its upper edge.
TEST(GeneratedDebugClass, FeaturesOfEveryComponentType) {
    struct Row {
        const char* type;
        const char* version;
        uint32_t etfr;
    };
    const Row rows[] = {
        {"Validation_Pexacore", "", 0},         {"AtomicOpBusFilter", "1.0", 0},
        {"TrickBoxBusFilter", "unreleased", 0}, {"OrGate", "unreleased", 0},
        {"ElfLoader", "11.19.14", 0},           {"SKSwitch", "11.19.14", 0},
        {"GicTransMpamFilter", "11.19.14", 0},  {"LC420_L2CC", "unreleased", 1},
        {"RAMDeviceInit", "11.19.14", 3},       {"TrickBox_Pexa", "unreleased", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // The lookup goes by type name and gives null for an unknown type, so the result must be
        // checked before it is dereferenced.
        const DebugClassInfo* info = findDebugClassInfo(row.type);
        ASSERT_NE(info, nullptr);
        GeneratedComponentREBO debug(nullptr, nullptr, *info);
        // With no component behind it the object has an empty instance name and can still answer
        // from its table entry.
        EXPECT_EQ(debug.instanceName(), "");
        REBOTargetFeatures_t features;
        ASSERT_EQ(debug.REBOXfaceGetFeatures(&features), REBO_STATUS_OK);
        EXPECT_STREQ(features.targetName, row.type);
        EXPECT_STREQ(features.targetVersion, row.version);
        EXPECT_FALSE(features.fProfilingAvailable);
        EXPECT_EQ(features.nPCRegNum, 0xFFFFFFFFu);
        EXPECT_TRUE(features.nExtendedTargetFeaturesRegNumValid);
        EXPECT_EQ(features.nExtendedTargetFeaturesRegNum, row.etfr);
    }
    EXPECT_EQ(findDebugClassInfo("PVBusSlave"), nullptr);
}

TEST(GeneratedDebugClass, GetFeaturesBypass) {
    struct Case {
        const char* command;
        uint32_t length;
        uint32_t bufferSize; // 0: null buffer
        uint32_t status;
        const char* answer; // null: the base's answer
    };
    // The length counts the terminating zero, so "GetFeatures" needs 12; with 11 the command is
    // passed to the base. Longer text that starts with the command is accepted too. A buffer of 5
    // holds four characters and a zero, "::OS", and a buffer of 1 holds just the zero. A null
    // buffer or a length of 0 is an illegal argument.
    const Case cases[] = {
        {"GetFeatures", 12, 64, REBO_STATUS_OK, "::OSKINGEN:"},
        {"GetFeatures and more", 21, 64, REBO_STATUS_OK, "::OSKINGEN:"},
        {"GetFeatures", 12, 5, REBO_STATUS_OK, "::OS"},
        {"GetFeatures", 12, 1, REBO_STATUS_OK, ""},
        {"GetFeatures", 12, 0, REBO_STATUS_IllegalArgument, ""},
        {"GetFeatures", 0, 64, REBO_STATUS_IllegalArgument, ""},
        {"GetFeatures", 11, 64, 0, nullptr},
        {"help", 5, 64, 0, nullptr},
    };
    GeneratedComponentREBO debug(nullptr, nullptr, *findDebugClassInfo("OrGate"));
    // Serves as the reference: for commands left to the base, both status and buffer are compared
    // with what this object does.
    vk::REBOBase base("", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " length " + std::to_string(c.length) + " buffer " +
                     std::to_string(c.bufferSize));
        // The four extra bytes act as a guard area, and 'x' makes every byte that was written
        // visible.
        std::vector<char> buffer(c.bufferSize + 4, 'x');
        char* response = c.bufferSize ? buffer.data() : nullptr;
        const uint32_t status = debug.REBOXfaceBypass(c.length, c.command, c.bufferSize, response);
        if (!c.answer) {
            std::vector<char> expected(c.bufferSize + 4, 'x');
            EXPECT_EQ(status, base.REBOXfaceBypass(c.length, c.command, c.bufferSize, expected.data()));
            // Compares the guard bytes as well, so the forwarded call must leave exactly the same
            // bytes as the base.
            EXPECT_EQ(buffer, expected);
            continue;
        }
        EXPECT_EQ(status, c.status);
        if (c.status == REBO_STATUS_OK) {
            EXPECT_STREQ(buffer.data(), c.answer);
            // The last byte must be zero even if the answer is much shorter: with 64 bytes the
            // text takes 11, yet byte 63 may no longer be 'x'.
            EXPECT_EQ(buffer[c.bufferSize - 1], '\0');
            EXPECT_EQ(buffer[c.bufferSize], 'x'); // nothing beyond the buffer
        }
    }
    EXPECT_EQ(debug.REBOXfaceBypass(12, nullptr, 64, nullptr), REBO_STATUS_IllegalArgument);
}

TEST(RAMDeviceDebugClass, ContentsSpaceEndsAtTheLastByte) {
    // Reading through operator[] inserts a missing key, so a stray read leaves a trace just as a
    // write does. The callbacks refer to this map, which is declared before the debug object and
    // so outlives it.
    std::map<uint64_t, uint8_t> ram;
    auto read = [&ram](uint64_t address, uint32_t, uint32_t size, uint8_t* data) -> uint32_t {
        for (uint32_t i = 0; i < size; ++i)
            data[i] = ram[address + i];
        return 0;
    };
    auto write = [&ram](uint64_t address, uint32_t, uint32_t size, const uint8_t* data) -> uint32_t {
        for (uint32_t i = 0; i < size; ++i)
            ram[address + i] = data[i];
        return 0;
    };
    // The size is given in bytes; 0x1000 makes 0xFFF the last valid address.
    Component__RAMDeviceInit_REBO debug(nullptr, nullptr, 0x1000, read, write);
    REBOTargetFeatures_t features;
    ASSERT_EQ(debug.REBOXfaceGetFeatures(&features), REBO_STATUS_OK);
    EXPECT_EQ(features.nExtendedTargetFeaturesRegNum, 3u);

    REBOMemSpaceInfo_t spaces[2];
    uint32_t count = 0;
    // There is room for two spaces, so a count of 1 means that no second one exists.
    ASSERT_EQ(debug.REBOMemGetSpaces(0, 2, &count, spaces), REBO_STATUS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(spaces[0].memSpaceName, "ram_contents");
    EXPECT_EQ(spaces[0].memSpaceId, 0u);
    EXPECT_EQ(spaces[0].maxAddress, 0xFFFu);

    REBOAddrComplete_t address{};
    const uint8_t bytes[2] = {0x34, 0x12};
    uint32_t done = 0;
    // Two bytes from 0xFFE fill 0xFFE and 0xFFF, the last pair that still fits.
    address.location.addr = 0xFFE;
    ASSERT_EQ(debug.REBOMemWrite(address, 1, 2, bytes, &done, 0), REBO_STATUS_OK);
    EXPECT_EQ(ram[0xFFE], 0x34);
    EXPECT_EQ(ram[0xFFF], 0x12);
    uint8_t back[2] = {};
    ASSERT_EQ(debug.REBOMemRead(address, 1, 2, back, &done, 0), REBO_STATUS_OK);
    EXPECT_EQ(back[1], 0x12);

    // One past the end is not RAM.
    address.location.addr = 0x1000;
    EXPECT_NE(debug.REBOMemRead(address, 1, 1, back, &done, 0), REBO_STATUS_OK);
    EXPECT_NE(debug.REBOMemWrite(address, 1, 1, bytes, &done, 0), REBO_STATUS_OK);
    // No entry at 0x1000 proves that both calls were refused before they reached the callbacks.
    EXPECT_EQ(ram.count(0x1000), 0u);
}
