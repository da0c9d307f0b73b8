#pragma once
// The system-wide debug faces the component adapter manager looks up, for tests: the simulation's
// debug targets ("reboSimulation", "ruravi.REBOSimulation2"), the trace registry ("yolRegistry",
// "SystemTraceInterface1") and a component's trace face ("ComponentTraceInterface1").

#include "framework/component/rebo_simulation.h"
#include "framework/trace/yol_trace_interface.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vltest {

class FakeSimulationContext;

class FakeREBOSimulation : public ruravi::REBOSimulation {
public:
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override;
    void Release(bool) override {}
    void AddCallbackObject(ruravi::REBOSimulationCallback*) override {}
    void RemoveCallbackObject(ruravi::REBOSimulationCallback*) override {}
    ruravi::REBOReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredCount,
                                        ruravi::REBOTargetInfo_t* infos, uint32_t* actualCount) override;
    ruravi::CAInterface* GetTarget(uint32_t id) override;

    // A target with the next id; face may be null.
    void addTarget(const std::string& instanceName, ruravi::CAInterface* face, bool executesSoftware = false,
                   const std::string& targetName = "Fake");
    // Registers the simulation as component "reboSimulation".
    void publishIn(FakeSimulationContext& context);

    std::vector<std::pair<ruravi::REBOTargetInfo_t, ruravi::CAInterface*>> targets;
    unsigned getTargetInfosCalls = 0;
};

class FakeComponentTrace : public YOL::v1::ComponentTraceInterface {
public:
    FakeComponentTrace(const std::string& name, const std::string& type) : name_(name), type_(type) {}
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t*) override;
    uint32_t getNumOfTraceSources() override { return uint32_t(sources.size()); }
    YOL::v1::TraceSource* getTraceSource(uint32_t index) override {
        return index < sources.size() ? sources[index] : nullptr;
    }
    YOL::v1::TraceSource* getTraceSource(const char* name) override;
    void* reservedSlot6() override { return nullptr; }
    const char* getComponentName() override { return name_.c_str(); }
    const char* getComponentType() override { return type_.c_str(); }

    // The sources it lists, in order (not owned).
    std::vector<YOL::v1::TraceSource*> sources;

private:
    std::string name_;
    std::string type_;
};

class FakeTraceRegistry : public YOL::v1::SystemTraceInterface {
public:
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t*) override;
    uint32_t getNumOfTraceComponents() override { return uint32_t(components.size()); }
    const char* getComponentTracePath(uint32_t index) override {
        return index < components.size() ? components[index].first.c_str() : nullptr;
    }
    ruravi::CAInterface* getComponentTrace(uint32_t index) override {
        return index < components.size() ? components[index].second : nullptr;
    }
    ruravi::CAInterface* getComponentTrace(const char* path) override {
        if (!path) return nullptr;
        for (const auto& component : components)
            if (component.first == path) return component.second;
        return nullptr;
    }
    // Registers the registry as component "yolRegistry".
    void publishIn(FakeSimulationContext& context);

    std::vector<std::pair<std::string, ruravi::CAInterface*>> components;
};

} // namespace vltest
