#pragma once
// The reusable layers of the kernel module that holds a platform: scx_module_base turns the kernel's
// four elaboration and simulation callbacks into the engine's phases; scx_evs_base owns the platform's
// exported subsystem and forwards loads, parameters and ports to it.  A platform's module derives from
// sc_core::sc_module and scx_evs_base and calls the hooks from its callbacks (kernel-free header).

#include "framework/component/port.h"

#include <map>
#include <string>

namespace vk {
class ComponentFactory;
}

namespace scx {

class ExportedVirtualSubsystem;

class scx_module_base {
public:
    explicit scx_module_base(const std::string& name) : name(name) {}

    // connect (every subsystem), init, reset (every subsystem), end.
    void before_end_of_elaboration();
    void end_of_elaboration();
    void start_of_simulation();
    void end_of_simulation();

protected:
    std::string name;
};

class scx_evs_base : public scx_module_base {
public:
    // name: the module's full kernel name.  Takes ownership of the factory.
    scx_evs_base(const std::string& name, vk::ComponentFactory* factory);
    virtual ~scx_evs_base();
    scx_evs_base(const scx_evs_base&) = delete;
    scx_evs_base& operator=(const scx_evs_base&) = delete;

    // connect and reset of the own subsystem.
    void before_end_of_elaboration();
    void start_of_simulation();

    void loadApplication(const std::string& instance, const std::string& file);
    void loadData(const std::string& instance, const std::string& file, const std::string& address);
    bool setParameter(const std::string& name, const std::string& value);
    bool getParameter(const std::string& name, std::string& value);
    std::map<std::string, std::string> getParameterList();

    // The top component's port, or the null port (also before the top component exists).
    vk::Port* findPort(const std::string& name);
    vk::Port* findPort(const std::string& name, int index);
    // Published on the subsystem component itself.
    bool publishPort(const std::string& name, vk::Port* port);
    bool publishPeerPort(const std::string& name, vk::Port* port);
    bool publishPort(const std::string& name, vk::Port* port, int index);
    bool publishPeerPort(const std::string& name, vk::Port* port, int index);

    ExportedVirtualSubsystem* getSubsystem() const { return subsystem; }

protected:
    ExportedVirtualSubsystem* subsystem = nullptr; // owned
};

} // namespace scx
