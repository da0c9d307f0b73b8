#pragma once
// SKSwitch: one bus input, two outputs; every access goes where its security world's route says
// (output a, output b, abort or ignore).  The address plays no part.  The routing itself is done by
// the child mapper "pvbus_mapper", which asks the switch for each new route.

#include "generated/generated_component.h"
#include "protocols/sk_switch_types.h"

#include <cstdint>

namespace pv {
class RemapRequest;
}

namespace Validation_Pexacore_NMS {

class Component__SKSwitch : public GeneratedComponent {
public:
    static constexpr uint32_t kSecureId = 0x100000c7;
    static constexpr uint32_t kNormalId = 0x100000c6;
    static constexpr uint32_t kAbortRoute = 0xFFFFFFFFu;
    static constexpr uint32_t kIgnoreRoute = 0xFFFFFFFEu;

    Component__SKSwitch(const char* instanceName, vk::SimulationContext* context,
                        const vk::Params& parameters);
    ~Component__SKSwitch() override;

    // The options are 32-bit fields: a wider value keeps its low 32 bits, sign-extended.
    uint32_t parameter_write_func(uint32_t id, const uint64_t* value) override;

    // The mapper output (or abort/ignore value) an option selects.
    static uint32_t routeFor(uint32_t option);

    void routeAccesses(SKSwitch_InputFilter filter, SKSwitch_RouteOption option);
    uint32_t remap(pv::RemapRequest& request);

    int64_t secureOption() const { return secureOption_; }
    int64_t normalOption() const { return normalOption_; }
    uint32_t secureRoute() const { return secureRoute_; }
    uint32_t normalRoute() const { return normalRoute_; }

    PVBus_D7 pvbus_input;
    PVBus_D7 pvbus_port_a;
    PVBus_D7 pvbus_port_b;
    SKSwitchControl_D7 control;

protected:
    void onInit() override;

private:
    PVBusMapperControl_D7 mapperControl_;
    // Parameter storage: the last option applied (or written through the debug interface).
    int64_t secureOption_ = 1;
    int64_t normalOption_ = 2;
    // Until init these match the defaults, so a first call with the same routes announces nothing.
    uint32_t secureRoute_ = 1;
    uint32_t normalRoute_ = 2;
};

namespace MT {

class Component__SKSwitch : public GeneratedWrapper {
public:
    Component__SKSwitch(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                        const std::string& domainName, const std::string& instanceName,
                        vk::SimulationContext* context, const vk::Params& params);

    PVBus_D7 pvbus_input;
    PVBus_D7 pvbus_port_a;
    PVBus_D7 pvbus_port_b;
    SKSwitchControl_D7 control;
};

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeSKSwitchFactory();
