/*
 * Keeps a component's ports in a name-ordered map and answers queries on it. Ports enter through
 * publish, which refuses null, so a null answer from lookup means a missing name. findReporting
 * builds on lookup and turns a miss into a printed report and the shared null port. Both remove
 * overloads drop only the map entry and leave the port object alone.
 */
#include "framework/component/published_ports.h"

#include "framework/component/port.h"

#include <iostream>
#include <typeinfo>

namespace vk {

Port* PublishedPorts::lookup(const std::string& name) const {
    auto entry = find(name);
    return entry == end() ? nullptr : entry->second;
}

Port* PublishedPorts::findReporting(const ComponentBase& owner, const std::string& name) const {
    if (Port* port = lookup(name))
        return port;
    std::ostream& out = std::cout;
    out << "findPort() failed for '" << name << "' in " << owner.getHierarchicalName() << " (" << owner.typeName()
        << ")" << std::endl;
    out << "Published ports are:" << std::endl;
    for (const auto& entry : *this)
        out << "\t" << entry.first << "\t" << entry.second->typeName() << std::endl;
    return NullPort::instance();
}

bool PublishedPorts::publish(ComponentBase* owner, const std::string& name, Port* port) {
    if (!port)
        return false;
    if (count(name)) {
        std::cout << "publishPeerPort(" << name << ", " << port->getHierarchicalName() << " @"
                  << static_cast<const void*>(port) << ") : a port with that name already exists!" << std::endl;
    } else {
        insert({name, port});
    }
    port->setName(name);
    port->setParent(owner);
    return true;
}

bool PublishedPorts::remove(Port* port) {
    for (auto entry = begin(); entry != end(); ++entry) {
        if (entry->second == port) {
            // Erasing invalidates the iterator, so the loop must end here and not advance.
            erase(entry);
            return true;
        }
    }
    return false;
}

Port* PublishedPorts::remove(const std::string& name) {
    auto entry = find(name);
    if (entry == end())
        return nullptr;
    Port* port = entry->second;
    erase(entry);
    return port;
}

std::string interfaceKey(const std::string& componentName, const std::string& name) {
    return name.empty() ? componentName : componentName + "." + name;
}

std::string dynamicTypeName(const std::type_info& type) {
    const char* name = type.name();
    // For example, "*3Foo" gives "3Foo".
    return *name == '*' ? name + 1 : name;
}

} // namespace vk
