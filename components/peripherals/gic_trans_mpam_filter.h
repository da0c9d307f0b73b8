#pragma once
// GicTransMpamFilter: passes bus transactions from pvbus_s to pvbus_m unchanged unless the
// component behind trickbox_filter says, transaction by transaction, that one violates the MPAM
// rules; such a transaction ends with ABORT and never reaches pvbus_m.  Routes that passed are kept
// only where the other side allows it, and until it revokes them.  The child mapper "filter"
// routes; the filter's decision sends violators to the bus slave "filter_slave", whose device
// answers every access ABORT.

#include "generated/generated_component.h"

#include "pv/bus_slave_types.h"
#include "pv/remap_decision_group.h"

#include <cstdint>

namespace pv {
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
    // What "filter_slave" hands its device: ABORT, whatever the access.
    pv::Tx_Result abortRead(pv::ReadTransaction) { return pv::ABORT; }
    pv::Tx_Result abortWrite(pv::WriteTransaction) { return pv::ABORT; }
    // The answering side is about to arm or change a check: every kept route is asked again.
    void revokeKeptRoutes() { keptRoutes_.revokeAll(); }

    PVBus_D7 pvbus_s;
    PVBus_D7 pvbus_m;
    GicTransMpamFilterProtocol_D7 trickbox_filter;

protected:
    void onInit() override;

private:
    PVBusMapperControl_D7 mapperControl_;
    PVDevice_D7 device_;
    PVBusSlaveControl_D7 slaveControl_;
    pv::RemapDecisionGroup keptRoutes_; // routes the answering side allowed to keep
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
