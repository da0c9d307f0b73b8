// The proxy's calls with lists: the list rule, what each call writes in both groups, the lookup tables
// they fill and the cache calls with and without a known geometry, read back with ElementTree.

#include "debug/rebo_log/rebo_logger.h"
#include "tests/debug/rebo_log/log_fixture.h"
#include "tests/support/fake_rebo_target.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rebo_logger_lists_test {

using namespace REBO2Logger;
using namespace rebologtest;

const std::string kLog = "REBOlog-cpu-4242.xml";

// Makes the scripted target store `actual` through its out-pointer number `index` for `call`.
void reportCount(vltest::ScriptedREBOTarget& target, const std::string& call, size_t index, uint32_t actual) {
    target.script.fills[call] = [index, actual](const std::vector<void*>& outs) {
        if (outs.at(index)) *static_cast<uint32_t*>(outs[index]) = actual;
    };
}

TEST(RebologLists, ListRule) {
    struct Case {
        bool known;
        uint32_t actual;
        uint32_t desired;
        const char* name;
        uint32_t count;
    };
    const std::vector<Case> cases = {
        {false, 0, 3, "breakpoints[out]", 0},
        {true, 5, 3, "breakpoints[out][desiredNumber]", 3},
        {true, 2, 3, "breakpoints[out][actualNumber]", 2},
        {true, 3, 3, "breakpoints[out][actualNumber]", 3},
        {true, 0xffffffffu, 3, "breakpoints[out][desiredNumber]", 3},
        {true, 0, 0, "breakpoints[out][actualNumber]", 0},
    };
    for (const Case& c : cases) {
        const ListAfterCall list =
            listAfterCall("breakpoints[out]", c.known ? &c.actual : nullptr, c.desired);
        EXPECT_EQ(list.name, c.name);
        EXPECT_EQ(list.count, c.count) << c.name;
    }
}

// Every list call once, each target reporting one entry of the two desired: the call element, the
// tags of its "in_params" and of its after-call group.
struct CallCase {
    const char* element;
    std::function<void(REBOLogger&)> call;
    const char* inParams;
    const char* after;
};

std::vector<CallCase> callTable() {
    static uint32_t actual;
    static ruravi::REBOParameterInfo_t params[2];
    static ruravi::REBOParameterValue_t values[2];
    static ruravi::REBOExecMode_t modes[2];
    static ruravi::REBOResetLevel_t levels[2];
    static ruravi::REBOExceptionInfo_t exceptions[2];
    static ruravi::REBOPipeStageInfo_t stages[2];
    static ruravi::REBOPipeStageFieldInfo_t fields[2];
    static ruravi::REBORegGroup_t groups[2];
    static ruravi::REBORegInfo_t registers[2];
    static ruravi::REBOReg_t regs[2];
    static ruravi::REBOMemSpaceInfo_t spaces[2];
    static ruravi::REBOMemBlockInfo_t blocks[2];
    static ruravi::REBOBptDescription_t bpts[2];
    static uint32_t numbers[2];
    static uint64_t pcs[2];
    static uint8_t bytes[8];
    static uint64_t tags[2];
    static bool flags[2];
    static ruravi::REBOCacheInfo_t cache;
    const ruravi::REBOAddrComplete_t at{0, {5, 0x100}};
    return {
        {"REBOGetParameters", [](REBOLogger& p) { p.REBOGetParameters(0, 2, &actual, params); },
         "startIndex desiredNumOfParams actualNumOfParams params",
         "startIndex desiredNumOfParams actualNumOfParams params_actualNumber_ return"},
        {"REBOGetParameterValues", [](REBOLogger& p) { p.REBOGetParameterValues(2, &actual, values); },
         "parameterCount actualNumOfParamsRead paramValuesOut",
         "parameterCount_in_ actualNumOfParamsRead_out_ paramValuesOut_out__actualNumber_ return"},
        {"REBOExecGetModes", [](REBOLogger& p) { p.REBOExecGetModes(0, 2, &actual, modes); },
         "startModeIndex desiredNumOfModes actualNumOfModes execModes",
         "startModeIndex_in_ desiredNumOfModes_in_ actualNumOfModes_out_ execModes_out__actualNumber_ "
         "return"},
        {"REBOExecGetResetLevels", [](REBOLogger& p) { p.REBOExecGetResetLevels(0, 2, &actual, levels); },
         "startResetLevelIndex desiredNumOfResetLevels actualNumOfResetLevels resetLevels",
         "startResetLevelIndex_in_ desiredNumOfResetLevels_in_ actualNumOfResetLevels_out_ "
         "resetLevels_out__actualNumber_ return"},
        {"REBOExecGetExceptions", [](REBOLogger& p) { p.REBOExecGetExceptions(0, 2, &actual, exceptions); },
         "startExceptionIndex desiredNumOfExceptions actualNumOfExceptions exceptions",
         "startExceptionIndex_in_ desiredNumOfExceptions_in_ actualNumOfExceptions_out_ "
         "exceptions_out__actualNumber_ return"},
        {"REBOExecGetPipeStages", [](REBOLogger& p) { p.REBOExecGetPipeStages(0, 2, &actual, stages); },
         "startPipeStageIndex desiredNumOfPipeStages actualNumOfPipeStages pipeStages",
         "startPipeStageIndex_in_ desiredNumOfPipeStages_in_ actualNumOfPipeStages_out_ "
         "pipeStages_out__actualNumber_ return"},
        {"REBOExecGetPipeStageFields",
         [](REBOLogger& p) { p.REBOExecGetPipeStageFields(0, 2, &actual, fields); },
         "startPipeStageFieldIndex desiredNumOfPipeStageFields actualNumOfPipeStageFields pipeStageFields",
         "startPipeStageFieldIndex_in_ desiredNumOfPipeStageFields_in_ actualNumOfPipeStageFields_out_ "
         "pipeStageFields_out__actualNumber_ return"},
        {"REBORegGetGroups", [](REBOLogger& p) { p.REBORegGetGroups(0, 2, &actual, groups); },
         "groupIndex desiredNumOfRegGroups actualNumOfRegGroups reg",
         "groupIndex_in_ desiredNumOfRegGroups_in_ actualNumOfRegGroups_out_ reg_out__actualNumber_ return"},
        {"REBORegGetMap", [](REBOLogger& p) { p.REBORegGetMap(1, 0, 2, &actual, registers); },
         "groupID startRegisterIndex desiredNumOfRegisters actualNumOfRegisters reg",
         "groupID_in_ startRegisterIndex_in_ desiredNumOfRegisters_in_ actualNumOfRegisters_out_ "
         "reg_out__actualNumber_ return"},
        {"REBORegGetCompound", [](REBOLogger& p) { p.REBORegGetCompound(3, 0, 2, &actual, numbers); },
         "reg componentIndex desiredNumOfComponents actualNumOfcomponents components",
         "reg_in_ componentIndex_in_ desiredNumOfComponents_in_ actualNumOfcomponents_out_ "
         "components_out__actualNumber_ return"},
        {"REBORegWrite", [](REBOLogger& p) { p.REBORegWrite(2, regs, &actual, 1); },
         "regCount reg numOfRegsWritten doSideEffects",
         "regCount_in_ reg_in_out__actualNumber_ numOfRegsWritten_out_ doSideEffects_in_ return"},
        {"REBORegRead", [](REBOLogger& p) { p.REBORegRead(2, regs, &actual, 0); },
         "regCount reg numRegsRead doSideEffects",
         "regCount_in_ reg_in_out__actualNumber_ numRegsRead_out_ doSideEffects_in_ return"},
        {"REBOCommitedPCs", [](REBOLogger& p) { p.REBOGetCommitedPCs(0, 2, &actual, pcs); },
         "startIndex desiredCount actualCount pcs",
         "startIndex_in_ desiredCount_in_ actualCount_out_ pcs_out__actualNumber_ return"},
        {"REBOMemGetSpaces", [](REBOLogger& p) { p.REBOMemGetSpaces(0, 2, &actual, spaces); },
         "startMemSpaceIndex desiredNumOfMemSpaces actualNumOfMemSpaces memSpaces",
         "startMemSpaceIndex_in_ desiredNumOfMemSpaces_in_ actualNumOfMemSpaces_out_ "
         "memSpaces_out__actualNumber_ "
         "return"},
        {"REBOMemGetBlocks", [](REBOLogger& p) { p.REBOMemGetBlocks(5, 0, 2, &actual, blocks); },
         "memorySpace memBlockIndex desiredNumOfMemBlocks actualNumOfMemBlocks memBlocks",
         "memorySpace_in_ memBlockIndex_in_ desiredNumOfMemBlocks_in_ actualNumOfMemBlocks_out_ "
         "memBlocks_out__actualNumber_ return"},
        {"REBOMemRead", [at](REBOLogger& p) { p.REBOMemRead(at, 2, 4, bytes, &actual, 1); },
         "startAddress unitsToRead unitSizeInBytes data actualNumOfUnitsRead doSideEffects",
         "startAddress_in_ unitsToRead_in_ unitSizeInBytes_in_ data_out__actualNumber_ "
         "actualNumOfUnitsRead_out_ "
         "doSideEffects_in_ return"},
        {"REBOGetOverlays", [](REBOLogger& p) { p.REBOMemGetOverlays(0, 2, &actual, numbers); },
         "activeOverlayIndex desiredNumOfActiveOverlays actualNumOfActiveOverlays overlays",
         "activeOverlayIndex_in_ desiredNumOfActiveOverlays_in_ actualNumOfActiveOverlays_out_ "
         "overlays_out__actualNumber_ return"},
        {"REBOBptGetList", [](REBOLogger& p) { p.REBOBptGetList(0, 2, &actual, bpts); },
         "startIndex desiredNumOfBpts actualNumOfBpts breakpoints",
         "startIndex_in_ desiredNumOfBpts_in_ actualNumOfBpts_out_ breakpoints_out__actualNumber_ return"},
        {"REBOCacheRead",
         [at](REBOLogger& p) { p.REBOCacheRead(at, 2, bytes, tags, flags, flags, &actual, 1); },
         "addr linesToRead data tags is_dirty is_valid numLinesRead doSideEffects",
         "addr_in_ linesToRead_in_ data_out_ tags_out_ is_dirty_out_ is_valid_out_ numLinesRead_out_ "
         "doSideEffects_in_ return"},
        {"REBOCacheWrite",
         [at](REBOLogger& p) { p.REBOCacheWrite(at, 2, bytes, tags, flags, flags, &actual, 0); },
         "addr linesToWrite data tags is_dirty is_valid numLinesWritten doSideEffects",
         "addr_in_ linesToWrite_in_ data_in_ tags_in_ is_dirty_out_ is_valid_out_ numLinesWritten_out_ "
         "doSideEffects_in_ return"},
        {"REBOGetCacheInfo", [](REBOLogger& p) { p.REBOGetCacheInfo(5, &cache); }, "memSpaceID cacheInfo",
         "memSpaceID_in_ cacheInfo_out_ return"},
    };
}

void checkCallTable(bool inParams) {
    const std::vector<CallCase> cases = callTable();
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    // Every count pointer comes back holding 1, whichever place it has among the out-pointers.
    target.script.fills.clear();
    for (const char* call :
         {"REBOGetParameters", "REBOGetParameterValues", "REBOExecGetModes", "REBOExecGetResetLevels",
          "REBOExecGetExceptions", "REBOExecGetPipeStages", "REBOExecGetPipeStageFields", "REBORegGetGroups",
          "REBORegGetMap", "REBORegGetCompound", "REBOGetCommitedPCs", "REBOMemGetSpaces", "REBOMemGetBlocks",
          "REBOMemGetOverlays", "REBOBptGetList"})
        reportCount(target, call, 0, 1);
    reportCount(target, "REBORegWrite", 1, 1);
    reportCount(target, "REBORegRead", 1, 1);
    reportCount(target, "REBOMemRead", 1, 1);
    reportCount(target, "REBOCacheRead", 4, 1);
    reportCount(target, "REBOCacheWrite", 4, 1);
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", std::make_shared<FixedEnvironment>());
        proxy.setLogInParams(inParams);
        for (const CallCase& c : cases)
            c.call(proxy);
    }
    std::vector<std::string> expressions;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string call = "root[" + std::to_string(i) + "]";
        expressions.push_back(call + ".tag + ': ' + ' '.join(c.tag for c in " + call +
                              ".find('in_params') or []) + "
                              "' | ' + ' '.join(c.tag for c in " +
                              call + " if c.tag not in ('in_params', 'return_time'))");
    }
    // ElementTree reads the file below; xmllint too.
    const vltest::CommandResult lint =
        vltest::runCommand("xmllint --noout " + vltest::shellQuote(dir.file(kLog)));
    EXPECT_EQ(lint.status, 0) << lint.output;
    const std::vector<std::string> logged = elementTree(dir.file(kLog), expressions);
    ASSERT_EQ(logged.size(), cases.size()) << logged[0];
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(logged[i], std::string(cases[i].element) + ": " + (inParams ? cases[i].inParams : "") +
                                 " | " + cases[i].after);
}

TEST(RebologLists, EveryListCallWritesItsValues) {
    checkCallTable(true);
}

// Without input logging no "in_params", and still every after-call group.
TEST(RebologLists, WithoutInputLoggingOnlyTheAfterCallGroup) {
    checkCallTable(false);
}

// Per call element of the log: its list elements in both groups (tags starting with `prefix`) as
// tag:entries, and the
// text of the element `single` (empty when it has none).
std::vector<std::string> listsOf(const std::string& path, const std::string& prefix,
                                 const std::string& single) {
    return elementTree(path, {"[(' '.join(c.tag + ':' + str(len(c)) for c in list(e.find('in_params') or []) "
                              "+ list(e) if c.tag.startswith('" +
                              prefix + "')), (e.find('" + single + "').text if e.find('" + single +
                              "') is not None else '')) for e in root]"});
}

// Desired 3 while the target reports 5, 2 or 3, or gets no count pointer at all.
TEST(RebologLists, BreakpointListCounts) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    uint32_t reported = 0;
    bool nullSeen = false;
    target.script.fills["REBOBptGetList"] = [&](const std::vector<void*>& outs) {
        if (outs[0])
            *static_cast<uint32_t*>(outs[0]) = reported;
        else
            nullSeen = true;
    };
    target.script.statuses["REBOBptGetList"] = ruravi::REBO_STATUS_BufferSize;
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", std::make_shared<FixedEnvironment>());
        proxy.setLogInParams(true);
        ruravi::REBOBptDescription_t bpts[3] = {};
        uint32_t actual = 0;
        for (uint32_t report : {5u, 2u, 3u}) {
            reported = report;
            EXPECT_EQ(proxy.REBOBptGetList(0, 3, &actual, bpts), ruravi::REBO_STATUS_BufferSize);
        }
        proxy.REBOBptGetList(0, 3, nullptr, bpts);
    }
    EXPECT_TRUE(nullSeen);
    EXPECT_EQ(listsOf(dir.file(kLog), "breakpoints", "actualNumOfBpts_out_"),
              std::vector<std::string>{"[('breakpoints:3 breakpoints_out__desiredNumber_:3', '5'), "
                                       "('breakpoints:3 breakpoints_out__actualNumber_:2', '2'), "
                                       "('breakpoints:3 breakpoints_out__actualNumber_:3', '3'), "
                                       "('breakpoints:3 breakpoints_out_:0', 'NULL')]"});
}

// Two units of four bytes read: two bytes listed, whatever the unit size.
TEST(RebologLists, MemoryReadListsBytesByUnits) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    reportCount(target, "REBOMemRead", 1, 2);
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", std::make_shared<FixedEnvironment>());
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint32_t read = 0;
        proxy.REBOMemRead(ruravi::REBOAddrComplete_t{0, {0, 0x40}}, 2, 4, data, &read, 0);
    }
    EXPECT_EQ(elementTree(dir.file(kLog), {"[v.text for v in root[0].find('data_out__actualNumber_')]"}),
              std::vector<std::string>{"['0x01', '0x02']"});
}

// A register map fills the register names whatever its status, never beyond the desired count; a
// later register read is written with them.  Memory-space names likewise.
TEST(RebologLists, RegisterMapNamesLaterRegisterValues) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    target.script.statuses["REBORegGetMap"] = ruravi::REBO_STATUS_GeneralError;
    target.script.fills["REBORegGetMap"] = [](const std::vector<void*>& outs) {
        *static_cast<uint32_t*>(outs[0]) = 6; // more than the caller had room for
        auto* registers = static_cast<ruravi::REBORegInfo_t*>(outs[1]);
        for (uint32_t i = 0; i < 4; ++i) {
            std::snprintf(registers[i].name, sizeof registers[i].name, "R%u", i);
            registers[i].regNumber = 10 + i;
        }
    };
    target.script.fills["REBOMemGetSpaces"] = [](const std::vector<void*>& outs) {
        *static_cast<uint32_t*>(outs[0]) = 1;
        auto* spaces = static_cast<ruravi::REBOMemSpaceInfo_t*>(outs[1]);
        std::memset(spaces[0].memSpaceName, 'S', sizeof spaces[0].memSpaceName); // no terminator
        spaces[0].memSpaceId = 7;
    };
    reportCount(target, "REBORegRead", 1, 2);
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", std::make_shared<FixedEnvironment>());
        proxy.setRegisterLogging(false); // the tables are filled whether or not the call is logged
        auto registers = std::make_unique<ruravi::REBORegInfo_t[]>(4);
        uint32_t actual = 0;
        EXPECT_EQ(proxy.REBORegGetMap(0, 0, 4, &actual, registers.get()), ruravi::REBO_STATUS_GeneralError);
        auto spaces = std::make_unique<ruravi::REBOMemSpaceInfo_t[]>(1);
        proxy.REBOMemGetSpaces(0, 1, &actual, spaces.get());
        EXPECT_EQ(proxy.registerNames,
                  (std::map<uint32_t, std::string>{{10, "R0"}, {11, "R1"}, {12, "R2"}, {13, "R3"}}));
        ASSERT_EQ(proxy.memSpaceNames.size(), 1u);
        EXPECT_EQ(proxy.memSpaceNames[7], std::string(sizeof spaces[0].memSpaceName, 'S'));
        proxy.setRegisterLogging(true);
        ruravi::REBOReg_t regs[2] = {};
        regs[0].regNumber = 12;
        regs[1].regNumber = 99;
        proxy.REBORegRead(2, regs, &actual, 0);
    }
    EXPECT_EQ(elementTree(dir.file(kLog), {"[c.tag for c in root[2].find('reg_in_out__actualNumber_')]"}),
              std::vector<std::string>{"['R2', 'reg']"});
}

// Cache calls: the recorded geometry, or the placeholders without one; nothing of the lines after the
// call without a count pointer; a null record leaves the geometry alone.
TEST(RebologLists, CacheLinesByRecordedGeometry) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    target.script.fills["REBOGetCacheInfo"] = [](const std::vector<void*>& outs) {
        if (outs[0])
            *static_cast<ruravi::REBOCacheInfo_t*>(outs[0]) = ruravi::REBOCacheInfo_t{4, 20, 2, true};
    };
    reportCount(target, "REBOCacheRead", 4, 1);
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", std::make_shared<FixedEnvironment>());
        proxy.setLogInParams(true);
        ruravi::REBOCacheInfo_t info{};
        proxy.REBOGetCacheInfo(1, &info);
        proxy.REBOGetCacheInfo(2, nullptr);
        EXPECT_EQ(proxy.cacheInfos.size(), 1u);
        EXPECT_EQ(proxy.cacheInfos[1].cacheLineSize, 4u);
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint64_t tags[2] = {0xabc, 0xdef};
        bool flags[2] = {true, false};
        uint32_t read = 0;
        proxy.REBOCacheRead(ruravi::REBOAddrComplete_t{0, {1, 0}}, 2, data, tags, flags, flags, &read, 1);
        proxy.REBOCacheRead(ruravi::REBOAddrComplete_t{0, {2, 0}}, 2, data, tags, flags, flags, nullptr, 0);
    }
    const std::string summary =
        "[' '.join(c.tag + ':' + (str(len(c)) if len(c) else (c.text or '')) for c in "
        "x if c.tag != 'return_time') for x in (root[2].find('in_params'), root[2], "
        "root[3].find('in_params'), root[3])]";
    EXPECT_EQ(
        elementTree(dir.file(kLog), {summary}),
        std::vector<std::string>{
            "['addr:2 linesToRead:2 data:8 tags:2 is_dirty:2 is_valid:2 numLinesRead:0 doSideEffects:true', "
            "'in_params:8 addr_in_:2 linesToRead_in_:2 data_out_:4 tags_out_:1 is_dirty_out_:1 "
            "is_valid_out_:1 numLinesRead_out_:1 doSideEffects_in_:true return:REBO_STATUS_OK', "
            "'addr:2 linesToRead:2 data:unknown ChacheInfo tags:unknown ChacheInfo is_dirty:2 is_valid:2 "
            "numLinesRead:NULL doSideEffects:false', "
            "'in_params:8 addr_in_:2 linesToRead_in_:2 numLinesRead_out_:NULL doSideEffects_in_:false "
            "return:REBO_STATUS_OK']"});
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
}

} // namespace rebo_logger_lists_test
