/*
 * Binds an adapter to the four whole-transaction behaviours of a port and turns each call into a
 * bus-master request. attach() must come first: it stores the port, name and owner that
 * getEndpoint() uses when the first call creates the endpoint. The four behaviours meet in
 * forward(), which repackages the transaction and sends it through that endpoint into the port's
 * own request entries.
 */
#include "pv/legacy_transaction_adapter.h"

namespace pv {

void LegacyTransactionAdapter::attach(Bus* port, const std::string& name, vk::Component* owner) {
    port_ = port;
    name_ = name;
    owner_ = owner;
    port->read.addBehaviour(vk::BehaviourBinding(this, &LegacyTransactionAdapter::read));
    port->write.addBehaviour(vk::BehaviourBinding(this, &LegacyTransactionAdapter::write));
    port->debugRead.addBehaviour(vk::BehaviourBinding(this, &LegacyTransactionAdapter::debugRead));
    port->debugWrite.addBehaviour(vk::BehaviourBinding(this, &LegacyTransactionAdapter::debugWrite));
}

pvbusmaster_t* LegacyTransactionAdapter::getEndpoint() {
    if (endpoint_) return endpoint_.get();
    endpoint_ = std::make_unique<pvbusmaster_t>();
    endpoint_->create(0, name_, owner_, nullptr);
    // The endpoint's requests enter the owner's own request entry.
    endpoint_->doReadAccess.connectTo(port_->doReadAccess);
    endpoint_->doWriteAccess.connectTo(port_->doWriteAccess);
    endpoint_->setGeneratorOption(1000);
    return endpoint_.get();
}

Tx_Result LegacyTransactionAdapter::forward(const Transaction& t, bool isWrite, bool debug) {
    TransactionAttributes attributes = t.attributes ? *t.attributes : TransactionAttributes();
    // The behaviour that was called decides whether the request is a debug one, so a kDebug flag
    // already in the caller's attributes is dropped on read and write.
    attributes.flags &= ~(TransactionAttributes::kDebug | TransactionAttributes::kNoData);
    if (debug) attributes.flags |= TransactionAttributes::kDebug;
    AccessHeader header;
    header.operation = ACEOperation::Default;
    AccessBeatIterator* r = t.access;
    RandomAccessRequest request;
    if (r) {
        request.log2BeatSize = r->log2BeatSize;
        request.data = r->data;
        request.beatCount = r->beatCount;
        request.beatResults = r->beatResults;
        request.tagBuffer = r->tagBuffer;
    }
    pvbusmaster_t* endpoint = getEndpoint();
    const Tx_Result result = isWrite ? endpoint->forwardWrite(&attributes, &header, t.address, &request)
                                     : endpoint->forwardRead(&attributes, &header, t.address, &request);
    // The access is left marked as consumed to its last beat, whatever the result was.
    if (r) r->currentBeat = r->beatCount;
    return result;
}

} // namespace pv
