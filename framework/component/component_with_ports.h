#pragma once
// The light component base: published ports found by name, owned sub-components, and debug interfaces
// registered under instance-path names.

#include "framework/component/component_base.h"
#include "framework/component/published_ports.h"

#include <list>
#include <map>
#include <string>

namespace vk {

class ComponentWithPorts : public NodeImplWithBase<ComponentBase> {
public:
    using PortMap = PublishedPorts;
    using Children = std::list<ComponentBase*>;

    explicit ComponentWithPorts(const std::string& name);
    // Deletes the children, in the order they were added.
    ~ComponentWithPorts() override;
    ComponentWithPorts(const ComponentWithPorts&) = delete;
    ComponentWithPorts& operator=(const ComponentWithPorts&) = delete;

    std::string typeName() const override;

    Port* findPort(const std::string& name) override;
    Port* findPort(const std::string& name, int index) override;
    Port* lookupPort(const std::string& name) override;
    Port* lookupPort(const std::string& name, int index) override;

    // Hooks for derived classes; they do nothing here.
    virtual void onChildAdded(ComponentBase* child);
    virtual void onChildRemoved(ComponentBase* child);
    // Called at the end of populateREBOMap so that a derived class can add its sub-components' entries.
    virtual void populateSubComponentREBOMap(CAInterfaceMap& map, const std::string& prefix);
    // Adds every registered interface under prefix + its key; existing keys of `map` are kept.
    virtual void populateREBOMap(CAInterfaceMap& map, const std::string& prefix);

    // Publishes `port` under `name`, which becomes the port's instance name, with this component as its
    // parent.  A name already taken is reported and keeps its first port.  True unless `port` is
    // null.
    bool publishPeerPort(const std::string& name, Port* port);
    bool publishPeerPortIndexed(const std::string& name, Port* port, unsigned index);
    // Removes the first entry (in name order) that holds `port`; false when there is none.
    bool unpublishPort(Port* port);
    // Removes the entry and returns its port, or null.
    Port* unpublishPeerPort(const std::string& name);
    // Removes name[0] .. name[count-1] where present.
    void unpublishPeerPortArray(const std::string& name, unsigned count);

    // Takes ownership of `child` and becomes its parent (null is ignored).
    void addChild(ComponentBase* child);
    // Removes every occurrence of `child` without deleting it; its parent pointer stays.
    void removeChild(ComponentBase* child);

    // Registers under getName() + "." + name (getName() alone for an empty name); an existing key keeps
    // its interface.  The interface is not owned.
    void registerInterface(const std::string& name, ruravi::CAInterface* iface);
    ruravi::CAInterface* unregisterInterface(const std::string& name);

    const PortMap& ports() const { return ports_; }
    const CAInterfaceMap& interfaces() const { return interfaces_; }
    const Children& children() const { return children_; }

private:
    std::string interfaceKey(const std::string& name) const;

    PortMap ports_;
    CAInterfaceMap interfaces_;
    Children children_;
};

} // namespace vk
