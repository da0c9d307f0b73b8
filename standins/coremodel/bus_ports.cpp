/*
 * Joins two bus ports by binding member functions to their connectors: requests arriving at the
 * slave port are called on the master port, and notices arriving at the master port are called on
 * the slave port. Nothing is stored on the way; each call looks at whether the far connector is
 * bound and then passes its arguments on unchanged. The zero-reading slave is built from the same
 * link, ending at an internal single-value memory.
 */
#include "standins/coremodel/bus_ports.h"

#include "pv/single_value_slave.h"

namespace korctmodel {

namespace {

template <class C, class T, class F> void bind(C& connector, T* object, F T::*member) {
    connector.addBehaviour(vk::BehaviourBinding(object, member));
}

// Names the behaviour by the same object and member pair that bind was given, so the two calls
// must match exactly.
template <class C, class T, class F> void unbind(C& connector, T* object, F T::*member) {
    connector.removeBehaviour(vk::BehaviourBinding(object, member));
}

} // namespace

// The bindings hold this object's address, which is why it cannot be copied. Both ports are kept
// by reference and must outlive the forwarder, because the destructor goes back to them.
BusForwarder::BusForwarder(Bus& slave, Bus& master) : slave_(slave), master_(master) {
    bind(slave_.read, this, &BusForwarder::read);
    bind(slave_.write, this, &BusForwarder::write);
    bind(slave_.debugRead, this, &BusForwarder::debugRead);
    bind(slave_.debugWrite, this, &BusForwarder::debugWrite);
    bind(slave_.discoverDownstreamChildDVMNodes, this, &BusForwarder::discoverDownstream);
    bind(slave_.doReadAccess, this, &BusForwarder::doReadAccess);
    bind(slave_.doWriteAccess, this, &BusForwarder::doWriteAccess);
    bind(master_.busMapChanged, this, &BusForwarder::busMapChanged);
    bind(master_.discoverUpstreamParentDVMNodes, this, &BusForwarder::discoverUpstream);
    bind(master_.aceSnoopRequest, this, &BusForwarder::aceSnoopRequest);
    bind(master_.debugACESnoopRequest, this, &BusForwarder::debugACESnoopRequest);
}

// Mirrors the constructor line for line. A binding added there and left out here would leave a
// port calling into a destroyed object.
BusForwarder::~BusForwarder() {
    unbind(slave_.read, this, &BusForwarder::read);
    unbind(slave_.write, this, &BusForwarder::write);
    unbind(slave_.debugRead, this, &BusForwarder::debugRead);
    unbind(slave_.debugWrite, this, &BusForwarder::debugWrite);
    unbind(slave_.discoverDownstreamChildDVMNodes, this, &BusForwarder::discoverDownstream);
    unbind(slave_.doReadAccess, this, &BusForwarder::doReadAccess);
    unbind(slave_.doWriteAccess, this, &BusForwarder::doWriteAccess);
    unbind(master_.busMapChanged, this, &BusForwarder::busMapChanged);
    unbind(master_.discoverUpstreamParentDVMNodes, this, &BusForwarder::discoverUpstream);
    unbind(master_.aceSnoopRequest, this, &BusForwarder::aceSnoopRequest);
    unbind(master_.debugACESnoopRequest, this, &BusForwarder::debugACESnoopRequest);
}

pv::Tx_Result BusForwarder::read(pv::ReadTransaction tx) {
    // The test is made on each access, so a master port connected after construction is picked up,
    // and one with nothing behind it gives an abort instead of a call on an unbound connector.
    return master_.read.isUnbound() ? pv::DECODEABORT : master_.read(tx);
}

pv::Tx_Result BusForwarder::write(pv::WriteTransaction tx) {
    return master_.write.isUnbound() ? pv::DECODEABORT : master_.write(tx);
}

pv::Tx_Result BusForwarder::debugRead(pv::ReadTransaction tx) {
    return master_.debugRead.isUnbound() ? pv::DECODEABORT : master_.debugRead(tx);
}

pv::Tx_Result BusForwarder::debugWrite(pv::WriteTransaction tx) {
    return master_.debugWrite.isUnbound() ? pv::DECODEABORT : master_.debugWrite(tx);
}

void BusForwarder::discoverDownstream(DVM::DownstreamVisitor* visitor) {
    if (!master_.discoverDownstreamChildDVMNodes.isUnbound())
        master_.discoverDownstreamChildDVMNodes(visitor);
}

pv::Tx_Result BusForwarder::doReadAccess(pv::DownstreamRequest<pv::AccessRead>* request) {
    return master_.doReadAccess.isUnbound() ? pv::DECODEABORT : master_.doReadAccess(request);
}

pv::Tx_Result BusForwarder::doWriteAccess(pv::DownstreamRequest<pv::AccessWrite>* request) {
    return master_.doWriteAccess.isUnbound() ? pv::DECODEABORT : master_.doWriteAccess(request);
}

void BusForwarder::busMapChanged(uint64_t base, uint64_t size) {
    // Notices travel the other way: they arrive on master_ and are called on slave_.
    if (!slave_.busMapChanged.isUnbound()) slave_.busMapChanged(base, size);
}

void BusForwarder::discoverUpstream(DVM::UpstreamVisitor* visitor) {
    if (!slave_.discoverUpstreamParentDVMNodes.isUnbound()) slave_.discoverUpstreamParentDVMNodes(visitor);
}

void BusForwarder::aceSnoopRequest(ACE::SnoopRequest* request) {
    if (!slave_.aceSnoopRequest.isUnbound()) slave_.aceSnoopRequest(request);
}

void BusForwarder::debugACESnoopRequest(ACE::SnoopRequest* request) {
    if (!slave_.debugACESnoopRequest.isUnbound()) slave_.debugACESnoopRequest(request);
}

// The member order in the class matters: forwarder_ refers to toMemory_, so toMemory_ is built
// before it and destroyed after it. The memory can be connected last because the forwarder looks
// for it only when an access arrives.
ZeroSlave::ZeroSlave(BusForwarder::Bus& port)
    : memory_(pv::createSingleValueSlave(pv::SingleValueSlaveConfig(0))), forwarder_(port, toMemory_) {
    toMemory_.connect(memory_.get());
}

ZeroSlave::~ZeroSlave() {
    // Runs before the members are destroyed, while the memory and the port both still exist.
    toMemory_.vk::Port::disconnect(memory_.get());
}

} // namespace korctmodel
