/*
 * Links nodes into a DVM network and carries messages through it by direct, recursive calls. A
 * discovery pushes a context and hands out the node's own upstream or downstream list as the
 * visitor; neighbours that register with it become records with a port set, port id and arc id.
 * Sends walk these records: a message from downstream goes on upstream, one from upstream goes to
 * both sides but not back to its sender. Answers combine into the largest. Cycles are caught by
 * counting nesting, and the exception gathers the nodes on its way out.
 */
#include "pv/dvm_node.h"

#include "framework/trace/component_trace.h"

#include <iomanip>
#include <iostream>
#include <sstream>

// ---- Arcs ----

void DVMArc::acceptDownstreamVisitor(DVM::DownstreamVisitor* visitor) {
    // portIndex tells the visitor which port of the node the arc stands for; the list keeps it and
    // passes it back as arcId with later deliveries.
    node->registerWithDownstreamVisitor(visitor, portIndex);
}

void DVMArc::acceptUpstreamVisitor(DVM::UpstreamVisitor* visitor) {
    node->registerWithUpstreamVisitor(visitor, portIndex);
}

// ---- Loops ----

namespace DVM {

void printPotentialLoop(const potential_infiniteness_exception& e, std::ostream& os) {
    os << "Potential infinite loop involving nodes:-\n";
    for (DVMNode* node : e.nodes) {
        // A stream per line keeps std::hex out of the caller's stream, and the caller's flags out
        // of the line.
        std::ostringstream line;
        line << "    0x" << std::hex << reinterpret_cast<uintptr_t>(node) << " : " << node->getName() << '\n';
        os << line.str();
    }
}

void throwPotentialLoop() {
    // The frames that catch this append their own node before rethrowing, so the list reads from
    // the innermost outward.
    throw potential_infiniteness_exception();
}

} // namespace DVM

// ---- The partial node ----

DVMNodeSimple::trace_target_dvm_t::~trace_target_dvm_t() {
    if (registered_) unregisterActiveFlag(activeFlag_);
}

void DVMNodeSimple::trace_target_dvm_t::describe() {
    describeSource("DVM_Message", "DISPLAY DVM_msg (%{DVM_MESSAGE}).");
    if (!described_) {
        described_ = true;
        describeField(0, "DVM_MESSAGE", trace_source_details::field_description("The DVM Message."));
    }
}

void DVMNodeSimple::trace_target_dvm_t::setUp(vk::ComponentTrace* componentTrace) {
    if (componentTrace) {
        describe();
        componentTrace->addTraceSource(this);
    }
    // setUp can run again, or with a null trace; the flag is still registered just once, to match
    // the single unregister in the destructor.
    if (!registered_) {
        registered_ = true;
        registerActiveFlag(activeFlag_);
    }
}

DVMNodeSimple::DVMNodeSimple(const std::string& nodeName) : trace(&traceActive), name(nodeName) {}

DVMNodeSimple::~DVMNodeSimple() = default;

DVM::error_response_t DVMNodeSimple::handleDVMMessage(DVMNode*, int32_t, DVM::Message*) {
    // Ok is the smallest answer, so a node that doesn't override this leaves the combined result
    // to its neighbours.
    return DVM::Ok;
}

void DVMNodeSimple::emitTrace(const std::string& text) {
    if (traceActive) trace.fire(text.c_str());
}

// ---- Neighbour lists ----

using Impl = DVMNodeSimpleImpl;

Impl::record_t* Impl::undired_base_stream_t::findRecord(DVMNode* node, int32_t arcId) {
    if (!node) return nullptr;
    // Compared by getIdentity, not by pointer, so two DVMNode pointers with one identity count as
    // the same neighbour.
    DVMNode* identity = node->getIdentity();
    for (record_t& r : *this)
        if (r.arcPortIndex == arcId && r.node && r.node->getIdentity() == identity) return &r;
    return nullptr;
}

void Impl::undired_base_stream_t::addRecord(DVMNode* node, int32_t arcId) {
    // A registration outside any discovery has no context to be recorded under, and a null node
    // could never be delivered to.
    if (contexts.empty() || !node) return;
    const std::pair<uint32_t, uint32_t> top = contexts.back();
    if (record_t* r = findRecord(node, arcId)) {
        // A neighbour found again through the same arc gets no second record, which could deliver
        // a message to it twice. Port sets merge, 1 and then 2 giving 3, but portId stays that of
        // the first find.
        r->portSet |= top.first;
        return;
    }
    push_back(record_t{node, top.first, arcId, top.second});
}

void Impl::undired_base_stream_t::pushContext(uint32_t portSet, uint32_t portId) {
    contexts.emplace_back(portSet, portId);
    // Thrown after the push, so the context is there for the popContext that runDiscovery also
    // makes on failure.
    if (contexts.size() > maxContexts) DVM::throwPotentialLoop();
}

bool Impl::undired_base_stream_t::popContext() {
    if (!contexts.empty()) contexts.pop_back();
    // True while an outer discovery on this list is still open; runDiscovery uses it to choose
    // between rethrowing and reporting.
    return !contexts.empty();
}

std::vector<bool> Impl::undired_base_stream_t::getPortIdBits() const {
    std::vector<bool> bits;
    for (const record_t& r : *this) {
        if (r.portId >= bits.size()) bits.resize(size_t(r.portId) + 1, false);
        bits[r.portId] = true;
    }
    return bits;
}

template <Impl::dir_t Dir>
template <class Select>
DVM::error_response_t Impl::base_stream_t<Dir>::forwardTo(DVM::Message* message, DVMNode* leaveOut,
                                                          Select select) {
    DVM::error_response_t answer = DVM::Ok;
    try {
        // depth counts the activations of this one list, which a cycle enters again before
        // leaving. It is raised inside the try, so each way out, this throw included, lowers it
        // once.
        if (++depth == maxDepth) DVM::throwPotentialLoop();
        DVMNode* const skip = leaveOut ? leaveOut->getIdentity() : nullptr;
        // Deliveries may lead back here and add records: index, and copy the record.
        for (size_t i = 0; i < this->size(); ++i) {
            const record_t r = (*this)[i];
            if (skip && r.node->getIdentity() == skip) continue;
            if (!select(r)) continue;
            if (owner && owner->isTraceActive()) {
                std::ostringstream text;
                text << r.node->getName() << ": Handling DVM message from "
                     << (Dir == UpstreamDir ? "downstream" : "upstream") << " node " << getParentName();
                owner->emitTrace(text.str());
            }
            // The direction flips for the receiver: what this list sends upstream arrives there
            // from downstream. The receiver sees parent as the sender, and r.arcPortIndex is the
            // id it registered with.
            const DVM::error_response_t delivered =
                Dir == UpstreamDir ? r.node->handleDVMMessageFromDownstream(parent, r.arcPortIndex, message)
                                   : r.node->handleDVMMessageFromUpstream(parent, r.arcPortIndex, message);
            answer = DVM::combineResponses(answer, delivered);
        }
    } catch (DVM::potential_infiniteness_exception& e) {
        // With maxDepth 3 and nodes A and B that are each other's sole upstream neighbour, the
        // calls nest A, B, A, B, A and the last one throws. Unwinding appends A, B, A, B. The
        // count of B reaches 0 first, so B prints those four and returns its answer so far, and
        // the outer A sees an ordinary response.
        e.nodes.push_back(parent);
        if (--depth != 0) throw;
        DVM::printPotentialLoop(e, std::cerr);
        return answer;
    } catch (...) {
        // Without this the count would stay raised, and later sends would reach the limit too
        // early.
        --depth;
        throw;
    }
    --depth;
    return answer;
}

template <Impl::dir_t Dir>
DVM::error_response_t Impl::base_stream_t<Dir>::forward(DVM::Message* message, DVMNode* leaveOut,
                                                        uint32_t mask) {
    // One common bit is enough: port set 3 passes mask 2, while port set 0 passes no mask.
    return forwardTo(message, leaveOut, [mask](const record_t& r) { return (r.portSet & mask) != 0; });
}

template <Impl::dir_t Dir>
DVM::error_response_t Impl::base_stream_t<Dir>::forwardSelected(DVM::Message* message, DVMNode* leaveOut,
                                                                const std::vector<bool>& portIds) {
    return forwardTo(message, leaveOut, [&portIds](const record_t& r) {
        // Ids past the end count as not selected, so an empty vector reaches nobody.
        return r.portId < portIds.size() && portIds[r.portId];
    });
}

template class Impl::base_stream_t<Impl::UpstreamDir>;
template class Impl::base_stream_t<Impl::DownstreamDir>;

void Impl::upstream_t::visit(DVMNode* node, int32_t arcId) {
    if (owner && owner->isTraceActive() && node) {
        std::ostringstream text;
        text << getName() << ": discovered an upstream node " << node->getName()
             << " received via a DVM::UpstreamVisitor with ";
        DVM::printArcId(text, arcId);
        owner->emitTrace(text.str());
    }
    addRecord(node, arcId);
}

void Impl::downstream_t::visit(DVMNode* node, int32_t arcId) {
    if (owner && owner->isTraceActive() && node) {
        std::ostringstream text;
        text << getName() << ": discovered a downstream node " << node->getName()
             << " received via a DVM::DownstreamVisitor with ";
        DVM::printArcId(text, arcId);
        owner->emitTrace(text.str());
    }
    addRecord(node, arcId);
}

// ---- The complete node ----

DVMNodeSimpleImpl::DVMNodeSimpleImpl(const std::string& nodeName) : DVMNodeSimple(nodeName) {
    // parent is what receivers get as the sender; owner lets the lists trace through this node.
    upstream.setParent(this);
    upstream.owner = this;
    downstream.setParent(this);
    downstream.owner = this;
}

DVMNodeSimpleImpl::~DVMNodeSimpleImpl() {
    for (arc_t* arc : arcs)
        delete arc;
}

DVMArc* DVMNodeSimpleImpl::getArc(int32_t portIndex) {
    for (arc_t* arc : arcs)
        if (arc->getPortIndex() == portIndex) return arc;
    // Created on first request and then reused, so a port has one arc. The node owns it: callers
    // must not delete it, nor use it once the node is gone.
    arcs.push_back(new arc_t(this, portIndex));
    return arcs.back();
}

namespace {

template <class Visitor>
void traceRegistration(DVMNodeSimpleImpl* node, const char* kind, Visitor* visitor, int32_t arcId) {
    if (!node->isTraceActive()) return;
    std::ostringstream text;
    text << node->getName() << ": Registering with " << kind << " with ";
    DVM::printArcId(text, arcId);
    text << " from DVM node " << visitor->getName();
    node->emitTrace(text.str());
}

} // namespace

void DVMNodeSimpleImpl::registerWithDownstreamVisitor(DVM::DownstreamVisitor* visitor, int32_t arcId) {
    traceRegistration(this, "DVM::DownstreamVisitor", visitor, arcId);
    // Takes effect at once: when the visitor is another node's downstream list, this node is
    // recorded there under that list's innermost open context.
    visitor->visit(this, arcId);
}

void DVMNodeSimpleImpl::registerWithUpstreamVisitor(DVM::UpstreamVisitor* visitor, int32_t arcId) {
    traceRegistration(this, "DVM::UpstreamVisitor", visitor, arcId);
    visitor->visit(this, arcId);
}

void DVMNodeSimpleImpl::reset() {
    // Neighbour lists and arcs survive a reset.
    if (traceActive) emitTrace(name + ": DVM node reset triggered");
}

void DVMNodeSimpleImpl::printRecords(std::ostream& os, const std::string& indent,
                                     const undired_base_stream_t& list) {
    for (const record_t& r : list) {
        // The name in the stream's fill, 40 wide; the port set in lower case whatever the stream says.
        std::ostringstream portSet;
        portSet << std::hex << r.portSet;
        os << indent << "    " << std::setw(40) << r.node->getName() << " : 0x" << portSet.str() << " : ";
        DVM::printArcId(os, r.arcPortIndex);
        os << std::dec << '\n';
    }
}

void DVMNodeSimpleImpl::print(std::ostream& os, const std::string& indent) {
    os << indent << "DVMNode : " << name << '\n';
    os << indent << "    Upstream-nodes:-\n";
    printRecords(os, indent, upstream);
    os << indent << "    Downstream-nodes:-\n";
    printRecords(os, indent, downstream);
}

DVM::error_response_t DVMNodeSimpleImpl::handleDVMMessageFromDownstream(DVMNode* sender, int32_t arcId,
                                                                        DVM::Message* message) {
    if (traceActive) emitTrace(name + ": Handling DVM message from downstream node " + sender->getName());
    const DVM::error_response_t a = handleDVMMessage(sender, arcId, message);
    // Goes to the upstream list alone, with nobody left out. An error from the node's own handler
    // doesn't stop the forwarding.
    const DVM::error_response_t b = upstream.forward(message, nullptr, portSetMask);
    return DVM::combineResponses(a, b);
}

DVM::error_response_t DVMNodeSimpleImpl::handleDVMMessageFromUpstream(DVMNode* sender, int32_t arcId,
                                                                      DVM::Message* message) {
    if (traceActive) emitTrace(name + ": Handling DVM message from upstream node " + sender->getName());
    const DVM::error_response_t a = handleDVMMessage(sender, arcId, message);
    // Leaving the sender out of both lists keeps the message from bouncing straight back.
    const DVM::error_response_t b = upstream.forward(message, sender, portSetMask);
    const DVM::error_response_t c = downstream.forward(message, sender, portSetMask);
    return DVM::combineResponses(a, DVM::combineResponses(b, c));
}

std::vector<bool> DVMNodeSimpleImpl::getReachablePortIds(bool upstreamList) {
    return upstreamList ? upstream.getPortIdBits() : downstream.getPortIdBits();
}

// For messages that start at this node, so its own handleDVMMessage isn't called.
DVM::error_response_t DVMNodeSimpleImpl::broadcastDVMMessage(DVM::Message* message, DVMNode* leaveOut) {
    if (traceActive) emitTrace(name + ":  Sending a DVM message");
    const DVM::error_response_t a = upstream.forward(message, leaveOut, portSetMask);
    const DVM::error_response_t b = downstream.forward(message, leaveOut, portSetMask);
    return DVM::combineResponses(a, b);
}

DVM::DownstreamVisitor* DVMNodeSimpleImpl::beginDownstreamDiscovery(uint32_t portSet, uint32_t portId) {
    // The list itself is the visitor. Each call needs a matching endDownstreamDiscovery, even when
    // pushContext throws.
    downstream.pushContext(portSet, portId);
    return &downstream;
}

DVM::UpstreamVisitor* DVMNodeSimpleImpl::beginUpstreamDiscovery(uint32_t portSet, uint32_t portId) {
    upstream.pushContext(portSet, portId);
    return &upstream;
}

bool DVMNodeSimpleImpl::endDownstreamDiscovery() {
    return downstream.popContext();
}

bool DVMNodeSimpleImpl::endUpstreamDiscovery() {
    return upstream.popContext();
}

DVM::error_response_t DVMNodeSimpleImpl::sendDVMMessageUpstream(DVM::Message* message,
                                                                const std::vector<bool>& portIds,
                                                                DVMNode* leaveOut) {
    if (traceActive) emitTrace(name + ":  Sending a DVM message");
    const std::vector<bool> selected = portIds; // a delivery may change the caller's vector
    return upstream.forwardSelected(message, leaveOut, selected);
}

DVM::error_response_t DVMNodeSimpleImpl::sendDVMMessageDownstream(DVM::Message* message,
                                                                  const std::vector<bool>& portIds,
                                                                  DVMNode* leaveOut) {
    if (traceActive) emitTrace(name + ":  Sending a DVM message");
    const std::vector<bool> selected = portIds;
    return downstream.forwardSelected(message, leaveOut, selected);
}

namespace {

// The caller rules of a discovery, for either direction.
template <class Begin, class Send, class End>
void runDiscovery(DVMNode* node, Begin begin, Send send, End end) {
    try {
        // begin is called inside the try because it may throw after pushing its context; each path
        // then calls end exactly once.
        send(begin());
    } catch (DVM::potential_infiniteness_exception& e) {
        e.nodes.push_back(node);
        // A nested discovery hands the exception to the one around it; the outermost on this list
        // prints the nodes and returns normally, and records found so far stay.
        if (end()) throw;
        DVM::printPotentialLoop(e, std::cerr);
        return;
    } catch (...) {
        end();
        throw;
    }
    end();
}

} // namespace

void DVMNodeSimpleImpl::discoverDownstream(uint32_t portSet, uint32_t portId,
                                           const std::function<void(DVM::DownstreamVisitor*)>& send) {
    runDiscovery(
        this, [&] { return beginDownstreamDiscovery(portSet, portId); }, send,
        [this] { return endDownstreamDiscovery(); });
}

void DVMNodeSimpleImpl::discoverUpstream(uint32_t portSet, uint32_t portId,
                                         const std::function<void(DVM::UpstreamVisitor*)>& send) {
    runDiscovery(
        this, [&] { return beginUpstreamDiscovery(portSet, portId); }, send,
        [this] { return endUpstreamDiscovery(); });
}
