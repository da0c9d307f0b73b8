#pragma once
// The bus-master endpoint: a bus port that a component embeds to issue transactions without a
// bus-master component of its own.  An internal PVBusMaster sends its requests to the endpoint; the
// owner chains the endpoint's request behaviours to where they are to go (or connects it like any
// bus port) and issues reads and writes through the endpoint's random-context generator.

#include "pv/dvm_message.h"
#include "pv/dvm_node.h"
#include "pv/pv_bus.h"
#include "pv/random_context_generator.h"

#include <memory>
#include <string>

namespace vk {
class Component;
class ComponentBase;
class ComponentTrace;
class SimulationContext;
} // namespace vk

namespace pv {

class TransactionMasterControl;

class pvbusmaster_t : public Bus {
public:
    // The owner's snoop handler; every call carries the endpoint's port index first.
    class snoop_if {
    public:
        virtual ~snoop_if() = default;
        virtual void aceSnoopRequest(unsigned int portIndex, ACE::SnoopRequest* request) = 0;
        virtual void debugACESnoopRequest(unsigned int portIndex, ACE::SnoopRequest* request) = 0;
    };

    // The owner's handler of DVM messages that reach the endpoint from downstream.
    class dvm_if {
    public:
        virtual ~dvm_if() = default;
        virtual bool handleDVMMessage(unsigned int portIndex, DVM::Message* message) = 0;
    };

    // The endpoint's DVM leaf: messages from downstream go to the owner's handler; the downstream
    // ports found by the last discovery are what messages are sent to.
    class dvm_node_t : public DVMNodeSimpleImpl {
    public:
        explicit dvm_node_t(pvbusmaster_t* endpoint) : DVMNodeSimpleImpl("Unknown"), endpoint_(endpoint) {}
        DVM::error_response_t handleDVMMessageFromDownstream(DVMNode* sender, int32_t arcId,
                                                             DVM::Message* message) override;
        std::vector<bool> recordedPorts;

    private:
        pvbusmaster_t* endpoint_;
    };

    pvbusmaster_t();
    // Deletes the internal master (and with it the generator) before the port goes, taking it out
    // of its owner's children first.
    ~pvbusmaster_t() override;
    pvbusmaster_t(const pvbusmaster_t&) = delete;
    pvbusmaster_t& operator=(const pvbusmaster_t&) = delete;

    // Makes the internal master "<name>[<portIndex>].pvbusmaster" (a child of `owner` when given),
    // optionally with a bus logger of the same name between it and this port, wires its "pvbus_m"
    // towards this port and obtains the generator.  Once.
    void setUp(uint32_t portIndex, const std::string& name, vk::Component* owner,
               vk::SimulationContext* context, snoop_if* snoopHandler, bool withLogger,
               vk::ComponentTrace* traceContext);
    void create(uint32_t portIndex, const std::string& name, vk::Component* owner, snoop_if* snoopHandler);
    // The same with a DVM node when `dvmHandler` is given: upstream discoveries reaching this port
    // end at the node.
    void setUpWithDVM(uint32_t portIndex, const std::string& name, vk::Component* owner,
                      vk::SimulationContext* context, snoop_if* snoopHandler, dvm_if* dvmHandler,
                      bool withLogger, vk::ComponentTrace* traceContext);
    void createWithDVM(uint32_t portIndex, const std::string& name, vk::Component* owner,
                       snoop_if* snoopHandler, dvm_if* dvmHandler);

    // To the downstream ports of the last discovery: false without a DVM node, true when none were
    // found or every receiver answered ok.
    bool sendDVMMessageDownstream(DVM::Message* message);
    // Finds the DVM nodes downstream of this port and records their ports.
    void discoverDownstreamDVMPorts();

    virtual void setGeneratorOption(unsigned int value);
    virtual Tx_Result forwardRead(const TransactionAttributes* attributes, AccessHeader* header,
                                  uint64_t address, RandomAccessRequest* request);
    // The generator gets a copy of the request record.
    virtual Tx_Result forwardWrite(const TransactionAttributes* attributes, AccessHeader* header,
                                   uint64_t address, RandomAccessRequest* request);

    RandomContextTransactionGenerator* generator() const { return generator_; }
    uint32_t portIndex() const { return portIndex_; }
    vk::ComponentBase* internalMaster() const { return master_; }
    vk::ComponentBase* logger() const { return logger_; }
    dvm_node_t* dvmNode() const { return dvmNode_.get(); }

private:
    struct SnoopForwarder;

    std::unique_ptr<TransactionMasterControl> control_;
    RandomContextTransactionGenerator* generator_ = nullptr; // owned by the internal master
    uint32_t portIndex_ = 0;
    snoop_if* snoopHandler_ = nullptr;
    dvm_if* dvmHandler_ = nullptr;
    std::unique_ptr<dvm_node_t> dvmNode_;
    vk::ComponentBase* master_ = nullptr;
    vk::ComponentBase* logger_ = nullptr;
    std::unique_ptr<Bus> loggerTap_;
    vk::Component* owner_ = nullptr;
    std::unique_ptr<SnoopForwarder> snoopForwarder_;
};

} // namespace pv
