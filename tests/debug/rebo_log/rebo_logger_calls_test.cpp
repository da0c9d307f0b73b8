// The proxy's calls with single values: what each writes before and after the forwarded call, the
// flags, the window and input logging, checked with XML readers we did not write and full texts.

#include "debug/rebo_log/rebo_logger.h"
#include "tests/debug/rebo_log/log_fixture.h"
#include "tests/support/fake_rebo_target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace REBO2Logger;
using namespace rebologtest;

namespace {

const std::string kLog = "REBOlog-cpu-4242.xml";

std::shared_ptr<FixedEnvironment> fixed() {
    return std::make_shared<FixedEnvironment>();
}

using Call = std::function<void(REBOLogger&)>;

struct CallCase {
    const char* element;  // as written in the file
    Call call;
    const char* inParams; // child tags of "in_params", blank-separated; empty: no block
    const char* after;    // the texts of the after-call group and "return", as tag=text
};

// The tags of "in_params" and the after-call values of the only call in the log.
std::vector<std::string> loggedCall(const std::string& path, const std::string& element) {
    return elementTree(path, {"' '.join(ch.tag for ch in root.find('" + element + "/in_params') or [])",
                              "' '.join(ch.tag + '=' + (ch.text or '').strip() for ch in root.find('" + element +
                                  "') if ch.tag not in ('in_params', 'return_time'))"});
}

ruravi::REBOAddrComplete_t address(uint32_t overlay, uint32_t space, uint64_t addr) {
    return ruravi::REBOAddrComplete_t{overlay, ruravi::REBOAddr_t{space, addr}};
}

// One call of each operation with single values (the two forms of REBOGetPC count as two).
std::vector<CallCase> callTable() {
    static uint32_t count32 = 0;
    static uint64_t count64 = 0;
    static bool flag = false;
    static char text[8];
    static char names[8];
    static ruravi::REBOBptRequest_t request{};
    static const uint8_t bytes[8] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4};
    auto reset = [] {
        count32 = 7;
        count64 = 9;
        flag = false;
        std::memcpy(text, "abcdefgh", 8); // no terminator within the buffer
        std::memcpy(names, "a.out\0zz", 8);
        request = {};
    };
    auto with = [reset](Call c) {
        return [reset, c](REBOLogger& p) {
            reset();
            c(p);
        };
    };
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

TEST(RebologCalls, EveryCallWritesItsParametersAndResult) {
    const std::vector<CallCase> cases = callTable();
    EXPECT_EQ(cases.size(), 29u);
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.after);
        InLogDirectory dir;
        vltest::ScriptedREBOTarget target;
        target.pc = 0x401000;
        target.pcIsVirtual = true;
        {
            REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
            proxy.setLogInParams(true);
            c.call(proxy);
        }
        EXPECT_EQ(xmlReadersRefuse({dir.file(kLog)}), "");
        EXPECT_EQ(loggedCall(dir.file(kLog), c.element), (std::vector<std::string>{c.inParams, c.after}));
    }
}

TEST(RebologCalls, WithoutInputLoggingOnlyTheAfterCallGroupIsWritten) {
    for (const CallCase& c : callTable()) {
        SCOPED_TRACE(c.element);
        InLogDirectory dir;
        vltest::ScriptedREBOTarget target;
        target.pc = 0x401000;
        target.pcIsVirtual = true;
        {
            REBOLogger proxy(&target, "REBOlog-cpu", "", fixed());
            c.call(proxy);
        }
        EXPECT_EQ(loggedCall(dir.file(kLog), c.element), (std::vector<std::string>{"", c.after}));
    }
}

} // namespace
