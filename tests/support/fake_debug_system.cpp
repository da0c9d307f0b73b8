#include "tests/support/fake_debug_system.h"

#include "tests/support/fake_simulation_context.h"

#include <cstring>

namespace vltest {

ruravi::CAInterface* FakeREBOSimulation::ObtainInterface(const char* name, uint32_t, uint32_t*) {
    return name && std::strcmp(name, "ruravi.REBOSimulation2") == 0 ? this : nullptr;
}

ruravi::REBOReturn_t FakeREBOSimulation::GetTargetInfos(uint32_t startIndex, uint32_t desiredCount,
                                                        ruravi::REBOTargetInfo_t* infos,
                                                        uint32_t* actualCount) {
    ++getTargetInfosCalls;
    uint32_t n = 0;
    for (size_t i = startIndex; i < targets.size() && n < desiredCount; ++i)
        infos[n++] = targets[i].first;
    *actualCount = n;
    return ruravi::REBO_STATUS_OK;
}

ruravi::CAInterface* FakeREBOSimulation::GetTarget(uint32_t id) {
    for (const auto& target : targets)
        if (target.first.id == id) return target.second;
    return nullptr;
}

void FakeREBOSimulation::addTarget(const std::string& instanceName, ruravi::CAInterface* face,
                                   bool executesSoftware, const std::string& targetName) {
    ruravi::REBOTargetInfo_t info;
    info.id = uint32_t(targets.size() + 1);
    ruravi::REBOCopyText(info.instanceName, instanceName.c_str());
    ruravi::REBOCopyText(info.targetName, targetName.c_str());
    ruravi::REBOCopyText(info.version, "11.19.14");
    info.executesSoftware = executesSoftware ? 1 : 0;
    targets.emplace_back(info, face);
}

void FakeREBOSimulation::publishIn(FakeSimulationContext& context) {
    context.components().registerComponent("reboSimulation", this);
}

ruravi::CAInterface* FakeComponentTrace::ObtainInterface(const char* name, uint32_t minRev, uint32_t*) {
    return name && std::strcmp(name, kInterfaceName) == 0 && minRev <= kInterfaceRevision ? this : nullptr;
}

YOL::v1::TraceSource* FakeComponentTrace::getTraceSource(const char* name) {
    for (YOL::v1::TraceSource* source : sources)
        if (name && std::strcmp(source->getName(), name) == 0) return source;
    return nullptr;
}

ruravi::CAInterface* FakeTraceRegistry::ObtainInterface(const char* name, uint32_t minRev, uint32_t*) {
    return name && std::strcmp(name, kInterfaceName) == 0 && minRev <= kInterfaceRevision ? this : nullptr;
}

void FakeTraceRegistry::publishIn(FakeSimulationContext& context) {
    context.components().registerComponent("yolRegistry", this);
}

} // namespace vltest
