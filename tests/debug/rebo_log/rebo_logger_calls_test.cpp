// The proxy's calls with single values: what each writes before and after the forwarded call, the
// flags, the window and input logging, checked with XML readers we did not write and full texts.

#include "debug/rebo_log/rebo_logger.h"
#include "tests/debug/rebo_log/log_fixture.h"
#include "tests/support/fake_rebo_target.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

using namespace REBO2Logger;
using namespace rebologtest;

namespace rebo_logger_calls_test {

namespace {

// The proxies here are given only the stem REBOlog-cpu, so the -4242 part has to come out the same
// on each run for this name to find the log. The same text without .xml is the root element, which
// is why the golden texts end in its closing tag.
const std::string kLog = "REBOlog-cpu-4242.xml";

// Each proxy gets a fresh environment. The golden texts depend on it being constant: they compare
// whole elements, including a call_time of 0.000000 s and one fixed threadId, so a real clock or
// thread number would break them.
std::shared_ptr<FixedEnvironment> fixed() {
    return std::make_shared<FixedEnvironment>();
}

using Call = std::function<void(REBOLogger&)>;

// One row of the call table. inParams and after are compared as whole strings, so the order of the
// child tags counts as much as their names and values, and a new parameter in the log means
// editing both columns.
struct CallCase {
    const char* element;  // as written in the file
    Call call;
    const char* inParams; // child tags of "in_params", blank-separated; empty: no block
    const char* after;    // the texts of the after-call group and "return", as tag=text
};

// Per call of the log, in order: its tag, the tags of its "in_params" and its after-call values
// as tag=text (one reader run for the whole log).
std::vector<std::string> loggedCalls(const std::string& path, size_t calls) {
    // Three expressions go in per call, so the answers for call i sit at 3*i (tag), 3*i+1 (input
    // tags) and 3*i+2 (values). checkCallTable indexes by this layout; a fourth expression here
    // has to change its arithmetic too.
    std::vector<std::string> expressions;
    for (size_t i = 0; i < calls; ++i) {
        const std::string call = "root[" + std::to_string(i) + "]";
        expressions.push_back(call + ".tag");
        // find gives None when the element has no in_params, and joining over the empty list then
        // yields an empty text instead of a Python error. A block without children yields the same
        // empty text, so this column cannot tell the two apart.
        expressions.push_back("' '.join(ch.tag for ch in " + call + ".find('in_params') or [])");
        // Only the direct text of a child is taken. A record such as startAddress_in_ holds
        // nothing but line breaks and blanks before its first child, which strip removes, so it
        // appears in the table as "startAddress_in_=" with no value.
        expressions.push_back("' '.join(ch.tag + '=' + (ch.text or '').strip() for ch in " + call +
                              " if ch.tag not in ('in_params', 'return_time'))");
    }
    return elementTree(path, expressions);
}

// The argument order is overlay, space, address: address(0, 7, 0x8000) is overlay 0, space id 7,
// location 0x8000. Swapping the first two still compiles, as both are 32-bit numbers.
ruravi::REBOAddrComplete_t address(uint32_t overlay, uint32_t space, uint64_t addr) {
    return ruravi::REBOAddrComplete_t{overlay, ruravi::REBOAddr_t{space, addr}};
}

// One call of each operation with single values (the two forms of REBOGetPC count as two).
std::vector<CallCase> callTable() {
    // These are static because the rows hold lambdas that run after callTable has returned and
    // pass pointers to them. Locals would be gone by then. The price is that all rows, and both
    // tests using the table, share one set of variables, hence the reset before each call.
    static uint32_t count32 = 0;
    static uint64_t count64 = 0;
    static bool flag = false;
    static char text[8];
    static char names[8];
    static ruravi::REBOBptRequest_t request{};
    static const uint8_t bytes[8] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4};
    // Puts the shared variables back to known values, so a row does not depend on the rows before
    // it. Where the target leaves an output alone the log shows these values, for example 7 for
    // actualNumOfUnitsWritten and 9 for instructionCount.
    auto reset = [] {
        count32 = 7;
        count64 = 9;
        flag = false;
        // Shows that the logger stops at the length passed in and does not look for a terminator:
        // the same buffer is logged as "abc" for length 3, "ab" for length 2 and "abcde" for
        // length 5.
        std::memcpy(text, "abcdefgh", 8); // no terminator within the buffer
        // The opposite case: the terminator comes before the given length of 8, so the log has to
        // stop at "a.out" and leave out the "zz" behind it.
        std::memcpy(names, "a.out\0zz", 8);
        request = {};
    };
    // Wraps a row's call so that the reset runs directly before it, at the time of the call and
    // not when the table is built. Both lambdas are captured by value because the wrapper outlives
    // this function.
    auto with = [reset](Call c) {
        return [reset, c](REBOLogger& p) {
            reset();
            c(p);
        };
    };
    // The rows are called in this order and row i is compared with the i-th element of the log, so
    // each row must make exactly one logged call. Several rows use edge values: null pointers are
    // written as NULL, an unknown mode 7 and action 99 (0x63) are written as a message with the
    // number, "help me" with length 4 is cut to "help", and the ampersand in a&b.axf must survive
    // escaping and reading back.
    return {
        {"REBO.CAInterface.ObtainInterface",
         with([](REBOLogger& p) { p.ObtainInterface("ruravi.CAInterface", 0, &count32); }), "ifName minRev actualRev",
         "ifName_in_=ruravi.CAInterface minRev_in_=0 actualRev_out_=0"},
        {"REBOXfaceGetFeatures", with([](REBOLogger& p) { p.REBOXfaceGetFeatures(nullptr); }), "features",
         "features_out_=NULL return=REBO_STATUS_OK"},
        {"REBOXfaceGetError", with([](REBOLogger& p) { p.REBOXfaceGetError(3, &count32, text); }),
         "maxMessageLength actualMessageLength errorMessage",
         "maxMessageLength_in_=3 actualMessageLength_out_=7 errorMessage_out_=abc return=REBO_STATUS_OK"},
        {"REBOXfaceRemoveCallback", with([](REBOLogger& p) { p.REBOXfaceRemoveCallback(nullptr); }), "callback",
         "callback_in_=NULL return=REBO_STATUS_OK"},
        {"REBOXfaceBypass", with([](REBOLogger& p) { p.REBOXfaceBypass(4, "help me", 2, text); }),
         "commandLength command maxResponseLength response",
         "commandLength_in_=4 command_in_=help maxResponseLength_in_=2 response_out_=ab return=REBO_STATUS_OK"},
        {"REBOGetTargetInfo", with([](REBOLogger& p) { p.REBOGetTargetInfo(nullptr); }), "targetInfo",
         "targetInfo_out_=NULL return=REBO_STATUS_OK"},
        {"REBOGetParameterInfo", with([](REBOLogger& p) { p.REBOGetParameterInfo("level", nullptr); }),
         "parameterName param", "parameterName_in_=level param_out_=NULL return=REBO_STATUS_OK"},
        {"REBOSetParameters", with([](REBOLogger& p) { p.REBOSetParameters(0, nullptr, nullptr); }),
         "parameterCount parameters error", "parameterCount_in_=0 parameters= error=NULL return=REBO_STATUS_OK"},
        {"REBOExecSetMode", with([](REBOLogger& p) { p.REBOExecSetMode(7); }), "execMode",
         "execMode_in_=Unknown execution mode: 7 return=REBO_STATUS_OK"},
        {"REBOExecGetMode", with([](REBOLogger& p) { p.REBOExecGetMode(nullptr); }), "execMode",
         "execMode_out_=NULL return=REBO_STATUS_OK"},
        {"REBOExecSingleStep", with([](REBOLogger& p) { p.REBOExecSingleStep(5, 0, 1); }),
         "instructionCount stepCycle stepOver",
         "instructionCount_in_=5 stepCycle_in_=0 stepOver_in_=1 return=REBO_STATUS_OK"},
        {"REBOExecReset", with([](REBOLogger& p) { p.REBOExecReset(2); }), "resetLevel0",
         "resetLevel0_in_=2 return=REBO_STATUS_OK"},
        {"REBOExecContinue", with([](REBOLogger& p) { p.REBOExecContinue(); }), "", "return=REBO_STATUS_OK"},
        {"REBOExecStop", with([](REBOLogger& p) { p.REBOExecStop(); }), "", "return=REBO_STATUS_OK"},
        {"REBOExecAssertException", with([](REBOLogger& p) { p.REBOExecAssertException(3, 99); }),
         "exception action", "exception_in_=3 action_in_=Invalid exception action: 0x63 return=REBO_STATUS_OK"},
        {"REBOExecLoadApplication",
         with([](REBOLogger& p) { p.REBOExecLoadApplication("a&b.axf", true, false, nullptr); }),
         "filename loadData verbose parameters",
         "filename_in_=a&b.axf loadData_in_=true verbose_in_=false parameters_in_=NULL return=REBO_STATUS_OK"},
        {"REBOExecUnloadApplication", with([](REBOLogger& p) { p.REBOExecUnloadApplication("a.axf"); }), "filename",
         "filename_in_=a.axf return=REBO_STATUS_OK"},
        {"REBOExecGetLoadedApplications",
         with([](REBOLogger& p) { p.REBOExecGetLoadedApplications(1, 2, &count32, names, 8, text, 5); }),
         "startIndex desiredNumberOfApplications actualNumberOfApplicatiosReturneWriteut filenamesOut "
         "filenameLength parametersOut parametersLength",
         "startIndex_in_=1 desiredNumberOfApplications_in_=2 actualNumberOfApplicatiosReturneWriteut_out_=7 "
         "filenamesOut_out_=a.out filenameLength_in_=8 parametersOut_out_=abcde parametersLength_in_=5 "
         "return=REBO_STATUS_OK"},
        {"REBOGetInstructionCount", with([](REBOLogger& p) { p.REBOGetInstructionCount(&count64); }),
         "instructionCount", "instructionCount_out_=9 return=REBO_STATUS_OK"},
        {"REBOGetCycleCount", with([](REBOLogger& p) { p.REBOGetCycleCount(nullptr, true); }),
         "cycleCount systemCycles", "cycleCount_out_=NULL systemCycles_in_=true return=REBO_STATUS_OK"},
        {"REBOGetPC", with([](REBOLogger& p) { p.REBOGetPC(); }), "", "return=0x0000000000401000"},
        {"REBOGetPC", with([](REBOLogger& p) { p.REBOGetPC(&flag); }), "is_virtual",
         "is_virtual_out_=true return=0x0000000000401000"},
        {"REBOMemWrite",
         with([](REBOLogger& p) { p.REBOMemWrite(address(0, 3, 0x20), 2, 4, bytes, &count32, 1); }),
         "startAddress unitsToWrite unitSizeInBytes data actualNumOfUnitsWritten doSideEffects",
         "startAddress_in_= unitsToWrite_in_=2 unitSizeInBytes_in_=4 data_in_= actualNumOfUnitsWritten_out_=7 "
         "doSideEffects_in_=1 return=REBO_STATUS_OK"},
        {"REBOBptRead", with([](REBOLogger& p) { p.REBOBptRead(4, nullptr); }), "breakpointId requestOut",
         "breakpointId_in_=4 requestOut_out_=NULL return=REBO_STATUS_OK"},
        {"REBOBptSet", with([](REBOLogger& p) { p.REBOBptSet(nullptr, &count32); }), "request breakpoint",
         "request_in_=NULL breakpoint_out_=7 return=REBO_STATUS_OK"},
        {"REBOBptClear", with([](REBOLogger& p) { p.REBOBptClear(6); }), "breakpointId",
         "breakpointId_in_=6 return=REBO_STATUS_OK"},
        {"REBOBptConfigure",
         with([](REBOLogger& p) { p.REBOBptConfigure(6, ruravi::REBO_BPT_Disable); }),
         "breakpointId configuration",
         "breakpointId_in_=6 configuration_in_=REBO_BPT_Disable return=REBO_STATUS_OK"},
        {"REBO.VirtualToPhysical", with([](REBOLogger& p) { p.REBOVirtualToPhysical(address(0, 1, 0x10)); }),
         "vaddr", "vaddr_in_= return="},
        {"REBO.PhysicalToVirtual", with([](REBOLogger& p) { p.REBOPhysicalToVirtual(address(0, 1, 0x10)); }),
         "paddr", "paddr_in_= return="},
    };
}

// All calls of the table in one log, with input logging on or off.
void checkCallTable(bool inParams) {
    const std::vector<CallCase> cases = callTable();
    // Keeps a row from being dropped unnoticed: the comparisons below run over the table itself
    // and would still pass with fewer rows. Adding an operation means raising this number.
    EXPECT_EQ(cases.size(), 29u);
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    target.pc = 0x401000;
    // The reset sets the flag to false before each call, so the expected is_virtual_out_=true can
    // only come from the target through the proxy, and not from a leftover value.
    target.pcIsVirtual = true;
    {
        // The proxy lives in an inner block because its destruction finishes the log by writing
        // the closing root tag. Reading the file while the proxy still exists would give the XML
        // readers an incomplete document.
        REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
        proxy.setLogInParams(inParams);
        for (const CallCase& c : cases) c.call(proxy);
    }
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
    const std::vector<std::string> logged = loggedCalls(dir.file(kLog), cases.size());
    // This has to stop the function: the loop below indexes logged up to 3*i+2, and a reader that
    // failed may return fewer texts than that.
    ASSERT_EQ(logged.size(), 3 * cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].after);
        EXPECT_EQ(logged[3 * i], cases[i].element);
        // With input logging off every row must read as empty here, while the after-call column
        // stays the same in both runs. That is why one table serves both tests.
        EXPECT_EQ(logged[3 * i + 1], inParams ? cases[i].inParams : "");
        EXPECT_EQ(logged[3 * i + 2], cases[i].after);
    }
}

// Runs the table with the in_params block switched on, so each row is checked for what is written
// before the forwarded call as well as after it.
TEST(RebologCalls, EveryCallWritesItsParametersAndResult) {
    checkCallTable(true);
}

// Without input logging (the initial state) only the after-call group, "[in]" values included.
TEST(RebologCalls, WithoutInputLoggingOnlyTheAfterCallGroupIsWritten) {
    checkCallTable(false);
}

// A target that answers every interface lookup with null.
class NoInterfaces : public vltest::ScriptedREBOTarget {
public:
    // Reports a revision although it returns null, so a test can tell that the output value still
    // comes from the target even where the proxy answers with its own pointer. A null actualRev is
    // accepted.
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t* actualRev) override {
        if (actualRev) *actualRev = 3;
        return nullptr;
    }
};

// A debugger callback that does next to nothing; the tests mostly need its address. Its one
// telling answer is the 5 from appliOpen, which shows that a call made on the proxy's wrapper
// arrived here.
class QuietCallback : public ruravi::REBOCallbackObj {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    uint32_t appliOpen(const char*, const char*) override { return 5; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}
};

// The calls of the log from the first call element on (the header is checked elsewhere).
std::string callsOf(const std::string& log) {
    // Four blanks after the line break match only direct children of the root: the root's own tag
    // starts at the margin and deeper elements are indented further. The offset of one drops the
    // line break, so the result starts with the indentation, as the golden texts do.
    const size_t first = log.find("\n    <REBO");
    // Without any call element the whole log is returned, so that a failed comparison prints what
    // was written.
    return first == std::string::npos ? log : log.substr(first + 1);
}

// The pointer as the log writes it.
std::string pointerText(const void* pointer) {
    char text[32];
    // Sixteen digits with leading zeros, so 0x401000 becomes 0x0000000000401000. The conversions
    // go through uintptr_t because the output of %p differs between platforms. The text takes 18
    // characters and its terminator.
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

// The request appears twice with the same content, one level deeper inside in_params than after
// the call. What differs is the breakpoint: 0 is the caller's value before the call and 12 the one
// the target filled in. The condition x<3 must appear escaped in both places.
const char* const kBptSetGolden =
"    <REBOBptSet call_num=\"1\"\n"
"     call_time=\"0.000000 s\"\n"
"     threadId=\"3212678912\">\n"
"        <in_params>\n"
"            <request>\n"
"                <address>\n"
"                    <overlay>0</overlay>\n"
"                    <location>\n"
"                        <spaceId>7</spaceId>\n"
"                        <spaceName>unknown memSpaceInfo</spaceName>\n"
"                        <addr>0x0000000000008000</addr>\n"
"                    </location>\n"
"                </address>\n"
"                <sizeOfAddressRange>0</sizeOfAddressRange>\n"
"                <enabled>1</enabled>\n"
"                <conditions>x&lt;3</conditions>\n"
"                <useFormalCondition>false</useFormalCondition>\n"
"                <formalCondition>\n"
"                    <conditionOperator>REBO_BPT_COND_UNCONDITIONAL</conditionOperator>\n"
"                    <comparisonValue>0</comparisonValue>\n"
"                    <threadID>0</threadID>\n"
"                    <ignoreCount>0</ignoreCount>\n"
"                    <bitwidth>0</bitwidth>\n"
"                </formalCondition>\n"
"                <type>REBO_BPT_PROGRAM</type>\n"
"                <regNumber>0</regNumber>\n"
"                <temporary>0</temporary>\n"
"                <triggerType></triggerType>\n"
"                <continueExecution>false</continueExecution>\n"
"            </request>\n"
"            <breakpoint>0</breakpoint>\n"
"        </in_params>\n"
"        <return_time>0.000000 s</return_time>\n"
"        <request_in_>\n"
"            <address>\n"
"                <overlay>0</overlay>\n"
"                <location>\n"
"                    <spaceId>7</spaceId>\n"
"                    <spaceName>unknown memSpaceInfo</spaceName>\n"
"                    <addr>0x0000000000008000</addr>\n"
"                </location>\n"
"            </address>\n"
"            <sizeOfAddressRange>0</sizeOfAddressRange>\n"
"            <enabled>1</enabled>\n"
"            <conditions>x&lt;3</conditions>\n"
"            <useFormalCondition>false</useFormalCondition>\n"
"            <formalCondition>\n"
"                <conditionOperator>REBO_BPT_COND_UNCONDITIONAL</conditionOperator>\n"
"                <comparisonValue>0</comparisonValue>\n"
"                <threadID>0</threadID>\n"
"                <ignoreCount>0</ignoreCount>\n"
"                <bitwidth>0</bitwidth>\n"
"            </formalCondition>\n"
"            <type>REBO_BPT_PROGRAM</type>\n"
"            <regNumber>0</regNumber>\n"
"            <temporary>0</temporary>\n"
"            <triggerType></triggerType>\n"
"            <continueExecution>false</continueExecution>\n"
"        </request_in_>\n"
"        <breakpoint_out_>12</breakpoint_out_>\n"
"        <return>REBO_STATUS_OK</return>\n"
"    </REBOBptSet>\n"
"</REBOlog-cpu-4242>\n";

// These elements have no return child, unlike the other calls. The second element shows actualRev
// 3 already in in_params, because the test passes the same variable to both calls and the first
// one set it.
const char* const kObtainInterfaceGolden =
"    <REBO.CAInterface.ObtainInterface call_num=\"1\"\n"
"     call_time=\"0.000000 s\"\n"
"     threadId=\"3212678912\">\n"
"        <in_params>\n"
"            <ifName>ruravi.REBO2</ifName>\n"
"            <minRev>0</minRev>\n"
"            <actualRev>0</actualRev>\n"
"        </in_params>\n"
"        <return_time>0.000000 s</return_time>\n"
"        <ifName_in_>ruravi.REBO2</ifName_in_>\n"
"        <minRev_in_>0</minRev_in_>\n"
"        <actualRev_out_>3</actualRev_out_>\n"
"    </REBO.CAInterface.ObtainInterface>\n"
"    <REBO.CAInterface.ObtainInterface call_num=\"2\"\n"
"     call_time=\"0.000000 s\"\n"
"     threadId=\"3212678912\">\n"
"        <in_params>\n"
"            <ifName>ruravi.REBO2</ifName>\n"
"            <minRev>1</minRev>\n"
"            <actualRev>3</actualRev>\n"
"        </in_params>\n"
"        <return_time>0.000000 s</return_time>\n"
"        <ifName_in_>ruravi.REBO2</ifName_in_>\n"
"        <minRev_in_>1</minRev_in_>\n"
"        <actualRev_out_>3</actualRev_out_>\n"
"    </REBO.CAInterface.ObtainInterface>\n"
"</REBOlog-cpu-4242>\n";

// @S and @D stand for the pointers of the two callback objects.
const char* const kRemoveCallbackGolden =
"    <REBOXfaceRemoveCallback call_num=\"2\"\n"
"     call_time=\"0.000000 s\"\n"
"     threadId=\"3212678912\">\n"
"        <in_params>\n"
"            <callback>@S</callback>\n"
"        </in_params>\n"
"        <return_time>0.000000 s</return_time>\n"
"        <callback_in_>@S</callback_in_>\n"
"        <return>REBO_STATUS_OK</return>\n"
"    </REBOXfaceRemoveCallback>\n"
"    <REBOXfaceRemoveCallback call_num=\"3\"\n"
"     call_time=\"0.000000 s\"\n"
"     threadId=\"3212678912\">\n"
"        <in_params>\n"
"            <callback>@D</callback>\n"
"        </in_params>\n"
"        <return_time>0.000000 s</return_time>\n"
"        <callback_in_>@D</callback_in_>\n"
"        <return>REBO_STATUS_OK</return>\n"
"    </REBOXfaceRemoveCallback>\n"
"</REBOlog-cpu-4242>\n";

TEST(RebologCalls, BptSetWithInputLoggingGolden) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    // The fake hands its fill function the call's output pointers; entry 1 is the breakpoint
    // number. The 12 has to reach both the caller's variable and breakpoint_out_ in the log.
    target.script.fills["REBOBptSet"] = [](const std::vector<void*>& outs) { *static_cast<uint32_t*>(outs[1]) = 12; };
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
        proxy.setLogInParams(true);
        // The empty braces zero the whole record. The golden text prints fields that the test
        // never sets, such as regNumber and ignoreCount, and these would otherwise hold random
        // values.
        ruravi::REBOBptRequest_t request{};
        request.address = address(0, 7, 0x8000);
        request.enabled = 1;
        std::strcpy(request.conditions, "x<3");
        uint32_t id = 0;
        EXPECT_EQ(proxy.REBOBptSet(&request, &id), ruravi::REBO_STATUS_OK);
        EXPECT_EQ(id, 12u);
    }
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
    EXPECT_EQ(callsOf(dir.read(kLog)), kBptSetGolden);
}

TEST(RebologCalls, ObtainInterfaceGolden) {
    InLogDirectory dir;
    NoInterfaces target;
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
        proxy.setLogInParams(true);
        uint32_t rev = 0;
        // The debug interface itself stays behind the proxy even when the target has none.
        EXPECT_EQ(proxy.ObtainInterface("ruravi.REBO2", 0, &rev), &proxy);
        // The 3 was written by the target, so the proxy asked it and passed the revision on, even
        // though it returned itself in place of the target's null.
        EXPECT_EQ(rev, 3u);
        EXPECT_EQ(proxy.ObtainInterface("ruravi.REBO2", 1, &rev), nullptr);
    }
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
    EXPECT_EQ(callsOf(dir.read(kLog)), kObtainInterfaceGolden);
}

TEST(RebologCalls, RemoveCallbackGolden) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    QuietCallback debugger, stranger;
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
        const uint8_t enable[16] = {};
        // Done before input logging is switched on. This call takes number 1, which is why the
        // golden text starts at call_num 2; its own element is cut away before the comparison.
        proxy.REBOXfaceAddCallback(&debugger, enable);
        proxy.setLogInParams(true);
        // Never added: the target is told null and the list stays.
        EXPECT_EQ(proxy.REBOXfaceRemoveCallback(&stranger), ruravi::REBO_STATUS_OK);
        // The fake records pointer arguments as integers, so 0 is the null pointer. The status
        // alone would not show this, since the target answers OK to both removals.
        EXPECT_EQ(target.script.calls.back().args.at(0), 0u);
        EXPECT_EQ(proxy.callbackWrapperCount(), 1u);
        EXPECT_EQ(proxy.REBOXfaceRemoveCallback(&debugger), ruravi::REBO_STATUS_OK);
        // The target must be given the wrapper it was handed when the callback was added. A null
        // here would mean the proxy did not find the debugger's entry in its list.
        EXPECT_NE(target.script.calls.back().args.at(0), 0u);
        EXPECT_EQ(proxy.callbackWrapperCount(), 0u);
    }
    const std::string log = dir.read(kLog);
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
    // Both groups show the debugger's pointers, never the wrapper's.
    std::string golden = kRemoveCallbackGolden;
    // Fills in the real addresses, which change from run to run. Each marker occurs twice, and
    // searching from the start again ends safely because a pointer text holds only hexadecimal
    // digits and the 0x, never a marker.
    for (const auto& [marker, object] : {std::pair<std::string, const void*>{"@S", &stranger}, {"@D", &debugger}})
        for (size_t at = golden.find(marker); at != std::string::npos; at = golden.find(marker))
            golden.replace(at, marker.size(), pointerText(object));
    // Cuts off the header and the element of the added callback. The search text includes the line
    // break because callsOf looks for it as well.
    EXPECT_EQ(callsOf(log.substr(log.find("\n    <REBOXfaceRemoveCallback"))), golden);
}

TEST(RebologCalls, FlagOffOrOutsideTheWindowLeavesTheBareElement) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    const std::string filter = dir.file("filter.txt");
    // The filter file does two jobs here: a line with an operation's name switches that operation
    // off, and the two numbers set the window of calls that are written in full.
    std::ofstream(filter) << "REBOBptClear\nfromCallNo=2\ntoCallNo=3\n";
    {
        REBOLogger proxy(&target, "REBOlog-cpu", filter, fixed());
        proxy.setLogInParams(true);
        proxy.REBOExecReset(1); // before the window
        // This is call 2 and inside the window, so only the filter can be the reason for its bare
        // element. It still takes a number, which makes the next reset call 3, the window's last
        // and the only one with values.
        proxy.REBOBptClear(4);  // filtered out
        proxy.REBOExecReset(2);
        proxy.REBOExecReset(3); // after the window
    }
    // The flag and the window affect only the log: all three resets must reach the target,
    // including the two that leave a bare element.
    EXPECT_EQ(target.script.count("REBOExecReset"), 3u);
    EXPECT_EQ(elementTree(dir.file(kLog), {"[(e.get('call_num'), ' '.join(ch.tag for ch in e)) for e in root]"}),
              std::vector<std::string>{"[('1', 'return_time'), ('2', 'return_time'), "
                                       "('3', 'in_params return_time resetLevel0_in_ return'), "
                                       "('4', 'return_time')]"});
}

TEST(RebologCalls, OutputValuesBeforeAndAfterTheCall) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    // The caller's variable holds 1 before the call and the target writes 2. The log must
    // therefore show REBO_EXECMODE_Run in in_params and REBO_EXECMODE_Bpt afterwards; equal texts
    // would mean one group was written at the wrong time.
    target.script.fills["REBOExecGetMode"] = [](const std::vector<void*>& outs) {
        *static_cast<uint32_t*>(outs[0]) = 2;
    };
    // The call fails and fills its output all the same. The log is expected to show the filled
    // record (enabled 5) together with the error status, so output values are not left out on
    // failure.
    target.script.statuses["REBOBptRead"] = ruravi::REBO_STATUS_IllegalArgument;
    target.script.fills["REBOBptRead"] = [](const std::vector<void*>& outs) {
        static_cast<ruravi::REBOBptRequest_t*>(outs[0])->enabled = 5;
    };
    target.script.statuses["REBOXfaceGetError"] = ruravi::REBO_STATUS_GeneralError;
    {
        REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
        proxy.setLogInParams(true);
        uint32_t mode = 1;
        EXPECT_EQ(proxy.REBOExecGetMode(&mode), ruravi::REBO_STATUS_OK);
        ruravi::REBOBptRequest_t request{};
        request.enabled = 1;
        EXPECT_EQ(proxy.REBOBptRead(99, &request), ruravi::REBO_STATUS_IllegalArgument);
        uint32_t length = 0;
        // The message buffer is null although the length says 64. The logger must check the
        // pointer before the length and write NULL in both groups.
        EXPECT_EQ(proxy.REBOXfaceGetError(64, &length, nullptr), ruravi::REBO_STATUS_GeneralError);
        const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        proxy.REBOMemWrite(address(0, 1, 0), 2, 4, data, nullptr, 0);
    }
    EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
    // The root index is the order of the calls above, starting at 0. The slice of the last two
    // tags checks that return comes after the output record, which a lookup by name would not
    // show.
    EXPECT_EQ(elementTree(dir.file(kLog),
                          {"root[0].find('in_params/execMode').text", "root[0].find('execMode_out_').text",
                           "root[1].find('in_params/requestOut/enabled').text",
                           "[ch.tag for ch in root[1]][-2:]", "root[1].find('requestOut_out_/enabled').text",
                           "root[1].find('return').text",
                           "[root[2].find(p).text for p in ('in_params/errorMessage', 'errorMessage_out_', 'return')]",
                           "[len(list(root[3].find(p))) for p in ('in_params/data', 'data_in_')]",
                           "[v.text for v in root[3].find('data_in_')]"}),
              (std::vector<std::string>{"REBO_EXECMODE_Run", "REBO_EXECMODE_Bpt", "1",
                                        "['requestOut_out_', 'return']", "5", "REBO_STATUS_IllegalArgument",
                                        "['NULL', 'NULL', 'REBO_STATUS_GeneralError']", "[2, 2]",
                                        "['0x01', '0x02']"}));
}

TEST(RebologCalls, RefusedRemovalKeepsTheWrapperCallable) {
    InLogDirectory dir;
    vltest::ScriptedREBOTarget target;
    target.script.statuses["REBOXfaceRemoveCallback"] = ruravi::REBO_STATUS_GeneralError;
    QuietCallback debugger;
    // No inner block here, unlike in the other tests: the wrapper is called at the end, while the
    // proxy is still alive. The directory, target and debugger are declared first so that they
    // outlive the proxy.
    REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
    const uint8_t enable[16] = {};
    proxy.REBOXfaceAddCallback(&debugger, enable);
    // Takes the wrapper's pointer from the recorded arguments of the call that added it. This must
    // happen before the removal, since back() would then be the removal's own record.
    auto* wrapper = reinterpret_cast<ruravi::REBOCallbackObj*>(target.script.calls.back().args.at(0));
    EXPECT_EQ(proxy.REBOXfaceRemoveCallback(&debugger), ruravi::REBO_STATUS_GeneralError);
    // The debugger's entry leaves the count even though the target refused. The count therefore
    // says nothing about whether a wrapper object still exists.
    EXPECT_EQ(proxy.callbackWrapperCount(), 0u);
    // The target still holds the wrapper: it must stay usable.
    EXPECT_EQ(wrapper->appliOpen("late.txt", "r"), 5u);
}

} // namespace

} // namespace rebo_logger_calls_test
