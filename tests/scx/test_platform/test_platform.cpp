#include "tests/scx/test_platform/test_platform.h"

#include "framework/connect/connector_base.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace vltest {

std::vector<std::string>& platformLog() {
    static std::vector<std::string> log;
    return log;
}

namespace {

// Binds the recording control behaviours of a component on its "$control" port.
template <class C> void bindControl(C* component, vk::VKControlProtocol& port) {
    using vk::BehaviourBinding;
    port.configure.addBehaviour(BehaviourBinding(component, &C::onConfigure));
    port.init.addBehaviour(BehaviourBinding(component, &C::onInit));
    port.interconnect.addBehaviour(BehaviourBinding(component, &C::onInterconnect));
    port.reset.addBehaviour(BehaviourBinding(component, &C::onReset));
    port.interrupt.addBehaviour(BehaviourBinding(component, &C::onInterrupt));
    port.disconnectComponent.addBehaviour(BehaviourBinding(component, &C::onDisconnect));
    port.terminate.addBehaviour(BehaviourBinding(component, &C::onTerminate));
    port.populateREBOMap.addBehaviour(BehaviourBinding(component, &C::onPopulateREBOMap));
}

ruravi::REBOTargetInfo_t* makeInfo(const char* name, const char* type, bool executesSoftware) {
    auto* info = new ruravi::REBOTargetInfo_t();
    std::strncpy(info->targetName, name, sizeof info->targetName - 1);
    std::strncpy(info->componentType, type, sizeof info->componentType - 1);
    std::strncpy(info->version, "1.0", sizeof info->version - 1);
    info->executesSoftware = executesSoftware ? 1 : 0;
    return info;
}

} // namespace

// --- the core's debug interface -----------------------------------------------------------------

ruravi::CAInterface* FakeCoreDebug::ObtainInterface(const char* ifName, uint32_t minRev,
                                                    uint32_t* actualRev) {
    if (!ifName || minRev > kInterfaceRevision) return nullptr;
    if (std::strcmp(ifName, kInterfaceName) != 0 && std::strcmp(ifName, "ruravi.CAInterface") != 0)
        return nullptr;
    if (actualRev) *actualRev = kInterfaceRevision;
    return this;
}

ruravi::REBOReturn_t FakeCoreDebug::REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t* features) {
    ++core_->calls["GetFeatures"];
    std::memset(features, 0, sizeof *features);
    features->nPCRegNum = kPCRegister;
    features->nrMemSpaces = 2;
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOReturn_t FakeCoreDebug::REBOXfaceGetError(uint32_t maxLength, uint32_t* actualLength,
                                                      char* message) {
    const uint32_t length = static_cast<uint32_t>(core_->lastError.size() + 1);
    if (actualLength) *actualLength = length;
    if (maxLength < length) return ruravi::REBO_STATUS_BufferSize;
    std::memcpy(message, core_->lastError.c_str(), length);
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOReturn_t FakeCoreDebug::REBOXfaceBypass(uint32_t commandLength, const char* command, uint32_t,
                                                    char* response) {
    ++core_->calls["Bypass"];
    const std::string text(command, commandLength ? commandLength - 1 : 0);
    const std::string prefix = "LoadApp:";
    if (text.compare(0, prefix.size(), prefix) != 0) return ruravi::REBO_STATUS_UnknownCommand;
    const std::string file = text.substr(prefix.size());
    if (file == "fail.elf") {
        core_->lastError = "cannot load '" + file + "'";
        return ruravi::REBO_STATUS_GeneralError;
    }
    platformLog().push_back(core_->getName() + ".LoadApp:" + file);
    core_->loadedApplications.push_back(file);
    core_->pc = FakeCore::entryFor(file);
    if (response) response[0] = '\0';
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOReturn_t FakeCoreDebug::REBORegRead(uint32_t count, ruravi::REBOReg_t* regs, uint32_t* read,
                                                int8_t) {
    ++core_->calls["RegRead"];
    uint32_t done = 0;
    for (; done < count; ++done) {
        if (regs[done].regNumber != kPCRegister) break;
        std::memset(regs[done].bytes, 0, sizeof regs[done].bytes);
        std::memcpy(regs[done].bytes, &core_->pc, sizeof core_->pc);
    }
    *read = done;
    return done == count ? ruravi::REBO_STATUS_OK : ruravi::REBO_STATUS_IllegalArgument;
}

ruravi::REBOReturn_t FakeCoreDebug::REBORegWrite(uint32_t count, ruravi::REBOReg_t* regs, uint32_t* written,
                                                 int8_t) {
    ++core_->calls["RegWrite"];
    uint32_t done = 0;
    for (; done < count; ++done) {
        if (regs[done].regNumber != kPCRegister) break;
        std::memcpy(&core_->pc, regs[done].bytes, sizeof core_->pc);
    }
    *written = done;
    return done == count ? ruravi::REBO_STATUS_OK : ruravi::REBO_STATUS_IllegalArgument;
}

ruravi::REBOReturn_t FakeCoreDebug::REBOMemGetSpaces(uint32_t start, uint32_t wanted, uint32_t* actual,
                                                     ruravi::REBOMemSpaceInfo_t* spaces) {
    static const struct {
        const char* name;
        uint32_t id;
    } kSpaces[] = {{"Memory", 0}, {"Secure", 2}};
    uint32_t done = 0;
    for (uint32_t index = start; index < 2 && done < wanted; ++index, ++done) {
        std::memset(&spaces[done], 0, sizeof spaces[done]);
        std::strncpy(spaces[done].memSpaceName, kSpaces[index].name, sizeof spaces[done].memSpaceName - 1);
        spaces[done].memSpaceId = kSpaces[index].id;
    }
    *actual = done;
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOReturn_t FakeCoreDebug::REBOMemRead(ruravi::REBOAddrComplete_t address, uint32_t units,
                                                uint32_t unitSize, uint8_t* data, uint32_t* read, int8_t) {
    ++core_->calls["MemRead"];
    for (uint64_t i = 0; i < uint64_t(units) * unitSize; ++i)
        data[i] = static_cast<uint8_t>(address.location.addr + i);
    *read = units;
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOReturn_t FakeCoreDebug::REBOMemWrite(ruravi::REBOAddrComplete_t address, uint32_t units,
                                                 uint32_t unitSize, const uint8_t* data, uint32_t* written,
                                                 int8_t) {
    const uint32_t bytes = std::min(units * unitSize, core_->writeLimit);
    core_->writes.push_back(
        {address.location.space, address.location.addr, std::vector<uint8_t>(data, data + bytes)});
    *written = bytes / (unitSize ? unitSize : 1);
    if (core_->afterWrite) core_->afterWrite();
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOReturn_t FakeCoreDebug::REBOGetParameterValues(uint32_t count, uint32_t* read,
                                                           ruravi::REBOParameterValue_t* values) {
    ++core_->calls["GetParameterValues"];
    uint32_t done = 0;
    for (; done < count; ++done) {
        auto found = core_->parameters.find(values[done].parameterID);
        if (found == core_->parameters.end()) break;
        values[done].intValue = found->second;
    }
    *read = done;
    return done == count ? ruravi::REBO_STATUS_OK : ruravi::REBO_STATUS_IllegalArgument;
}

ruravi::REBOReturn_t FakeCoreDebug::REBOSetParameters(uint32_t count, ruravi::REBOParameterValue_t* values,
                                                      ruravi::REBOFactoryErrorMessage_t* error) {
    ++core_->calls["SetParameters"];
    for (uint32_t index = 0; index < count; ++index) {
        auto found = core_->parameters.find(values[index].parameterID);
        if (found == core_->parameters.end() || values[index].intValue > 500) {
            std::strncpy(error->message, "frequency too high", sizeof error->message - 1);
            error->erroneousParameterId = values[index].parameterID;
            return ruravi::REBO_STATUS_IllegalArgument;
        }
        found->second = values[index].intValue;
    }
    return ruravi::REBO_STATUS_OK;
}

// --- components ---------------------------------------------------------------------------------

FakeCore::FakeCore(const std::string& name, vk::SimulationContext* context)
    : vk::Component(name, context), debug_(this) {
    bindControl(this, controlPort);
    registerInterface("", &debug_);
}

FakeCore::~FakeCore() = default;

uint64_t FakeCore::entryFor(const std::string& file) {
    uint64_t hash = 0x8000;
    for (char c : file)
        hash = hash * 31 + static_cast<unsigned char>(c);
    return (hash & 0xFFFFF) << 4;
}

Peripheral::Peripheral(const std::string& name, vk::SimulationContext* context)
    : vk::Component(name, context) {
    bindControl(this, controlPort);
    controlPort.configure.removeBehaviour(vk::BehaviourBinding(this, &Peripheral::onConfigure));
    controlPort.configure.addBehaviour(vk::BehaviourBinding(this, &Peripheral::onConfigureParams));
}

void Peripheral::onConfigureParams(const vk::Params& params) {
    configured = params;
    record("configure");
}

TestTop::TestTop(const std::string& name, vk::SimulationContext* context, const vk::Params& params)
    : vk::Component(name, context), instantiationParams(params) {
    bindControl(this, controlPort);
    for (int index = 0; index < 2; ++index) {
        cores_[index] = new FakeCore(makeChildInstanceName(this, "core" + std::to_string(index)), context);
        addChild(cores_[index]);
    }
    peripheral_ = new Peripheral(makeChildInstanceName(this, "periph"), context);
    addChild(peripheral_);
}

// --- factory ------------------------------------------------------------------------------------

TestTop* TestPlatformFactory::lastTop = nullptr;
int TestPlatformFactory::releases = 0;
bool TestPlatformFactory::failNextInstantiate = false;

namespace {

ruravi::REBOParameterInfo_t parameter(uint32_t id, const char* name, uint32_t type, const char* description,
                                      bool runTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                      const char* defaultText) {
    return ruravi::REBOParameterInfo_t(id, name, type, description, runTime ? 1 : 0, minValue, maxValue,
                                       defaultValue, defaultText);
}

} // namespace

std::vector<ruravi::REBOParameterInfo_t>
ClusterParameterGenerator::generateParameters(std::ostream& errors, const vk::Params& staticParameters,
                                              const vk::Params& dependentValues) {
    lastStatic = staticParameters;
    lastDependent = dependentValues;
    const long long cores = vk::Params(staticParameters)["NUM_CORES"];
    if (cores > 4) {
        errors << "too many cores: " << cores;
        return {};
    }
    std::vector<ruravi::REBOParameterInfo_t> records;
    for (long long index = 0; index < cores; ++index) {
        const std::string prefix = "cpu" + std::to_string(index);
        records.push_back(parameter(uint32_t(10 + 2 * index), (prefix + ".clock").c_str(),
                                    ruravi::REBO_PARAM_INT, "clock of the core", false, 1, 1000,
                                    10 * (index + 1), ""));
        records.push_back(parameter(uint32_t(11 + 2 * index), (prefix + ".label").c_str(),
                                    ruravi::REBO_PARAM_STRING, "label of the core", false, 0, 0, 0,
                                    ("core " + std::to_string(index)).c_str()));
    }
    return records;
}

bool ClusterParameterGenerator::refreshTargetInfo(vk::ParameterGroup& group,
                                                  const vk::Params& staticParameters) {
    // Every static parameter of the platform, by its path.
    const std::string name = "Cluster x" + staticParameters.text(group.path + ".NUM_CORES");
    if (name == group.targetInfo->targetName) return false;
    std::strncpy(group.targetInfo->targetName, name.c_str(), sizeof group.targetInfo->targetName - 1);
    return true;
}

TestPlatformFactory::TestPlatformFactory(bool withCluster) {
    struct Group {
        const char* path;
        const char* type;
        bool executesSoftware;
        std::vector<ruravi::REBOParameterInfo_t> parameters;
    };
    const std::vector<ruravi::REBOParameterInfo_t> core = {
        parameter(0, "freq", ruravi::REBO_PARAM_INT, "core frequency", true, 1, 1000, 100, ""),
        parameter(1, "vfp", ruravi::REBO_PARAM_BOOL, "floating point", false, 0, 1, 1, "")};
    std::vector<Group> groups = {
        {"",
         "Platform",
         false,
         {parameter(0, "verbose", ruravi::REBO_PARAM_BOOL, "talk more", false, 0, 1, 0, "")}},
        {"core0", "Core", true, core},
        {"core1", "Core", true, core},
        {"periph",
         "Peripheral",
         false,
         {parameter(0, "base", ruravi::REBO_PARAM_INT, "base address", false, 0, -1, 0x1000, ""),
          parameter(1, "label", ruravi::REBO_PARAM_STRING, "label\nof the device", false, 0, 0, 0, ""),
          parameter(2, "hidden", ruravi::REBO_PARAM_STRING, "null", false, 0, 0, 0, "h"),
          parameter(3, "odd", 7, "no such type", false, 0, 0, 0, "")}}};
    if (withCluster)
        groups.push_back(
            {"cluster",
             "Cluster",
             true,
             {parameter(0, "NUM_CORES", ruravi::REBO_PARAM_INT, "number of cores", false, 1, 8, 1, ""),
              parameter(1, "cpu$<*>.clock", ruravi::REBO_PARAM_INT, "clock of a core", false, 1, 1000, 10,
                        ""),
              parameter(2, "cpu$<?>.label", ruravi::REBO_PARAM_STRING, "label of a core", false, 0, 0, 0,
                        "")}});
    for (Group& group : groups) {
        infos_.emplace_back(
            makeInfo(*group.path ? group.path : "TestTop", group.type, group.executesSoftware));
        parameters_.push_back(std::move(group.parameters));
        std::vector<ruravi::REBOParameterInfo_t>& records = parameters_.back();
        const bool wildcard = std::string(group.path) == "cluster";
        addParameterGroup(
            vk::ParameterGroup{
                infos_.back().get(), static_cast<uint32_t>(records.size()), records.data(), std::string(),
                wildcard ? static_cast<vk::DependentParameterGenerator*>(&generator) : nullptr},
            group.path);
    }
}

TestPlatformFactory::~TestPlatformFactory() = default;

void TestPlatformFactory::release() {
    ++releases;
    delete this;
}

vk::ComponentBase* TestPlatformFactory::instantiate(const std::string& instanceName,
                                                    vk::SimulationContext* context,
                                                    const vk::Params& params) {
    if (failNextInstantiate) {
        failNextInstantiate = false;
        return nullptr;
    }
    lastTop = new TestTop(instanceName, context, params);
    return lastTop;
}

} // namespace vltest

#include "scx/host/report_handler.h"

namespace vltest {

FakeController& processController() {
    static FakeController controller;
    return controller;
}

scx::scx_report_handler_if* FakeController::get_report_handler() {
    return scx::scx_report_handler::instance();
}

void FakeController::remove_callback(scx::scx_simcallback_if* callback) {
    callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
}

} // namespace vltest
