#include "framework/component/component_with_ports.h"

#include "framework/component/port.h"

#include <iostream>
#include <typeinfo>

namespace vk {

ComponentWithPorts::ComponentWithPorts(const std::string& name) : NodeImplWithBase<ComponentBase>(name) {}

ComponentWithPorts::~ComponentWithPorts() {
    Children children;
    children.swap(children_);
    for (ComponentBase* child : children)
        delete child;
}

std::string ComponentWithPorts::typeName() const {
    const char* name = typeid(*this).name();
    return *name == '*' ? name + 1 : name;
}

Port* ComponentWithPorts::findPort(const std::string& name) {
    if (Port* port = lookupPort(name))
        return port;
    std::ostream& out = std::cout;
    out << "findPort() failed for '" << name << "' in " << getHierarchicalName() << " (" << typeName() << ")"
        << std::endl;
    out << "Published ports are:" << std::endl;
    for (const auto& entry : ports_)
        out << "\t" << entry.first << "\t" << entry.second->typeName() << std::endl;
    return NullPort::instance();
}

Port* ComponentWithPorts::findPort(const std::string& name, int index) {
    return findPort(indexedPortName(name, index));
}

Port* ComponentWithPorts::lookupPort(const std::string& name) {
    auto entry = ports_.find(name);
    return entry == ports_.end() ? nullptr : entry->second;
}

Port* ComponentWithPorts::lookupPort(const std::string& name, int index) {
    return lookupPort(indexedPortName(name, index));
}

void ComponentWithPorts::onChildAdded(ComponentBase*) {}
void ComponentWithPorts::onChildRemoved(ComponentBase*) {}
void ComponentWithPorts::populateSubComponentREBOMap(CAInterfaceMap&, const std::string&) {}

void ComponentWithPorts::populateREBOMap(CAInterfaceMap& map, const std::string& prefix) {
    for (const auto& entry : interfaces_)
        map.insert({prefix + entry.first, entry.second});
    populateSubComponentREBOMap(map, prefix);
}

bool ComponentWithPorts::publishPeerPort(const std::string& name, Port* port) {
    if (!port)
        return false;
    if (ports_.count(name)) {
        std::cout << "publishPeerPort(" << name << ", " << port->getHierarchicalName() << " @"
                  << static_cast<const void*>(port) << ") : a port with that name already exists!" << std::endl;
    } else {
        ports_.insert({name, port});
    }
    port->setName(name);
    port->setParent(this);
    return true;
}

bool ComponentWithPorts::publishPeerPortIndexed(const std::string& name, Port* port, unsigned index) {
    return publishPeerPort(indexedPortName(name, index), port);
}

bool ComponentWithPorts::unpublishPort(Port* port) {
    for (auto entry = ports_.begin(); entry != ports_.end(); ++entry) {
        if (entry->second == port) {
            ports_.erase(entry);
            return true;
        }
    }
    return false;
}

Port* ComponentWithPorts::unpublishPeerPort(const std::string& name) {
    auto entry = ports_.find(name);
    if (entry == ports_.end())
        return nullptr;
    Port* port = entry->second;
    ports_.erase(entry);
    return port;
}

void ComponentWithPorts::unpublishPeerPortArray(const std::string& name, unsigned count) {
    for (unsigned index = 0; index < count; ++index)
        ports_.erase(indexedPortName(name, index));
}

void ComponentWithPorts::addChild(ComponentBase* child) {
    if (!child)
        return;
    children_.push_back(child);
    child->setParent(this);
    onChildAdded(child);
}

void ComponentWithPorts::removeChild(ComponentBase* child) {
    if (!child)
        return;
    children_.remove(child);
    onChildRemoved(child);
}

std::string ComponentWithPorts::interfaceKey(const std::string& name) const {
    return name.empty() ? getName() : getName() + "." + name;
}

void ComponentWithPorts::registerInterface(const std::string& name, ruravi::CAInterface* iface) {
    interfaces_.insert({interfaceKey(name), iface});
}

ruravi::CAInterface* ComponentWithPorts::unregisterInterface(const std::string& name) {
    auto entry = interfaces_.find(interfaceKey(name));
    if (entry == interfaces_.end())
        return nullptr;
    ruravi::CAInterface* iface = entry->second;
    interfaces_.erase(entry);
    return iface;
}

} // namespace vk
