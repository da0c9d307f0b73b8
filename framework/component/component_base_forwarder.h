#pragma once
// A component that answers every operation of the component interface by forwarding it to a target
// component, which it owns.  Every generated component's wrapper derives from it: the wrapper is
// what the parent sees and owns the external ports; the real component is its target.

#include "framework/component/component_base.h"
#include "framework/component/mt_domain.h"

#include <string>

namespace vk {

class ComponentFactory;
class Params;
class SimulationContext;
struct MTDomainConfig;

class ComponentBaseForwarder : public ComponentBase {
public:
    // How connectPort binds: the target calls out through the port (0), or the outside calls the
    // target through it (1, 2).  Other kinds bind nothing.
    enum PortKind : int { kOutgoing = 0, kIncoming = 1, kIncomingAlso = 2 };

    struct CreatedTarget {
        MTDomain domain;
        ComponentBase* component; // the component created
        ComponentBase* target;    // what the wrapper forwards to (the same)
    };

    explicit ComponentBaseForwarder(ComponentBase* target = nullptr);
    // Deletes the target, if any.
    ~ComponentBaseForwarder() override;
    ComponentBaseForwarder(const ComponentBaseForwarder&) = delete;
    ComponentBaseForwarder& operator=(const ComponentBaseForwarder&) = delete;

    void setTarget(ComponentBase* target) { target_ = target; }
    ComponentBase* getTarget() const { return target_; }

    std::string getName() const override;
    std::string typeName() const override;
    Node* getParent() const override;
    void setParent(Node* parent) override;
    std::string getHierarchicalName() const override;
    Port* findPort(const std::string& name) override;
    Port* findPort(const std::string& name, int index) override;
    Port* lookupPort(const std::string& name) override;
    Port* lookupPort(const std::string& name, int index) override;

    // Binds the wrapper's external port to the target's port of that name.
    void connectPort(int kind, const std::string& name, Port* external);
    // The same for the elements 0 to count-1 of a port array (name[index]).
    void connectPortIndexed(int kind, const std::string& name, Port** external, int count);

    // Creates the inner component through the factory.  Without a domain name, with the
    // configuration's error flag set, or with the domain tool "no_wrap" it is created directly; any
    // other tool (or none) would need a domain tool this system does not have, and throws
    // std::runtime_error naming the instance, the domain and the tool.
    static CreatedTarget createTarget(ComponentFactory* factory, const MTDomainConfig& config,
                                      const std::string& domainName, const std::string& instanceName,
                                      SimulationContext* context, const Params& params);

private:
    ComponentBase* target_; // owned
};

} // namespace vk
