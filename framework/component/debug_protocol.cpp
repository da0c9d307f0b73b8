/*
 * Binds each connector of the debug protocol to its name by passing name and address to
 * addBehaviour, in table order, when the port is constructed.
 */
#include "framework/component/debug_protocol.h"

#include <utility>

namespace vk {

REBOProtocol::REBOProtocol() {
    // The names are plain strings, so renaming a member does not change the name it is registered
    // under.
    const std::pair<const char*, ConnectorBase*> behaviours[] = {
        {"GetParameters", &GetParameters},
        {"GetParameterInfo", &GetParameterInfo},
        {"GetParameterValues", &GetParameterValues},
        {"SetParameters", &SetParameters},
        {"GetInstructionCount", &GetInstructionCount},
        {"GetCycleCount", &GetCycleCount},
        {"LoadApplicationFile", &LoadApplicationFile},
        {"GetProperty", &GetProperty},
        {"GetApplicationsAndCommandLineParams", &GetApplicationsAndCommandLineParams},
        {"simShutdown", &simShutdown},
        {"reboRefresh", &reboRefresh},
    };
    for (const auto& behaviour : behaviours)
        addBehaviour(behaviour.first, behaviour.second);
}

REBOProtocol::~REBOProtocol() = default;

} // namespace vk
