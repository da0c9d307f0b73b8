#include "standins/coremodel/link_ports.h"

namespace korctmodel {

RedistributorPort::RedistributorPort() {
    addBehaviours({{"setPending", &setPending}});
    setProtocolId(kProtocolId);
}

RedistributorPort::~RedistributorPort() = default;

CrossTriggerPort::CrossTriggerPort() {
    addBehaviours({{"setTriggerOutputs", &setTriggerOutputs}, {"setTriggerInputs", &setTriggerInputs}});
    setProtocolId(kProtocolId);
}

CrossTriggerPort::~CrossTriggerPort() = default;

} // namespace korctmodel
