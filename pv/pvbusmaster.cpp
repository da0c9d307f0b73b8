#include "pv/pvbusmaster.h"

#include "framework/base/component.h"
#include "framework/component/params.h"
#include "pv/bus_master.h"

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
    // The master's "pvbus_m" is wired to this port: it must go first.
    if (master_) {
        if (owner_) owner_->removeChild(master_);
        delete master_;
    }
}

void pvbusmaster_t::create(uint32_t portIndex, const std::string& name, vk::Component* owner,
                           snoop_if* snoopHandler) {
    portIndex_ = portIndex;
    snoopHandler_ = snoopHandler;
    const std::string instance = name + "[" + std::to_string(portIndex) + "].pvbusmaster";
    vk::ComponentFactory* factory = createBusMasterFactory();
    master_ = factory->instantiate(instance, nullptr, vk::Params());
    factory->release();
    owner_ = owner;
    if (owner) owner->addChild(master_);
    vk::connectPorts(control_.get(), master_->findPort("control"));
    vk::connectPorts(master_->findPort("pvbus_m"), this);
    if (snoopHandler) {
        snoopForwarder_.reset(new SnoopForwarder{snoopHandler, portIndex});
        aceSnoopRequest.addBehaviour(vk::BehaviourBinding(snoopForwarder_.get(), &SnoopForwarder::ace));
        debugACESnoopRequest.addBehaviour(
            vk::BehaviourBinding(snoopForwarder_.get(), &SnoopForwarder::debugAce));
    }
    generator_ = control_->createRandomContextTransactionGenerator();
    setGeneratorOption(1000);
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
