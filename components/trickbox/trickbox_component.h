#pragma once
// The test device as a component: its parameters, its published ports (made from the port table), its
// sixteen children and the connections between them, and its debug view.

#include "components/trickbox/gte_api.h"
#include "components/trickbox/trickbox_checkpoint.h"
#include "components/trickbox/trickbox_parameters.h"
#include "components/trickbox/trickbox_register_file.h"
#include "generated/generated_component.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

class Component__TrickBox_Pexa : public GeneratedComponent {
public:
    static constexpr unsigned kTimers = 4; // watchdog, event, debug request, random interrupt

    Component__TrickBox_Pexa(const char* instanceName, vk::SimulationContext* context,
                             const vk::Params& parameters);
    ~Component__TrickBox_Pexa() override;

    // The parameter values live in the parameter table's own store.
    uint32_t parameter_read_func(uint32_t id, uint64_t* value) override;
    uint32_t parameter_write_func(uint32_t id, const uint64_t* value) override;
    uint32_t parameter_read_string_func(uint32_t id, std::string* value) override;
    uint32_t parameter_write_string_func(uint32_t id, const std::string& value) override;

    const TrickboxParameterValues& parameterValues() const { return parameters_.values(); }
    GTE_API& testEngine() { return gteApi_; }
    // Every published port object, in publication order.
    const std::vector<std::unique_ptr<vk::Port>>& externalPorts() const { return ports_; }
    // Takes a sub-component's debug map into the device's: each key with the prefix in front names an
    // entry, created when missing, whose interface becomes the child's.
    void mergeChildDebugMap(const std::string& prefix, const vk::CAInterfaceMap& childMap);
    // An internal port by its name ("device", "timer_control[i]", "timer_callback[i]",
    // "tmp_addressmap_control"), or null.
    vk::Port* internalPort(const std::string& name) const;
    Trickbox::RegisterFile& registers() { return *registers_; }
    vk::SimulationContext* simulationContext() const { return context; }

protected:
    void onInit() override;
    void onInterconnect() override;
    void onReset(int level) override;
    void onTerminate() override;

private:
    void bindBehaviours();
    void createPorts();
    void connectInternals();
    void wireObserverPath(const std::string& path);
    vk::Port* ownPort(const std::string& name) const;
    vk::Port* childPort(const std::string& child, const std::string& port) const;
    void link(vk::Port* from, vk::Port* to, const std::string& what);

    TrickboxParameters parameters_;
    GTE_API gteApi_;
    std::vector<std::unique_ptr<vk::Port>> ports_;
    TimerControl_D7 timerControl_[kTimers];
    PVDevice_D7 device_;
    TimerCallback_D7 timerCallback_[kTimers];
    Builtin__AddressablePortProtocol_D7 addressMapControl_;
    std::map<std::string, vk::Port*> internal_;
    // Declared after the ports it connects to, so that it goes first.
    std::unique_ptr<Trickbox::RegisterFile> registers_;
    // Published on the debug object from init to terminate.
    std::unique_ptr<Trickbox::TrickboxCheckpoint> checkpoint_;
    void publishCheckpoint(bool publish);
};

namespace MT {

// The test device in its own multi-threading domain: a copy of each published port object.
class Component__TrickBox_Pexa : public GeneratedWrapper {
public:
    Component__TrickBox_Pexa(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                             const std::string& domainName, const std::string& instanceName,
                             vk::SimulationContext* context, const vk::Params& params);

    const std::vector<std::unique_ptr<vk::Port>>& ports() const { return ports_; }

private:
    std::vector<std::unique_ptr<vk::Port>> ports_;
};

} // namespace MT

} // namespace Validation_Pexacore_NMS
