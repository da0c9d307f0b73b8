#include "framework/component/parameter_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ruravi::REBOFactoryErrorMessage_t;
using ruravi::REBOParameterInfo_t;
using ruravi::REBOParameterValue_t;

REBOParameterInfo_t intParameter(uint32_t id, int64_t lo, int64_t hi) {
    return REBOParameterInfo_t(id, "n", ruravi::REBO_PARAM_INT, "", 0, lo, hi, 0, "");
}

struct TextCheck {
    REBOParameterInfo_t info;
    std::string text;
    uint32_t code; // 0: passes
    const char* message;
};

const char* const kBadBool = "invalid boolean value";
const char* const kBadInt = "invalid integer value";
const char* const kRange = "value is out of range";
const char* const kLong = "string value length exceeds maximum";
const char* const kType = "unknown parameter type";

std::vector<TextCheck> textChecks() {
    const REBOParameterInfo_t boolean(4, "flag", ruravi::REBO_PARAM_BOOL, "", 0, 0, 1, 0, "");
    const REBOParameterInfo_t text(5, "name", ruravi::REBO_PARAM_STRING, "", 0, 0, 0, 0, "");
    const REBOParameterInfo_t untyped(6, "odd", 7, "", 0, 0, 0, 0, "");
    const REBOParameterInfo_t noRange = intParameter(1, 0, -1);
    const REBOParameterInfo_t maxMarker = intParameter(1, 5, INT64_MAX);
    const REBOParameterInfo_t minMarker = intParameter(1, INT64_MIN, 5);
    const REBOParameterInfo_t unsignedRange =
        intParameter(2, 0x10, static_cast<int64_t>(0xFFFFFFFFFFFFFFF0ull));
    const REBOParameterInfo_t small = intParameter(3, 1, 10);
    const REBOParameterInfo_t negative = intParameter(3, -10, -2);
    return {
        {noRange, "123", 0, nullptr},
        {noRange, "0xffffffffffffffff", 0, nullptr},
        {noRange, "-5", 0, nullptr},
        {noRange, "0x10", 0, nullptr},
        {noRange, "010", 0, nullptr},
        {noRange, "", 0, nullptr},
        {noRange, "  7", 0, nullptr},
        {noRange, "12abc", 9, kBadInt},
        {noRange, "abc", 9, kBadInt},
        {noRange, "7 ", 9, kBadInt},
        {noRange, "-", 9, kBadInt},
        {noRange, "08", 9, kBadInt},
        {noRange, "18446744073709551616", 9, kBadInt},
        {noRange,
         std::string("1\0"
                     "2",
                     3),
         9, kBadInt},
        {maxMarker, "1", 0, nullptr},
        {minMarker, "0x7fffffffffffffff", 0, nullptr},
        {unsignedRange, "0xffffffffffffffe8", 0, nullptr},
        {unsignedRange, "0xfffffffffffffff8", 8, kRange}, // above the unsigned maximum
        {unsignedRange, "0x10", 0, nullptr},
        {unsignedRange, "0xFFFFFFFFFFFFFFF0", 0, nullptr},
        {unsignedRange, "8", 8, kRange},
        {unsignedRange, "0xfffffffffffffff1", 8, kRange},
        {unsignedRange, "-1", 8, kRange},
        {small, "1", 0, nullptr},
        {small, "10", 0, nullptr},
        {small, "11", 8, kRange},
        {small, "0", 8, kRange},
        {small, "-1", 8, kRange},
        {negative, "-2", 0, nullptr},
        {negative, "-11", 8, kRange},
        {negative, "0xfffffffffffffffe", 0, nullptr}, // -2 modulo 2^64
        {boolean, "TRUE", 0, nullptr},
        {boolean, "Yes", 0, nullptr},
        {boolean, "on", 0, nullptr},
        {boolean, "1", 0, nullptr},
        {boolean, "off", 0, nullptr},
        {boolean, "f", 0, nullptr},
        {boolean, "", 9, kBadBool},
        {boolean, "2", 9, kBadBool},
        {boolean, " true", 9, kBadBool},
        {text, "", 0, nullptr},
        {text, std::string(1023, 's'), 0, nullptr},
        {text, std::string(1024, 's'), 9, kLong},
        {untyped, "x", 11, kType},
    };
}

TEST(CheckParameterValue, TextsAgainstRecords) {
    for (const TextCheck& c : textChecks()) {
        SCOPED_TRACE("type " + std::to_string(c.info.dataType) + " range " + std::to_string(c.info.minValue) +
                     ".." + std::to_string(c.info.maxValue) + " text '" + c.text.substr(0, 40) + "'");
        auto* error = new REBOFactoryErrorMessage_t;
        std::memset(error, 0xAB, sizeof *error);
        const bool passed = vk::checkParameterValue(c.info, c.text, *error);
        EXPECT_EQ(passed, c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(error->errorCode, 0xABABABABu) << "untouched on success";
        } else {
            EXPECT_EQ(error->errorCode, c.code);
            EXPECT_EQ(error->erroneousParameterId, c.info.id);
            EXPECT_STREQ(error->message, c.message);
            const size_t length = std::strlen(c.message);
            bool zeroTail = true;
            for (size_t i = length; i < sizeof error->message; ++i)
                zeroTail = zeroTail && error->message[i] == 0;
            EXPECT_TRUE(zeroTail);
            EXPECT_EQ(error->severity, ruravi::REBOFACT_SEVERITY_WARNING);
        }
        delete error;
    }
}

TEST(CheckParameterValue, TypedValues) {
    const REBOParameterInfo_t small = intParameter(3, 1, 10);
    const REBOParameterInfo_t unsignedRange =
        intParameter(2, 0x10, static_cast<int64_t>(0xFFFFFFFFFFFFFFF0ull));
    const REBOParameterInfo_t boolean(4, "flag", ruravi::REBO_PARAM_BOOL, "", 0, 0, 1, 0, "");
    const REBOParameterInfo_t text(5, "name", ruravi::REBO_PARAM_STRING, "", 0, 0, 0, 0, "");
    const REBOParameterInfo_t untyped(6, "odd", 9, "", 0, 0, 0, 0, "");
    const struct {
        const REBOParameterInfo_t* info;
        uint32_t type;
        int64_t value;
        uint32_t code;
        const char* message;
    } cases[] = {
        {&small, ruravi::REBO_PARAM_BOOL, 1, 7, "type mispatch"}, // before any other test
        {&small, ruravi::REBO_PARAM_INT, 5, 0, nullptr},
        {&small, ruravi::REBO_PARAM_INT, 11, 8, kRange},
        {&unsignedRange, ruravi::REBO_PARAM_INT, -24, 0, nullptr},
        {&unsignedRange, ruravi::REBO_PARAM_INT, -8, 8, kRange},
        {&unsignedRange, ruravi::REBO_PARAM_INT, 8, 8, kRange},
        {&boolean, ruravi::REBO_PARAM_BOOL, 42, 0, nullptr},
        {&boolean, ruravi::REBO_PARAM_INT, 1, 7, "type mispatch"},
        {&text, ruravi::REBO_PARAM_STRING, 0, 0, nullptr},
        {&untyped, 9, 0, 11, kType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.info->dataType) + "/" + std::to_string(c.type) + "/" +
                     std::to_string(c.value));
        REBOParameterValue_t value{};
        value.parameterID = c.info->id;
        value.dataType = c.type;
        value.intValue = c.value;
        std::memset(value.stringValue, 'x', sizeof value.stringValue); // no terminator: never read
        REBOFactoryErrorMessage_t error{};
        EXPECT_EQ(vk::checkParameterValueTyped(*c.info, value, error), c.code == 0);
        EXPECT_EQ(error.errorCode, c.code);
        if (c.message) {
            EXPECT_STREQ(error.message, c.message);
            EXPECT_EQ(error.erroneousParameterId, c.info->id);
            EXPECT_EQ(error.severity, 1u);
        }
    }
}

TEST(CheckParameterValue, RangeSwitchOffSkipsOnlyTheRangeTest) {
    // The switch is process-wide and cannot be cleared: try it in a child process.
    EXPECT_EXIT(
        {
            vk::disableParameterRangeCheck();
            const REBOParameterInfo_t small = intParameter(3, 1, 10);
            REBOFactoryErrorMessage_t error{};
            REBOParameterValue_t value{};
            value.dataType = ruravi::REBO_PARAM_INT;
            value.intValue = 99;
            const bool ok = vk::checkParameterValue(small, "11", error) &&
                            vk::checkParameterValueTyped(small, value, error) &&
                            !vk::checkParameterValue(small, "12abc", error) && error.errorCode == 9;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PluginParameter, TextIntoValueAndBack) {
    const struct {
        uint32_t type;
        std::string text;
        ruravi::REBOReturn_t status;
        int64_t intValue;
        const char* back; // text form after a successful store
    } cases[] = {
        {ruravi::REBO_PARAM_BOOL, "Yes", ruravi::REBO_STATUS_OK, 1, "true"},
        {ruravi::REBO_PARAM_BOOL, "off", ruravi::REBO_STATUS_OK, 0, "false"},
        {ruravi::REBO_PARAM_BOOL, "2", ruravi::REBO_STATUS_IllegalArgument, 77, nullptr},
        {ruravi::REBO_PARAM_INT, "0x10", ruravi::REBO_STATUS_OK, 16, "16"},
        {ruravi::REBO_PARAM_INT, "-5", ruravi::REBO_STATUS_OK, -5, "-5"},
        {ruravi::REBO_PARAM_INT, "0xffffffffffffffff", ruravi::REBO_STATUS_OK, -1, "-1"},
        {ruravi::REBO_PARAM_INT, "12abc", ruravi::REBO_STATUS_IllegalArgument, 77, nullptr},
        {ruravi::REBO_PARAM_STRING, std::string(1023, 'z'), ruravi::REBO_STATUS_OK, 77, nullptr},
        {ruravi::REBO_PARAM_STRING, std::string(1024, 'z'), ruravi::REBO_STATUS_IllegalArgument, 77, nullptr},
        {0, "x", ruravi::REBO_STATUS_IllegalArgument, 77, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " '" + c.text.substr(0, 20) + "'");
        REBOParameterValue_t value{};
        value.dataType = c.type;
        value.intValue = 77;
        std::strcpy(value.stringValue, "before");
        EXPECT_EQ(vk::PluginParameter::setFromText(value, c.text), c.status);
        EXPECT_EQ(value.intValue, c.intValue);
        if (c.type == ruravi::REBO_PARAM_STRING && c.status == ruravi::REBO_STATUS_OK)
            EXPECT_EQ(std::string(value.stringValue), c.text);
        else
            EXPECT_STREQ(value.stringValue, "before");

        std::string text = "unchanged";
        const ruravi::REBOReturn_t back = vk::parseParameterAssignment(value, text);
        if (c.type == 0) {
            EXPECT_EQ(back, ruravi::REBO_STATUS_IllegalArgument);
            EXPECT_EQ(text, "unchanged");
        } else if (c.back) {
            EXPECT_EQ(back, ruravi::REBO_STATUS_OK);
            EXPECT_EQ(text, c.back);
        }
    }
}

// A debug interface whose last error text is longer than one buffer.
struct ErrorSource {
    std::string text;
    ruravi::REBOReturn_t status = ruravi::REBO_STATUS_OK;
    std::vector<uint32_t> sizes;

    ruravi::REBOReturn_t REBOXfaceGetError(uint32_t size, uint32_t* actual, char* buffer) {
        sizes.push_back(size);
        if (status != ruravi::REBO_STATUS_OK) return status;
        *actual = static_cast<uint32_t>(text.size());
        const size_t n = std::min<size_t>(size, text.size());
        std::memcpy(buffer, text.data(), n);
        return ruravi::REBO_STATUS_OK;
    }
};

TEST(FetchGrowingText, GrowsBy255UntilTheTextFits) {
    for (size_t length : {size_t(0), size_t(254), size_t(255), size_t(600)}) {
        SCOPED_TRACE(length);
        ErrorSource source;
        for (size_t i = 0; i < length; ++i)
            source.text += static_cast<char>('a' + i % 26);
        std::string text = "old";
        EXPECT_EQ(vk::fetchGrowingText(&source, text), ruravi::REBO_STATUS_OK);
        EXPECT_EQ(text, source.text);
        std::vector<uint32_t> expected;
        for (uint32_t size = 255;; size += 255) {
            expected.push_back(size);
            if (length < size) break;
        }
        EXPECT_EQ(source.sizes, expected);
    }

    ErrorSource failing;
    failing.status = ruravi::REBO_STATUS_CmdNotSupported;
    std::string text = "old";
    EXPECT_EQ(vk::fetchGrowingText(&failing, text), ruravi::REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(text, "old");
}

} // namespace
