#pragma once
// GicTransMpamFilter: passes bus transactions from pvbus_s to pvbus_m unchanged unless the
// component behind trickbox_filter says, transaction by transaction, that one violates the MPAM
// rules; such a transaction ends with ABORT and never reaches pvbus_m.  The child mapper "filter"
// routes; the filter's decision sends violators to an internal target that aborts every access.

#include "platform/generated/generated_component.h"

#include <cstdint>
#include <memory>

namespace pv {
class Bus;
class RemapRequest;
} // namespace pv

namespace Validation_Pexacore_NMS {

class Component__GicTransMpamFilter : public GeneratedComponent {
public:
    static constexpr uint32_t kPassOutput = 0;
    static constexpr uint32_t kAbortOutput = 1;

    Component__GicTransMpamFilter(const char* instanceName, vk::SimulationContext* context,
                                  const vk::Params& parameters);
    ~Component__GicTransMpamFilter() override;

    uint32_t remap(pv::RemapRequest& request);

    PVBus_D7 pvbus_s;
    PVBus_D7 pvbus_m;
    GicTransMpamFilterProtocol_D7 trickbox_filter;

private:
    PVBusMapperControl_D7 mapperControl_;
    // Answers every access ABORT; stands at mapper output 1.
    std::unique_ptr<pv::Bus> abortTarget_;
};

namespace MT {

class Component__GicTransMpamFilter : public GeneratedWrapper {
public:
    Component__GicTransMpamFilter(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                                  const std::string& domainName, const std::string& instanceName,
                                  vk::SimulationContext* context, const vk::Params& params);

    PVBus_D7 pvbus_s;
    PVBus_D7 pvbus_m;
    GicTransMpamFilterProtocol_D7 trickbox_filter;
};

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeGicTransMpamFilterFactory();
