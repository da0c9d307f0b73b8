#pragma once
// The built-in debug protocol between a component and its debug interface.  The debug interface is the
// connecting ("from") side: it calls the slave behaviours, which the component implements, and
// implements the two master behaviours, which the component calls.

#include "framework/component/builtin_connectors.h"
#include "framework/component/port.h"
#include "framework/component/rebo_types.h"

#include <cstdint>
#include <string>

namespace vk {

class REBOProtocol : public Port {
public:
    REBOProtocol();
    ~REBOProtocol() override;

    using Status = ruravi::REBOReturn_t;

    // In protocol order, each registered under its own name.
    // (start index, number wanted, number delivered out, descriptions out)
    SlaveConnector<Status(uint32_t, uint32_t, uint32_t*, ruravi::REBOParameterInfo_t*)> GetParameters;
    // (parameter name, description out)
    SlaveConnector<Status(const std::string&, ruravi::REBOParameterInfo_t*)> GetParameterInfo;
    // (count, number read out, values in/out)
    SlaveConnector<Status(uint32_t, uint32_t*, ruravi::REBOParameterValue_t*)> GetParameterValues;
    // (count, values, error report out)
    SlaveConnector<Status(uint32_t, ruravi::REBOParameterValue_t*, ruravi::REBOFactoryErrorMessage_t*)>
        SetParameters;
    SlaveConnector<Status(uint64_t&)> GetInstructionCount;
    // (count out, system cycles)
    SlaveConnector<Status(uint64_t&, bool)> GetCycleCount;
    SlaveConnector<void(const std::string&)> LoadApplicationFile;
    // (property name, value out): 0 with the value, 1 with empty text for an unknown name
    SlaveConnector<Status(const std::string&, std::string&)> GetProperty;
    // Replaces the map's content by the loaded application files and their parameter texts.
    SlaveConnector<void(ApplicationMap&)> GetApplicationsAndCommandLineParams;
    MasterConnector<void()> simShutdown;
    MasterConnector<void(uint32_t)> reboRefresh;
};

} // namespace vk
