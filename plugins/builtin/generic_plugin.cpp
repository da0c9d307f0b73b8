/*
 * Carries the shared life of a plug-in instance: it answers interface queries, stores the
 * simulation and its component registry at registration, then lets the derived class act through
 * registerFactory, and deletes itself on Release.
 */
#include "plugins/builtin/generic_plugin.h"

#include <cstdio>

namespace vk {

GenericPlugin::GenericPlugin(const char* instanceName) : instanceName_(instanceName ? instanceName : "") {}

GenericPlugin::~GenericPlugin() = default;

ruravi::CAInterface* GenericPlugin::ObtainInterface(const char* ifName, uint32_t minRev,
                                                    uint32_t* actualRev) {
    return answerOwnInterface(this, YOL::v0::PluginInstance::kInterfaceName,
                              YOL::v1::PluginInstance::kInterfaceRevision, ifName, minRev, actualRev);
}

ruravi::REBOReturn_t GenericPlugin::RegisterSimulation(ruravi::CAInterface* simulation) {
    if (!simulation) {
        error("NULL CAInterface simulation pointer registered");
        return ruravi::REBO_STATUS_IllegalArgument;
    }
    simulation_ = simulation;
    // Set before registerFactory runs, because an override such as FactoryPlugin's looks up its
    // component through componentRegistry() without testing for null.
    registry_ =
        static_cast<ComponentRegistry*>(simulation->ObtainInterface("vk.ComponentRegistry", 0, nullptr));
    if (!registry_) {
        error("Required simulation interface is not available");
        return ruravi::REBO_STATUS_IllegalArgument;
    }
    return registerFactory() ? ruravi::REBO_STATUS_OK : ruravi::REBO_STATUS_GeneralError;
}

void GenericPlugin::Release() {
    // Instances must come from new, as GenericPluginFactory's Instantiate makes them; the object
    // may not be touched after this call.
    delete this;
}

const char* GenericPlugin::GetName() {
    return instanceName_.c_str();
}

bool GenericPlugin::error(const char* format, ...) {
    std::fprintf(stderr, "%s: ERROR - ", instanceName_.c_str());
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    return false;
}

} // namespace vk
