// The debug interface object itself: interfaces, features, execution control through the engine's
// ports, the hand-over of calls from other threads, bypass commands and the last-error text.

#include "debug/rebo/rebo_base.h"
#include "debug/rebo/srebo.h"
#include "tests/debug/rebo/rebo_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ruravi;
using rebotest::FakeComponent;
using rebotest::FakeEngine;
using rebotest::Status;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

class REBOBaseTest : public testing::Test {
protected:
    FakeEngine engine;
    vk::REBOBase target{"top.cpu", &engine};
};

TEST_F(REBOBaseTest, RegistryAnswersItsFacesAndRefusesNewerTraceRevisions) {
    EXPECT_EQ(target.ObtainInterface("ruravi.REBO2", 0, nullptr), &target);
    EXPECT_EQ(target.ObtainInterface("ruravi.CAInterface", 0, nullptr), &target);
    uint32_t revision = 99;
    EXPECT_EQ(target.ObtainInterface("ComponentTraceInterface1", 1, &revision), &target.trace());
    EXPECT_EQ(revision, 2u);
    EXPECT_EQ(target.ObtainInterface("vk.ComponentTrace", 0, nullptr), &target.trace());
    auto* srebo = dynamic_cast<vk::SREBO*>(target.ObtainInterface("ruravi.SREBO2", 0, nullptr));
    ASSERT_NE(srebo, nullptr);
    EXPECT_EQ(srebo->ObtainInterface("ruravi.SREBO2", 0, nullptr), srebo);
    EXPECT_EQ(target.ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(target.ObtainInterface("", 0, nullptr), nullptr);

    CaptureStdout();
    EXPECT_EQ(target.ObtainInterface("ComponentTraceInterface1", 3, nullptr), nullptr);
    EXPECT_EQ(target.ObtainInterface("SystemTraceInterface1", 1, nullptr), nullptr);
    EXPECT_EQ(target.ObtainInterface("Unknown", 0, nullptr), nullptr);
    EXPECT_EQ(GetCapturedStdout(),
              "Error: Newer revision '3' of interface 'ComponentTraceInterface1' requested than available (2).\n"
              "You need a newer release of the model to work with this trace plugin.\n"
              "Error: Newer revision '1' of interface 'SystemTraceInterface1' requested than available (0).\n"
              "You need a newer release of the model to work with this trace plugin.\n");
}

TEST_F(REBOBaseTest, TraceSeesTheTargetTexts) {
    vk::ComponentTrace& trace = target.trace();
    EXPECT_STREQ(trace.getComponentName(), "REBO");
    EXPECT_STREQ(trace.getComponentType(), "1.0");
}

TEST_F(REBOBaseTest, FeaturesAfterConstruction) {
    REBOTargetFeatures_t features;
    ASSERT_EQ(target.REBOXfaceGetFeatures(&features), REBO_STATUS_OK);
    EXPECT_STREQ(features.targetName, "REBO");
    EXPECT_STREQ(features.targetVersion, "1.0");
    EXPECT_EQ(features.nrResetLevels, 1u);
    EXPECT_EQ(features.nrExecModes, 6u);
    EXPECT_EQ(features.nPCRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(features.nExtendedTargetFeaturesRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(features.nrMemSpaces, 0u);
    EXPECT_EQ(features.handledBreakpoints, 0u);
    EXPECT_EQ(target.REBOXfaceGetFeatures(nullptr), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(target.REBOGetPC(), 0u);
}

struct FeatureHook {
    int mode = 0;
    Status modify(REBOTargetFeatures_t* features) {
        if (mode == 1)
            throw std::runtime_error("features broke");
        if (mode == 2)
            throw 42;
        features->nrOfHWThreads = 4;
        return 0;
    }
};

TEST_F(REBOBaseTest, ComponentMayAdjustFeatures) {
    vk::UserREBOImplementationProtocol own;
    FeatureHook hook;
    own.REBOModifyTargetFeatures.addBehaviour(vk::BehaviourBinding(&hook, &FeatureHook::modify));
    target.userPort().connect(&own);
    REBOTargetFeatures_t features;
    ASSERT_EQ(target.REBOXfaceGetFeatures(&features), REBO_STATUS_OK);
    EXPECT_EQ(features.nrOfHWThreads, 4u);

    const struct {
        int mode;
        const char* error;
    } failures[] = {{1, "features broke"}, {2, "Unknown exception occurred."}};
    for (const auto& failure : failures) {
        hook.mode = failure.mode;
        EXPECT_EQ(target.REBOXfaceGetFeatures(&features), REBO_STATUS_GeneralError);
        EXPECT_EQ(target.lastError(), failure.error);
    }
}

TEST_F(REBOBaseTest, ModesAndResetLevelsAreListed) {
    REBOExecMode_t modes[8];
    uint32_t actual = 0;
    ASSERT_EQ(target.REBOExecGetModes(1, 8, &actual, modes), REBO_STATUS_OK);
    ASSERT_EQ(actual, 5u);
    EXPECT_EQ(modes[0].number, 1u);
    EXPECT_STREQ(modes[0].name, "Run");
    EXPECT_STREQ(modes[4].name, "ResetDone");
    EXPECT_EQ(target.REBOExecGetModes(9, 8, &actual, modes), REBO_STATUS_OK);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(target.REBOExecGetModes(0, 1, nullptr, modes), REBO_STATUS_IllegalArgument);

    REBOResetLevel_t levels[2];
    ASSERT_EQ(target.REBOExecGetResetLevels(0, 2, &actual, levels), REBO_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_STREQ(levels[0].name, "Hard reset");
}

TEST_F(REBOBaseTest, ExecutionControlReachesTheEngine) {
    EXPECT_EQ(target.REBOExecContinue(), REBO_STATUS_OK);
    EXPECT_EQ(target.REBOExecSetMode(REBO_EXECMODE_Run), REBO_STATUS_OK);
    EXPECT_EQ(target.REBOExecSetMode(REBO_EXECMODE_Stop), REBO_STATUS_OK);
    engine.stopStatus = REBO_STATUS_TargetNotResponding;
    EXPECT_EQ(target.REBOExecStop(), REBO_STATUS_TargetNotResponding);
    EXPECT_EQ(target.REBOExecReset(0), REBO_STATUS_OK);
    EXPECT_EQ(target.REBOExecSetMode(REBO_EXECMODE_Bpt), REBO_STATUS_ArgNotSupported);
    EXPECT_EQ(target.REBOExecReset(1), REBO_STATUS_ArgNotSupported);
    engine.resetStatus = REBO_STATUS_TargetBusy;
    EXPECT_EQ(target.REBOExecReset(0), REBO_STATUS_TargetBusy);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"run", "run", "stop", "stop", "reset 0", "reset 0"}));

    uint32_t mode = 7;
    engine.mode = REBO_EXECMODE_Run;
    ASSERT_EQ(target.REBOExecGetMode(&mode), REBO_STATUS_OK);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(target.REBOExecContinue(), REBO_STATUS_TargetBusy);
    EXPECT_EQ(target.REBOExecGetMode(nullptr), REBO_STATUS_IllegalArgument);

    REBOTargetInfo_t info;
    ASSERT_EQ(target.REBOGetTargetInfo(&info), REBO_STATUS_OK);
    EXPECT_STREQ(info.targetName, "FakeTarget");
    EXPECT_EQ(engine.infoAskedBy, &target);
    EXPECT_EQ(target.REBOGetTargetInfo(nullptr), REBO_STATUS_IllegalArgument);
}

TEST_F(REBOBaseTest, EngineNoticesReachEveryConnectedInterface) {
    auto second = std::make_unique<vk::REBOBase>("top.other", &engine);
    rebotest::RecordingCallback first;
    rebotest::RecordingCallback other;
    const auto enable = rebotest::enableFor({REBO_CB_ModeChange, REBO_CB_String, REBO_CB_KillInterface});
    target.REBOXfaceAddCallback(&first, enable.data());
    second->REBOXfaceAddCallback(&other, enable.data());
    engine.exec.callbackModeChangeRun();
    engine.exec.callbackReset(0);
    engine.exec.callbackMessage(std::string("note"));
    engine.exec.callbackKillInterface();
    const std::vector<std::string> expected = {"mode 1 0", "mode 5 0", "string note", "kill"};
    EXPECT_EQ(first.log, expected);
    EXPECT_EQ(other.log, expected);

    second.reset();
    engine.exec.callbackModeChangeStop();
    EXPECT_EQ(first.log.back(), "mode 0 0");
    EXPECT_EQ(other.log.size(), expected.size());
}

// A breakpoint that stops the simulation: the target whose breakpoint it was tells its debuggers of
// the hit, with its number; the other targets' debuggers are told of the stop alone.
TEST_F(REBOBaseTest, ABreakpointHitIsToldOnlyByItsTargetAndTheStopByAll) {
    struct Hitting : vk::REBOBase {
        using vk::REBOBase::REBOBase;
        using vk::REBOBase::signalBreakpointHit;
    };
    Hitting hitting("top.cpu1", &engine);
    rebotest::RecordingCallback own, other;
    const auto enable = rebotest::enableFor({REBO_CB_ModeChange});
    hitting.REBOXfaceAddCallback(&own, enable.data());
    target.REBOXfaceAddCallback(&other, enable.data());
    hitting.signalBreakpointHit(3);
    engine.exec.callbackModeChangeStop();
    EXPECT_EQ(own.log, (std::vector<std::string>{"mode 2 3", "mode 0 0"}));
    EXPECT_EQ(other.log, (std::vector<std::string>{"mode 0 0"}));
}

TEST(REBOBaseUnconnectedTest, ExecutionControlWithoutProviderIsNotSupported) {
    vk::REBOBase target("lonely", nullptr);
    uint32_t mode = 0;
    REBOTargetInfo_t info;
    CaptureStderr();
    EXPECT_EQ(target.REBOExecGetMode(&mode), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.REBOGetTargetInfo(&info), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.REBOExecContinue(), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.REBOExecStop(), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.REBOExecSetMode(REBO_EXECMODE_Run), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.REBOExecReset(0), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.REBOExecSingleStep(1, 1, 0), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.requestStop(), REBO_STATUS_CmdNotSupported);
    target.requestSimStop();
    EXPECT_NE(target.requestSimShutdown(), 0);
    // Nothing was called through an unbound behaviour.
    EXPECT_EQ(GetCapturedStderr(), "");
    uint64_t count = 0;
    EXPECT_EQ(target.REBOGetInstructionCount(&count), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.REBOGetCycleCount(&count, false), REBO_STATUS_CmdNotSupported);
}

TEST(REBOBaseUnconnectedTest, ProviderWithoutPortsIsReportedAndLeavesThePortsUnbound) {
    vk::ComponentWithPorts bare("bare");
    CaptureStdout();
    vk::REBOBase target("lonely", &bare);
    EXPECT_NE(GetCapturedStdout().find("findPort() failed for 'reboExec'"), std::string::npos);
    EXPECT_EQ(target.REBOExecContinue(), REBO_STATUS_CmdNotSupported);
}

TEST_F(REBOBaseTest, CountsComeFromTheUserPortFirst) {
    FakeComponent component(target);
    component.instructions = 17;
    component.bind(component.port.GetInstructionCount, &FakeComponent::instructionCount);
    uint64_t count = 0;
    ASSERT_EQ(target.REBOGetInstructionCount(&count), REBO_STATUS_OK);
    EXPECT_EQ(count, 17u);
    EXPECT_EQ(target.REBOGetCycleCount(&count, true), REBO_STATUS_CmdNotSupported);

    struct Own {
        Status count(uint64_t& value) {
            value = 99;
            return 0;
        }
    } own;
    vk::UserREBOImplementationProtocol ownPort;
    ownPort.REBOGetInstructionCount.addBehaviour(vk::BehaviourBinding(&own, &Own::count));
    target.userPort().connect(&ownPort);
    ASSERT_EQ(target.REBOGetInstructionCount(&count), REBO_STATUS_OK);
    EXPECT_EQ(count, 99u);
}

TEST_F(REBOBaseTest, LoadingApplications) {
    FakeComponent component(target);
    EXPECT_EQ(target.REBOExecLoadApplication("a.elf", true, false, nullptr), REBO_STATUS_CmdNotSupported);
    component.bind(component.port.LoadApplicationFile, &FakeComponent::loadApplicationFile);
    EXPECT_EQ(target.REBOExecLoadApplication(nullptr, true, false, nullptr), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(target.REBOExecLoadApplication("a.elf", false, false, nullptr), REBO_STATUS_ArgNotSupported);
    EXPECT_EQ(target.REBOExecLoadApplication("a.elf", true, false, "-x"), REBO_STATUS_ArgNotSupported);
    EXPECT_EQ(target.REBOExecLoadApplication("a.elf", true, true, nullptr), REBO_STATUS_OK);
    engine.mode = REBO_EXECMODE_Run;
    EXPECT_EQ(target.REBOExecLoadApplication("b.elf", true, false, nullptr), REBO_STATUS_TargetBusy);
    EXPECT_EQ(component.loaded, std::vector<std::string>{"a.elf"});
}

TEST_F(REBOBaseTest, LoadedApplicationsAreCopiedIntoTheTwoBuffers) {
    FakeComponent component(target);
    component.appMap = {{"b.elf", "--two"}, {"a.elf", "--one"}};
    component.bind(component.port.GetApplicationsAndCommandLineParams, &FakeComponent::applications);
    char file[4];
    char params[16];
    uint32_t actual = 9;
    ASSERT_EQ(target.REBOExecGetLoadedApplications(0, 1, &actual, file, sizeof file, params, sizeof params),
              REBO_STATUS_OK);
    EXPECT_EQ(actual, 1u);
    EXPECT_STREQ(file, "a.e");
    EXPECT_STREQ(params, "--one");
    ASSERT_EQ(target.REBOExecGetLoadedApplications(1, 5, &actual, file, sizeof file, params, sizeof params),
              REBO_STATUS_OK);
    EXPECT_EQ(actual, 1u);
    EXPECT_STREQ(params, "--two");
    EXPECT_EQ(target.REBOExecGetLoadedApplications(0, 1, &actual, file, 0, params, sizeof params),
              REBO_STATUS_IllegalArgument);
    EXPECT_EQ(target.REBOExecGetLoadedApplications(0, 1, &actual, file, sizeof file, params, 0),
              REBO_STATUS_IllegalArgument);
    ASSERT_EQ(target.REBOExecGetLoadedApplications(0, 0, &actual, file, sizeof file, params, sizeof params),
              REBO_STATUS_OK);
    EXPECT_EQ(actual, 0u);
}

// ---- bypass commands ----

struct BypassCase {
    const char* command;
    uint32_t maxResponse;
    Status status;
    const char* response; // null: not examined
};

class REBOBypassTest : public REBOBaseTest, public testing::WithParamInterface<BypassCase> {};

TEST_P(REBOBypassTest, AnswersAndStatuses) {
    FakeComponent component(target);
    component.properties = {{"colour", "0123456789"}, {"empty", ""}};
    component.bind(component.port.GetProperty, &FakeComponent::getProperty);
    const BypassCase& c = GetParam();
    std::vector<char> response(64, 'x');
    const uint32_t length = static_cast<uint32_t>(std::strlen(c.command)) + 1;
    EXPECT_EQ(target.REBOXfaceBypass(length, c.command, c.maxResponse, response.data()), c.status);
    if (c.response) {
        EXPECT_STREQ(response.data(), c.response);
        EXPECT_LT(std::strlen(response.data()), std::max<uint32_t>(c.maxResponse, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, REBOBypassTest,
    testing::Values(BypassCase{"GetProperty:colour", 64, REBO_STATUS_OK, "0123456789"},
                    BypassCase{"GetProperty:colour", 11, REBO_STATUS_OK, "0123456789"},
                    BypassCase{"GetProperty:colour", 10, REBO_STATUS_BufferSize, "012345678"},
                    BypassCase{"GetProperty:colour", 4, REBO_STATUS_BufferSize, "012"},
                    BypassCase{"GetProperty:colour", 1, REBO_STATUS_BufferSize, ""},
                    BypassCase{"GetProperty:unknown", 64, REBO_STATUS_GeneralError, ""},
                    BypassCase{"getSystemProperty:version", 64, REBO_STATUS_OK, "11.19.14"},
                    BypassCase{"getSystemProperty:version", 3, REBO_STATUS_BufferSize, "11"},
                    BypassCase{"getSystemProperty:other", 64, REBO_STATUS_OK, ""},
                    BypassCase{"GetProfiledRegs", 3, REBO_STATUS_BufferSize, nullptr},
                    BypassCase{"GetDWARFIndexForRegNumber:0x10", 8, REBO_STATUS_ArgNotSupported, nullptr},
                    BypassCase{"NoSuchCommand", 64, REBO_STATUS_UnknownCommand, nullptr},
                    BypassCase{"GetProperty", 64, REBO_STATUS_UnknownCommand, nullptr}));

TEST_F(REBOBaseTest, BypassArgumentChecks) {
    char response[8];
    EXPECT_EQ(target.REBOXfaceBypass(0, "GetProfiledRegs", 8, response), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(target.REBOXfaceBypass(5, nullptr, 8, response), REBO_STATUS_IllegalArgument);
    // A length that does not cover the text.
    EXPECT_EQ(target.REBOXfaceBypass(3, "GetProfiledRegs", 8, response), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(target.REBOXfaceBypass(16, "GetProfiledRegs", 8, nullptr), REBO_STATUS_IllegalArgument);
    // Without properties on the component.
    EXPECT_EQ(target.REBOXfaceBypass(16, "GetProperty:x", 8, response), REBO_STATUS_GeneralError);
    // A command equal to the prefix matches only when the length counts more than the prefix.
    EXPECT_EQ(target.REBOXfaceBypass(15, "GetProfiledRegs", 8, response), REBO_STATUS_UnknownCommand);
    uint32_t answer = 7;
    ASSERT_EQ(target.REBOXfaceBypass(16, "GetProfiledRegs", 8, response), REBO_STATUS_OK);
    std::memcpy(&answer, response, sizeof answer);
    EXPECT_EQ(answer, 0u);
}

TEST_F(REBOBaseTest, LoadAppBypassLoadsTheFile) {
    FakeComponent component(target);
    component.bind(component.port.LoadApplicationFile, &FakeComponent::loadApplicationFile);
    const char command[] = "LoadApp:image.axf";
    char response[4];
    EXPECT_EQ(target.REBOXfaceBypass(sizeof command, command, sizeof response, response), REBO_STATUS_OK);
    EXPECT_EQ(component.loaded, std::vector<std::string>{"image.axf"});
}

TEST(REBOBypassMatchTest, PrefixRules) {
    const char* rest = nullptr;
    EXPECT_TRUE(vk::REBOBase::matchBypassCommand(12, "LoadApp:a.x", "LoadApp:", &rest));
    EXPECT_STREQ(rest, "a.x");
    EXPECT_FALSE(vk::REBOBase::matchBypassCommand(8, "LoadApp:", "LoadApp:", &rest));
    EXPECT_TRUE(vk::REBOBase::matchBypassCommand(9, "LoadApp:", "LoadApp:", &rest));
    EXPECT_FALSE(vk::REBOBase::matchBypassCommand(0, "LoadApp:", "LoadApp:", &rest));
    EXPECT_FALSE(vk::REBOBase::matchBypassCommand(9, nullptr, "LoadApp:", &rest));
    EXPECT_TRUE(vk::REBOBase::matchBypassCommand(16, "GetProfiledRegs", "GetProfiledRegs", nullptr));
    EXPECT_FALSE(vk::REBOBase::matchBypassCommand(17, "GetProfiledRegsX", "GetProfiledRegs", nullptr));
}

// ---- last error ----

TEST_F(REBOBaseTest, LastErrorIsHandedOutOnceAndAlwaysTerminated) {
    target.reportError("bad %s %d", "thing", 7);
    char text[64];
    uint32_t actual = 0;
    ASSERT_EQ(target.REBOXfaceGetError(sizeof text, &actual, text), REBO_STATUS_OK);
    EXPECT_STREQ(text, "Error in REBO: bad thing 7");
    EXPECT_EQ(actual, std::strlen(text));
    ASSERT_EQ(target.REBOXfaceGetError(sizeof text, &actual, text), REBO_STATUS_OK);
    EXPECT_EQ(actual, 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(target.REBOXfaceGetError(sizeof text, nullptr, text), REBO_STATUS_IllegalArgument);
}

TEST_F(REBOBaseTest, LastErrorThatDoesNotFitStaysForALargerBuffer) {
    target.reportError("%s", std::string(40, 'e').c_str());
    const std::string full = "Error in REBO: " + std::string(40, 'e');
    char small[8];
    std::memset(small, 'x', sizeof small);
    uint32_t actual = 0;
    ASSERT_EQ(target.REBOXfaceGetError(sizeof small, &actual, small), REBO_STATUS_OK);
    EXPECT_EQ(actual, sizeof small);
    EXPECT_EQ(std::string(small), full.substr(0, 7));
    // What a growing reader does next.
    char large[128];
    ASSERT_EQ(target.REBOXfaceGetError(sizeof large, &actual, large), REBO_STATUS_OK);
    EXPECT_EQ(std::string(large), full);
    EXPECT_EQ(actual, full.size());
    EXPECT_TRUE(target.lastError().empty());
}

TEST_F(REBOBaseTest, ErrorTextsAreCutAt1023Characters) {
    target.reportError("%s", std::string(3000, 'q').c_str());
    EXPECT_EQ(target.lastError().size(), 1023u);
}

TEST(REBOStatusTest, AccessFunctionResultsAboveElevenBecomeGeneralError) {
    for (uint32_t result = 0; result <= 11; ++result)
        EXPECT_EQ(vk::REBOBase::AccessFuncResultToReboStatus(result), result);
    CaptureStderr();
    EXPECT_EQ(vk::REBOBase::AccessFuncResultToReboStatus(12), REBO_STATUS_GeneralError);
    EXPECT_EQ(GetCapturedStderr(), "REBOBase::AccessFuncResultToReboStatus(): unknown AccessFuncResult value '12'\n");
}

// ---- hand-over to the simulation thread ----

TEST_F(REBOBaseTest, CallsFromAnotherThreadRunOnTheSimulationThread) {
    FakeComponent component(target);
    component.bind(component.port.LoadApplicationFile, &FakeComponent::loadApplicationFile);
    std::atomic<bool> finished{false};
    Status loadStatus = 99;
    Status bypassStatus = 99;
    std::thread debugger([&] {
        loadStatus = target.REBOExecLoadApplication("first.elf", true, false, nullptr);
        const char command[] = "LoadApp:second.elf";
        char response[4];
        bypassStatus = target.REBOXfaceBypass(sizeof command, command, sizeof response, response);
        finished = true;
    });
    engine.pump([&] { return finished.load(); });
    debugger.join();
    EXPECT_EQ(loadStatus, REBO_STATUS_OK);
    EXPECT_EQ(bypassStatus, REBO_STATUS_OK);
    EXPECT_EQ(component.loaded, (std::vector<std::string>{"first.elf", "second.elf"}));
    EXPECT_EQ(component.loadThread, std::this_thread::get_id());
}

TEST_F(REBOBaseTest, RefusedHandOverReturnsTheEngineStatusWithoutTouchingTheModel) {
    FakeComponent component(target);
    component.bind(component.port.LoadApplicationFile, &FakeComponent::loadApplicationFile);
    engine.refuseRunnables = true;
    Status status = 99;
    std::thread debugger([&] { status = target.REBOExecLoadApplication("x.elf", true, false, nullptr); });
    debugger.join();
    EXPECT_EQ(status, REBO_STATUS_TargetBusy);
    EXPECT_TRUE(component.loaded.empty());
}

// ---- the reduced face ----

TEST_F(REBOBaseTest, ReducedFaceForwardsSomeCallsAndRefusesTheRest) {
    auto* srebo = static_cast<vk::SREBO*>(target.ObtainInterface("ruravi.SREBO2", 0, nullptr));
    ASSERT_NE(srebo, nullptr);
    EXPECT_EQ(srebo->ObtainInterface("ruravi.REBO2", 0, nullptr), &target);
    EXPECT_EQ(srebo->REBOExecContinue(), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(srebo->REBOGetCycleCount(nullptr, false), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(srebo->REBOGetDisassembler(), nullptr);
    uint8_t enable[REBO_CB_Count] = {};
    rebotest::RecordingCallback callback;
    EXPECT_EQ(srebo->REBOXfaceAddCallback(&callback, enable), REBO_STATUS_CmdNotSupported);
    REBOTargetFeatures_t features;
    EXPECT_EQ(srebo->REBOXfaceGetFeatures(&features), REBO_STATUS_OK);
    EXPECT_STREQ(features.targetName, "REBO");
    EXPECT_EQ(srebo->REBOExecStop(), REBO_STATUS_OK);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"sim stop"});
    EXPECT_TRUE(engine.calls.size() == 1);
}

TEST(REBOReducedFaceTest, StopPassesTheRealStatusThrough) {
    vk::REBOBase target("lonely", nullptr);
    auto* srebo = static_cast<vk::SREBO*>(target.ObtainInterface("ruravi.SREBO2", 0, nullptr));
    EXPECT_EQ(srebo->REBOExecStop(), REBO_STATUS_CmdNotSupported);
}

} // namespace

namespace {

TEST_F(REBOBaseTest, CallsThisTargetDoesNotOfferAnswerCmdNotSupported) {
    uint32_t actual = 0;
    const Status answers[] = {
        target.REBOExecGetExceptions(0, 1, &actual, nullptr),
        target.REBOExecAssertException(0, REBO_EXCEPTION_Raise),
        target.REBOExecGetPipeStages(0, 1, &actual, nullptr),
        target.REBOExecGetPipeStageFields(0, 1, &actual, nullptr),
        target.REBOExecUnloadApplication("a.elf"),
        target.REBOGetCommitedPCs(0, 1, &actual, nullptr),
        target.REBOMemGetOverlays(0, 1, &actual, nullptr),
        target.REBOGetCacheInfo(0, nullptr),
        target.REBOCacheRead(REBOAddrComplete_t{}, 1, nullptr, nullptr, nullptr, nullptr, &actual, 0),
        target.REBOCacheWrite(REBOAddrComplete_t{}, 1, nullptr, nullptr, nullptr, nullptr, &actual, 0),
        target.reservedOperation(nullptr),
    };
    for (size_t i = 0; i < std::size(answers); ++i)
        EXPECT_EQ(answers[i], REBO_STATUS_CmdNotSupported) << i;
    EXPECT_EQ(target.REBOGetDisassembler(), nullptr);
}

} // namespace
