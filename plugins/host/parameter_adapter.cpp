#include "plugins/host/parameter_adapter.h"

namespace plugin_host {

ParameterIFtoREBO2Adapter::ParameterIFtoREBO2Adapter(YOL::v0::ParameterInterface* parameters)
    : parameters_(parameters), registry_("ParameterIFtoREBO2Adapter", true) {
    registry_.EnableRevisionErrors("You need a newer release of the model to work with this plugin.\n");
    registry_.RegisterInterface(ruravi::REBO::kInterfaceName, ruravi::REBO::kInterfaceRevision, this);
}

ParameterIFtoREBO2Adapter::~ParameterIFtoREBO2Adapter() = default;

ruravi::CAInterface* ParameterIFtoREBO2Adapter::ObtainInterface(const char* ifName, uint32_t minRev,
                                                                uint32_t* actualRev) {
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

ruravi::REBOReturn_t ParameterIFtoREBO2Adapter::REBOGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                                                  uint32_t* actualNumOfParams,
                                                                  ruravi::REBOParameterInfo_t* params) {
    if (!parameters_) return ruravi::REBO_STATUS_CmdNotSupported;
    return parameters_->GetParameterInfos(startIndex, desiredNumOfParams, actualNumOfParams, params);
}

ruravi::REBOReturn_t ParameterIFtoREBO2Adapter::REBOGetParameterInfo(const char* parameterName,
                                                                     ruravi::REBOParameterInfo_t* param) {
    if (!parameters_) return ruravi::REBO_STATUS_CmdNotSupported;
    return parameters_->GetParameterInfo(parameterName, param);
}

ruravi::REBOReturn_t ParameterIFtoREBO2Adapter::REBOGetParameterValues(uint32_t parameterCount,
                                                                       uint32_t* actualNumOfParamsRead,
                                                                       ruravi::REBOParameterValue_t* paramValuesOut) {
    if (!parameters_) return ruravi::REBO_STATUS_CmdNotSupported;
    return parameters_->GetParameterValues(parameterCount, actualNumOfParamsRead, paramValuesOut);
}

ruravi::REBOReturn_t ParameterIFtoREBO2Adapter::REBOSetParameters(uint32_t parameterCount,
                                                                  ruravi::REBOParameterValue_t* parameters,
                                                                  ruravi::REBOFactoryErrorMessage_t* error) {
    if (!parameters_) return ruravi::REBO_STATUS_CmdNotSupported;
    const ruravi::REBOReturn_t refused =
        ruravi::refuseClosedInitTimeParameters(*this, parameterCount, parameters, error);
    if (refused != ruravi::REBO_STATUS_OK) return refused;
    return parameters_->SetParameterValues(parameterCount, parameters, error);
}

} // namespace plugin_host
