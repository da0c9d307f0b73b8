#include "pv/pvbusslave.h"

#include "framework/component/params.h"
#include "pv/pv_bus_mapper.h"

#include <iostream>

namespace pv {

// The device and remap behaviours, passed to the owner with the port index first.
struct pvbusslave_t::Forwarder {
    device_if* d;
    unsigned int index;
    Tx_Result read(ReadTransaction t) { return d->read(index, t); }
    Tx_Result write(WriteTransaction t) { return d->write(index, t); }
    Tx_Result debugRead(ReadTransaction t) { return d->debugRead(index, t); }
    Tx_Result debugWrite(WriteTransaction t) { return d->debugWrite(index, t); }
    unsigned int remap(RemapRequest& r) { return d->remap(index, r); }
};

pvbusslave_t::pvbusslave_t() : Bus(false) {}

pvbusslave_t::~pvbusslave_t() {
    if (Forwarder* f = forwarder_.get()) {
        device.read.removeBehaviour(vk::BehaviourBinding(f, &Forwarder::read));
        device.write.removeBehaviour(vk::BehaviourBinding(f, &Forwarder::write));
        device.debugRead.removeBehaviour(vk::BehaviourBinding(f, &Forwarder::debugRead));
        device.debugWrite.removeBehaviour(vk::BehaviourBinding(f, &Forwarder::debugWrite));
        if (router_) routerControl.remap.removeBehaviour(vk::BehaviourBinding(f, &Forwarder::remap));
    }
    if (dvmNode_)
        discoverDownstreamChildDVMNodes.removeBehaviour(
            vk::BehaviourBinding(dvmNode_->getArc(-1), &DVMArc::acceptDownstreamVisitor));
    // The router and the slave are wired to this port and to the downstream ports: they go first.
    for (vk::ComponentBase* c : {router_, static_cast<vk::ComponentBase*>(slave_)}) {
        if (!c) continue;
        if (owner_) owner_->removeChild(c);
        delete c;
    }
    downstream_.clear();
}

void pvbusslave_t::setUpPorts(vk::SimulationContext* context, unsigned int portIndex, const std::string& name,
                              uint64_t size, device_if* deviceHandler, vk::Component* owner, bool withRouter,
                              const slave_config_t& config, vk::ComponentTrace* traceContext) {
    portIndex_ = portIndex;
    device_ = deviceHandler;
    owner_ = owner;
    const std::string n = name + "[" + std::to_string(portIndex) + "]";
    slave_ = new BusSlave(n, context, size, 3);
    if (owner) owner->addChild(slave_);
    vk::connectPorts(&slave_->devicePort(), &device);
    if (deviceHandler) {
        forwarder_.reset(new Forwarder{deviceHandler, portIndex});
        Forwarder* f = forwarder_.get();
        device.read.addBehaviour(vk::BehaviourBinding(f, &Forwarder::read));
        device.write.addBehaviour(vk::BehaviourBinding(f, &Forwarder::write));
        device.debugRead.addBehaviour(vk::BehaviourBinding(f, &Forwarder::debugRead));
        device.debugWrite.addBehaviour(vk::BehaviourBinding(f, &Forwarder::debugWrite));
    }
    vk::connectPorts(&control, &slave_->slaveControl());
    if (withRouter) {
        vk::ComponentFactory* factory = createPVBusMapperFactory();
        router_ = factory->instantiate(n + "_router", nullptr, vk::Params());
        factory->release();
        if (owner) owner->addChild(router_);
        vk::connectPorts(router_->findPort("control"), &routerControl);
        if (forwarder_)
            routerControl.remap.addBehaviour(vk::BehaviourBinding(forwarder_.get(), &Forwarder::remap));
        vk::connectPorts(this, router_->findPort("pvbus_s"));
        vk::connectPorts(router_->findPort("pvbus_m", 0), &slave_->busPort());
    } else {
        vk::connectPorts(this, &slave_->busPort());
    }
    if (!control.configure.isUnbound()) {
        slave_config_t c = config;
        control.configure(&c);
    }
    if (dvmNode_) dvmNode_->traceSource().setUp(traceContext);
}

void pvbusslave_t::setUpPortsWithDVM(vk::SimulationContext* context, unsigned int portIndex,
                                     const std::string& name, uint64_t size, device_if* deviceHandler,
                                     dvm_if* dvmHandler, vk::Component* owner, const slave_config_t& config,
                                     vk::ComponentTrace* traceContext) {
    if (dvmHandler) {
        dvmHandler_ = dvmHandler;
        dvmNode_.reset(new dvm_node_t(this));
        discoverDownstreamChildDVMNodes.addBehaviour(
            vk::BehaviourBinding(dvmNode_->getArc(-1), &DVMArc::acceptDownstreamVisitor));
    }
    setUpPorts(context, portIndex, name, size, deviceHandler, owner, false, config, traceContext);
}

DVM::error_response_t pvbusslave_t::dvm_node_t::handleDVMMessageFromUpstream(DVMNode*, int32_t,
                                                                             DVM::Message* message) {
    return endpoint_->dvmHandler_->handleDVMMessage(endpoint_->portIndex_, message) ? DVM::Ok : DVM::Error;
}

bool pvbusslave_t::sendDVMMessageUpstream(DVM::Message* message) {
    if (!dvmNode_) return false;
    if (dvmNode_->recordedPorts.empty()) return true;
    return dvmNode_->sendDVMMessageUpstream(message, dvmNode_->recordedPorts, nullptr) == DVM::Ok;
}

void pvbusslave_t::discoverUpstreamDVMPorts() {
    if (!dvmNode_ || discoverUpstreamParentDVMNodes.isUnbound()) return;
    const uint32_t p = portIndex_;
    if (dvmNode_->isTraceActive()) dvmNode_->emitTrace(dvmNode_->getName() + ": discovering up-stream ports");
    dvmNode_->discoverUpstream(1u << (p % 32), p,
                               [this](DVM::UpstreamVisitor* v) { discoverUpstreamParentDVMNodes(v); });
    // Empty when nothing was found: the bit set only grows to cover found ports.
    dvmNode_->recordedPorts = dvmNode_->getReachablePortIds(true);
    const std::vector<bool> other = dvmNode_->getReachablePortIds(false);
    for (size_t k = 0; k < other.size(); ++k)
        if (other[k])
            std::cout << "pvbusslave_t: ===================  port_index " << p << " : item " << k
                      << " -> 1\n";
}

Bus* pvbusslave_t::getDownstreamPort(unsigned int index) {
    auto it = downstream_.find(index);
    if (it != downstream_.end()) return it->second.get();
    if (!router_ || index >= 63) return nullptr;
    vk::Port* output = router_->findPort("pvbus_m", int(index) + 1);
    if (!output) return nullptr;
    auto port = std::make_unique<Bus>(false);
    vk::connectPorts(output, port.get());
    return downstream_.emplace(index, std::move(port)).first->second.get();
}

} // namespace pv
