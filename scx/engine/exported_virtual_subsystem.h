#pragma once
// The component that stands for one platform inside the host.  It keeps the platform's factory,
// instantiates the top component through it and drives the whole tree through its "$control" port:
// configure, init, interconnect, collection of the debug interfaces, reset, interrupt, disconnect,
// terminate and idle.  It serves the tree's quit, message and idle requests, and loads applications
// and data into its instances (queued until the start of simulation).

#include "framework/component/component_with_ports.h"
#include "framework/component/control_protocol.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/component/rebo_types.h"

#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace vk {
class ComponentFactory;
struct ParameterGroup;
} // namespace vk

namespace ruravi {
class REBO;
}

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
    // warnings, except that an application queued before the start which its target fails to load
    // is an error that ends the run before the cores execute whatever memory holds.  Instance names are
    // relative to the subsystem; "*" in a name is a glob over the software-executing instances.
    void loadApplication(const std::string& instance, const std::string& file);
    void loadData(const std::string& instance, const std::string& file, const std::string& address);
    // At the start of simulation: the queued applications, then the queued data.
    void loadPendingApplicationsAndData();
    // The relative names the pattern selects among the instances that have a debug interface.  A
    // malformed pattern selects none; it is reported as an error and *malformed is set.
    std::list<std::string> resolveInstances(const std::string& pattern, bool* malformed = nullptr);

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

    // Parameters, by path relative to the subsystem ("core0.freq", or "name" for the top component).
    // Values are texts.  Before instantiation only texts change; from the start of simulation on,
    // run-time parameters are read from and written to the live components.
    bool setParameter(const std::string& name, const std::string& value, bool allowDependent);
    bool getParameter(const std::string& name, std::string& value);
    std::map<std::string, std::string> getParameterList();
    // Descriptions with full paths as names, then the dependent parameters generated for the current
    // values with the overrides applied; problems of the overrides and the generators go to errors.
    std::vector<ruravi::REBOParameterInfo_t>
    getParameterInfos(std::ostream& errors, const std::map<std::string, std::string>& overrides);
    std::vector<ruravi::REBOParameterInfo_t> getParameterInfos();
    // Turns the dependent parameters into ordinary ones and applies the values given for them.
    bool resolveDependentParameters();
    // Once: lets the generators refresh the target descriptions of software-executing groups.
    void updateTargetInfos();
    // Notes the files that the components' parameters name for reading, before they are made.
    void noteFilesNamedByParameters();
    // Whether the name fits a wildcard key (its placeholders taken as glob patterns).
    static bool matchesWildcardKey(const std::string& key, const std::string& name);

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

    // Parameters.
    void buildParameterTables();
    // Hands each collected debug interface that describes no parameters of its own those of its
    // group, with the values the component was created with.
    void offerParameterTables();
    bool getRunTimeParam(const std::string& name, std::string& value);
    bool setRunTimeParam(const std::string& name, const std::string& value);
    bool getDependentParameter(const std::string& name, std::string& value);
    std::vector<ruravi::REBOParameterInfo_t> generateDependentParameters(std::ostream& errors,
                                                                         const vk::Params& staticParameters,
                                                                         const vk::Params& dependentValues,
                                                                         vk::ParameterGroup* group);
    std::vector<ruravi::REBOParameterInfo_t> collectDependentParameters(std::ostream& errors,
                                                                        const vk::Params& staticParameters,
                                                                        const vk::Params& dependentValues);
    ruravi::REBO* findTargetInterface(const std::string& path);

    vk::Params m_staticParameters;
    std::map<std::string, ruravi::REBOParameterValue_t> m_runTimeValues;
    std::map<std::string, ruravi::REBOParameterInfo_t> m_parameterInfos;
    vk::Params m_dependentValues;
    std::map<std::string, vk::ParameterGroup*> m_wildcardGroups;
    bool m_targetInfosUpdated = false;
    SimulationEngine* m_engine;
    vk::ComponentFactory* m_factory;             // owned
    vk::ComponentBase* m_topComponent = nullptr; // owned
    vk::VKControlProtocol m_controlPort;
    vk::CAInterfaceMap m_reboMap;
    std::vector<PendingApplication> m_pendingApplications;
    std::vector<PendingData> m_pendingData;
    bool m_started = false;
    bool m_terminated = false;
    bool m_loadingQueued = false; // inside loadPendingApplicationsAndData

    void reportLoadFailure(const char* type, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
};

} // namespace scx
