// The call-logging proxy and the callback logger: filter file, call window, the frame around the
// target, callback registration and the callbacks' elements, checked with XML readers we did not write.

#include "debug/rebo_log/rebo_logger.h"
#include "tests/debug/rebo_log/log_fixture.h"
#include "tests/support/fake_rebo_target.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace REBO2Logger;
using namespace rebologtest;

namespace rebo_logger_test {

namespace {

const std::string kLog = "REBOlog-cpu-4242.xml";

class EchoCallback : public ruravi::REBOCallbackObj {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    uint32_t appliOpen(const char*, const char*) override { return 5; }
    void appliInput(uint32_t, uint32_t, uint32_t* actual, char*) override {
        if (actual) *actual = 0;
    }
    void appliOutput(uint32_t, uint32_t count, uint32_t* actual, const char* buffer) override {
        output.assign(buffer, count);
        if (actual) *actual = count;
    }
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override { ++ticks; }
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}

    std::string output;
    unsigned ticks = 0;
};

std::shared_ptr<FixedEnvironment> fixed() {
    return std::make_shared<FixedEnvironment>();
}

// A filter file in the test's directory; empty text: no file given.
std::string filterFile(const InLogDirectory& dir, const std::string& text) {
    if (text.empty()) return "";
    const std::string path = dir.file("filter.txt");
    std::ofstream(path) << text;
    return path;
}

// The callback pointer the target was given by the n-th REBOXfaceAddCallback.
ruravi::REBOCallbackObj* registered(const vltest::ScriptedREBOTarget& target, size_t n) {
    size_t seen = 0;
    for (const vltest::ScriptedCall& call : target.script.calls)
        if (call.name == "REBOXfaceAddCallback" && seen++ == n)
            return reinterpret_cast<ruravi::REBOCallbackObj*>(call.args.at(0));
    ADD_FAILURE() << "no REBOXfaceAddCallback number " << n;
    return nullptr;
}

// The numbers of the `element` calls written with their "return", as "['1', '2']"; the calls are
// found by their start tags (an XML reader checks the same file elsewhere).
std::string detailedCalls(const std::string& log, const std::string& element) {
    const std::string start = "<" + element + " call_num=\"";
    const std::string end = "</" + element + ">";
    std::string found;
    for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
        const size_t number = at + start.size();
        const std::string callNum = log.substr(number, log.find('"', number) - number);
        const std::string body = log.substr(at, log.find(end, at) - at);
        if (body.find("<return>") != std::string::npos) found += (found.empty() ? "'" : ", '") + callNum + "'";
    }
    return "[" + found + "]";
}

// ---- Filter file ------------------------------------------------------------------------------------

struct FilterCase {
    const char* text;
    std::vector<int> interfaceOff;
    std::vector<int> disassemblerOff;
    std::vector<int> callbackOff;
    uint32_t from;
    uint32_t to;
    const char* printed;
};

TEST(RebologProxy, FilterFileTable) {
    const std::string invalid = " does not represent a valid method identifier, unable to process the line.\n";
    const std::vector<FilterCase> cases = {
        {"REBOExecStop\n", {kIdExecStop}, {}, {}, 0, 0, ""},
        {"fromCallNo=7\ntoCallNo=7\n", {}, {}, {}, 7, 7, ""},
        {"fromCallNo=10\n", {}, {}, {}, 10, 0, ""},
        {" REBOExecStop\n", {}, {}, {}, 0, 0, ""},
        {"REBOExecStop \n", {}, {}, {}, 0, 0, "REBOExecStop "},
        {"REBOXfaceGetFeatures\n", {}, {}, {}, 0, 0, "REBOXfaceGetFeatures"},
        // A carriage return stays part of the line.
        {"REBOExecStop\r\n", {}, {}, {}, 0, 0, "REBOExecStop\r"},
        {"#REBOExecStop\n# fromCallNo=3\n", {}, {}, {}, 0, 0, ""},
        {"log calls fromCallNo=12 on\n", {}, {}, {}, 12, 0, ""},
        {"REBOXfaceGetFeature\nRecuieveModeName\nAppliOutput\nAppliOutput\n\nREBOExecGetExeptions",
         {kIdXfaceGetFeatures, kIdExecGetExceptions}, {7}, {2}, 0, 0, ""},
        {"#log window 100-200\nfromCallNo=100\ntoCallNo=200\nREBOBptRead\nAppliOutput\n",
         {kIdBptRead}, {}, {2}, 100, 200, ""},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.text);
        InLogDirectory dir;
        vltest::ScriptedREBOTarget target;
        testing::internal::CaptureStdout();
        REBOLogger proxy(&target, "REBOlog-cpu", filterFile(dir, c.text), fixed());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, *c.printed ? c.printed + invalid : "");
        for (int id = 0; id < kInterfaceIdentifiers; ++id)
            EXPECT_EQ(proxy.interfaceFlag(id), std::count(c.interfaceOff.begin(), c.interfaceOff.end(), id) == 0)
                << kInterfaceIdentifierNames[size_t(id)];
        for (int id = 0; id < kDisassemblerIdentifiers; ++id)
            EXPECT_EQ(proxy.disassemblerFlag(id),
                      std::count(c.disassemblerOff.begin(), c.disassemblerOff.end(), id) == 0);
        for (int id = 0; id < kCallbackIdentifiers; ++id)
            EXPECT_EQ(proxy.callbackFlag(id), std::count(c.callbackOff.begin(), c.callbackOff.end(), id) == 0);
        EXPECT_EQ(proxy.windowFrom(), c.from);
        EXPECT_EQ(proxy.windowTo(), c.to);
    }
}

TEST(RebologProxy, MissingFilterFileKeepsEverythingOn) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    const std::string missing = dir.file("no-such-filter");
    testing::internal::CaptureStderr();
    REBOLogger proxy(&target, "REBOlog-cpu", missing, fixed());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open parameter file \"" + missing + "\"\n");
    for (int id = 0; id < kInterfaceIdentifiers; ++id) EXPECT_TRUE(proxy.interfaceFlag(id));
    EXPECT_EQ(proxy.windowFrom(), 0u);
}

// glibc's strtol, called from Python, gives the window bounds.
TEST(RebologProxy, WindowBoundsAreStrtolsAnswers) {
    const std::vector<std::string> texts = {" 12", "-1", "7x", "x", "+3", "99999999999"};
    std::string arguments;
    for (const std::string& text : texts) arguments += " " + vltest::shellQuote(text);
    const vltest::CommandResult oracle = vltest::runCommand(
        vltest::python() + " -c 'import ctypes, sys; l = ctypes.CDLL(None); l.strtol.restype = ctypes.c_long\n"
        "for a in sys.argv[1:]: print(l.strtol(a.encode(), None, 10) & 0xffffffff)'" +
        arguments);
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    std::string ours;
    for (const std::string& text : texts) {
        InLogDirectory dir;
        vltest::ScriptedREBOTarget target;
        REBOLogger proxy(&target, "REBOlog-cpu", filterFile(dir, "fromCallNo=" + text + "\n"), fixed());
        ours += std::to_string(proxy.windowFrom()) + "\n";
    }
    EXPECT_EQ(ours, oracle.output);
}

// ---- Call window and frame --------------------------------------------------------------------------

TEST(RebologProxy, CallWindowTable) {
    struct Case {
        const char* filter;
        const char* detailed; // call numbers written with their "return"
    };
    const std::vector<Case> cases = {
        {"fromCallNo=3\ntoCallNo=3\n", "['1', '2', '3', '4', '5', '6']"},
        {"fromCallNo=2\ntoCallNo=4\n", "['2', '3', '4']"},
        {"fromCallNo=4\ntoCallNo=2\n", "['4', '5', '6']"},
        {"fromCallNo=10\n", "[]"},
        {"", "['1', '2', '3', '4', '5', '6']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        InLogDirectory dir;
        vltest::ScriptedREBOTarget target;
        {
            REBOLogger proxy(&target, "REBOlog-cpu", filterFile(dir, c.filter), fixed());
            for (int i = 0; i < 6; ++i) EXPECT_EQ(proxy.REBOExecStop(), ruravi::REBO_STATUS_OK);
        }
        EXPECT_EQ(target.script.count("REBOExecStop"), 6u);
        EXPECT_EQ(detailedCalls(dir.read(kLog), "REBOExecStop"), c.detailed);
        if (*c.filter == '\0') {
            EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
        }
    }
}

// The disassembler hand-out asks the window for the most recently begun call, before it takes a
// number: with the window 9-20, it is written only once call 9 has begun.
TEST(RebologProxy, DisassemblerHandOutAsksTheWindowForTheLastBegunCall) {
    struct Case {
        int callsBefore;
        const char* handOuts; // call numbers of the REBOGetDisassembler elements
    };
    const std::vector<Case> cases = {{7, "[]"}, {8, "[]"}, {9, "['10']"}, {20, "['21']"}, {21, "[]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callsBefore);
        InLogDirectory dir;
        vltest::ScriptedREBOTarget target;
        target.offersDisassembler = true;
        {
            REBOLogger proxy(&target, "REBOlog-cpu", filterFile(dir, "fromCallNo=9\ntoCallNo=20\n"), fixed());
            for (int i = 0; i < c.callsBefore; ++i)
                proxy.REBOExecStop();
            EXPECT_NE(proxy.REBOGetDisassembler(), nullptr);
        }
        EXPECT_EQ(target.script.count("REBOGetDisassembler"), 1u);
        EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
        EXPECT_EQ(
            elementTree(dir.file(kLog), {"[e.get('call_num') for e in root.iter('REBOGetDisassembler')]"}),
            std::vector<std::string>{c.handOuts});
    }
}

TEST(RebologProxy, FlagOffKeepsTheElementWithoutReturnAndForwardsTheStatus) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    target.script.statuses["REBOExecStop"] = ruravi::REBO_STATUS_GeneralError;
    {
        REBOLogger proxy(&target, "REBOlog-cpu", filterFile(dir, "REBOExecStop\n"), fixed());
        EXPECT_EQ(proxy.REBOExecStop(), ruravi::REBO_STATUS_GeneralError);
        EXPECT_EQ(proxy.REBOExecContinue(), ruravi::REBO_STATUS_OK);
    }
    EXPECT_EQ(elementTree(dir.file(kLog), {"[ch.tag for ch in root.find('REBOExecStop')]",
                                           "root.find('REBOExecContinue/return').text",
                                           "list(root.iter('in_params'))"}),
              (std::vector<std::string>{"['return_time']", "REBO_STATUS_OK", "[]"}));
}

TEST(RebologProxy, NullTargetThrowsAndCreatesNoFile) {
    InLogDirectory dir;
    try {
        REBOLogger proxy(nullptr, "REBOlog-cpu", "", fixed());
        FAIL() << "no exception";
    } catch (const REBOLoggerException& e) {
        EXPECT_STREQ(e.what(), "Uninitialised REBO object");
    }
    EXPECT_EQ(vltest::runCommand("ls -A " + vltest::shellQuote(dir.path())).output, "");
}

TEST(RebologProxy, TargetThatThrowsLeavesTheProxyUsable) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    target.script.fills["REBOExecStop"] = [](const std::vector<void*>&) { throw std::runtime_error("target"); };
    REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
    EXPECT_THROW(proxy.REBOExecStop(), std::runtime_error);
    // The mutex is free again: another call goes through.
    EXPECT_EQ(proxy.REBOExecContinue(), ruravi::REBO_STATUS_OK);
}

TEST(RebologProxy, ObtainInterface) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
        uint32_t rev = 0;
        EXPECT_EQ(proxy.ObtainInterface("ruravi.REBO2", 0, &rev), &proxy);
        // Another revision or interface: the target's answer.
        EXPECT_EQ(proxy.ObtainInterface("ruravi.REBO2", 1, &rev), nullptr);
        EXPECT_EQ(proxy.ObtainInterface("ruravi.CAInterface", 0, &rev), &target);
        // A null name is written as NULL and still reaches the target.
        EXPECT_EQ(proxy.ObtainInterface(nullptr, 0, nullptr), nullptr);
    }
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
    EXPECT_EQ(elementTree(dir.file(kLog), {"[e.find('ifName_in_').text for e in root]"}),
              std::vector<std::string>{"['ruravi.REBO2', 'ruravi.REBO2', 'ruravi.CAInterface', 'NULL']"});
}

// ---- Callback registration --------------------------------------------------------------------------

TEST(RebologProxy, CallbackWrappers) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
    EchoCallback debugger;
    const uint8_t enable[16] = {1, 1, 0, 1};
    proxy.REBOXfaceAddCallback(&debugger, enable);
    proxy.REBOXfaceAddCallback(&debugger, enable);
    EXPECT_EQ(proxy.callbackWrapperCount(), 1u);
    ruravi::REBOCallbackObj* first = registered(target, 0);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, &debugger);
    EXPECT_EQ(registered(target, 1), first);

    proxy.REBOXfaceAddCallback(nullptr, enable);
    EXPECT_EQ(registered(target, 2), nullptr);
    EXPECT_EQ(proxy.callbackWrapperCount(), 1u);

    proxy.REBOXfaceRemoveCallback(&debugger);
    ASSERT_EQ(target.script.calls.back().name, "REBOXfaceRemoveCallback");
    EXPECT_EQ(target.script.calls.back().args.at(0), uint64_t(reinterpret_cast<uintptr_t>(first)));
    EXPECT_EQ(proxy.callbackWrapperCount(), 0u);
    // Never added: the target is told null.
    proxy.REBOXfaceRemoveCallback(&debugger);
    EXPECT_EQ(target.script.calls.back().args.at(0), 0u);

    proxy.REBOXfaceAddCallback(&debugger, enable);
    ruravi::REBOCallbackObj* second = registered(target, 3);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The wrapper passes ObtainInterface on and never hands out itself.
    EXPECT_EQ(second->ObtainInterface("ruravi.REBOCallbackObj2", 0, nullptr), &debugger);
}

TEST(RebologProxy, AddCallbackWritesEnableAsSixteenEntries) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
        proxy.setLogInParams(true);
        EchoCallback debugger;
        const uint8_t enable[16] = {1, 0, 1};
        proxy.REBOXfaceAddCallback(&debugger, enable);
    }
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
    EXPECT_EQ(elementTree(dir.file(kLog), {"[ch.tag for ch in root.find('REBOXfaceAddCallback')]",
                                           "len(list(root.find('REBOXfaceAddCallback/enable_in_')))",
                                           "root.find('REBOXfaceAddCallback/return').text"}),
              (std::vector<std::string>{"['in_params', 'return_time', 'callback_in_', 'enable_in_', 'return']", "16",
                                        "REBO_STATUS_OK"}));
}

// ---- Callbacks ----------------------------------------------------------------------------------------

struct CallbackRig {
    explicit CallbackRig(const InLogDirectory& dir, const std::string& filter = "")
        : proxy(&target, "REBOlog-cpu", filterFile(dir, filter), fixed()) {
        const uint8_t enable[16] = {};
        proxy.REBOXfaceAddCallback(&debugger, enable);
        wrapper = registered(target, 0);
    }
    vltest::ScriptedREBOTarget target;
    REBOLogger proxy;
    EchoCallback debugger;
    ruravi::REBOCallbackObj* wrapper = nullptr;
};

TEST(RebologCallback, FilteredCallbacksKeepTheirElement) {
    struct Case {
        const char* filter;
        const char* open;
        const char* tick;
    };
    const std::vector<Case> cases = {
        {"", "return_time sFileName_in_ mode_in_ return", "return_time"},
        {"AppliOpen\n", "return_time", "return_time"},
        {"CycleTick\n", "return_time sFileName_in_ mode_in_ return", "return_time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        InLogDirectory dir;
        {
            CallbackRig rig(dir, c.filter);
            EXPECT_EQ(rig.wrapper->appliOpen("prog.out", "w"), 5u);
            rig.wrapper->cycleTick();
            EXPECT_EQ(rig.debugger.ticks, 1u);
        }
        if (*c.filter == '\0') {
            EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
        }
        // The callbacks share the proxy's counter: after REBOXfaceAddCallback come 2 and 3.
        EXPECT_EQ(elementTree(dir.file(kLog), {"' '.join(ch.tag for ch in root.find('REBOCallbackObj.appliOpen'))",
                                               "' '.join(ch.tag for ch in root.find('REBOCallbackObj.cycleTick'))",
                                               "[e.get('call_num') for e in root]"}),
                  (std::vector<std::string>{c.open, c.tick, "['1', '2', '3']"}));
    }
}

TEST(RebologCallback, BuffersAreWrittenUpToTheirCount) {
    InLogDirectory dir;
    {
        CallbackRig rig(dir);
        const char unterminated[3] = {'a', '<', 'c'};
        uint32_t actual = 0;
        rig.wrapper->appliOutput(1, 3, &actual, unterminated);
        EXPECT_EQ(rig.debugger.output, "a<c");
        EXPECT_EQ(actual, 3u);
        rig.wrapper->appliInput(0, 4, nullptr, nullptr);
        char response[2] = {'o', 'k'};
        rig.wrapper->bypass(4, "help", 2, response);
    }
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
    EXPECT_EQ(elementTree(dir.file(kLog), {"root.find('REBOCallbackObj.appliOutput/buffer_out_').text",
                                           "root.find('REBOCallbackObj.appliInput/actualCount_out_').text",
                                           "root.find('REBOCallbackObj.appliInput/buffer_out_').text",
                                           "[ch.text for ch in root.find('REBOCallbackObj.bypass')][1:]"}),
              (std::vector<std::string>{"a<c", "NULL", "NULL", "['4', 'help', '2', 'ok', '0']"}));
}

TEST(RebologCallback, CallbackWhileTheTargetRunsIsWrittenBetweenTheMarks) {
    InLogDirectory dir;
    {
        CallbackRig rig(dir);
        rig.target.script.fills["REBOExecContinue"] = [&](const std::vector<void*>&) {
            EXPECT_EQ(rig.wrapper->appliOpen("semihost.txt", "r"), 5u);
        };
        EXPECT_EQ(rig.proxy.REBOExecContinue(), ruravi::REBO_STATUS_OK);
    }
    const std::string text = dir.read(kLog);
    EXPECT_NE(text.find("<!-- Call 2 (\"REBOExecContinue\") interrupted -->"), std::string::npos) << text;
    EXPECT_NE(text.find("<!-- Continuing call 2 (\"REBOExecContinue\") -->"), std::string::npos) << text;
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
    EXPECT_EQ(elementTree(dir.file(kLog), {"[(e.tag, e.get('call_num')) for e in root]",
                                           "root.find('REBOCallbackObj.appliOpen/sFileName_in_').text"}),
              (std::vector<std::string>{"[('REBOXfaceAddCallback', '1'), ('REBOExecContinue', '2'), "
                                        "('REBOCallbackObj.appliOpen', '3'), ('REBOExecContinue', '2')]",
                                        "semihost.txt"}));
}

// ---- One logger per target ------------------------------------------------------------------------------

TEST(RebologProxy, SecondCreatorGetsTheFirstLogger) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target, other;
    std::weak_ptr<REBOLogger> gone;
    {
        std::shared_ptr<REBOLogger> engine = sharedCallLogger(&target, "cpu");
        std::shared_ptr<REBOLogger> remote = sharedCallLogger(&target, "cpu");
        EXPECT_EQ(engine, remote);
        EXPECT_NE(sharedCallLogger(&other, "gpu"), engine);
        gone = engine;
    }
    EXPECT_TRUE(gone.expired());
    // Closed with its last user: a later creator starts a new one.
    EXPECT_NE(sharedCallLogger(&target, "cpu"), nullptr);
}

} // namespace

} // namespace rebo_logger_test
