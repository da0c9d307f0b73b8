#include "pv/pvbusmaster.h"

#include "framework/component/params.h"
#include "model/base/component.h"
#include "pv/bus_master.h"
#include "pv/pv_bus_logger.h"

#include <iostream>
#include <sstream>

namespace pv {

// Binds the endpoint's snoop behaviours to the owner's handler with the port index first.
struct pvbusmaster_t::SnoopForwarder {
    snoop_if* handler;
    unsigned int index;
    void ace(ACE::SnoopRequest* r) { handler->aceSnoopRequest(index, r); }
    void debugAce(ACE::SnoopRequest* r) { handler->debugACESnoopRequest(index, r); }
};

pvbusmaster_t::pvbusmaster_t() : Bus(false), control_(std::make_unique<TransactionMasterControl>()) {}

pvbusmaster_t::~pvbusmaster_t() {
    if (snoopForwarder_) {
        aceSnoopRequest.removeBehaviour(vk::BehaviourBinding(snoopForwarder_.get(), &SnoopForwarder::ace));
        debugACESnoopRequest.removeBehaviour(
            vk::BehaviourBinding(snoopForwarder_.get(), &SnoopForwarder::debugAce));
    }
    if (dvmNode_)
        discoverUpstreamParentDVMNodes.removeBehaviour(
            vk::BehaviourBinding(dvmNode_->getArc(-1), &DVMArc::acceptUpstreamVisitor));
    // The master's "pvbus_m" (and the logger) are wired to this port: they must go first.
    for (vk::ComponentBase* c : {master_, logger_}) {
        if (!c) continue;
        if (owner_) owner_->removeChild(c);
        delete c;
    }
}

void pvbusmaster_t::create(uint32_t portIndex, const std::string& name, vk::Component* owner,
                           snoop_if* snoopHandler) {
    setUp(portIndex, name, owner, nullptr, snoopHandler, false, nullptr);
}

void pvbusmaster_t::createWithDVM(uint32_t portIndex, const std::string& name, vk::Component* owner,
                                  snoop_if* snoopHandler, dvm_if* dvmHandler) {
    setUpWithDVM(portIndex, name, owner, nullptr, snoopHandler, dvmHandler, false, nullptr);
}

void pvbusmaster_t::setUpWithDVM(uint32_t portIndex, const std::string& name, vk::Component* owner,
                                 vk::SimulationContext* context, snoop_if* snoopHandler, dvm_if* dvmHandler,
                                 bool withLogger, vk::ComponentTrace* traceContext) {
    if (dvmHandler) {
        dvmHandler_ = dvmHandler;
        dvmNode_.reset(new dvm_node_t(this));
        discoverUpstreamParentDVMNodes.addBehaviour(
            vk::BehaviourBinding(dvmNode_->getArc(-1), &DVMArc::acceptUpstreamVisitor));
    }
    setUp(portIndex, name, owner, context, snoopHandler, withLogger, traceContext);
}

void pvbusmaster_t::setUp(uint32_t portIndex, const std::string& name, vk::Component* owner,
                          vk::SimulationContext* context, snoop_if* snoopHandler, bool withLogger,
                          vk::ComponentTrace* traceContext) {
    portIndex_ = portIndex;
    snoopHandler_ = snoopHandler;
    const std::string own = name + "[" + std::to_string(portIndex) + "].pvbusmaster";
    // Under an owner the master is its child, so it carries the owner's path.
    const std::string instance = owner ? vk::Component::makeChildInstanceName(owner, own) : own;
    vk::ComponentFactory* factory = createBusMasterFactory();
    master_ = factory->instantiate(instance, nullptr, vk::Params());
    factory->release();
    if (withLogger) {
        factory = createPVBusLoggerFactory();
        logger_ = factory->instantiate(instance, context, vk::Params());
        factory->release();
    }
    owner_ = owner;
    if (owner) {
        owner->addChild(master_);
        if (logger_) owner->addChild(logger_);
    }
    vk::connectPorts(control_.get(), master_->findPort("control"));
    if (logger_) {
        loggerTap_.reset(new Bus(false));
        vk::connectPorts(loggerTap_.get(), logger_->findPort("pvbus_s"));
        vk::connectPorts(master_->findPort("pvbus_m"), logger_->findPort("pvbus_s"));
        vk::connectPorts(logger_->findPort("pvbus_m"), this);
    } else {
        vk::connectPorts(master_->findPort("pvbus_m"), this);
    }
    if (snoopHandler) {
        snoopForwarder_.reset(new SnoopForwarder{snoopHandler, portIndex});
        aceSnoopRequest.addBehaviour(vk::BehaviourBinding(snoopForwarder_.get(), &SnoopForwarder::ace));
        debugACESnoopRequest.addBehaviour(
            vk::BehaviourBinding(snoopForwarder_.get(), &SnoopForwarder::debugAce));
    }
    generator_ = control_->createRandomContextTransactionGenerator();
    setGeneratorOption(1000);
    if (dvmNode_) dvmNode_->traceSource().setUp(traceContext);
}

DVM::error_response_t pvbusmaster_t::dvm_node_t::handleDVMMessageFromDownstream(DVMNode*, int32_t,
                                                                                DVM::Message* message) {
    return endpoint_->dvmHandler_->handleDVMMessage(endpoint_->portIndex_, message) ? DVM::Ok : DVM::Error;
}

bool pvbusmaster_t::sendDVMMessageDownstream(DVM::Message* message) {
    if (!dvmNode_) return false;
    if (dvmNode_->recordedPorts.empty()) return true;
    return dvmNode_->sendDVMMessageDownstream(message, dvmNode_->recordedPorts, nullptr) == DVM::Ok;
}

void pvbusmaster_t::discoverDownstreamDVMPorts() {
    if (!dvmNode_ || discoverDownstreamChildDVMNodes.isUnbound()) return;
    const uint32_t p = portIndex_;
    const uint32_t set = 1u << (p % 32);
    if (dvmNode_->isTraceActive()) {
        std::ostringstream text;
        text << dvmNode_->getName() << ": discovering down-stream ports for port_id '" << p
             << "' and port_set '0x" << std::hex << set;
        dvmNode_->emitTrace(text.str());
    }
    dvmNode_->discoverDownstream(set, p,
                                 [this](DVM::DownstreamVisitor* v) { discoverDownstreamChildDVMNodes(v); });
    // Empty when nothing was found: the bit set only grows to cover found ports.
    dvmNode_->recordedPorts = dvmNode_->getReachablePortIds(false);
}

void pvbusmaster_t::setGeneratorOption(unsigned int value) {
    generator_->setOption(int32_t(value));
}

Tx_Result pvbusmaster_t::forwardRead(const TransactionAttributes* attributes, AccessHeader* header,
                                     uint64_t address, RandomAccessRequest* request) {
    return generator_->read(attributes, header, address, request);
}

Tx_Result pvbusmaster_t::forwardWrite(const TransactionAttributes* attributes, AccessHeader* header,
                                      uint64_t address, RandomAccessRequest* request) {
    RandomAccessRequest copy = *request;
    const Tx_Result result = generator_->write(attributes, header, address, &copy);
    return result;
}

} // namespace pv
