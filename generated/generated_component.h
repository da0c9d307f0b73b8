#pragma once
// The one shape of every generated component: a component type is a description (type name,
// property table, parameter records, children, debug class row) plus its own ports and handlers.
//
//   GeneratedComponent     VortakComponent with the shared construction steps, the control and
//                          debug-protocol handlers, the debug interface set-up and the four
//                          parameter callbacks (Component__X derives from it);
//   ComponentFactoryBase   the factory: parameter groups built once, children's groups (filtered or
//                          not), instantiation (X_ComponentFactoryClass derives from it);
//   MT::GeneratedWrapper   the multi-threading-domain wrapper with its copies of the published ports
//                          (MT::Component__X derives from it).

#include "debug/rebo/parameter_filter.h"
#include "framework/component/component_base_forwarder.h"
#include "framework/component/component_factory.h"
#include "generated/generated_debug.h"
#include "model/base/vortak_component.h"
#include "protocols/generated_ports.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vk {
// Copies at most 1023 characters into a 1024-byte field and zero-fills the rest.
void copyFixedString1024(char* destination, const char* text);
} // namespace vk

namespace Validation_Pexacore_NMS {

class GeneratedComponent;

struct ChildDescription {
    const char* name;
    // Null while the child's component is not in this build: it then publishes nothing.
    vk::ComponentFactory* (*makeFactory)();
    // The parent's filter of this child's parameters, or null for none.
    ParameterFilter* (*makeFilter)();
    // The values the parent gives the child (after the filter's fixed values), from the parent's own
    // construction parameters; null for none.
    void (*setParameters)(const vk::Params& parent, vk::Params& child);
    // When set, the parent holds the child through this wrapper, which creates the child through its
    // factory (the generated components' MT::Component__X); null: the factory's component itself.
    vk::ComponentBase* (*wrap)(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                               const std::string& instanceName, vk::SimulationContext* context,
                               const vk::Params& params) = nullptr;
};

// A ChildDescription::wrap that holds the child through the wrapper class W.  The parent puts no
// child into a multi-threading domain, so W creates it directly.
template <class W>
vk::ComponentBase* wrapChild(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                             const std::string& instanceName, vk::SimulationContext* context,
                             const vk::Params& params) {
    return new W(factory, config, std::string(), instanceName, context, params);
}

// The property table of a generated component: every key in the order all generated components
// publish them, with the usual value unless `values` gives another.  The table ends with a null key;
// its texts are the literals given, so it may be kept for the life of the process.
std::vector<VortakComponent::PropertyEntry>
generatedProperties(std::initializer_list<std::pair<const char*, const char*>> values);

struct ComponentDescription {
    const char* typeName; // "OrGate"
    const char* version;  // target information
    const char* description;
    const char* componentType;
    const VortakComponent::PropertyEntry* properties; // ends with a null key
    // The component's own parameter records, without the end record.
    std::vector<ruravi::REBOParameterInfo_t> (*makeParameters)();
    const ChildDescription* children;
    size_t childCount;
    // Creates the component (the factory's instantiate).
    vk::ComponentBase* (*create)(const std::string& instanceName, vk::SimulationContext* context,
                                 const vk::Params& parameters);
    // When set, prepares each child's construction parameters (its part of the parent's, already
    // cut out) in place of the usual filter values and setParameters.
    void (*prepareChildParameters)(const char* child, const vk::Params& parent, ParameterFilter* filter,
                                   vk::Params& childParameters) = nullptr;
};

// Records shared by every factory and component of a type, built once per process.
struct StaticRecords {
    ruravi::REBOTargetInfo_t targetInfo;
    std::vector<ruravi::REBOParameterInfo_t> parameters; // ends with the end record
    uint32_t parameterCount = 0;                         // without the end record
};
const StaticRecords& staticRecords(const ComponentDescription& description);

class ComponentFactoryBase : public vk::BasicComponentFactory {
public:
    explicit ComponentFactoryBase(const ComponentDescription& description) : description_(description) {}
    ~ComponentFactoryBase() override;

    void release() override { delete this; }
    uint32_t getNumParameterGroups() override;
    vk::ParameterGroup* getParameterGroup(uint32_t index) override;
    vk::ParameterGroup* getParameterGroup(const std::string& path) override;
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override;

    // The child's groups under the prefix, each parameter list passed through the filter first
    // (with the group's path as key prefix); without a filter, addChildParameterGroups.
    void addChildParametersFiltered(vk::ComponentFactory* child, const std::string& prefix, bool includeOwn,
                                    ParameterFilter* filter);
    void addChildParameters(vk::ComponentFactory* child, const std::string& prefix, bool includeOwn);

    const ComponentDescription& description() const { return description_; }

private:
    void buildParameterList();
    void addFilteredGroups(vk::ComponentFactory* child, const std::string& prefix, bool includeOwn,
                           ParameterFilter* filter);

    const ComponentDescription& description_;
    bool built_ = false;
    // What filtered groups point at; deque-like stability through unique_ptr.
    std::vector<std::unique_ptr<ruravi::REBOTargetInfo_t>> filteredTargets_;
    std::vector<std::unique_ptr<std::vector<ruravi::REBOParameterInfo_t>>> filteredLists_;
};

class GeneratedComponent : public VortakComponent {
public:
    using Status = ruravi::REBOReturn_t;

    ~GeneratedComponent() override;

    // The four parameter callbacks: 0 done, 1 unknown id (with a message on standard output), 3 null
    // value pointer.  The text forms serve string parameters.  A type that keeps its parameter values
    // itself overrides all four; the debug view calls them through these.
    virtual uint32_t parameter_read_func(uint32_t id, uint64_t* value);
    virtual uint32_t parameter_write_func(uint32_t id, const uint64_t* value);
    virtual uint32_t parameter_read_string_func(uint32_t id, std::string* value);
    virtual uint32_t parameter_write_string_func(uint32_t id, const std::string& value);
    // "" gives 0xFFFFFFFF; false for a name that is no parameter of the component.
    bool parameterIdByName(const std::string& name, uint32_t& id) const;

    const ComponentDescription& description() const { return description_; }
    std::string className() const { return std::string("Component__") + description_.typeName; }
    vk::REBOBase* debugObject() const { return debugInterface; }
    vk::ComponentBase* child(size_t index) const {
        return index < children_.size() ? children_[index] : nullptr;
    }
    Builtin__ControlProtocol_D7& childControl(size_t index) { return *childControl_[index]; }
    const vk::ApplicationMap& applications() const { return loadedApplications; }
    const vk::CAInterfaceMap& interfaceRegistry() const { return debugInterfaceMap; }
    // The debug view's parameter access list (one entry per parameter record, then an end entry of id
    // 0 without functions); empty before configure.
    const std::vector<vk::REBOBase::ParameterAccess>& debugParameterAccess() const {
        return parameterAccess_;
    }

    // Calls one control behaviour on every child whose behaviour is bound, in creation order.
    template <class Connector, class... A>
    void forwardControlToChildren(Connector Builtin__ControlProtocol_D7::*behaviour, A&&... arguments) {
        for (auto& port : childControl_) {
            Connector& connector = (*port).*behaviour;
            if (!connector.isUnbound()) connector(arguments...);
        }
    }

protected:
    // Runs the shared construction steps up to the children and the control bindings; the derived
    // constructor then binds and publishes its ports and ends with applyInitialParameterValues().
    GeneratedComponent(const char* instanceName, vk::SimulationContext* context, const vk::Params& parameters,
                       const ComponentDescription& description);

    // Parameter storage the callbacks serve.
    void bindParameter(uint32_t id, bool& storage);
    void bindParameter(uint32_t id, int64_t& storage);
    void bindParameter(uint32_t id, std::string& storage);
    // Every parameter record's initial value written through the callbacks.
    void applyInitialParameterValues();

    std::string makeChildInstanceName(const std::string& childName) const { return path + ":" + childName; }

    // ---- hooks ----
    // The debug object; the default is the table-driven class of the type.
    virtual vk::REBOBase* createDebugObject(vk::ComponentBase* engine);
    // May refine the pattern's "ETFR" description (attribute, flags) before it is registered.
    virtual void describeExtendedFeaturesRegister(vk::REBOBase::RegisterDescription& /*etfr*/) {}
    // The type's own debug registers, listed before the pattern's "ETFR"; none by default.
    virtual void addDebugRegisters(std::vector<vk::REBOBase::RegisterDescription>& /*registers*/,
                                   std::vector<vk::REBOBase::RegisterAccess>& /*access*/) {}
    // Appends one register of a type's debug view, read and written through word functions.
    static void addWordRegister(std::vector<vk::REBOBase::RegisterDescription>& registers,
                                std::vector<vk::REBOBase::RegisterAccess>& access, const std::string& name,
                                const std::string& group, const std::string& description, uint32_t id,
                                uint32_t bits, vk::REBOBase::WordRead read, vk::REBOBase::WordWrite write);
    // Registers listed after "ETFR" (in its group, as a type chooses); none by default.
    virtual void addExtendedFeatureRegisters(std::vector<vk::REBOBase::RegisterDescription>& /*registers*/,
                                             std::vector<vk::REBOBase::RegisterAccess>& /*access*/) {}
    // At init, before the children's init.
    virtual void onInitStart() {}
    // At init, after the children's init.
    virtual void onInit() {}
    // After the children's interconnect.
    virtual void onInterconnect() {}
    virtual void onReset(int) {}
    virtual void onTerminate() {}

    // ---- control handlers ----
    void configureHandler(const vk::Params& parameters);
    void initHandler();
    void interconnectHandler();
    void resetHandler(int level);
    void loadApplicationFileHandler(const std::string& name);
    void serializeStateHandler(const char* name, cp::SerializationInterface* stream);
    void disconnectHandler();
    void terminateHandler();
    void populateREBOMapHandler(vk::CAInterfaceMap& map, const std::string& prefix);
    void stepHandler();
    std::string getPropertyHandler(const std::string& name);
    std::string bypassHandler(const std::string&) { return std::string(); }
    void runHandler() {}
    void stopHandler() {}
    void idleHandler() {}
    void setSimulationEngineHandler(vk::SimulationEngine*) {}
    // ---- debug-protocol handlers ----
    void reboLoadApplicationFile(const std::string& name);
    Status reboGetProperty(const std::string& name, std::string& value);
    void reboGetApplications(vk::ApplicationMap& map);

private:
    struct ParameterBinding {
        uint32_t dataType = 0;
        void* storage = nullptr;
    };

    void bindControlBehaviours();
    // The component's own entry (when its debug object exists) and its children's, under its name.
    void buildDebugMap(vk::CAInterfaceMap& registry);
    uint32_t undefinedParameter(const char* function, uint32_t id) const;
    void releaseDebugObject();

    const ComponentDescription& description_;
    std::vector<std::unique_ptr<Builtin__ControlProtocol_D7>> childControl_;
    std::map<uint32_t, std::string> parameterNames_;
    std::map<uint32_t, ParameterBinding> parameterBindings_;
    std::vector<vk::ComponentBase*> children_;                   // owned through the child list
    std::vector<std::unique_ptr<ParameterFilter>> childFilters_; // null where a child has none
    std::vector<std::unique_ptr<REBOParameterProxy>> proxies_;
    std::vector<vk::REBOBase::ParameterAccess> parameterAccess_;
};

// Looks a parameter up by name through the debug interface and writes the text as its value.
bool setParameterByName(ruravi::REBO* debugInterface, const std::string& name, const std::string& value);
// The "ruravi.REBO2" interface of the map's entry of that name, or null.
ruravi::REBO* lookupREBO(const vk::CAInterfaceMap& map, const std::string& name);

namespace MT {

// A published port of the inner component, as the wrapper connects it.
struct WrappedPort {
    const char* name;
    int direction; // 0: the inner port drives the wrapper's, 1: the wrapper's drives the inner one
    vk::Port** ports;
    int count; // 0 for a plain port, else the entries of an indexed port
};

class GeneratedWrapper : public vk::ComponentBaseForwarder {
public:
    GeneratedWrapper() : vk::ComponentBaseForwarder(nullptr) {}

    vk::ComponentBase* inner() const { return inner_; }

protected:
    // Creates the inner component and connects the wrapper's port objects to it.
    void createInner(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                     const std::string& domainName, const std::string& instanceName,
                     vk::SimulationContext* context, const vk::Params& params,
                     const std::vector<WrappedPort>& ports);

private:
    vk::MTDomain domain_;
    vk::ComponentBase* inner_ = nullptr;
};

} // namespace MT

} // namespace Validation_Pexacore_NMS
