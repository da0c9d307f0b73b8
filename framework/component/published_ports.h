#pragma once
// The published ports of a component, by name, with the publication and look-up rules and messages
// that every component class shares (the generated and library bases keep their own tables).

#include "framework/component/component_base.h"

#include <map>
#include <string>
#include <typeinfo>

namespace vk {

class PublishedPorts : public std::map<std::string, Port*> {
public:
    // The port published under `name`, or null.
    Port* lookup(const std::string& name) const;
    // As lookup; a missing port is reported on standard output with the list of published ports,
    // and answered with the process-wide null port.
    Port* findReporting(const ComponentBase& owner, const std::string& name) const;
    // Publishes `port` under `name` with `owner` as its parent; a taken name is reported and keeps
    // its first port.  True unless `port` is null.
    bool publish(ComponentBase* owner, const std::string& name, Port* port);
    // Removes the first entry (in name order) holding `port`; false when there is none.
    bool remove(Port* port);
    // Removes the entry and returns its port, or null.
    Port* remove(const std::string& name);
};

// The key under which a component registers a debug interface: the component's name, "." and the
// interface's name (the component's name alone for an empty name).
std::string interfaceKey(const std::string& componentName, const std::string& name);

// The mangled type-information name of the dynamic type, without a leading '*'.
std::string dynamicTypeName(const std::type_info& type);

} // namespace vk
