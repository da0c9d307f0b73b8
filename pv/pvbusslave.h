#pragma once
// The bus-slave endpoint: a bus port that a component embeds to offer a bus slave without a memory
// model of its own.  Behind it an internal PVBusSlave serves the accesses and hands device-mode
// ones to the owner with the endpoint's port index; optionally a router (a mapper of 64 outputs)
// lets the owner send requests, one by one, to the slave or to one of 63 downstream ports.

#include "pv/bus_slave.h"
#include "pv/dvm_node.h"
#include "pv/pv_bus.h"
#include "pv/pv_bus_mapper_control.h"
#include "pv/remap_request.h"

#include <map>
#include <memory>
#include <string>

namespace vk {
class ComponentTrace;
}

namespace pv {

class pvbusslave_t : public Bus {
public:
    // The owner's access handler; every call carries the endpoint's port index first.
    class device_if {
    public:
        virtual ~device_if() = default;
        virtual Tx_Result read(unsigned int portIndex, ReadTransaction transaction) = 0;
        virtual Tx_Result write(unsigned int portIndex, WriteTransaction transaction) = 0;
        virtual Tx_Result debugRead(unsigned int portIndex, ReadTransaction transaction) = 0;
        virtual Tx_Result debugWrite(unsigned int portIndex, WriteTransaction transaction) = 0;
        // The router output of a page: 0 the internal slave, k + 1 downstream port k.
        virtual unsigned int remapPage(unsigned int, TransactionAttributes*, uint64_t, bool) {
            return 0xFFFFFFFFu;
        }
        virtual unsigned int remap(unsigned int portIndex, RemapRequest& request) {
            return remapPage(portIndex, request.channelAttributes, request.address & ~uint64_t(0xFFF),
                             request.isRead);
        }
    };

    // The owner's handler of DVM messages that reach the endpoint from upstream.
    class dvm_if {
    public:
        virtual ~dvm_if() = default;
        virtual bool handleDVMMessage(unsigned int portIndex, DVM::Message* message) = 0;
    };

    // The endpoint's DVM leaf: messages from upstream go to the owner's handler; the upstream ports
    // found by the last discovery are what messages are sent to.
    class dvm_node_t : public DVMNodeSimpleImpl {
    public:
        explicit dvm_node_t(pvbusslave_t* endpoint) : DVMNodeSimpleImpl("Unknown"), endpoint_(endpoint) {}
        DVM::error_response_t handleDVMMessageFromUpstream(DVMNode* sender, int32_t arcId,
                                                           DVM::Message* message) override;
        std::vector<bool> recordedPorts;

    private:
        pvbusslave_t* endpoint_;
    };

    pvbusslave_t();
    // Deletes the downstream ports and, without an owner, the internal slave and router; with an
    // owner they leave its children and go first, as they are wired to this port.
    ~pvbusslave_t() override;
    pvbusslave_t(const pvbusslave_t&) = delete;
    pvbusslave_t& operator=(const pvbusslave_t&) = delete;

    // Makes the slave "<name>[<portIndex>]" (and "<name>[<portIndex>]_router"), children of `owner`
    // when given, and wires them to this port.  Once.
    void setUpPorts(vk::SimulationContext* context, unsigned int portIndex, const std::string& name,
                    uint64_t size, device_if* device, vk::Component* owner, bool withRouter,
                    const slave_config_t& config, vk::ComponentTrace* traceContext = nullptr);
    // Without a router; with a DVM node when `dvmHandler` is given (downstream discoveries reaching
    // this port end at the node).
    void setUpPortsWithDVM(vk::SimulationContext* context, unsigned int portIndex, const std::string& name,
                           uint64_t size, device_if* device, dvm_if* dvmHandler, vk::Component* owner,
                           const slave_config_t& config, vk::ComponentTrace* traceContext = nullptr);
    // To the upstream ports of the last discovery: false without a DVM node, true when none were
    // found or every receiver answered ok.
    bool sendDVMMessageUpstream(DVM::Message* message);
    // Finds the DVM nodes upstream of this port and records their ports.
    void discoverUpstreamDVMPorts();
    // The downstream port of `index` (at most 62), made on first request; needs the router.  Null
    // without a router or past the router's outputs.
    Bus* getDownstreamPort(unsigned int index);

    Device device;
    BusSlaveControl control;
    PVBusMapperControl routerControl;

    BusSlave* internalSlave() const { return slave_; }
    vk::ComponentBase* router() const { return router_; }
    dvm_node_t* dvmNode() const { return dvmNode_.get(); }

private:
    struct Forwarder;

    vk::ComponentBase* router_ = nullptr;
    BusSlave* slave_ = nullptr;
    vk::Component* owner_ = nullptr;
    std::map<uint32_t, std::unique_ptr<Bus>> downstream_;
    unsigned int portIndex_ = 0;
    device_if* device_ = nullptr;
    dvm_if* dvmHandler_ = nullptr;
    std::unique_ptr<dvm_node_t> dvmNode_;
    std::unique_ptr<Forwarder> forwarder_;
};

} // namespace pv
