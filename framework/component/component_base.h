#pragma once
// The abstract component: a node of the component tree whose published ports can be looked up by name.

#include "framework/component/mt_domain.h"
#include "framework/connect/node.h"

#include <map>
#include <string>

namespace ruravi {
class CAInterface;
}

namespace vk {

class Port;

// Debug interfaces collected under instance-path names.
using CAInterfaceMap = std::map<std::string, ruravi::CAInterface*>;

class ComponentBase : public MTDomainBase, public Node {
public:
    ~ComponentBase() override;

    // The published port of that name.  Never null: a missing port is reported on standard output and
    // the process-wide null port is returned.
    virtual Port* findPort(const std::string& name) = 0;
    // The port published as name + "[" + index + "]".
    virtual Port* findPort(const std::string& name, int index) = 0;
    // The published port of that name, or null; never reports.
    virtual Port* lookupPort(const std::string& name) = 0;
    virtual Port* lookupPort(const std::string& name, int index) = 0;
};

// The name under which element `index` of a port array is published: "name[index]".
std::string indexedPortName(const std::string& name, long long index);

} // namespace vk
