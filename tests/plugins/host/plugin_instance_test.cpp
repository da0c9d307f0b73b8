#include "plugins/host/parameter_adapter.h"
#include "plugins/host/plugin_instance.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using plugin_host::HostPluginInstance;
using plugin_host::ParameterIFtoREBO2Adapter;

namespace {

// Records the calls of the host and answers what the test sets.
class Parameters : public YOL::v0::ParameterInterface {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    ruravi::REBOReturn_t GetParameterInfos(uint32_t start, uint32_t desired, uint32_t* actual,
                                           ruravi::REBOParameterInfo_t*) override {
        calls.push_back("GetParameterInfos " + std::to_string(start) + " " + std::to_string(desired));
        if (actual) *actual = 1;
        return answer;
    }
    ruravi::REBOReturn_t GetParameterInfo(const char* name, ruravi::REBOParameterInfo_t*) override {
        calls.push_back(std::string("GetParameterInfo ") + name);
        return answer;
    }
    ruravi::REBOReturn_t GetParameterValues(uint32_t count, uint32_t*, ruravi::REBOParameterValue_t*) override {
        calls.push_back("GetParameterValues " + std::to_string(count));
        return answer;
    }
    ruravi::REBOReturn_t SetParameterValues(uint32_t count, const ruravi::REBOParameterValue_t*,
                                            ruravi::REBOFactoryErrorMessage_t*) override {
        calls.push_back("SetParameterValues " + std::to_string(count));
        return answer;
    }
    std::vector<std::string> calls;
    ruravi::REBOReturn_t answer = ruravi::REBO_STATUS_OK;
};

class Instance : public YOL::v1::PluginInstance {
public:
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t*) override {
        if (withParameters && ifName && std::strcmp(ifName, "ParameterInterface0") == 0 && minRev == 0)
            return &parameters;
        return nullptr;
    }
    ruravi::REBOReturn_t RegisterSimulation(ruravi::CAInterface*) override {
        calls.push_back("RegisterSimulation");
        return status;
    }
    void Release() override { calls.push_back("Release"); }
    const char* GetName() override { return "TRACE.i"; }
    ruravi::REBOReturn_t RegisterSimulationForPhase(ruravi::CAInterface*, uint32_t phase) override {
        calls.push_back("RegisterSimulationForPhase " + std::to_string(phase));
        return status;
    }
    bool TakesPartInPhase(uint32_t phase) override {
        return phase < 32 && (phases >> phase) & 1;
    }
    ruravi::REBOReturn_t CheckSupportedPhases(const std::set<uint32_t>* supported) override {
        std::string line = "CheckSupportedPhases";
        for (uint32_t phase : *supported)
            line += " " + std::to_string(phase);
        calls.push_back(line);
        return checkStatus;
    }

    std::vector<std::string> calls;
    uint32_t phases = 1; // the default: phase 0
    ruravi::REBOReturn_t status = ruravi::REBO_STATUS_OK;
    ruravi::REBOReturn_t checkStatus = ruravi::REBO_STATUS_OK;
    bool withParameters = false;
    Parameters parameters;
};

using Calls = std::vector<std::string>;

TEST(HostPluginInstance, PhasesFollowWhatTheInstanceTakesPartIn) {
    vltest::ScopedEnv verbose("VL_PLUGINS_VERBOSE", nullptr);
    vltest::ScopedEnv traceVerbose("VL_TRACE_PLUGINS_VERBOSE", nullptr);
    struct Row {
        uint32_t phases;
        Calls calls;
    } rows[] = {
        // The defaults: phase 0 for phases, RegisterSimulation in phase 8 only.
        {1, {"CheckSupportedPhases 0 1 8", "RegisterSimulationForPhase 0", "RegisterSimulation"}},
        {0, {"CheckSupportedPhases 0 1 8", "RegisterSimulation"}},
        {(1u << 8) | 2, {"CheckSupportedPhases 0 1 8", "RegisterSimulationForPhase 1", "RegisterSimulationForPhase 8"}},
    };
    for (const Row& row : rows) {
        Instance instance;
        instance.phases = row.phases;
        HostPluginInstance host(&instance, nullptr);
        for (uint32_t phase : {0u, 1u, 8u})
            EXPECT_TRUE(host.RegisterSimulation(nullptr, phase));
        EXPECT_EQ(instance.calls, row.calls);
    }
}

TEST(HostPluginInstance, FailuresNameTheirStatus) {
    vltest::ScopedEnv verbose("VL_PLUGINS_VERBOSE", "");
    struct Row {
        ruravi::REBOReturn_t status;
        const char* name;
    } rows[] = {{1, "GeneralError"}, {5, "ArgNotSupported"}, {11, "PermissionDenied"}, {12, "(unknown)"}};
    for (const Row& row : rows) {
        Instance instance;
        instance.phases = 0;
        instance.status = row.status;
        HostPluginInstance host(&instance, nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(host.RegisterSimulation(nullptr, 1));
        EXPECT_FALSE(host.RegisterSimulation(nullptr, 8));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, std::string("RegisterSimulation() call of plugin instance \"TRACE.i\" returned error REBO_STATUS_") +
                           row.name + ".\n");
        EXPECT_EQ(out, "Successfully registered plugin \"TRACE.i\" with simulation.\n");
    }
    // A refused phase check is the instance's error, and nothing else is asked in that phase.
    Instance instance;
    instance.checkStatus = 3;
    HostPluginInstance host(&instance, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host.RegisterSimulation(nullptr, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "RegisterSimulation() call of plugin instance \"TRACE.i\" returned error REBO_STATUS_IllegalArgument.\n");
    EXPECT_EQ(instance.calls, Calls{"CheckSupportedPhases 0 1 8"});
}

// Through the engine's instances manager: the instance's own line, then the manager's one line.
TEST(HostPluginInstance, AnUnknownStatusInTheLastPhaseAbortsTheRegistration) {
    vltest::ScopedEnv verbose("VL_PLUGINS_VERBOSE", nullptr);
    vltest::ScopedEnv traceVerbose("VL_TRACE_PLUGINS_VERBOSE", nullptr);
    Instance instance;
    instance.phases = 0;
    instance.status = 12;
    HostPluginInstance host(&instance, nullptr);
    TracePluginInstancesManager manager({&host});
    ruravi::CAInterfaceRegistry simulation("global", false);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(manager.RegisterSimulation(&simulation, 0));
    EXPECT_TRUE(manager.RegisterSimulation(&simulation, 1));
    const std::string quiet = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(manager.RegisterSimulation(&simulation, 8));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string tail = "RegisterSimulation() call of plugin instance \"TRACE.i\" returned error "
                             "REBO_STATUS_(unknown).\nError in plugin detected, aborting.\n";
    ASSERT_GE(err.size(), tail.size()) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    EXPECT_EQ(quiet.find("RegisterSimulation() call"), std::string::npos) << quiet;
    EXPECT_EQ(instance.calls, (Calls{"CheckSupportedPhases 0 1 8", "RegisterSimulation"}));
    manager.releaseAll();
}

TEST(HostPluginInstance, TheDebugFaceForwardsParametersUntilTheRelease) {
    Instance plain;
    HostPluginInstance none(&plain, nullptr);
    EXPECT_EQ(none.getDebugInterface(), nullptr);

    Instance instance;
    instance.withParameters = true;
    HostPluginInstance host(&instance, nullptr);
    ruravi::CAInterface* face = host.getDebugInterface();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(host.getDebugInterface(), face) << "one adapter per instance";
    auto* rebo = static_cast<ruravi::REBO*>(face->ObtainInterface("ruravi.REBO2", 0, nullptr));
    ASSERT_EQ(rebo, face);

    uint32_t actual = 0;
    ruravi::REBOParameterInfo_t info;
    ruravi::REBOParameterValue_t value{};
    EXPECT_EQ(rebo->REBOGetParameters(2, 3, &actual, &info), 0u);
    EXPECT_EQ(rebo->REBOGetParameterInfo("p", &info), 0u);
    instance.parameters.answer = ruravi::REBO_STATUS_ArgNotSupported;
    EXPECT_EQ(rebo->REBOGetParameterValues(1, &actual, &value), 5u);
    EXPECT_EQ(rebo->REBOSetParameters(1, &value, nullptr), 5u);
    EXPECT_EQ(instance.parameters.calls,
              (Calls{"GetParameterInfos 2 3", "GetParameterInfo p", "GetParameterValues 1", "SetParameterValues 1"}));

    host.Release();
    host.Release();
    EXPECT_EQ(instance.calls, Calls{"Release"}) << "released once";
    // After the release the face stays (the engine holds it as a target) but reaches nothing.
    EXPECT_EQ(rebo->REBOGetParameters(0, 1, &actual, &info), 4u);
    EXPECT_EQ(rebo->REBOGetParameterInfo("p", &info), 4u);
    EXPECT_EQ(rebo->REBOGetParameterValues(1, &actual, &value), 4u);
    EXPECT_EQ(rebo->REBOSetParameters(1, &value, nullptr), 4u);
    EXPECT_EQ(instance.parameters.calls.size(), 4u);
    EXPECT_EQ(host.getName(), "TRACE.i");
}

TEST(ParameterIFtoREBO2Adapter, AnswersNothingElseAndLeavesBuffersAlone) {
    Parameters parameters;
    ParameterIFtoREBO2Adapter adapter(&parameters);
    uint32_t revision = 99;
    EXPECT_EQ(adapter.ObtainInterface("ruravi.REBO2", 0, &revision), &adapter);
    EXPECT_EQ(revision, 0u);
    EXPECT_NE(adapter.ObtainInterface("ruravi.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_NE(adapter.ObtainInterface("ruravi.CAInterface", 0, nullptr), nullptr);
    EXPECT_EQ(adapter.ObtainInterface("ParameterInterface0", 0, nullptr), nullptr);
    EXPECT_EQ(adapter.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(adapter.ObtainInterface(nullptr, 0, nullptr), nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(adapter.ObtainInterface("ruravi.REBO2", 1, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'ruravi.REBO2' requested than available (0).\n"
              "       You need a newer release of the model to work with this plugin.\n");

    ruravi::REBOTargetInfo_t info;
    std::memset(static_cast<void*>(&info), 0x5A, sizeof info);
    EXPECT_EQ(adapter.REBOGetTargetInfo(&info), 4u);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&info)[0], 0x5A);
    uint8_t buffer[8];
    std::memset(buffer, 0x5A, sizeof buffer);
    uint32_t done = 0;
    EXPECT_EQ(adapter.REBOMemRead(ruravi::REBOAddrComplete_t{}, 8, 1, buffer, &done, 1), 4u);
    EXPECT_EQ(buffer[7], 0x5A);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(adapter.REBOGetPC(), 0u);
    EXPECT_EQ(adapter.REBOGetDisassembler(), nullptr);
    const ruravi::REBOAddrComplete_t zero = adapter.REBOVirtualToPhysical(ruravi::REBOAddrComplete_t{});
    const ruravi::REBOAddrComplete_t none{};
    EXPECT_EQ(std::memcmp(&zero, &none, sizeof zero), 0);
    EXPECT_TRUE(parameters.calls.empty());
}

} // namespace
