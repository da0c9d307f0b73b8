/*
 * Keeps a component's ports by name, its debug interfaces by instance path, and a list of owned
 * children. Indexed port calls are first turned into a plain name by indexedPortName and then take
 * the by-name path into ports_. populateREBOMap copies the registered interfaces out, then lets a
 * derived class add more. Children die with the component unless removeChild took them out first.
 */
#include "framework/component/component_with_ports.h"

#include "framework/component/port.h"

#include <iostream>
#include <typeinfo>

namespace vk {

ComponentWithPorts::ComponentWithPorts(const std::string& name) : NodeImplWithBase<ComponentBase>(name) {}

ComponentWithPorts::~ComponentWithPorts() {
    // children_ is emptied before the first delete, so a child whose destructor calls removeChild
    // here edits an empty list, not the one being walked.
    Children children;
    children.swap(children_);
    for (ComponentBase* child : children)
        delete child;
}

std::string ComponentWithPorts::typeName() const { return dynamicTypeName(typeid(*this)); }

Port* ComponentWithPorts::findPort(const std::string& name) { return ports_.findReporting(*this, name); }

Port* ComponentWithPorts::findPort(const std::string& name, int index) {
    return findPort(indexedPortName(name, index));
}

Port* ComponentWithPorts::lookupPort(const std::string& name) { return ports_.lookup(name); }

Port* ComponentWithPorts::lookupPort(const std::string& name, int index) {
    return lookupPort(indexedPortName(name, index));
}

void ComponentWithPorts::onChildAdded(ComponentBase*) {}
void ComponentWithPorts::onChildRemoved(ComponentBase*) {}
void ComponentWithPorts::populateSubComponentREBOMap(CAInterfaceMap&, const std::string&) {}

void ComponentWithPorts::populateREBOMap(CAInterfaceMap& map, const std::string& prefix) {
    // Prefix and key are joined without a separator: prefix "top." and key "cpu.dbg" give
    // "top.cpu.dbg".
    for (const auto& entry : interfaces_)
        map.insert({prefix + entry.first, entry.second});
    populateSubComponentREBOMap(map, prefix);
}

bool ComponentWithPorts::publishPeerPort(const std::string& name, Port* port) {
    return ports_.publish(this, name, port);
}

bool ComponentWithPorts::publishPeerPortIndexed(const std::string& name, Port* port, unsigned index) {
    return publishPeerPort(indexedPortName(name, index), port);
}

bool ComponentWithPorts::unpublishPort(Port* port) { return ports_.remove(port); }

Port* ComponentWithPorts::unpublishPeerPort(const std::string& name) { return ports_.remove(name); }

void ComponentWithPorts::unpublishPeerPortArray(const std::string& name, unsigned count) {
    for (unsigned index = 0; index < count; ++index)
        ports_.erase(indexedPortName(name, index));
}

void ComponentWithPorts::addChild(ComponentBase* child) {
    if (!child)
        return;
    children_.push_back(child);
    // The parent is set before the hook runs, so onChildAdded sees a child that is already
    // attached.
    child->setParent(this);
    onChildAdded(child);
}

void ComponentWithPorts::removeChild(ComponentBase* child) {
    if (!child)
        return;
    children_.remove(child);
    onChildRemoved(child);
}

// The vk:: is needed: the member of the same name hides the free function.
std::string ComponentWithPorts::interfaceKey(const std::string& name) const { return vk::interfaceKey(getName(), name); }

void ComponentWithPorts::registerInterface(const std::string& name, ruravi::CAInterface* iface) {
    interfaces_.insert({interfaceKey(name), iface});
}

ruravi::CAInterface* ComponentWithPorts::unregisterInterface(const std::string& name) {
    // The key is rebuilt from getName(), so it matches only while the component has the name it
    // registered under.
    auto entry = interfaces_.find(interfaceKey(name));
    if (entry == interfaces_.end())
        return nullptr;
    ruravi::CAInterface* iface = entry->second;
    interfaces_.erase(entry);
    return iface;
}

} // namespace vk
