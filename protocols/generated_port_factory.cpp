#include "protocols/generated_port_factory.h"

#include "protocols/generated_ports.h"

#include <cstring>

namespace Validation_Pexacore_NMS {

namespace {

struct PortMaker {
    const char* protocol;
    std::unique_ptr<vk::Port> (*make)();
};

#define VLP_PORT_MAKER(Name, Id)                                                                             \
    {#Name, []() -> std::unique_ptr<vk::Port> { return std::make_unique<Name##_D7>(); }},
const PortMaker kMakers[] = {VL_GENERATED_PROTOCOLS(VLP_PORT_MAKER)};
#undef VLP_PORT_MAKER

} // namespace

std::unique_ptr<vk::Port> makeGeneratedPort(const std::string& protocol) {
    for (const PortMaker& maker : kMakers)
        if (protocol == maker.protocol) return maker.make();
    return nullptr;
}

} // namespace Validation_Pexacore_NMS
