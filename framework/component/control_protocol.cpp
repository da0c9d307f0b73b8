/*
 * Binds the connector members of the control protocol to the names they are reached by. The
 * constructor sets the protocol id, then hands each name and connector address to addBehaviour in
 * table order.
 */
#include "framework/component/control_protocol.h"

#include <utility>

namespace vk {

VKControlProtocol::VKControlProtocol() {
    setProtocolId(kProtocolId);
    // Members are constructed before this body runs, so their addresses are ready to use. Storing
    // them as ConnectorBase* lets connectors of different signatures share one loop.
    const std::pair<const char*, ConnectorBase*> behaviours[] = {
        {"configure", &configure},
        {"init", &init},
        {"interconnect", &interconnect},
        {"reset", &reset},
        {"loadApplicationFile", &loadApplicationFile},
        {"serializeState", &serializeState},
        {"interrupt", &interrupt},
        {"disconnect", &disconnectComponent},
        {"terminate", &terminate},
        {"populateREBOMap", &populateREBOMap},
        {"step", &step},
        {"getProperty", &getProperty},
        {"bypass", &bypass},
        {"callSimEngine", &callSimEngine},
        {"run", &run},
        {"stop", &stop},
        {"idle", &idle},
        {"quit", &quit},
        {"setSimulationEngine", &setSimulationEngine},
        {"message", &message},
        {"setParameterAttribute", &setParameterAttribute},
    };
    for (const auto& behaviour : behaviours)
        addBehaviour(behaviour.first, behaviour.second);
}

VKControlProtocol::~VKControlProtocol() = default;

} // namespace vk
