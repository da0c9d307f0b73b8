/*
 * Compiles, once for the program, the connector instances that the two debug port protocols need,
 * and builds each protocol by registering its connector members with the Port base under their
 * names.
 */
#include "framework/component/rebo_ports.h"

#include <utility>


// The header expands these same lists with the VK_EXTERN_ macros, so a signature added to a list
// there is declared and defined together. The lists stand outside any namespace, which is why they
// spell types from the global scope, such as ::vk::Runnable.
VK_REBO_DIRECTED_SIGNATURES(VK_DEFINE_CONCRETE)
VK_REBO_DIRECTED_SIGNATURES(VK_DEFINE_DIRECTED_BASE)
VK_REBO_DIRECTED_BASES(VK_DEFINE_DIRECTED_BASE)
VK_REBO_DIRECTED_CONNECTORS(VK_DEFINE_DIRECTED)

namespace vk {
REBOExecutionControlProtocolVortak::REBOExecutionControlProtocolVortak() {
    // Members are constructed before this body runs, so each address refers to a finished
    // connector. A connector added to the class needs its own entry here to be registered.
    addBehaviours({{"run", &run},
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
                          {"runStep", &runStep},
                          {"stepEnded", &stepEnded},
                          {"callbackModeChangeRun", &callbackModeChangeRun},
                          {"callbackModeChangeStop", &callbackModeChangeStop},
                          {"callbackReset", &callbackReset},
                          {"callbackKillInterface", &callbackKillInterface},
                          {"callbackMessage", &callbackMessage},
                          {"callbackCancelSteps", &callbackCancelSteps}});
}
// Connector members are destroyed before the Port base, so the addresses registered above are
// already dead when Port's destructor runs.
REBOExecutionControlProtocolVortak::~REBOExecutionControlProtocolVortak() = default;

UserREBOImplementationProtocol::UserREBOImplementationProtocol() {
    // callbackModeChange is a slave connector like the other ten here, whereas the callback
    // entries of REBOExecutionControlProtocolVortak are masters.
    addBehaviours({{"REBOBptGetList", &REBOBptGetList},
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
