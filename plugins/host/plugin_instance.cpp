#include "plugins/host/plugin_instance.h"

#include "framework/util/environment.h"

#include <iostream>

namespace plugin_host {

namespace {

const char* const kStatusNames[] = {"OK",
                                    "GeneralError",
                                    "UnknownCommand",
                                    "IllegalArgument",
                                    "CmdNotSupported",
                                    "ArgNotSupported",
                                    "InsufficientResources",
                                    "TargetNotResponding",
                                    "TargetBusy",
                                    "BufferSize",
                                    "SecurityViolation",
                                    "PermissionDenied"};

} // namespace

HostPluginInstance::HostPluginInstance(YOL::v1::PluginInstance* instance,
                                       std::unique_ptr<YOL::v1::PluginWrapper1> wrapper)
    : instance_(instance), wrapper_(std::move(wrapper)),
      verbose_(VLEnvironmentVariables::is_env_present("VL_TRACE_PLUGINS_VERBOSE") ||
               VLEnvironmentVariables::is_env_present("VL_PLUGINS_VERBOSE")) {
    const char* name = instance_->GetName();
    name_ = name ? name : "";
}

HostPluginInstance::~HostPluginInstance() = default;

const char* HostPluginInstance::statusName(ruravi::REBOReturn_t status) {
    return status < sizeof kStatusNames / sizeof kStatusNames[0] ? kStatusNames[status] : "(unknown)";
}

std::string HostPluginInstance::getName() const {
    return name_;
}

ruravi::CAInterface* HostPluginInstance::getDebugInterface() {
    if (!adapterAsked_ && !released_) {
        adapterAsked_ = true;
        auto* parameters = static_cast<YOL::v0::ParameterInterface*>(instance_->ObtainInterface(
            YOL::v0::ParameterInterface::kInterfaceName, YOL::v0::ParameterInterface::kInterfaceRevision, nullptr));
        if (parameters) {
            adapter_.reset(new ParameterIFtoREBO2Adapter(parameters));
            if (verbose_) std::cout << "Adding REBO interface for plugin " << getName() << "\n";
        }
    }
    return adapter_.get();
}

bool HostPluginInstance::RegisterSimulation(ruravi::CAInterface* registry, uint32_t stage) {
    ruravi::REBOReturn_t status = ruravi::REBO_STATUS_OK;
    if (stage == YOL::PLUGIN_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE) {
        const std::set<uint32_t> phases = {YOL::PLUGIN_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE,
                                           YOL::PLUGIN_PHASE_PLUGINS_CONNECT_TO_PLUGINS,
                                           YOL::PLUGIN_PHASE_REGISTER_INSTANCES};
        status = instance_->CheckSupportedPhases(&phases);
    }
    if (status == ruravi::REBO_STATUS_OK) {
        if (instance_->TakesPartInPhase(stage))
            status = instance_->RegisterSimulationForPhase(registry, stage);
        else if (stage == YOL::PLUGIN_PHASE_REGISTER_INSTANCES)
            status = instance_->RegisterSimulation(registry);
    }
    if (status != ruravi::REBO_STATUS_OK) {
        std::cerr << "RegisterSimulation() call of plugin instance \"" << getName() << "\" returned error REBO_STATUS_"
                  << statusName(status) << ".\n";
        return false;
    }
    if (verbose_) std::cout << "Successfully registered plugin \"" << getName() << "\" with simulation.\n";
    return true;
}

void HostPluginInstance::Release() {
    if (released_) return;
    released_ = true;
    // The adapter stays a debug target until the engine drops it; it must not reach the instance.
    if (adapter_) adapter_->detach();
    instance_->Release();
}

} // namespace plugin_host
