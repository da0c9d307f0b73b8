#include "framework/component/rebo_ports.h"

#include <utility>

#define VK_DEFINE_CONCRETE(R, ...) VK_CONCRETE_CONNECTOR_INSTANCE(, R, ##__VA_ARGS__)
#define VK_DEFINE_DIRECTED_BASE(R, ...) VK_DIRECTED_BASE_INSTANCE(, R, ##__VA_ARGS__)
#define VK_DEFINE_DIRECTED(Kind, R, ...) VK_DIRECTED_CONNECTOR_INSTANCE(, Kind, R, ##__VA_ARGS__)

VK_REBO_DIRECTED_SIGNATURES(VK_DEFINE_CONCRETE)
VK_REBO_DIRECTED_SIGNATURES(VK_DEFINE_DIRECTED_BASE)
VK_REBO_DIRECTED_BASES(VK_DEFINE_DIRECTED_BASE)
VK_REBO_DIRECTED_CONNECTORS(VK_DEFINE_DIRECTED)

namespace vk {
namespace {

using Entry = std::pair<const char*, ConnectorBase*>;

template <size_t N>
void addBehaviours(Port& port, const Entry (&entries)[N]) {
    for (const Entry& entry : entries)
        port.addBehaviour(entry.first, entry.second);
}

} // namespace

REBOExecutionControlProtocolVortak::REBOExecutionControlProtocolVortak() {
    addBehaviours(*this, {{"run", &run},
                          {"stepCycle", &stepCycle},
                          {"stop", &stop},
                          {"reset", &reset},
                          {"getSystemProperty", &getSystemProperty},
                          {"getTargetInfo", &getTargetInfo},
                          {"getExecMode", &getExecMode},
                          {"lockSimState", &lockSimState},
                          {"releaseSimState", &releaseSimState},
                          {"runRunnable", &runRunnable},
                          {"getProxyingOK", &getProxyingOK},
                          {"callbackModeChangeRun", &callbackModeChangeRun},
                          {"callbackModeChangeStop", &callbackModeChangeStop},
                          {"callbackReset", &callbackReset},
                          {"callbackKillInterface", &callbackKillInterface},
                          {"callbackMessage", &callbackMessage}});
}
REBOExecutionControlProtocolVortak::~REBOExecutionControlProtocolVortak() = default;

UserREBOImplementationProtocol::UserREBOImplementationProtocol() {
    addBehaviours(*this, {{"REBOBptGetList", &REBOBptGetList},
                          {"REBOBptRead", &REBOBptRead},
                          {"REBOBptSet", &REBOBptSet},
                          {"REBOBptClear", &REBOBptClear},
                          {"REBOBptConfigure", &REBOBptConfigure},
                          {"REBOModifyTargetFeatures", &REBOModifyTargetFeatures},
                          {"REBOGetDisassembler", &REBOGetDisassembler},
                          {"REBOExecSingleStep", &REBOExecSingleStep},
                          {"callbackModeChange", &callbackModeChange},
                          {"REBOGetInstructionCount", &REBOGetInstructionCount},
                          {"REBOGetCycleCount", &REBOGetCycleCount}});
}
UserREBOImplementationProtocol::~UserREBOImplementationProtocol() = default;

} // namespace vk
