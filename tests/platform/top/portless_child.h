#pragma once
// A stand-in child that publishes no ports: each port the platform's connection list asks of it is
// the null port, given quietly (the links it takes part in bind nothing).  A component that lacks a
// port reports it; a stand-in built to have none has nothing to report.

#include "framework/component/port.h"
#include "model/base/component.h"

#include <string>

namespace platformtest {

class PortlessChild : public vk::Component {
public:
    using vk::Component::Component;
    vk::Port* findPort(const std::string& name) override {
        vk::Port* port = lookupPort(name);
        return port ? port : vk::NullPort::instance();
    }
    vk::Port* findPort(const std::string& name, int index) override {
        vk::Port* port = lookupPort(name, index);
        return port ? port : vk::NullPort::instance();
    }
};

} // namespace platformtest
