#include "scx/engine/evs_base.h"

#include "framework/component/component_factory.h"
#include "framework/component/mt_domain.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <new>

namespace scx {

namespace {

constexpr int kVerbosity = 500;

} // namespace

void scx_module_base::before_end_of_elaboration() {
    scx_get_report_handler()->report_verbose(kVerbosity, "scx_module_base",
                                             "Framework/Runtime/scx_module_base", __LINE__,
                                             "before_end_of_elaboration('%s')", name.c_str());
    SimulationEngine::instance()->connect(nullptr);
}

void scx_module_base::end_of_elaboration() {
    scx_get_report_handler()->report_verbose(kVerbosity, "scx_module_base",
                                             "Framework/Runtime/scx_module_base", __LINE__,
                                             "end_of_elaboration('%s')", name.c_str());
    SimulationEngine::instance()->init();
}

void scx_module_base::start_of_simulation() {
    scx_get_report_handler()->report_verbose(kVerbosity, "scx_module_base",
                                             "Framework/Runtime/scx_module_base", __LINE__,
                                             "start_of_simulation('%s')", name.c_str());
    SimulationEngine::instance()->reset(nullptr);
}

void scx_module_base::end_of_simulation() {
    scx_get_report_handler()->report_verbose(kVerbosity, "scx_module_base",
                                             "Framework/Runtime/scx_module_base", __LINE__,
                                             "end_of_simulation('%s')", name.c_str());
    SimulationEngine::instance()->end();
}

scx_evs_base::scx_evs_base(const std::string& name, vk::ComponentFactory* factory) : scx_module_base(name) {
    // Components are allocated through the component allocator; a throwing constructor gives the
    // memory back the same way.
    void* memory = vk::MTDomainBase::operator new(sizeof(ExportedVirtualSubsystem));
    try {
        subsystem = ::new (memory) ExportedVirtualSubsystem(name, factory);
    } catch (...) {
        vk::MTDomainBase::operator delete(memory);
        throw;
    }
}

scx_evs_base::~scx_evs_base() {
    delete subsystem;
    subsystem = nullptr;
}

void scx_evs_base::before_end_of_elaboration() {
    scx_get_report_handler()->report_verbose(kVerbosity, "scx_evs_base", "Framework/Runtime/scx_evs_base",
                                             __LINE__, "before_end_of_elaboration('%s')", name.c_str());
    SimulationEngine::instance()->connect(subsystem);
}

void scx_evs_base::start_of_simulation() {
    scx_get_report_handler()->report_verbose(kVerbosity, "scx_evs_base", "Framework/Runtime/scx_evs_base",
                                             __LINE__, "start_of_simulation('%s')", name.c_str());
    SimulationEngine::instance()->reset(subsystem);
}

void scx_evs_base::loadApplication(const std::string& instance, const std::string& file) {
    if (subsystem) subsystem->loadApplication(instance, file);
}

void scx_evs_base::loadData(const std::string& instance, const std::string& file,
                            const std::string& address) {
    if (subsystem) subsystem->loadData(instance, file, address);
}

bool scx_evs_base::setParameter(const std::string& name, const std::string& value) {
    return subsystem && subsystem->setParameter(name, value, true);
}

bool scx_evs_base::getParameter(const std::string& name, std::string& value) {
    return subsystem && subsystem->getParameter(name, value);
}

std::map<std::string, std::string> scx_evs_base::getParameterList() {
    if (!subsystem) return {};
    return subsystem->getParameterList();
}

vk::Port* scx_evs_base::findPort(const std::string& name) {
    if (!subsystem || !subsystem->topComponent()) return vk::NullPort::instance();
    return subsystem->topComponent()->findPort(name);
}

vk::Port* scx_evs_base::findPort(const std::string& name, int index) {
    if (!subsystem || !subsystem->topComponent()) return vk::NullPort::instance();
    return subsystem->topComponent()->findPort(name, index);
}

bool scx_evs_base::publishPort(const std::string& name, vk::Port* port) {
    return subsystem && subsystem->publishPeerPort(name, port);
}

bool scx_evs_base::publishPeerPort(const std::string& name, vk::Port* port) {
    return subsystem && subsystem->publishPeerPort(name, port);
}

bool scx_evs_base::publishPort(const std::string& name, vk::Port* port, int index) {
    return subsystem && index >= 0 &&
           subsystem->publishPeerPortIndexed(name, port, static_cast<unsigned>(index));
}

bool scx_evs_base::publishPeerPort(const std::string& name, vk::Port* port, int index) {
    return subsystem && index >= 0 &&
           subsystem->publishPeerPortIndexed(name, port, static_cast<unsigned>(index));
}

} // namespace scx
