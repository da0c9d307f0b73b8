// The parent's view of a child's parameters: filter lists, fixed values, clamping, and the proxy in
// front of the child's debug interface.

#include "debug/rebo/parameter_filter.h"
#include "debug/rebo/parameter_records.h"
#include "framework/component/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace ruravi;

namespace {

REBOParameterInfo_t intRecord(uint32_t id, const char* name, int64_t min, int64_t max, int64_t def = 0,
                              const char* description = "child's") {
    REBOParameterInfo_t record;
    makeIntParameterInfo(record, id, name, description, 1, min, max, def, std::to_string(def).c_str());
    return record;
}

class TestFilter : public ParameterFilter {
public:
    TestFilter() {
        addOverride("redescribed", intRecord(0x77, "other", 0, 255, 7, "parent's"));
        addOverride("hidden30", intRecord(0x40000010, "hidden30", 0, 255, 3));
        addOverride("hidden31", intRecord(0x80000011, "hidden31", 0, 255, 4));
        addOverride("bus_slave.size", intRecord(0x80000012, "size", 0, 255, 5));
        addOverride("unbounded", intRecord(0x13, "unbounded", 10, 0, 0));
        REBOParameterInfo_t text;
        makeIntParameterInfo(text, 0x80000014, "name", "", 0, 0, 0, 0, "fixed text");
        text.dataType = REBO_PARAM_STRING;
        addOverride("name", text);
    }
};

std::vector<std::string> names(const std::vector<REBOParameterInfo_t>& records) {
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(record.name);
    return out;
}

} // namespace

TEST(ParameterFilter, HidesReplacesAndPassesDescriptions) {
    TestFilter filter;
    const REBOParameterInfo_t child[] = {
        intRecord(0x10, "hidden30", 0, 9),
        intRecord(0x11, "hidden31", 0, 9),
        intRecord(0x20, "redescribed", -5, 5, 1),
        intRecord(0x21, "untouched", 1, 2, 1),
        intRecord(0x12, "size", 0, 9),
    };
    std::vector<REBOParameterInfo_t> own;
    filter.filterParameterList(child, 5, "", own);
    ASSERT_EQ(names(own), (std::vector<std::string>{"redescribed", "untouched", "size"}));
    // Re-described: the child's id and name, everything else from the override.
    EXPECT_EQ(own[0].id, 0x20u);
    EXPECT_STREQ(own[0].description, "parent's");
    EXPECT_EQ(own[0].minValue, 0);
    EXPECT_EQ(own[0].maxValue, 255);
    EXPECT_EQ(own[0].defaultValue, 7);
    // No override: byte for byte the child's record.
    EXPECT_EQ(std::memcmp(&own[1], &child[3], sizeof own[1]), 0);

    // Under a group path the keys are "path.name".
    std::vector<REBOParameterInfo_t> grouped;
    filter.filterParameterList(&child[4], 1, "bus_slave", grouped);
    EXPECT_TRUE(grouped.empty());
}

TEST(ParameterFilter, AppliesFixedValues) {
    TestFilter filter;
    vk::Params params;
    params["redescribed"].set("99");
    vk::ParamRef number = params["redescribed"];
    filter.applyOverriddenValue(number, "redescribed");
    vk::ParamRef text = params["name"];
    filter.applyOverriddenValue(text, "name");
    vk::ParamRef none = params["nothing"];
    filter.applyOverriddenValue(none, "nothing");
    EXPECT_EQ(params.text("redescribed"), "7");
    EXPECT_EQ(params.text("name"), "fixed text");
    EXPECT_EQ(params.count("nothing"), 0u);
}

TEST(ParameterFilter, ClampValueReadsNumbersAndWritesDecimal) {
    struct Case {
        const char* key;
        const char* text; // null: absent
        const char* expected;
    };
    const Case cases[] = {
        {"redescribed", "0x10", "16"}, {"redescribed", "TRUE", "1"}, {"redescribed", "1000", "255"},
        {"redescribed", nullptr, "0"}, {"redescribed", "-3", "0"},   {"unbounded", "1000", "1000"},
        {"unbounded", "010", "8"},     {"name", "hello", "hello"},   {"absent", "0x10", "0x10"},
    };
    TestFilter filter;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + (c.text ? c.text : "(absent)"));
        vk::Params params;
        if (c.text) params[c.key].set(c.text);
        vk::ParamRef reference = params[c.key];
        filter.clampValue(reference, c.key);
        EXPECT_EQ(params.text(c.key), c.expected);
    }
}

TEST(ParameterFilter, ClampsDebuggerWritesByIdIncludingHiddenOnes) {
    TestFilter filter;
    struct Case {
        uint32_t id;
        uint32_t type;
        int64_t value;
        int64_t expected;
    };
    const Case cases[] = {
        {0x77, REBO_PARAM_INT, 1000, 255},   {0x10, REBO_PARAM_INT, 1000, 255},
        {0x11, REBO_PARAM_INT, -4, 0},       {0x13, REBO_PARAM_INT, 1000, 1000},
        {0x77, REBO_PARAM_BOOL, 1000, 1000}, {0x99, REBO_PARAM_INT, 1000, 1000},
    };
    for (const Case& c : cases) {
        REBOParameterValue_t value{};
        value.parameterID = c.id;
        value.dataType = c.type;
        value.intValue = c.value;
        filter.clampParameterValue(value);
        EXPECT_EQ(value.intValue, c.expected) << std::hex << c.id;
    }
}

namespace {

// A child's debug interface with a parameter list and a record of what was written.
class FakeChild : public REBOAllUnsupported {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    REBOReturn_t REBOGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   REBOParameterInfo_t* params) override {
        if (fail) return REBO_STATUS_GeneralError;
        uint32_t n = 0;
        for (uint32_t i = start; i < list.size() && n < desired; ++i)
            params[n++] = list[i];
        *actual = n;
        return REBO_STATUS_OK;
    }
    REBOReturn_t REBOSetParameters(uint32_t count, REBOParameterValue_t* values,
                                   REBOFactoryErrorMessage_t*) override {
        written.assign(values, values + count);
        return REBO_STATUS_OK;
    }
    REBOReturn_t REBOGetCacheInfo(uint32_t, REBOCacheInfo_t*) override { return REBO_STATUS_OK; }
    REBOReturn_t REBOCacheRead(REBOAddrComplete_t, uint32_t, uint8_t*, uint64_t*, bool*, bool*, uint32_t*,
                               int8_t) override {
        ++cacheReads;
        return REBO_STATUS_OK;
    }

    std::vector<REBOParameterInfo_t> list;
    std::vector<REBOParameterValue_t> written;
    bool fail = false;
    int cacheReads = 0;
};

} // namespace

TEST(REBOParameterProxy, FiltersTheChildsListAndClampsWrites) {
    FakeChild child;
    child.list = {intRecord(0x10, "hidden30", 0, 9), intRecord(0x20, "redescribed", 0, 9),
                  intRecord(0x11, "hidden31", 0, 9)};
    TestFilter filter;
    REBOParameterProxy proxy(&child, &filter);

    REBOParameterInfo_t window[3];
    uint32_t actual = 0;
    ASSERT_EQ(proxy.REBOGetParameters(0, 3, &actual, window), REBO_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_STREQ(window[0].name, "redescribed");
    EXPECT_STREQ(window[0].description, "parent's");

    // A window of hidden parameters only: OK with nothing in it.
    ASSERT_EQ(proxy.REBOGetParameters(2, 1, &actual, window), REBO_STATUS_OK);
    EXPECT_EQ(actual, 0u);

    REBOParameterValue_t values[3] = {};
    values[0] = {0x77, REBO_PARAM_INT, 1000, {}};
    values[1] = {0x10, REBO_PARAM_INT, 1000, {}}; // hidden, still clamped
    values[2] = {0x77, REBO_PARAM_STRING, 1000, {}};
    REBOFactoryErrorMessage_t error{};
    ASSERT_EQ(proxy.REBOSetParameters(3, values, &error), REBO_STATUS_OK);
    ASSERT_EQ(child.written.size(), 3u);
    EXPECT_EQ(child.written[0].intValue, 255);
    EXPECT_EQ(child.written[1].intValue, 255);
    EXPECT_EQ(child.written[2].intValue, 1000);
}

TEST(REBOParameterProxy, FailuresAndEmptyFiltersLeaveTheAnswerAlone) {
    FakeChild child;
    child.list = {intRecord(0x10, "hidden30", 0, 9)};
    REBOParameterInfo_t window[1];
    uint32_t actual = 0;

    ParameterFilter empty;
    REBOParameterProxy plain(&child, &empty);
    ASSERT_EQ(plain.REBOGetParameters(0, 1, &actual, window), REBO_STATUS_OK);
    EXPECT_EQ(actual, 1u);

    TestFilter filter;
    REBOParameterProxy proxy(&child, &filter);
    child.fail = true;
    std::memset(static_cast<void*>(window), 0xAB, sizeof window);
    EXPECT_EQ(proxy.REBOGetParameters(0, 1, &actual, window), REBO_STATUS_GeneralError);
    EXPECT_EQ(window[0].id, 0xABABABABu);
}

TEST(REBOParameterProxy, CacheInfoStopsAtTheProxyOtherCallsPass) {
    FakeChild child;
    TestFilter filter;
    REBOParameterProxy proxy(&child, &filter);
    REBOCacheInfo_t info{};
    EXPECT_EQ(proxy.REBOGetCacheInfo(0, &info), REBO_STATUS_CmdNotSupported);
    uint32_t lines = 0;
    EXPECT_EQ(proxy.REBOCacheRead(REBOAddrComplete_t{}, 1, nullptr, nullptr, nullptr, nullptr, &lines, 0),
              REBO_STATUS_OK);
    EXPECT_EQ(child.cacheReads, 1);
    // Asking the proxy for the debug interface keeps the filter in the way.
    EXPECT_EQ(proxy.ObtainInterface(REBO::kInterfaceName, 0, nullptr), &proxy);
}

TEST(ParameterRecords, BuildersCutLongTextsAndLeaveNullTextsEmpty) {
    const std::string longName(2000, 'n');
    REBOParameterInfo_t record;
    std::memset(static_cast<void*>(&record), 0x55, sizeof record);
    makeIntParameterInfo(record, 5, longName.c_str(), nullptr, 1, -1, 1, 0, "0");
    EXPECT_EQ(record.dataType, static_cast<uint32_t>(REBO_PARAM_INT));
    EXPECT_EQ(std::string(record.name), longName.substr(0, 1023));
    EXPECT_EQ(record.name[1023], '\0');
    EXPECT_EQ(record.description[0], '\0');
    EXPECT_EQ(record.description[1023], '\0'); // zero-filled to the end
    makeBoolParameterInfo(record, 6, "flag", "d", 0, 0, 1, 1, "true");
    EXPECT_EQ(record.dataType, static_cast<uint32_t>(REBO_PARAM_BOOL));
    EXPECT_STREQ(record.defaultString, "true");
}
