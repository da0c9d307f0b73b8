#include "debug/tolvi_adapter/rebo_tolvi_adapter_manager.h"

#include "debug/tolvi/tolvi_error_codes.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi_adapter/rebo_tolvi_adapter.h"
#include "debug/tolvi_adapter/record_batches.h"
#include "framework/component/ca_tolvi_interface.h"
#include "framework/component/component_registry.h"
#include "framework/component/rebo.h"
#include "framework/component/rebo_simulation.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "framework/trace/yol_trace_interface.h"

#include <cstring>
#include <memory>
#include <set>
#include <typeinfo>

namespace vk {

using tolvi::r0main::CppInterfacePointer;
using tolvi::r0main::InstanceInfo;
using tolvi::r0main::TolviConnectionInterface;
using tolvi::r0main::TolviInstance;
using tolvi::r0main::TolviRequest;

namespace {

constexpr const char* kOwnName = "framework.REBOTolviAdapterManager";
constexpr unsigned long kFlags = tolvi::r0main::kTolviThrowOnFailedRegistration;

std::string firstSegment(const std::string& path) {
    return path.substr(0, path.find('.'));
}

std::string fieldTextReboTolviAdapterManager(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

std::vector<ruravi::REBOTargetInfo_t> readTargets(ruravi::REBOSimulation* simulation) {
    if (!simulation) return {};
    return readAllRecords<ruravi::REBOTargetInfo_t>(
        REBOTolviAdapterManager::kBatch,
        [simulation](uint32_t start, uint32_t desired, uint32_t* count, ruravi::REBOTargetInfo_t* out) {
            return simulation->GetTargetInfos(start, desired, out, count);
        },
        REBOTolviAdapterManager::kBatch);
}

// The instance registered under name, when it is an instance object of this process that a peer
// cannot have made up: it registered through an in-process channel and its own host-pointer
// function vouches for its type.  Null otherwise.  Error answers of the two calls throw.
TolviInstance* findLocalInstance(TolviInstance& own, const std::string& name) {
    TolviRequest byName("instanceRegistry_getInstanceInfoByName", 0);
    byName.params().addMemberString("instName", name);
    TolviInstance::callFunction(own.callState(), byName, true);
    InstanceInfo info;
    tolvi::r0main::readInstanceInfo(byName.result, info);
    // A remote peer's instance answers with whatever it likes: its pointer is never taken.
    if (!own.isInProcessInstance(info.instId)) return nullptr;

    TolviRequest pointer("instance_getCppInterfaceTolviInstance", info.instId);
    TolviInstance::callFunction(own.callState(), pointer, true);
    CppInterfacePointer answer;
    tolvi::r0main::readCppInterfacePointer(pointer.result, answer);
    answer.answeredByLocalInstance = true;
    if (!answer.isCompatibleWith<TolviInstance>()) return nullptr;
    return reinterpret_cast<TolviInstance*>(uintptr_t(answer.pointer));
}

// For each target, the parameters other targets keep for it: a parameter whose name is a path from
// its target down to another target's instance (the deepest such) belongs to that instance as well.
std::vector<std::vector<REBOTolviAdapter::InheritedParameter>>
inheritedParameters(ruravi::REBOSimulation* simulation, const std::vector<ruravi::REBOTargetInfo_t>& targets,
                    const std::vector<std::string>& names) {
    std::vector<std::vector<REBOTolviAdapter::InheritedParameter>> inherited(targets.size());
    for (size_t keeper = 0; keeper < targets.size(); ++keeper) {
        ruravi::CAInterface* face = simulation->GetTarget(targets[keeper].id);
        auto* rebo = face ? static_cast<ruravi::REBO*>(face->ObtainInterface("ruravi.REBO2", 0, nullptr)) : nullptr;
        if (!rebo) continue;
        const auto parameters = readAllRecords<ruravi::REBOParameterInfo_t>(
            REBOTolviAdapterManager::kBatch,
            [rebo](uint32_t start, uint32_t n, uint32_t* count, ruravi::REBOParameterInfo_t* out) {
                return rebo->REBOGetParameters(start, n, count, out);
            });
        for (const ruravi::REBOParameterInfo_t& parameter : parameters) {
            const std::string name = fieldTextReboTolviAdapterManager(parameter.name, sizeof parameter.name);
            if (name.find('.') == std::string::npos) continue;
            const std::string path = names[keeper] + "." + name;
            size_t owner = targets.size();
            for (size_t other = 0; other < targets.size(); ++other) {
                const std::string& prefix = names[other];
                if (prefix.size() > names[keeper].size() && path.size() > prefix.size() + 1 &&
                    path.compare(0, prefix.size() + 1, prefix + ".") == 0 &&
                    (owner == targets.size() || prefix.size() > names[owner].size()))
                    owner = other;
            }
            if (owner == targets.size()) continue;
            REBOTolviAdapter::InheritedParameter record;
            record.owner = rebo;
            record.info = parameter;
            ruravi::REBOCopyText(record.info.name, path.substr(names[owner].size() + 1).c_str());
            inherited[owner].push_back(record);
        }
    }
    return inherited;
}

} // namespace

REBOTolviAdapterManager::REBOTolviAdapterManager(SimulationContext* context) {
    ruravi::CAInterface* registry = context ? context->getGlobalInterface() : nullptr;
    auto* scheduler = static_cast<v1_scheduler::SchedulerInterfaceForComponents*>(obtainComponentInterface(
        registry, "scheduler", "vk.SchedulerInterfaceForComponents", 1, nullptr, nullptr));
    auto* simulation = static_cast<ruravi::REBOSimulation*>(
        obtainComponentInterface(registry, "reboSimulation", "ruravi.REBOSimulation2", 0, nullptr, nullptr));
    auto* traces = static_cast<YOL::v1::SystemTraceInterface*>(
        obtainComponentInterface(registry, "yolRegistry", YOL::v1::SystemTraceInterface::kInterfaceName,
                                 YOL::v1::SystemTraceInterface::kInterfaceRevision, nullptr, nullptr));
    TolviConnectionInterface* connection = obtainCATolviInterface(registry);
    // Without the global instance no instance could be registered or reached: nothing to serve.
    if (!connection) return;

    try {
        // Lives only while the manager looks around.
        TolviInstance own(connection, kOwnName, kFlags);

        std::set<std::string> existing;
        std::vector<InstanceInfo> registered;
        own.instanceRegistryGetList(own.nonThrowingCaller(), registered, "component", false);
        for (const InstanceInfo& info : registered)
            existing.insert(info.instName);

        const std::vector<ruravi::REBOTargetInfo_t> targets = readTargets(simulation);
        const uint32_t traced = traces ? traces->getNumOfTraceComponents() : 0;
        std::vector<std::string> tracePaths;
        for (uint32_t i = 0; i < traced; ++i) {
            const char* path = traces->getComponentTracePath(i);
            tracePaths.push_back(path ? path : "");
        }
        std::set<std::string> traceTops;
        for (const std::string& path : tracePaths)
            traceTops.insert(firstSegment(path));
        std::set<std::string> targetTops;
        for (const auto& target : targets)
            targetTops.insert(firstSegment(
                fieldTextReboTolviAdapterManager(target.instanceName, sizeof target.instanceName)));

        // With one traced top, targets named below it are placed under the root.
        const bool oneTraceTop = traceTops.size() == 1;
        std::string root;
        if (oneTraceTop && !targets.empty())
            root = targetTops.size() == 1
                       ? *targetTops.begin()
                       : fieldTextReboTolviAdapterManager(targets.front().instanceName,
                                                          sizeof targets.front().instanceName);

        std::vector<std::string> names;
        for (const ruravi::REBOTargetInfo_t& target : targets) {
            const std::string instanceName =
                fieldTextReboTolviAdapterManager(target.instanceName, sizeof target.instanceName);
            std::string name = "component.";
            if (oneTraceTop && instanceName != root &&
                instanceName.compare(0, root.size() + 1, root + ".") != 0)
                name += root + ".";
            names.push_back(name + instanceName);
        }
        const std::vector<std::vector<REBOTolviAdapter::InheritedParameter>> inherited =
            inheritedParameters(simulation, targets, names);

        std::set<std::string> adopted;
        for (size_t index = 0; index < targets.size(); ++index) {
            const ruravi::REBOTargetInfo_t& target = targets[index];
            const std::string& name = names[index];
            ruravi::CAInterface* face = simulation->GetTarget(target.id);

            if (!existing.count(name)) {
                std::unique_ptr<TolviInstance> instance(new TolviInstance(connection, name, kFlags));
                std::unique_ptr<REBOTolviAdapter> adapter(
                    new REBOTolviAdapter(instance.get(), face, scheduler, &target, inherited[index]));
                ownedInstances_.emplace_back(instance.release(), adapter.release());
                existing.insert(name);
                continue;
            }
            if (adopted.count(name) || target.executesSoftware) continue;
            TolviInstance* instance = findLocalInstance(own, name);
            if (!instance || instance->adapterAttached) continue;
            adoptedInstances_.emplace_back(instance->getInstanceName(), nullptr);
            adoptedInstances_.back().second =
                new REBOTolviAdapter(instance, face, scheduler, &target, inherited[index]);
            adopted.insert(name);
        }

        for (uint32_t i = 0; i < traced; ++i) {
            const std::string name = "component." + tracePaths[i];
            if (existing.count(name)) continue;
            ruravi::CAInterface* trace = traces->getComponentTrace(i);
            auto* face = trace ? static_cast<YOL::v1::ComponentTraceInterface*>(trace->ObtainInterface(
                                     YOL::v1::ComponentTraceInterface::kInterfaceName,
                                     YOL::v1::ComponentTraceInterface::kInterfaceRevision, nullptr))
                               : nullptr;
            ruravi::REBOTargetInfo_t synthetic;
            const char* componentName = face ? face->getComponentName() : nullptr;
            const char* componentType = face ? face->getComponentType() : nullptr;
            ruravi::REBOCopyText(synthetic.targetName, componentName ? componentName : "");
            ruravi::REBOCopyText(synthetic.version, componentType ? componentType : "");
            std::unique_ptr<TolviInstance> instance(new TolviInstance(connection, name, kFlags));
            std::unique_ptr<REBOTolviAdapter> adapter(
                new REBOTolviAdapter(instance.get(), face, scheduler, &synthetic));
            ownedInstances_.emplace_back(instance.release(), adapter.release());
        }
    } catch (...) {
        // Nothing half-made stays registered or served.
        release();
        throw;
    }
}

REBOTolviAdapterManager::~REBOTolviAdapterManager() {
    release();
}

void REBOTolviAdapterManager::release() {
    for (auto& entry : ownedInstances_) {
        delete entry.first; // unregisters
        delete entry.second;
    }
    ownedInstances_.clear();
    for (auto& entry : adoptedInstances_) {
        // The instance stays with its component; nothing it serves may call the freed adapter.
        if (entry.second) entry.second->detachFromInstance();
        delete entry.second;
    }
    adoptedInstances_.clear();
}

} // namespace vk
