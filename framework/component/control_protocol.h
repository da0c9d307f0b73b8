#pragma once
// The built-in control protocol, carried by every component on its port "$control": the lifecycle
// commands a controller sends down the component tree (slave behaviours), the requests a component
// sends up (master behaviours) and the shared idle notification (peer).

#include "framework/component/builtin_connectors.h"
#include "framework/component/port.h"

#include <string>

namespace vk {

class VKControlProtocol : public Port {
public:
    VKControlProtocol();
    ~VKControlProtocol() override;

    // In protocol order; each is registered under the name in its comment.
    SlaveConnector<void(const Params&)> configure;                    // "configure"
    SlaveConnector<void()> init;                                       // "init"
    SlaveConnector<void()> interconnect;                               // "interconnect"
    SlaveConnector<void(int)> reset;                                   // "reset" (level)
    SlaveConnector<void(const std::string&)> loadApplicationFile;      // "loadApplicationFile"
    SlaveConnector<void(const char*, cp::SerializationInterface*)> serializeState; // "serializeState"
    SlaveConnector<void()> interrupt;                                  // "interrupt"
    SlaveConnector<void()> disconnectComponent;                        // "disconnect" (Port::disconnect is taken)
    SlaveConnector<void()> terminate;                                  // "terminate"
    SlaveConnector<void(CAInterfaceMap&, const std::string&)> populateREBOMap; // "populateREBOMap" (map, prefix)
    SlaveConnector<void()> step;                                       // "step"
    SlaveConnector<std::string(const std::string&)> getProperty;      // "getProperty"
    SlaveConnector<std::string(const std::string&)> bypass;           // "bypass"
    MasterConnector<std::string(const std::string&)> callSimEngine;   // "callSimEngine"
    SlaveConnector<void()> run;                                        // "run"
    SlaveConnector<void()> stop;                                       // "stop"
    PeerConnector<void()> idle;                                        // "idle"
    MasterConnector<void()> quit;                                      // "quit"
    SlaveConnector<void(SimulationEngine*)> setSimulationEngine;       // "setSimulationEngine"
    MasterConnector<void(const std::string&, int)> message;           // "message" (text, severity)
    SlaveConnector<void(const std::string&, const std::string&, const std::string&)>
        setParameterAttribute;                                         // "setParameterAttribute"

    static constexpr const char* kProtocolId = "KOR::Builtin.ControlProtocol";
};

} // namespace vk
