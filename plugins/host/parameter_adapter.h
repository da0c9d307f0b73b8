#pragma once
// The debug face of a plug-in instance whose parameters can change while running: a debug target
// whose four parameter calls go to the instance's "ParameterInterface0" and whose every other call
// is not supported.  A debugger reaches the adapter ("ruravi.REBO2") and its registry, nothing else
// of the plug-in.

#include "framework/component/rebo.h"
#include "plugins/host/plugin_interfaces.h"

namespace plugin_host {

class ParameterIFtoREBO2Adapter : public ruravi::REBOAllUnsupported {
public:
    // `parameters` is not owned and must not be null.
    explicit ParameterIFtoREBO2Adapter(YOL::v0::ParameterInterface* parameters);
    ~ParameterIFtoREBO2Adapter() override;
    ParameterIFtoREBO2Adapter(const ParameterIFtoREBO2Adapter&) = delete;
    ParameterIFtoREBO2Adapter& operator=(const ParameterIFtoREBO2Adapter&) = delete;

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    ruravi::REBOReturn_t REBOGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, ruravi::REBOParameterInfo_t* params) override;
    ruravi::REBOReturn_t REBOGetParameterInfo(const char* parameterName, ruravi::REBOParameterInfo_t* param) override;
    ruravi::REBOReturn_t REBOGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                ruravi::REBOParameterValue_t* paramValuesOut) override;
    ruravi::REBOReturn_t REBOSetParameters(uint32_t parameterCount, ruravi::REBOParameterValue_t* parameters,
                                           ruravi::REBOFactoryErrorMessage_t* error) override;

    // The instance is gone: from now on every call answers REBO_STATUS_CmdNotSupported.
    void detach() { parameters_ = nullptr; }

private:
    YOL::v0::ParameterInterface* parameters_;
    ruravi::CAInterfaceRegistry registry_;
};

} // namespace plugin_host
