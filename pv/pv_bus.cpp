/*
 * Publishes the behaviours of a bus port by name and wires two bus ports together, one behaviour
 * at a time. The constructor hands the port's connectors to the framework; connectThrough walks a
 * table that pairs each mask bit with a function returning the matching connector, so one loop
 * serves master and slave connectors alike.
 */
#include "pv/pv_bus.h"

namespace pv {

Bus::Bus(bool withoutDVMDiscovery) {
    setProtocolId(kProtocolId);
    addBehaviours({{"read", &read},
                   {"write", &write},
                   {"debugRead", &debugRead},
                   {"debugWrite", &debugWrite},
                   {"busMapChanged", &busMapChanged}});
    // The flag affects publication alone: the rows for 0x100 and 0x200 below still reach both
    // connectors, so connectThrough can pair them on any port.
    if (!withoutDVMDiscovery)
        addBehaviours({{"discoverDownstreamChildDVMNodes", &discoverDownstreamChildDVMNodes},
                       {"discoverUpstreamParentDVMNodes", &discoverUpstreamParentDVMNodes}});
    addBehaviours({{"aceSnoopRequest", &aceSnoopRequest},
                   {"debugACESnoopRequest", &debugACESnoopRequest},
                   {"doReadAccess", &doReadAccess},
                   {"doWriteAccess", &doWriteAccess}});
}

Bus::~Bus() = default;

namespace {

struct ThroughBit {
    uint32_t bit;
    vk::ConnectorBase& (*connector)(Bus&);
};

// One row per behaviour that can pass between two bus ports.
const ThroughBit kThroughBits[] = {
    {0x1, [](Bus& b) -> vk::ConnectorBase& { return b.read; }},
    {0x2, [](Bus& b) -> vk::ConnectorBase& { return b.write; }},
    {0x4, [](Bus& b) -> vk::ConnectorBase& { return b.debugRead; }},
    {0x8, [](Bus& b) -> vk::ConnectorBase& { return b.debugWrite; }},
    {0x80, [](Bus& b) -> vk::ConnectorBase& { return b.busMapChanged; }},
    {0x100, [](Bus& b) -> vk::ConnectorBase& { return b.discoverDownstreamChildDVMNodes; }},
    {0x200, [](Bus& b) -> vk::ConnectorBase& { return b.discoverUpstreamParentDVMNodes; }},
    {0x400, [](Bus& b) -> vk::ConnectorBase& { return b.aceSnoopRequest; }},
    {0x800, [](Bus& b) -> vk::ConnectorBase& { return b.debugACESnoopRequest; }},
    {0x1000, [](Bus& b) -> vk::ConnectorBase& { return b.doReadAccess; }},
    {0x2000, [](Bus& b) -> vk::ConnectorBase& { return b.doWriteAccess; }},
};

} // namespace

// A mask of 0x3 connects read and write and nothing else. Bits without a row, such as 0x10, are
// ignored, and a mask of 0 connects nothing.
void Bus::connectThrough(Bus& other, uint32_t mask) {
    for (const ThroughBit& row : kThroughBits)
        if (mask & row.bit) row.connector(*this).connectTo(row.connector(other));
}

} // namespace pv
