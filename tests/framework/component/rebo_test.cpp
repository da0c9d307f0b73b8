// The debug-interface vocabulary: the operation order of the two interfaces (their virtual-table
// slots are shared with separately built debuggers), the all-unsupported target, text fields and the
// two port protocols.

#include "framework/component/rebo.h"
#include "framework/component/rebo_ports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ruravi;

// Itanium ABI: a pointer to a virtual member function holds 1 + the byte offset of its slot.
template <class F>
long slotOf(F member) {
    uintptr_t words[2];
    static_assert(sizeof member == sizeof words, "two-word member pointers");
    std::memcpy(words, &member, sizeof words);
    if ((words[0] & 1) == 0)
        return -1;
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

struct Slot {
    const char* name;
    long slot;
};

// The two destructor entries come first, then ObtainInterface (slot 2).
TEST(REBOInterfaceTest, OperationsKeepTheirSlots) {
    const std::vector<Slot> expected = {
        {"ObtainInterface", slotOf(&REBO::ObtainInterface)},
        {"REBOXfaceGetFeatures", slotOf(&REBO::REBOXfaceGetFeatures)},
        {"REBOXfaceGetError", slotOf(&REBO::REBOXfaceGetError)},
        {"REBOXfaceAddCallback", slotOf(&REBO::REBOXfaceAddCallback)},
        {"REBOXfaceRemoveCallback", slotOf(&REBO::REBOXfaceRemoveCallback)},
        {"REBOXfaceBypass", slotOf(&REBO::REBOXfaceBypass)},
        {"REBOGetTargetInfo", slotOf(&REBO::REBOGetTargetInfo)},
        {"REBOGetParameters", slotOf(&REBO::REBOGetParameters)},
        {"REBOGetParameterInfo", slotOf(&REBO::REBOGetParameterInfo)},
        {"REBOGetParameterValues", slotOf(&REBO::REBOGetParameterValues)},
        {"REBOSetParameters", slotOf(&REBO::REBOSetParameters)},
        {"REBOExecGetModes", slotOf(&REBO::REBOExecGetModes)},
        {"REBOExecGetResetLevels", slotOf(&REBO::REBOExecGetResetLevels)},
        {"REBOExecSetMode", slotOf(&REBO::REBOExecSetMode)},
        {"REBOExecGetMode", slotOf(&REBO::REBOExecGetMode)},
        {"REBOExecSingleStep", slotOf(&REBO::REBOExecSingleStep)},
        {"REBOExecReset", slotOf(&REBO::REBOExecReset)},
        {"REBOExecContinue", slotOf(&REBO::REBOExecContinue)},
        {"REBOExecStop", slotOf(&REBO::REBOExecStop)},
        {"REBOExecGetExceptions", slotOf(&REBO::REBOExecGetExceptions)},
        {"REBOExecAssertException", slotOf(&REBO::REBOExecAssertException)},
        {"REBOExecGetPipeStages", slotOf(&REBO::REBOExecGetPipeStages)},
        {"REBOExecGetPipeStageFields", slotOf(&REBO::REBOExecGetPipeStageFields)},
        {"REBOExecLoadApplication", slotOf(&REBO::REBOExecLoadApplication)},
        {"REBOExecUnloadApplication", slotOf(&REBO::REBOExecUnloadApplication)},
        {"REBOExecGetLoadedApplications", slotOf(&REBO::REBOExecGetLoadedApplications)},
        {"REBOGetInstructionCount", slotOf(&REBO::REBOGetInstructionCount)},
        {"REBOGetCycleCount", slotOf(&REBO::REBOGetCycleCount)},
        {"REBORegGetGroups", slotOf(&REBO::REBORegGetGroups)},
        {"REBORegGetMap", slotOf(&REBO::REBORegGetMap)},
        {"REBORegGetCompound", slotOf(&REBO::REBORegGetCompound)},
        {"REBORegWrite", slotOf(&REBO::REBORegWrite)},
        {"REBORegRead", slotOf(&REBO::REBORegRead)},
        {"REBOGetPC()", slotOf(static_cast<uint64_t (REBO::*)()>(&REBO::REBOGetPC))},
        {"REBOGetPC(bool*)", slotOf(static_cast<uint64_t (REBO::*)(bool*)>(&REBO::REBOGetPC))},
        {"REBOGetCommitedPCs", slotOf(&REBO::REBOGetCommitedPCs)},
        {"REBOMemGetSpaces", slotOf(&REBO::REBOMemGetSpaces)},
        {"REBOMemGetBlocks", slotOf(&REBO::REBOMemGetBlocks)},
        {"REBOMemWrite", slotOf(&REBO::REBOMemWrite)},
        {"REBOMemRead", slotOf(&REBO::REBOMemRead)},
        {"REBOMemGetOverlays", slotOf(&REBO::REBOMemGetOverlays)},
        {"REBOBptGetList", slotOf(&REBO::REBOBptGetList)},
        {"REBOBptRead", slotOf(&REBO::REBOBptRead)},
        {"REBOBptSet", slotOf(&REBO::REBOBptSet)},
        {"REBOBptClear", slotOf(&REBO::REBOBptClear)},
        {"REBOBptConfigure", slotOf(&REBO::REBOBptConfigure)},
        {"REBOGetCacheInfo", slotOf(&REBO::REBOGetCacheInfo)},
        {"REBOCacheRead", slotOf(&REBO::REBOCacheRead)},
        {"REBOCacheWrite", slotOf(&REBO::REBOCacheWrite)},
        {"REBOGetDisassembler", slotOf(&REBO::REBOGetDisassembler)},
        {"REBOVirtualToPhysical", slotOf(&REBO::REBOVirtualToPhysical)},
        {"REBOPhysicalToVirtual", slotOf(&REBO::REBOPhysicalToVirtual)},
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i].slot, static_cast<long>(i + 2)) << expected[i].name;
}

TEST(REBOInterfaceTest, CallbackOperationsKeepTheirSlots) {
    const std::vector<Slot> expected = {
        {"ObtainInterface", slotOf(&REBOCallbackObj::ObtainInterface)},
        {"appliOpen", slotOf(&REBOCallbackObj::appliOpen)},
        {"appliInput", slotOf(&REBOCallbackObj::appliInput)},
        {"appliOutput", slotOf(&REBOCallbackObj::appliOutput)},
        {"appliClose", slotOf(&REBOCallbackObj::appliClose)},
        {"doString", slotOf(&REBOCallbackObj::doString)},
        {"modeChange", slotOf(&REBOCallbackObj::modeChange)},
        {"reset", slotOf(&REBOCallbackObj::reset)},
        {"cycleTick", slotOf(&REBOCallbackObj::cycleTick)},
        {"killInterface", slotOf(&REBOCallbackObj::killInterface)},
        {"bypass", slotOf(&REBOCallbackObj::bypass)},
        {"lookupSymbol", slotOf(&REBOCallbackObj::lookupSymbol)},
        {"refresh", slotOf(&REBOCallbackObj::refresh)},
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i].slot, static_cast<long>(i + 2)) << expected[i].name;
}

class Unsupported : public REBOAllUnsupported {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

TEST(REBOInterfaceTest, AllUnsupportedRefusesEverythingWithoutTouchingArguments) {
    Unsupported target;
    REBOTargetFeatures_t features;
    std::memset(&features, 0x5A, sizeof features);
    EXPECT_EQ(target.REBOXfaceGetFeatures(&features), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(static_cast<unsigned char>(features.targetName[0]), 0x5Au);
    EXPECT_EQ(target.REBOExecContinue(), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.REBOExecStop(), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.REBOBptClear(1), REBO_STATUS_CmdNotSupported);
    uint32_t actual = 7;
    EXPECT_EQ(target.REBOMemRead(REBOAddrComplete_t{}, 1, 1, nullptr, &actual, 0), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(actual, 7u);
    EXPECT_EQ(target.REBOGetDisassembler(), nullptr);
    EXPECT_EQ(target.REBOGetPC(), 0u);
    REBOAddrComplete_t in{};
    in.overlay = 3;
    in.location = {4, 5};
    const REBOAddrComplete_t out = target.REBOVirtualToPhysical(in);
    EXPECT_EQ(out.overlay, 0u);
    EXPECT_EQ(out.location.space, 0u);
    EXPECT_EQ(out.location.addr, 0u);
    EXPECT_EQ(target.REBOPhysicalToVirtual(in).location.addr, 0u);
}

TEST(REBOTextTest, LongTextsAreCutAt1023CharactersAndZeroFilled) {
    char field[REBO_TEXT_SIZE];
    std::memset(field, 'x', sizeof field);
    REBOCopyText(field, std::string(2000, 'a').c_str());
    EXPECT_EQ(std::strlen(field), 1023u);
    REBOCopyText(field, "short");
    EXPECT_STREQ(field, "short");
    for (size_t i = 5; i < sizeof field; ++i)
        ASSERT_EQ(field[i], '\0') << i;
    REBOCopyText(field, nullptr);
    EXPECT_STREQ(field, "");
}

struct BehaviourOrder {
    const char* name;
    int32_t kind; // DirectedConnectorBase::Master or Slave
};

void expectBehaviours(const vk::Port& port, const std::vector<BehaviourOrder>& expected) {
    ASSERT_EQ(port.behaviours().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(port.behaviours()[i].name, expected[i].name) << i;
        auto* directed = port.behaviours()[i].connector->asDirectedConnector();
        ASSERT_NE(directed, nullptr) << expected[i].name;
        EXPECT_EQ(directed->kind(), expected[i].kind) << expected[i].name;
    }
}

constexpr int32_t kSlave = vk::DirectedConnectorBase::Slave;
constexpr int32_t kMaster = vk::DirectedConnectorBase::Master;

TEST(REBOPortsTest, ExecutionControlBehavioursInProtocolOrder) {
    vk::REBOExecutionControlProtocolVortak port;
    expectBehaviours(port, {{"run", kSlave},
                            {"stepCycle", kSlave},
                            {"stop", kSlave},
                            {"reset", kSlave},
                            {"getSystemProperty", kSlave},
                            {"getTargetInfo", kSlave},
                            {"getExecMode", kSlave},
                            {"lockSimState", kSlave},
                            {"releaseSimState", kSlave},
                            {"runRunnable", kSlave},
                            {"getProxyingOK", kSlave},
                            {"runStep", kSlave},
                            {"stepEnded", kSlave},
                            {"callbackModeChangeRun", kMaster},
                            {"callbackModeChangeStop", kMaster},
                            {"callbackReset", kMaster},
                            {"callbackKillInterface", kMaster},
                            {"callbackMessage", kMaster},
                            {"callbackCancelSteps", kMaster}});
    for (const auto& behaviour : port.behaviours())
        EXPECT_TRUE(behaviour.connector->isUnbound()) << behaviour.name;
}

TEST(REBOPortsTest, UserImplementationBehavioursInProtocolOrder) {
    vk::UserREBOImplementationProtocol port;
    expectBehaviours(port, {{"REBOBptGetList", kSlave},
                            {"REBOBptRead", kSlave},
                            {"REBOBptSet", kSlave},
                            {"REBOBptClear", kSlave},
                            {"REBOBptConfigure", kSlave},
                            {"REBOModifyTargetFeatures", kSlave},
                            {"REBOGetDisassembler", kSlave},
                            {"REBOExecSingleStep", kSlave},
                            {"callbackModeChange", kSlave},
                            {"REBOGetInstructionCount", kSlave},
                            {"REBOGetCycleCount", kSlave}});
}

// A component's own port bound to the user port: calls go through to it, the other direction the
// engine's notices reach every connected debug side.
struct Engine {
    uint32_t runs = 0;
    std::vector<std::string> messages;
    ruravi::REBOReturn_t run() {
        ++runs;
        return 0;
    }
};
struct ReboDebugSide {
    std::vector<std::string> messages;
    void message(const std::string& text) { messages.push_back(text); }
};

TEST(REBOPortsTest, ConnectedPortsCarryCallsBothWays) {
    vk::REBOExecutionControlProtocolVortak enginePort;
    Engine engine;
    enginePort.run.addBehaviour(vk::BehaviourBinding(&engine, &Engine::run));
    ReboDebugSide first;
    ReboDebugSide second;
    vk::REBOExecutionControlProtocolVortak firstPort;
    vk::REBOExecutionControlProtocolVortak secondPort;
    firstPort.callbackMessage.addBehaviour(vk::BehaviourBinding(&first, &ReboDebugSide::message));
    secondPort.callbackMessage.addBehaviour(vk::BehaviourBinding(&second, &ReboDebugSide::message));
    ASSERT_TRUE(firstPort.connect(&enginePort));
    ASSERT_TRUE(secondPort.connect(&enginePort));
    EXPECT_EQ(firstPort.run(), 0u);
    EXPECT_EQ(engine.runs, 1u);
    enginePort.callbackMessage(std::string("hello"));
    EXPECT_EQ(first.messages, std::vector<std::string>{"hello"});
    EXPECT_EQ(second.messages, std::vector<std::string>{"hello"});
}

} // namespace
