#pragma once
// Bus mappers: routers that take no routing decision of their own.  A request arriving on an
// upstream port in a channel without a route is shown to the component bound to the "control" port
// as a remap request; the decision names a downstream port, the built-in read-as-zero or
// decode-abort target, and possibly a transaction intermediary spliced into the route.  Bus-map
// changes travel from the outputs to the masters above, the reset input revokes every recorded
// decision, and DVM discovery, DVM messages and snoop requests pass through, stop, or end at the
// mapper as its parameters select.
//
// The family members differ only in their port counts (PVBusMapper<N_in, N_out>); everything is
// implemented once in PVBusMapperCore over port arrays of the member's size.

#include "framework/component/standard_ports.h"
#include "framework/trace/trace_source_declaration.h"
#include "model/base/component.h"
#include "pv/bus_map.h"
#include "pv/channel_handler_base.h"
#include "pv/dvm_node.h"
#include "pv/legacy_transaction_adapter.h"
#include "pv/pv_bus.h"
#include "pv/pv_bus_mapper_control.h"
#include "pv/remap_decision_group.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace fs {
class REBOTraceStub;
}

namespace vk {
class ComponentFactory;
class Params;
} // namespace vk

namespace pv {

class PVBusMapperCore : public vk::Component, public ChannelHandlerBase::Observer {
public:
    // DVM and snoop handling per direction.
    enum Mode : uint32_t { UnknownMode = 0, Forward = 1, Terminate = 2, Handle = 3 };
    // Bus-map change handling.
    enum BusMapChangedMode : uint32_t { UnknownBusMapMode = 0, ForwardBusMap = 1, UseRemapDecisionGroup = 2 };

    static constexpr uint32_t kReadAsZero = 0xFFFFFFFEu;

    struct bus_deadlock_trace_t : trace_source_t<void(bool, bool, bool)> {
        void describe() override;
    };
    struct bus_active_during_reset_t : trace_source_t<void()> {
        void describe() override;
    };

    // The DVM nodes found through the mapper's ports in one direction; sent as the visitor of
    // either direction.
    class dvm_node_collection_t : public DVM::UpstreamVisitor, public DVM::DownstreamVisitor {
    public:
        explicit dvm_node_collection_t(DVMNode* owner, bool upstreamList)
            : node(owner), upstream(upstreamList) {}
        void visit(DVMNode* reached, int32_t key) override;
        const std::string& getName() const override { return node->getName(); }

        DVMNode* node;
        bool upstream;
        uint32_t currentPort = 0;
        bool valid = false;
        std::vector<DVMNodeRecord> records;
    };

    // The mapper as a node of the DVM network (a separate object: the component's own getName is
    // another function).
    class dvm_node_t : public DVMNode {
    public:
        explicit dvm_node_t(PVBusMapperCore* owner) : mapper(owner) {}
        DVMArc* getArc(int32_t portIndex) override;
        void registerWithDownstreamVisitor(DVM::DownstreamVisitor* visitor, int32_t key) override;
        void registerWithUpstreamVisitor(DVM::UpstreamVisitor* visitor, int32_t key) override;
        const std::string& getName() const override;
        // Discovers the DVM nodes above and below the mapper.
        void reset() override;
        void print(std::ostream& os, const std::string& indent) override;
        DVM::error_response_t handleDVMMessageFromDownstream(DVMNode* sender, int32_t port,
                                                             DVM::Message* message) override;
        DVM::error_response_t handleDVMMessageFromUpstream(DVMNode* sender, int32_t port,
                                                           DVM::Message* message) override;

        PVBusMapperCore* mapper;
    };

    PVBusMapperCore(const std::string& name, vk::SimulationContext* context, const vk::Params& params,
                    uint32_t inputs, uint32_t outputs, bool crossbar);
    ~PVBusMapperCore() override;

    uint32_t inputCount() const { return inputs_; }
    uint32_t outputCount() const { return outputs_; }
    bool isCrossbar() const { return crossbar_; }
    Bus& upstreamPort(uint32_t i) { return upstreamPorts[i]; }
    Bus& downstreamPort(uint32_t i) { return downstreamPorts[i]; }
    DVMNode* dvmNode() { return &dvmNode_; }
    Mode dvmFromUpstreamMode() const { return Mode(dvmFromUpstream); }
    Mode dvmFromDownstreamMode() const { return Mode(dvmFromDownstream); }
    Mode snoopMode() const { return Mode(snoopHandling); }
    BusMapChangedMode busMapChangedMode() const { return BusMapChangedMode(busMapChangedHandling); }
    fs::REBOTraceStub* debugInterface() const { return traceStub.get(); }
    bool isResetAsserted() const { return resetAsserted; }

    // A request through one of the mapper's channel handlers crossed a reset.
    void reportPotentialDeadlock(bool intermediaryReset, bool interconnectReset, bool slaveReset) override;

    // The reset input's level: asserted revokes every decision (once per assertion).
    void setReset(bool asserted);

    // Discovery of the DVM nodes above and below; also run at every component reset.
    void discover();
    void print(std::ostream& os, const std::string& indent);

private:
    template <class T> class OutputSender;

    template <class T> Tx_Result sendOut(Bus* port, DownstreamRequest<T>* request);
    template <class T> Tx_Result routeRequest(uint32_t input, DownstreamRequest<T>* request);
    Tx_Result doReadAccess(uint32_t input, DownstreamRequest<AccessRead>* request);
    Tx_Result doWriteAccess(uint32_t input, DownstreamRequest<AccessWrite>* request);
    // Answers a bus-topology discovery probe; false when none is running.
    bool answerDiscoveryProbe();

    void busMapChanged(uint32_t output, uint64_t base, uint64_t size);
    void propagateBusMapChange(uint64_t base, uint64_t size);
    void allBusMapChanging();
    void sendAllBusMapChangingToUpstreamPort(uint32_t port);
    void controlReset();
    void resetInput(vk::Signal::State state);
    void componentReset(int level);

    bool getDVMNodesCanSendTo(std::vector<DVMNodeRecord>& upstream, std::vector<DVMNodeRecord>& downstream);
    void* getMyArcIdentifier();
    void printDVMNodes(std::ostream& os, const std::string& indent) { print(os, indent); }
    void injectSnoopRequest(ACE::SnoopRequest* snoop, bool debug);
    void injectSnoopRequestOnUpstreamPort(uint32_t port, ACE::SnoopRequest* snoop, bool debug);
    void acceptVisitorFromAbove(DVM::DownstreamVisitor* visitor) {
        dvmNode_.registerWithDownstreamVisitor(visitor, 0);
    }
    void handleSnoop(ACE::SnoopRequest* snoop) { control.handleSnoopRequest(snoop, false); }
    void handleDebugSnoop(ACE::SnoopRequest* snoop) { control.handleSnoopRequest(snoop, true); }

    void readParameters(const vk::Params& params);
    void wireDVMAndSnoop();
    void createDebugInterface();

    const uint32_t inputs_;
    const uint32_t outputs_;
    const bool crossbar_;

    MapperBusNode busNode;
    std::unique_ptr<Bus[]> upstreamPorts;   // "pvbus_s"
    std::unique_ptr<Bus[]> downstreamPorts; // "pvbus_m"
    // One per upstream port, declared after the ports they serve.
    std::unique_ptr<LegacyTransactionAdapter[]> legacyAdapters;
    PVBusMapperControl control;
    vk::Signal reset;
    RemapDecisionGroup decisionGroup;
    RemapDecisionGroup builtInRoutes; // every route that ends at one of the two targets below
    std::unique_ptr<Bus> decodeAbortTarget;
    std::unique_ptr<Bus> readAsZeroTarget;
    Bus decodeAbortPort;
    Bus readAsZeroPort;
    std::vector<OutputSender<AccessRead>> readSenders;   // outputs, then read-as-zero, decode abort
    std::vector<OutputSender<AccessWrite>> writeSenders; // the same
    bool pageDecisionsMade = false;
    uint32_t dvmFromUpstream = UnknownMode;
    uint32_t dvmFromDownstream = UnknownMode;
    dvm_node_t dvmNode_;
    mutable std::string nodeName;
    std::vector<std::unique_ptr<DVMArc>> arcs;
    dvm_node_collection_t upstreamNodes;
    dvm_node_collection_t downstreamNodes;
    uint32_t snoopHandling = UnknownMode;
    uint32_t busMapChangedHandling = UnknownBusMapMode;
    bool resetAsserted = false;
    bus_deadlock_trace_t deadlockTrace;
    bus_active_during_reset_t activeDuringResetTrace;
    std::unique_ptr<fs::REBOTraceStub> traceStub;
    bool trafficSeen = false;
    bool resetSeen = false;
};

template <uint32_t N_in, uint32_t N_out> class PVBusMapper : public PVBusMapperCore {
public:
    static_assert(N_in > 0 && N_out > 0, "a mapper has ports on both sides");
    // The crossbar is the one member with several inputs.
    static constexpr bool kCrossbar = N_in > 1;

    PVBusMapper(const std::string& name, vk::SimulationContext* context, const vk::Params& params)
        : PVBusMapperCore(name, context, params, N_in, N_out, kCrossbar) {}
};

using PVBusModifier = PVBusMapper<1u, 1u>;
using PVBusModifierx2 = PVBusMapper<1u, 2u>;
using PVBusMapper64 = PVBusMapper<1u, 64u>;
using PVBusMapper128 = PVBusMapper<1u, 128u>;
using PVBusMapper256 = PVBusMapper<1u, 256u>;
using PVBusCrossBar = PVBusMapper<256u, 383u>;

// The factory of a member: publishes the four handling parameters; reference counted (created with a count of 1).
template <uint32_t N_in, uint32_t N_out> class PVBusMapperFactoryT;
using PVBusModifierFactory = PVBusMapperFactoryT<1u, 1u>;
using PVBusModifierx2Factory = PVBusMapperFactoryT<1u, 2u>;
using PVBusMapperFactory = PVBusMapperFactoryT<1u, 64u>;
using PVBusMapper128Factory = PVBusMapperFactoryT<1u, 128u>;
using PVBusMapper256Factory = PVBusMapperFactoryT<1u, 256u>;
using PVBusCrossBarFactory = PVBusMapperFactoryT<256u, 383u>;

// The factories of the family.
vk::ComponentFactory* createPVBusModifierFactory();
vk::ComponentFactory* createPVBusModifierx2Factory();
vk::ComponentFactory* createPVBusMapperFactory();
vk::ComponentFactory* createPVBusMapper128Factory();
vk::ComponentFactory* createPVBusMapper256Factory();
vk::ComponentFactory* createPVBusCrossBarFactory();

} // namespace pv
