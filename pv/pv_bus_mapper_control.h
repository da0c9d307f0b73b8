#pragma once
// The port between a bus mapper and the component that controls it.  The same class serves both
// sides: the mapper's port is the source of the connection and implements the master behaviours
// (bus-map announcements, DVM neighbour queries, snoop injection, reset); the controller's port
// implements the slave behaviours (remap decisions, DVM messages and snoop requests handed to it).
// A behaviour called while unbound reports it and answers zero.

#include "framework/component/port.h"
#include "pv/dvm_message.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class DVMNode;

namespace pv {

class RemapRequest;

// A DVM neighbour that a controller can address through its mapper.
struct DVMNodeRecord {
    DVMNode* owner = nullptr; // the node the record was found from
    DVMNode* node = nullptr;  // the node reached
    int32_t key = 0;          // the arc id the node was reached through
    uint32_t port = 0;        // the owner's port index
    bool upstream = false;    // reached towards the masters
};

class PVBusMapperControl : public vk::Port {
public:
    PVBusMapperControl();
    ~PVBusMapperControl() override;

    // Controller: the output serving the request (0xFFFFFFFE read-as-zero, others past the
    // outputs decode abort).
    vk::SlaveConnector<unsigned int(RemapRequest&)> remap;
    // Mapper: every decision given may now differ.
    vk::MasterConnector<void()> allBusMapChanging;
    vk::MasterConnector<void(unsigned int)> sendAllBusMapChangingToUpstreamPort;
    // Controller: (port, sender's arc identifier, message).
    vk::SlaveConnector<DVM::error_response_t(unsigned int, void*, DVM::Message*)>
        handleUpstreamDVMMessageFromDownstream;
    vk::SlaveConnector<DVM::error_response_t(unsigned int, void*, DVM::Message*)>
        handleDownstreamDVMMessageFromUpstream;
    // Mapper: (upstream nodes, downstream nodes); false without DVM node information.
    vk::MasterConnector<bool(std::vector<DVMNodeRecord>&, std::vector<DVMNodeRecord>&)> getDVMNodesCanSendTo;
    vk::MasterConnector<DVM::error_response_t(const DVMNodeRecord&, DVM::Message*)> sendDVMMessage;
    vk::MasterConnector<void*()> getMyArcIdentifier;
    vk::MasterConnector<void(std::ostream&, const std::string&)> printDVMNodes;
    // Controller: a snoop request from downstream (debug flag).
    vk::SlaveConnector<void(ACE::SnoopRequest*, bool)> handleSnoopRequest;
    // Mapper: send a snoop request upstream (out of upstream port 0, or the given one).
    vk::MasterConnector<void(ACE::SnoopRequest*, bool)> injectSnoopRequest;
    vk::MasterConnector<void(unsigned int, ACE::SnoopRequest*, bool)> injectSnoopRequestOnUpstreamPort;
    // Mapper: pulse its reset.
    vk::MasterConnector<void()> reset;
};

} // namespace pv
