#pragma once
// The component that stands for one platform inside the host.  It keeps the platform's factory,
// instantiates the top component through it and drives the whole tree through its "$control" port:
// configure, init, interconnect, collection of the debug interfaces, reset, interrupt, disconnect,
// terminate and idle.  It serves the tree's quit, message and idle requests, and loads applications
// and data into its instances (queued until the start of simulation).

#include "framework/component/component_with_ports.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace vk {
class ComponentFactory;
struct ParameterGroup;
} // namespace vk

namespace scx {

class SimulationEngine;

class ExportedVirtualSubsystem : public vk::ComponentWithPorts {
public:
    // Takes ownership of the factory (released by the destructor).  Registers with the engine.
    ExportedVirtualSubsystem(const std::string& name, vk::ComponentFactory* factory);
    ~ExportedVirtualSubsystem() override;

    // Phases, driven by the engine.
    void instantiate();
    void configure();
    void init();
    void interconnect();
    void populateReboMap();
    void reset();
    void interrupt();
    void disconnect();
    void terminate();
    // Lets every idle listener of the tree (this subsystem included) do its idle work.
    void processIdle();

    // Loads, carried out at once after the start of simulation and queued before it.  Problems are
    // warnings.  Instance names are relative to the subsystem; "*" in a name is a glob over the
    // software-executing instances.
    void loadApplication(const std::string& instance, const std::string& file);
    void loadData(const std::string& instance, const std::string& file, const std::string& address);
    // At the start of simulation: the queued applications, then the queued data.
    void loadPendingApplicationsAndData();
    // The relative names the pattern selects among the instances that have a debug interface.
    std::list<std::string> resolveInstances(const std::string& pattern);

    uint32_t getNumParameterGroups();
    vk::ParameterGroup* getParameterGroup(uint32_t index);
    vk::ParameterGroup* getParameterGroup(const std::string& path);
    // The subsystem's name and ".".
    std::string instancePrefix() const;

    vk::ComponentBase* topComponent() const { return m_topComponent; }
    const vk::CAInterfaceMap& reboMap() const { return m_reboMap; }
    bool started() const { return m_started; }
    bool terminated() const { return m_terminated; }
    vk::Params& staticParameters() { return m_staticParameters; }

private:
    struct PendingApplication {
        std::string instance;
        std::string file;
    };
    struct PendingData {
        std::string instance;
        std::string file;
        std::string address;
    };

    void controlPortQuit();
    void controlPortMessage(const std::string& text, int severity);
    void controlPortIdle();

    // Parameter tables and dependent parameters arrive with the subsystem's parameter handling; the
    // seams keep their places in construction and instantiation.
    void buildParameterTables();
    bool resolveDependentParameters();

    vk::Params m_staticParameters;
    SimulationEngine* m_engine;
    vk::ComponentFactory* m_factory;             // owned
    vk::ComponentBase* m_topComponent = nullptr; // owned
    vk::VKControlProtocol m_controlPort;
    vk::CAInterfaceMap m_reboMap;
    std::vector<PendingApplication> m_pendingApplications;
    std::vector<PendingData> m_pendingData;
    bool m_started = false;
    bool m_terminated = false;
};

} // namespace scx
