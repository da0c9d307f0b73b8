// The call log's value writers: small values, the enumerations with their fallbacks, number
// arrays and the small records of the debug interface, as they appear inside a call element.

#include "tests/debug/rebo_log/log_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

using namespace REBO2Logger;
using namespace rebologtest;

namespace {

// One value element at depth 2, without its indentation and line end.
std::string element(const Writes& writes) {
    std::string text = written(writes);
    if (text.compare(0, 8, "        ") == 0) text.erase(0, 8);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

struct ValueCase {
    const char* what;
    Writes writes;
    const char* expected;
};

const uint8_t kBytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint32_t kThree = 3;
const bool kTrue = true;

TEST(RebologValues, SmallValues) {
    const ValueCase cases[] = {
        {"bytes16", [](auto& l) { l.writeBytes16("v", kBytes); }, "<v>0f0e0d0c 0b0a0908 07060504 03020100 </v>"},
        {"bytes16 null", [](auto& l) { l.writeBytes16("v", nullptr); }, "<v>NULL</v>"},
        {"endianness 0", [](auto& l) { l.writeEndianness("v", 0); }, "<v>mono</v>"},
        {"endianness 1", [](auto& l) { l.writeEndianness("v", 1); }, "<v>LE</v>"},
        {"endianness 2", [](auto& l) { l.writeEndianness("v", 2); }, "<v>BE</v>"},
        {"endianness 3", [](auto& l) { l.writeEndianness("v", 3); }, "<v>0x00000003</v>"},
        {"endianness 255", [](auto& l) { l.writeEndianness("v", 255); }, "<v>0x000000ff</v>"},
        {"hex 31/8", [](auto& l) { l.writeHex("v", 31, 8); }, "<v>0x0000001f</v>"},
        {"hex wider than width", [](auto& l) { l.writeHex("v", 0x123456789ull, 2); }, "<v>0x123456789</v>"},
        {"hex 0/0", [](auto& l) { l.writeHex("v", 0, 0); }, "<v>0x0</v>"},
        {"pointer null", [](auto& l) { l.writePointer("v", nullptr); }, "<v>NULL</v>"},
        {"pointer", [](auto& l) { l.writePointer("v", reinterpret_cast<const void*>(0xabc0)); },
         "<v>0x000000000000abc0</v>"},
        {"trigger 0", [](auto& l) { l.writeBptTriggerType("v", 0); }, "<v></v>"},
        {"trigger 1", [](auto& l) { l.writeBptTriggerType("v", 1); }, "<v>REBO_BPT_TRIGGER_ON_READ</v>"},
        {"trigger 3", [](auto& l) { l.writeBptTriggerType("v", 3); }, "<v>REBO_BPT_TRIGGER_ON_{READ, WRITE}</v>"},
        {"trigger 6", [](auto& l) { l.writeBptTriggerType("v", 6); }, "<v>REBO_BPT_TRIGGER_ON_{WRITE, MODIFY}</v>"},
        {"trigger 9", [](auto& l) { l.writeBptTriggerType("v", 9); }, "<v>REBO_BPT_TRIGGER_ON_{READ, 0x1}</v>"},
        {"trigger 8", [](auto& l) { l.writeBptTriggerType("v", 8); }, "<v>REBO_BPT_TRIGGER_ON_0x1</v>"},
        {"trigger 0xf7", [](auto& l) { l.writeBptTriggerType("v", 0xf7); },
         "<v>REBO_BPT_TRIGGER_ON_{READ, WRITE, MODIFY, 0x1e}</v>"},
        {"unsigned", [](auto& l) { l.writeUnsigned("v", ~0ull); }, "<v>18446744073709551615</v>"},
        {"unsigned or null", [](auto& l) { l.writeUnsignedOrNull("v", &kThree); }, "<v>3</v>"},
        {"unsigned null", [](auto& l) { l.writeUnsignedOrNull("v", nullptr); }, "<v>NULL</v>"},
        {"bool", [](auto& l) { l.writeBool("v", false); }, "<v>false</v>"},
        {"bool or null", [](auto& l) { l.writeBoolOrNull("v", &kTrue); }, "<v>true</v>"},
        {"bool null", [](auto& l) { l.writeBoolOrNull("v", nullptr); }, "<v>NULL</v>"},
        {"cstring", [](auto& l) { l.writeCString("v", "a<b"); }, "<v>a&lt;b</v>"},
        {"cstring null", [](auto& l) { l.writeCString("v", nullptr); }, "<v>NULL</v>"},
        {"name rule on values", [](auto& l) { l.writeUnsigned("reg[0]", 1); }, "<reg_0_>1</reg_0_>"},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(element(c.writes), c.expected) << c.what;
}

TEST(RebologValues, ArraysIncludingNullArrays) {
    const bool flags[] = {true, false};
    const uint32_t words[] = {7, 0xdeadbeef};
    const uint64_t longs[] = {1, ~0ull};
    const ValueCase cases[] = {
        {"bool", [&](auto& l) { l.writeBoolArray("f", flags, 2); },
         "<f>\n            <bool_array>true</bool_array>\n            <bool_array>false</bool_array>\n        </f>"},
        {"bool null", [](auto& l) { l.writeBoolArray("f", nullptr, 3); },
         "<f>\n            <bool_array>NULL</bool_array>\n        </f>"},
        {"char", [](auto& l) { l.writeCharArray("s", "a\"", 2); },
         "<s>\n            <s>a</s>\n            <s>&quot;</s>\n        </s>"},
        {"char null", [](auto& l) { l.writeCharArray("s", nullptr, 3); },
         "<s>\n            <string>NULL</string>\n        </s>"},
        {"uint8 decimal", [](auto& l) { l.writeUInt8Array("d", kBytes + 14, 2, false); },
         "<d>\n            <value>14</value>\n            <value>15</value>\n        </d>"},
        {"uint8 null", [](auto& l) { l.writeUInt8Array("d", nullptr, 5, true); },
         "<d>\n            <d>NULL</d>\n        </d>"},
        {"uint8 none", [](auto& l) { l.writeUInt8Array("d", kBytes, 0, true); }, "<d>\n        </d>"},
        {"uint32 hex", [&](auto& l) { l.writeUInt32Array("r", words, 2, true); },
         "<r>\n            <value>0x00000007</value>\n            <value>0xdeadbeef</value>\n        </r>"},
        {"uint32 null", [](auto& l) { l.writeUInt32Array("r", nullptr, 5, false); },
         "<r>\n            <r>NULL</r>\n        </r>"},
        {"uint64 hex", [&](auto& l) { l.writeUInt64Array("pc", longs, 2, true); },
         "<pc>\n            <int>0x0000000000000001</int>\n            <int>0xffffffffffffffff</int>\n        </pc>"},
        {"uint64 decimal", [&](auto& l) { l.writeUInt64Array("pc", longs + 1, 1, false); },
         "<pc>\n            <int>18446744073709551615</int>\n        </pc>"},
        {"uint64 null", [](auto& l) { l.writeUInt64Array("pc", nullptr, 5, true); },
         "<pc>\n            <int>NULL</int>\n        </pc>"},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(element(c.writes), c.expected) << c.what;
}

TEST(RebologValues, ByteArrayExample) {
    const uint8_t data[] = {1, 0x7f, 0xff};
    EXPECT_EQ(written([&](auto& l) { l.writeUInt8Array("data", data, 3, true); }), "        <data>\n"
                                                                                  "            <value>0x01</value>\n"
                                                                                  "            <value>0x7f</value>\n"
                                                                                  "            <value>0xff</value>\n"
                                                                                  "        </data>\n");
}

// Every enumeration writer: a named value, a value without a name, and a negative value.
struct EnumCase {
    LoggedEnum which;
    std::function<void(REBO2LoggerXmlGenRun&, uint32_t)> write;
    uint32_t named;
    const char* name;
    uint32_t unnamed;
    const char* fallback; // then the number
};

TEST(RebologValues, EnumerationWriters) {
    const EnumCase cases[] = {
        {LoggedEnum::ReturnStatus, [](auto& l, uint32_t v) { l.writeReturnStatus("e", v); }, 3,
         "REBO_STATUS_IllegalArgument", 12, "Invalid return type: 0xc"},
        {LoggedEnum::ParameterDataType, [](auto& l, uint32_t v) { l.writeParameterDataType("e", v); }, 3,
         "REBO_PARAM_INT", 4, "Invalid value data type: 0x4"},
        {LoggedEnum::ExecMode, [](auto& l, uint32_t v) { l.writeExecMode("e", v); }, 5,
         "REBO_EXECMODE_RunUnconditionally", 6, "Unknown execution mode: 6"},
        {LoggedEnum::BptType, [](auto& l, uint32_t v) { l.writeBptType("e", int32_t(v)); }, 0x8000,
         "REBO_BPT_USER_DEFINED", 0x8001, "Invalid bpt type: 0x8001"},
        {LoggedEnum::BptConditionOperator, [](auto& l, uint32_t v) { l.writeBptConditionOperator("e", v); }, 10,
         "REBO_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED", 11, "Invalid breakpoint condition operator: 0xb"},
        {LoggedEnum::BptConfigure,
         [](auto& l, uint32_t v) { l.writeBptConfigure("e", ruravi::REBOBptConfigure_t(v)); }, 1, "REBO_BPT_Enable",
         2, "Invalid REBOBptConfigure value: 0x2"},
        {LoggedEnum::ExceptionAction, [](auto& l, uint32_t v) { l.writeExceptionAction("e", v); }, 2,
         "REBO_EXCEPTION_Pulse", 3, "Invalid exception action: 0x3"},
        {LoggedEnum::RegAccessAttribute, [](auto& l, uint32_t v) { l.writeRegAccessAttribute("e", v); }, 5,
         "REBO_REG_WRITE_ONLY_RESTRICTED", 6, "Invalid reg access attribute: 0x6"},
        {LoggedEnum::RegType, [](auto& l, uint32_t v) { l.writeRegType("e", v); }, 1, "REBO_REGTYPE_Compound", 2,
         "Invalid reg type: 0x2"},
        {LoggedEnum::RegDisplay, [](auto& l, uint32_t v) { l.writeRegDisplay("e", v); }, 9, "REBO_REGTYPE_OCT", 10,
         "Invalid reg display: 0xa"},
        {LoggedEnum::FactorySeverity, [](auto& l, uint32_t v) { l.writeFactorySeverity("e", v); }, 2,
         "REBOFACT_SEVERITY_ERROR", 3, "Invalid factory severity code: 0x3"},
        {LoggedEnum::FactoryErrorCode, [](auto& l, uint32_t v) { l.writeFactoryErrorCode("e", v); }, 10,
         "REBOFACT_ERROR_UNKNOWN_PARAMETER_ID", 14, "Invalid factory error code: 0xe"},
        {LoggedEnum::MemReadWrite, [](auto& l, uint32_t v) { l.writeMemReadWrite("e", v); }, 2, "REBO_MEM_ReadWrite",
         7, "Invalid mem read write: 0x7"},
    };
    ASSERT_EQ(std::size(cases), size_t(LoggedEnum::MemReadWrite) + 1);
    for (const EnumCase& c : cases) {
        const std::string what = "enumeration " + std::to_string(unsigned(c.which));
        EXPECT_EQ(element([&](auto& l) { c.write(l, c.named); }), std::string("<e>") + c.name + "</e>") << what;
        // The fallback, and a number after it is decimal again.
        EXPECT_EQ(written([&](auto& l) {
                      c.write(l, c.unnamed);
                      l.writeUnsigned("n", 12);
                  }),
                  std::string("        <e>") + c.fallback + "</e>\n        <n>12</n>\n")
            << what;
        const bool decimal = c.which == LoggedEnum::ExecMode;
        const std::string negative = std::string(c.fallback).substr(0, std::string(c.fallback).find(':') + 2) +
                                     (decimal ? "4294967295" : "0xffffffff");
        EXPECT_EQ(element([&](auto& l) { c.write(l, uint32_t(-1)); }), "<e>" + negative + "</e>") << what;
        // The table's own writer and the shared one agree.
        EXPECT_EQ(element([&](auto& l) { l.writeEnumeration("e", c.which, c.named); }),
                  std::string("<e>") + c.name + "</e>")
            << what;
    }
}

TEST(RebologValues, EveryNameOfTheSmallTables) {
    // Every value from 0 up to the first without a name, per table: no gaps, no duplicates.
    const std::pair<LoggedEnum, uint32_t> counts[] = {
        {LoggedEnum::ReturnStatus, 12},       {LoggedEnum::ParameterDataType, 4},
        {LoggedEnum::ExecMode, 6},            {LoggedEnum::BptType, 6},
        {LoggedEnum::BptConditionOperator, 11}, {LoggedEnum::BptConfigure, 2},
        {LoggedEnum::ExceptionAction, 3},     {LoggedEnum::RegAccessAttribute, 6},
        {LoggedEnum::RegType, 2},             {LoggedEnum::RegDisplay, 10},
        {LoggedEnum::FactorySeverity, 3},     {LoggedEnum::FactoryErrorCode, 14},
        {LoggedEnum::MemReadWrite, 3},
    };
    for (const auto& entry : counts) {
        const LoggedEnum which = entry.first;
        const uint32_t count = entry.second;
        std::set<std::string> names;
        const std::string text = written([&](auto& l) {
            for (uint32_t v = 0; v <= count; ++v) l.writeEnumeration("e", which, v);
        });
        const std::vector<std::string> lines = vltest::splitLines(text);
        ASSERT_EQ(lines.size(), count + 1);
        for (uint32_t v = 0; v < count; ++v) {
            EXPECT_EQ(lines[v].find(':'), std::string::npos) << lines[v];
            names.insert(lines[v]);
        }
        EXPECT_EQ(names.size(), count);
        EXPECT_NE(lines[count].find(':'), std::string::npos) << lines[count];
    }
}

TEST(RebologValues, FactoryErrorNames) {
    REBO2LoggerXmlGenRun log("REBOlog-v");
    const std::vector<std::string>& names = log.factoryErrorNames();
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(names[0], "REBOFACT_ERROR_OK");
    EXPECT_EQ(names[10], "REBOFACT_ERROR_UNKNOWN_PARAMETER_ID");
    for (size_t code = 7; code <= 9; ++code) EXPECT_EQ(names[code].rfind("REBOFACT_ERROR_PARAMETER_", 0), 0u);
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind("REBOFACT_ERROR_", 0), 0u) << name;
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_"), std::string::npos) << name;
    }
}

TEST(RebologValues, FormalConditionExample) {
    const ruravi::REBOBptCondition_t condition{1, 0x1000, 0, 2, 32};
    EXPECT_EQ(written([&](auto& l) {
                  l.writeTag("bpt", true, true);
                  l.writeBptCondition("formalCondition", condition);
                  l.writeTag("bpt", false, true);
              }),
              "        <bpt>\n"
              "            <formalCondition>\n"
              "                <conditionOperator>REBO_BPT_COND_EQUALS</conditionOperator>\n"
              "                <comparisonValue>4096</comparisonValue>\n"
              "                <threadID>0</threadID>\n"
              "                <ignoreCount>2</ignoreCount>\n"
              "                <bitwidth>32</bitwidth>\n"
              "            </formalCondition>\n"
              "        </bpt>\n");
}

// The record's children at depth 3, one per line, without indentation.
std::string children(const Writes& writes) {
    std::string out;
    for (const std::string& line : vltest::splitLines(written(writes))) out += line.substr(line.find('<')) + "|";
    return out;
}

TEST(RebologValues, SmallRecords) {
    ruravi::REBOParameterInfo_t info(7, "cpu.\"x\"", ruravi::REBO_PARAM_INT, "a & b", 1, -1, int64_t(1) << 32, 5,
                                     "");
    ruravi::REBOParameterValue_t value{};
    value.parameterID = 3;
    value.dataType = 9;
    value.intValue = -2;
    std::strcpy(value.stringValue, "s");
    ruravi::REBOFactoryErrorMessage_t message{};
    message.errorCode = 8;
    message.erroneousParameterId = 3;
    std::strcpy(message.message, "too big");
    message.severity = 1;
    ruravi::REBOExecMode_t mode{2, "bpt"};
    ruravi::REBOResetLevel_t level{2, "warm"};
    ruravi::REBORegGroup_t group{};
    group.groupID = 4;
    std::strcpy(group.description, "core");
    group.numRegsInGroup = 31;
    std::strcpy(group.name, "Core Registers");
    ruravi::REBORegGroup_t second = group;
    std::strcpy(second.name, "2nd bank");
    ruravi::REBORegGroup_t unnamed = group;
    unnamed.name[0] = '\0';
    const REBORegDetails details{1, 4};
    const char* symbols[] = {"a", "b", "c", "d"};
    ruravi::REBOPipeStageInfo_t stage{};
    stage.id = 3;
    std::strcpy(stage.name, "execute <2>");
    stage.value = 77; // not logged
    stage.contentInfoRegisterId = 12;
    const ruravi::REBOPipeStageFieldInfo_t stageField{3, 40};

    const ValueCase cases[] = {
        {"parameter info", [&](auto& l) { l.writeParameterInfo("p", info); },
         "<p>|<id>7</id>|<name>cpu.&quot;x&quot;</name>|<dataType>REBO_PARAM_INT</dataType>|"
         "<description>a &amp; b</description>|<isRunTime>1</isRunTime>|<minValue>18446744073709551615</minValue>|"
         "<maxValue>4294967296</maxValue>|<defaultValue>5</defaultValue>|<defaultString></defaultString>|</p>|"},
        {"parameter info null", [](auto& l) { l.writeParameterInfoOrNull("p", nullptr); }, "<p>NULL</p>|"},
        {"parameter info or null", [&](auto& l) { l.writeParameterInfoOrNull("p", &info); },
         "<p>|<id>7</id>|<name>cpu.&quot;x&quot;</name>|<dataType>REBO_PARAM_INT</dataType>|"
         "<description>a &amp; b</description>|<isRunTime>1</isRunTime>|<minValue>18446744073709551615</minValue>|"
         "<maxValue>4294967296</maxValue>|<defaultValue>5</defaultValue>|<defaultString></defaultString>|</p>|"},
        {"parameter value", [&](auto& l) { l.writeParameterValue("v", value); },
         "<v>|<parameterID>3</parameterID>|<dataType>Invalid value data type: 0x9</dataType>|"
         "<intValue>18446744073709551614</intValue>|<stringValue>s</stringValue>|</v>|"},
        {"factory error", [&](auto& l) { l.writeFactoryErrorMessage("error", message); },
         "<error>|<errorCode>REBOFACT_ERROR_PARAMETER_VALUE_OUT_OF_RANGE</errorCode>|"
         "<erroneousParameterId>3</erroneousParameterId>|<message>too big</message>|"
         "<severity>REBOFACT_SEVERITY_WARNING</severity>|</error>|"},
        {"factory error null", [](auto& l) { l.writeFactoryErrorMessageOrNull("error", nullptr); },
         "<error>NULL</error>|"},
        {"factory error or null", [&](auto& l) { l.writeFactoryErrorMessageOrNull("error", &message); },
         "<error>|<errorCode>REBOFACT_ERROR_PARAMETER_VALUE_OUT_OF_RANGE</errorCode>|"
         "<erroneousParameterId>3</erroneousParameterId>|<message>too big</message>|"
         "<severity>REBOFACT_SEVERITY_WARNING</severity>|</error>|"},
        {"exec mode record", [&](auto& l) { l.writeExecModeRecord("m", mode); },
         "<m>|<number>REBO_EXECMODE_Bpt</number>|<name>bpt</name>|</m>|"},
        {"exec mode or null", [](auto& l) { l.writeExecModeOrNull("m", nullptr); }, "<m>NULL</m>|"},
        {"reset level", [&](auto& l) { l.writeResetLevel("r", level); }, "<r>|<number>2</number>|<name>warm</name>|</r>|"},
        {"pipe stage", [&](auto& l) { l.writePipeStage("pipeStage", stage); },
         "<pipeStage>|<id>3</id>|<name>execute &lt;2&gt;</name>|<contentInfoRegisterId>12</contentInfoRegisterId>|"
         "</pipeStage>|"},
        {"pipe stage field", [&](auto& l) { l.writePipeStageField("pipeStageField", stageField); },
         "<pipeStageField>|<pipeStageId>3</pipeStageId>|<registerId>40</registerId>|</pipeStageField>|"},
        {"register group", [&](auto& l) { l.writeRegGroup(group); },
         "<Core_Registers>|<groupID>4</groupID>|<description>core</description>|"
         "<numRegsInGroup>31</numRegsInGroup>|</Core_Registers>|"},
        {"register group 2nd", [&](auto& l) { l.writeRegGroup(second); },
         "<_nd_bank>|<groupID>4</groupID>|<description>core</description>|"
         "<numRegsInGroup>31</numRegsInGroup>|</_nd_bank>|"},
        {"register group unnamed", [&](auto& l) { l.writeRegGroup(unnamed); },
         "<emptyIdent>|<groupID>4</groupID>|<description>core</description>|"
         "<numRegsInGroup>31</numRegsInGroup>|</emptyIdent>|"},
        {"register details", [&](auto& l) { l.writeRegDetails("details", details); },
         "<details>|<type>REBO_REGTYPE_Compound</type>|<count>4</count>|</details>|"},
        {"register symbols", [&](auto& l) { l.writeRegSymbols("symbols", 4, symbols); },
         "<symbols>|<numSymbols>4</numSymbols>|</symbols>|"},
        {"register symbols null", [](auto& l) { l.writeRegSymbols("symbols", 4, nullptr); },
         "<symbols>|<numSymbols>4</numSymbols>|<Symbols>NULL</Symbols>|</symbols>|"},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(children(c.writes), c.expected) << c.what;
}

TEST(RebologValues, TextFieldWithoutTerminatorStopsAtItsEnd) {
    ruravi::REBOExecMode_t mode{};
    std::memset(mode.name, 'n', sizeof mode.name);
    const std::string text = written([&](auto& l) { l.writeExecModeRecord("m", mode); });
    EXPECT_NE(text.find("<name>" + std::string(sizeof mode.name, 'n') + "</name>"), std::string::npos);
}

} // namespace
