/*
 * Fills the control port's behaviour table when the port is constructed, listing master and slave
 * connectors together, so the mapper's end and the controller's end register the same set.
 */
#include "pv/pv_bus_mapper_control.h"

namespace pv {

PVBusMapperControl::PVBusMapperControl() {
    // Members are constructed before this body runs, so their addresses are valid here. Each key
    // spells its member's name, and every connector the class declares has an entry.
    addBehaviours({{"remap", &remap},
                   {"allBusMapChanging", &allBusMapChanging},
                   {"sendAllBusMapChangingToUpstreamPort", &sendAllBusMapChangingToUpstreamPort},
                   {"handleUpstreamDVMMessageFromDownstream", &handleUpstreamDVMMessageFromDownstream},
                   {"handleDownstreamDVMMessageFromUpstream", &handleDownstreamDVMMessageFromUpstream},
                   {"getDVMNodesCanSendTo", &getDVMNodesCanSendTo},
                   {"sendDVMMessage", &sendDVMMessage},
                   {"getMyArcIdentifier", &getMyArcIdentifier},
                   {"printDVMNodes", &printDVMNodes},
                   {"handleSnoopRequest", &handleSnoopRequest},
                   {"injectSnoopRequest", &injectSnoopRequest},
                   {"injectSnoopRequestOnUpstreamPort", &injectSnoopRequestOnUpstreamPort},
                   {"reset", &reset}});
}

PVBusMapperControl::~PVBusMapperControl() = default;

} // namespace pv
