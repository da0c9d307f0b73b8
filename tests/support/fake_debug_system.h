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
    void Release(bool shutdown) override { releases.push_back(shutdown); }
    void AddCallbackObject(ruravi::REBOSimulationCallback* c) override { added.push_back(c); }
    void RemoveCallbackObject(ruravi::REBOSimulationCallback* c) override { removed.push_back(c); }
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
    std::vector<bool> releases;
    std::vector<ruravi::REBOSimulationCallback*> added;
    std::vector<ruravi::REBOSimulationCallback*> removed;
};

// A factory of the fake simulation: its parameters, and what each Instantiate was given.
class FakeSimulationFactory : public ruravi::REBOSimulationFactory {
public:
    struct Instantiation {
        std::vector<ruravi::REBOParameterValue_t> values; // up to and without the end marker
        ruravi::REBOErrorCallback* errorCallback = nullptr;
        ruravi::REBOSimulationCallback* simulationCallback = nullptr;
        std::string enable; // the three enable bytes
    };
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    ruravi::REBOReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desired, ruravi::REBOParameterInfo_t* params,
                                           uint32_t* actual) override;
    // The simulation, or null when `fails` is set.
    ruravi::REBOSimulation* Instantiate(ruravi::REBOParameterValue_t* values, ruravi::REBOErrorCallback* errors,
                                        ruravi::REBOSimulationCallback* notices, const char* enable) override;

    std::vector<ruravi::REBOParameterInfo_t> parameters;
    std::vector<Instantiation> instantiations;
    FakeREBOSimulation* simulation = nullptr;
    bool fails = false;
};

// A broker of one or more fake simulations and factories.
class FakeREBOBroker : public ruravi::REBOBroker {
public:
    struct Selection {
        uint32_t id = 0;
        ruravi::REBOErrorCallback* errorCallback = nullptr;
        ruravi::REBOSimulationCallback* simulationCallback = nullptr;
        std::string enable;
    };
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release() override { ++releases; }
    ruravi::REBOReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desired,
                                                ruravi::REBOSimulationFactory_t* out, uint32_t* actual) override;
    ruravi::REBOReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desired, ruravi::REBOSimulationInfo_t* out,
                                            uint32_t* actual) override;
    // The simulation of the id (its index in `simulations`), or null.
    ruravi::REBOSimulation* SelectSimulation(uint32_t id, ruravi::REBOErrorCallback* errors,
                                             ruravi::REBOSimulationCallback* notices, const char* enable) override;

    std::vector<std::pair<ruravi::REBOSimulationInfo_t, FakeREBOSimulation*>> simulations;
    std::vector<FakeSimulationFactory*> factories;
    std::vector<Selection> selections;
    unsigned releases = 0;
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
