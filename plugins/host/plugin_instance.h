#pragma once
// One plug-in instance as the engine sees it: the registration phases driven through the
// instance's "PluginInstance0" revision 1 face (a PluginWrapper1 for an older instance).

#include "framework/trace/trace_plugin_manager.h"
#include "plugins/host/parameter_adapter.h"
#include "plugins/host/plugin_interfaces.h"

#include <memory>
#include <string>

namespace plugin_host {

class HostPluginInstance : public TracePluginInstance {
public:
    // `wrapper`, when given, is the face itself and is deleted with this object.
    HostPluginInstance(YOL::v1::PluginInstance* instance, std::unique_ptr<YOL::v1::PluginWrapper1> wrapper);
    ~HostPluginInstance() override;

    std::string getName() const override;
    // The parameter debug face of an instance that answers "ParameterInterface0", made on the first
    // call and kept for the life of this object (it outlives the engine's debug targets); null for
    // the other instances.
    ruravi::CAInterface* getDebugInterface() override;
    // Phase 0 first checks the phases the instance supports; an instance taking part in the phase
    // gets RegisterSimulationForPhase, one that does not gets RegisterSimulation in phase 8 only.
    // A failure is reported with the status name.
    bool RegisterSimulation(ruravi::CAInterface* registry, uint32_t stage) override;
    // Detaches the debug face, then releases the instance.
    void Release() override;

    YOL::v1::PluginInstance* instance() const { return instance_; }

    // "OK", "GeneralError", ... by status value; "(unknown)" past the known ones.
    static const char* statusName(ruravi::REBOReturn_t status);

private:
    YOL::v1::PluginInstance* instance_; // released, never deleted, here
    std::unique_ptr<YOL::v1::PluginWrapper1> wrapper_;
    std::unique_ptr<ParameterIFtoREBO2Adapter> adapter_;
    bool adapterAsked_ = false;
    bool released_ = false;
    bool verbose_;
    std::string name_; // read at creation: the instance is not asked after its release
};

} // namespace plugin_host
