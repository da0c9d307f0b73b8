/*
 * Routes read and write requests from the input ports to the output ports, or to one of two
 * built-in targets, following the answer of the control port's remap behaviour. A request enters
 * through doReadAccess or doWriteAccess, routeRequest prepares the decision and its mapping to a
 * sender, and that sender hands the request to sendOut. Routes are kept in decision groups and
 * channel handlers so that a bus-map change, a reset or the mapper's destruction can end them.
 * Beside this path, discover collects the DVM nodes on both sides, and DVM messages and snoops are
 * forwarded, handled or left unbound as the parameters say. The constructor has to read the
 * parameters before it wires these behaviours, because the modes select what gets bound.
 */
#include "pv/pv_bus_mapper.h"

#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "framework/component/simulation_context.h"
#include "model/base/rebo_trace_stub.h"
#include "model/base/severity_message.h"
#include "pv/channel_handler.h"
#include "pv/library_parameters.h"
#include "pv/remap_route.h"
#include "pv/single_value_slave.h"

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <ostream>

namespace pv {

// ---- Outputs ----

// The sender of one output, handed to the routes built through it.
template <class T> class PVBusMapperCore::OutputSender : public Channel<T>::Handler {
public:
    OutputSender(PVBusMapperCore* owner, Bus* out) : mapper(owner), port(out) {}
    Tx_Result handleRequest(DownstreamRequest<T>* request) override { return mapper->sendOut(port, request); }

private:
    // Both pointers are borrowed: the mapper owns the senders as well as the ports they point to,
    // so a sender is usable only while its mapper exists.
    PVBusMapperCore* mapper;
    Bus* port;
};

namespace {

// Picks the read or the write behaviour of a port at compile time, so that sendOut can be written
// once for both access types. The two behaviours have different types, which is why this is a
// constexpr branch and not a run-time one.
template <class T> auto& accessOfPvBusMapper(Bus& b) {
    if constexpr (Channel<T>::kIsRead)
        return b.doReadAccess;
    else
        return b.doWriteAccess;
}

} // namespace

// Sends one request out of a port and returns the target's result unchanged. The port may be a
// real output or one of the two built-in ports, as the senders cover both.
template <class T> Tx_Result PVBusMapperCore::sendOut(Bus* port, DownstreamRequest<T>* request) {
    // A port whose access behaviour is unbound answers through the decode-abort target.
    Bus* target = accessOfPvBusMapper<T>(*port).isUnbound() ? &decodeAbortPort : port;
    // Requests to a connected output leave here without any bookkeeping. Only the built-in targets
    // belong to the mapper and die with it, so only routes ending there need recording.
    if (target != &decodeAbortPort && target != &readAsZeroPort)
        return accessOfPvBusMapper<T>(*target)(request);
    // Routes ending at the built-in targets are kept track of: they must not outlive the mapper.
    const RemapDecisionGroup::Ticket ticket = builtInRoutes.openDecision();
    // The ticket is opened before the request goes out and handed back with the outcome
    // afterwards, so the decision spans the whole forwarding call.
    const Tx_Result result = accessOfPvBusMapper<T>(*target)(request);
    Channel<T>* c = request->channel;
    Bus* targetSlave = target == &decodeAbortPort ? decodeAbortTarget.get() : readAsZeroTarget.get();
    auto* end = dynamic_cast<typename Channel<T>::Handler*>(targetSlave);
    // A channel counts as ending here only if it is valid, terminated and has the built-in target
    // as its last handler. The empty test has to precede back(), which is undefined on an empty
    // list.
    const bool endsThere = c->isValid() && c->handlerState == Channel<T>::Terminated &&
                           !c->handlers.empty() && c->handlers.back() == end;
    // The decision is recorded in both cases. A null channel says that this request left no route
    // to revoke later.
    builtInRoutes.recordDecision(endsThere ? c : nullptr, ticket);
    return result;
}

// ---- Parameters ----

namespace {

const char* const kUpstreamDVMParameter = "handling_of_dvm_messages_from_upstream";
const char* const kDownstreamDVMParameter = "handling_of_dvm_messages_from_downstream";
const char* const kSnoopParameter = "handling_of_upstream_snoop_requests";
const char* const kBusMapChangedParameter = "handling_of_upstream_busmapchanged";

// A parameter missing from the map reads as "forward". On a crossbar that value is not accepted
// for the DVM and snoop parameters, so those three must be given explicitly there.
std::string parameterText(const vk::Params& params, const char* name) {
    const auto entry = params.find(name);
    return entry == params.end() ? std::string("forward") : entry->second;
}

// The crossbar cannot forward: it has no single upstream port to forward to or from.
uint32_t routingMode(const std::string& value, bool crossbar) {
    if (value == "forward") return crossbar ? PVBusMapperCore::UnknownMode : PVBusMapperCore::Forward;
    if (value == "terminate") return PVBusMapperCore::Terminate;
    if (value == "handle") return PVBusMapperCore::Handle;
    return PVBusMapperCore::UnknownMode;
}

// This mode does not depend on the crossbar flag: forwarding a bus-map change is possible with
// several inputs, since propagateBusMapChange sends it to each bound one.
uint32_t busMapMode(const std::string& value) {
    if (value == "forward") return PVBusMapperCore::ForwardBusMap;
    if (value == "use_remapdecisiongroup") return PVBusMapperCore::UseRemapDecisionGroup;
    return PVBusMapperCore::UnknownBusMapMode;
}

const char* dvmModeName(uint32_t mode) {
    switch (mode) {
    case PVBusMapperCore::Forward:
        return "forward";
    case PVBusMapperCore::Terminate:
        return "terminate";
    case PVBusMapperCore::Handle:
        return "handle";
    default:
        return "error";
    }
}

// The unknown mode is tested first so that it prints "error" wherever its number lies. Values up
// to Handle share the DVM names, and a number above them prints "ERROR" in capitals, which tells a
// corrupt mode from a rejected parameter.
const char* snoopModeName(uint32_t mode) {
    return mode == PVBusMapperCore::UnknownMode ? "error"
           : mode <= PVBusMapperCore::Handle    ? dvmModeName(mode)
                                                : "ERROR";
}

const char* busMapModeName(uint32_t mode) {
    switch (mode) {
    case PVBusMapperCore::UnknownBusMapMode:
        return "error";
    case PVBusMapperCore::ForwardBusMap:
        return "forward";
    case PVBusMapperCore::UseRemapDecisionGroup:
        return "use_remapdecisiongroup";
    default:
        return "ERROR";
    }
}

} // namespace

// Converts all four parameters before complaining, so that one message lists every rejected value.
// For example, the upstream DVM value "drop" becomes UnknownMode and adds a line naming the
// parameter and 'drop', followed by the allowed values.
void PVBusMapperCore::readParameters(const vk::Params& params) {
    const std::string upstream = parameterText(params, kUpstreamDVMParameter);
    const std::string downstream = parameterText(params, kDownstreamDVMParameter);
    const std::string snoop = parameterText(params, kSnoopParameter);
    const std::string busMap = parameterText(params, kBusMapChangedParameter);
    dvmFromUpstream = routingMode(upstream, crossbar_);
    dvmFromDownstream = routingMode(downstream, crossbar_);
    snoopHandling = routingMode(snoop, crossbar_);
    busMapChangedHandling = busMapMode(busMap);

    std::string text;
    auto unknown = [&text](const char* name, const std::string& value) {
        text += std::string("Parameter '") + name + "' is an unknown value '" + value + "'\n";
    };
    if (dvmFromUpstream == UnknownMode) unknown(kUpstreamDVMParameter, upstream);
    if (dvmFromDownstream == UnknownMode) unknown(kDownstreamDVMParameter, downstream);
    // The two DVM parameters accept the same values, so the list is printed once even if both were
    // rejected.
    if (dvmFromUpstream == UnknownMode || dvmFromDownstream == UnknownMode) {
        text += "Allowed values are:-\n"
                "    'terminate' -- terminate all DVM messages in the specified direction\n"
                "    'handle'    -- call the handleUpstreamDVMMessage/handleDownstreamDVMMessage behaviours\n"
                "                   on the PVBusMapper control port.\n";
        // Offered only where routingMode would accept it; a crossbar turns "forward" into
        // UnknownMode.
        if (!crossbar_)
            text += "    'forward'   -- forward all DVM messages in the specified direction across the "
                    "PVBusMapper\n";
    }
    if (snoopHandling == UnknownMode) {
        unknown(kSnoopParameter, snoop);
        text += "Allowed values are:-\n"
                "    'terminate' -- terminate all snoop requests\n";
        if (!crossbar_) text += "    'forward'   -- forward all snoop requests\n";
    }
    if (busMapChangedHandling == UnknownBusMapMode) {
        unknown(kBusMapChangedParameter, busMap);
        text += "Allowed values are:-\n"
                "    'forward'                  -- forward all busmapchanged events upstream\n"
                "    'use_remapdecisiongroup'   -- breaks the recursion in propagating busmapchanged events "
                "upstream in rare\n"
                "                                  topologies with loops and uses a remapdecisiongroup to "
                "safely propagate the\n"
                "                                  event upstream.\n";
    }
    // Whoever listens decides whether the simulation stops; the mapper goes on with the
    // affected behaviours unbound.
    if (!text.empty()) message(text, vk::SeverityFatal);
}

// ---- Trace sources ----

void PVBusMapperCore::bus_deadlock_trace_t::describe() {
    describeSource("ArchMsg.Warning.BusDeadlockDetected", "A potential bus deadlock has been detected");
    describeField(0, "INTERMEDIARY_RESET",
                  trace_source_details::field_description("Bus mapper intermediary reset"));
    describeField(1, "INTERCONNECT_RESET",
                  trace_source_details::field_description("Downstream bus interconnect reset"));
    describeField(2, "SLAVE_RESET", trace_source_details::field_description("Downstream bus slave reset"));
}

void PVBusMapperCore::bus_active_during_reset_t::describe() {
    describeSource("ArchMsg.Error.BusActiveDuringReset",
                   "Transactions recieved at the bus slave port whilst reset was asserted");
}

// ---- Construction ----

PVBusMapperCore::PVBusMapperCore(const std::string& name, vk::SimulationContext* simulationContext,
                                 const vk::Params& params, uint32_t inputs, uint32_t outputs, bool crossbar)
    : vk::Component(name, simulationContext), inputs_(inputs), outputs_(outputs), crossbar_(crossbar),
      upstreamPorts(new Bus[inputs]), downstreamPorts(new Bus[outputs]), dvmNode_(this),
      upstreamNodes(&dvmNode_, true), downstreamNodes(&dvmNode_, false) {
    // The built-in targets: code 2 answers DECODEABORT, code 0 serves zeros and takes writes.
    decodeAbortTarget = createSingleValueSlave(SingleValueSlaveConfig(2));
    readAsZeroTarget = createSingleValueSlave(SingleValueSlaveConfig(0));
    vk::connectPorts(&decodeAbortPort, decodeAbortTarget.get());
    vk::connectPorts(&readAsZeroPort, readAsZeroTarget.get());
    // Each list holds the outputs first and then two extra senders. Nothing is appended after
    // construction, so the sender addresses that routeRequest gives out stay valid for the
    // mapper's life.
    readSenders.reserve(outputs + 2);
    writeSenders.reserve(outputs + 2);
    for (uint32_t i = 0; i < outputs; ++i) {
        readSenders.emplace_back(this, &downstreamPorts[i]);
        writeSenders.emplace_back(this, &downstreamPorts[i]);
    }
    // The order of the two extra senders is relied on by routeRequest: index outputs is
    // read-as-zero and outputs + 1 is decode-abort. With 2 outputs the list is 0 and 1 for the
    // ports, 2 for zeros and 3 for the abort.
    readSenders.emplace_back(this, &readAsZeroPort);
    writeSenders.emplace_back(this, &readAsZeroPort);
    readSenders.emplace_back(this, &decodeAbortPort);
    writeSenders.emplace_back(this, &decodeAbortPort);

    // A lone port is published under its plain name, and several ports under the name plus an
    // index. Platforms connect by these names, so changing a port count from 1 to more changes how
    // the port is addressed.
    for (uint32_t i = 0; i < inputs; ++i)
        if (inputs > 1)
            publishPeerPortIndexed("pvbus_s", &upstreamPorts[i], i);
        else
            publishPeerPort("pvbus_s", &upstreamPorts[i]);
    for (uint32_t i = 0; i < outputs; ++i)
        if (outputs > 1)
            publishPeerPortIndexed("pvbus_m", &downstreamPorts[i], i);
        else
            publishPeerPort("pvbus_m", &downstreamPorts[i]);
    publishPeerPort("control", &control);
    publishPeerPort("reset", &reset);

    using ReadAdapter = vk::IndexedBehaviourAdapter<Tx_Result(DownstreamRequest<AccessRead>*)>;
    using WriteAdapter = vk::IndexedBehaviourAdapter<Tx_Result(DownstreamRequest<AccessWrite>*)>;
    legacyAdapters.reset(new LegacyTransactionAdapter[inputs]);
    for (uint32_t i = 0; i < inputs; ++i)
        legacyAdapters[i].attach(&upstreamPorts[i], getName(), this);
    // The adapter supplies the port number as the first argument, so one member function serves
    // all inputs and still knows where a request came in.
    for (uint32_t i = 0; i < inputs; ++i) {
        upstreamPorts[i].doReadAccess.addOwnedBehaviour(
            std::make_unique<ReadAdapter>(i, vk::BehaviourBinding(this, &PVBusMapperCore::doReadAccess)));
        upstreamPorts[i].doWriteAccess.addOwnedBehaviour(
            std::make_unique<WriteAdapter>(i, vk::BehaviourBinding(this, &PVBusMapperCore::doWriteAccess)));
    }
    control.allBusMapChanging.addBehaviour(vk::BehaviourBinding(this, &PVBusMapperCore::allBusMapChanging));
    control.sendAllBusMapChangingToUpstreamPort.addBehaviour(
        vk::BehaviourBinding(this, &PVBusMapperCore::sendAllBusMapChangingToUpstreamPort));
    control.reset.addBehaviour(vk::BehaviourBinding(this, &PVBusMapperCore::controlReset));
    reset.setValue.addBehaviour(vk::BehaviourBinding(this, &PVBusMapperCore::resetInput));
    controlPort.reset.addBehaviour(vk::BehaviourBinding(this, &PVBusMapperCore::componentReset));

    // The modes must be known before wireDVMAndSnoop and the busMapChanged binding below, which
    // both choose their bindings by them.
    readParameters(params);
    wireDVMAndSnoop();

    // With a rejected bus-map mode the outputs' busMapChanged stays unbound, so changes reported
    // from below do not reach the mapper. Changes announced through the control port still do.
    if (busMapChangedHandling != UnknownBusMapMode) {
        using Adapter = vk::IndexedBehaviourAdapter<void(uint64_t, uint64_t)>;
        for (uint32_t i = 0; i < outputs; ++i)
            downstreamPorts[i].busMapChanged.addOwnedBehaviour(
                std::make_unique<Adapter>(i, vk::BehaviourBinding(this, &PVBusMapperCore::busMapChanged)));
    }

    control.getDVMNodesCanSendTo.addBehaviour(
        vk::BehaviourBinding(this, &PVBusMapperCore::getDVMNodesCanSendTo));
    control.getMyArcIdentifier.addBehaviour(vk::BehaviourBinding(this, &PVBusMapperCore::getMyArcIdentifier));
    control.printDVMNodes.addBehaviour(vk::BehaviourBinding(this, &PVBusMapperCore::printDVMNodes));
    control.injectSnoopRequest.addBehaviour(vk::BehaviourBinding(this, &PVBusMapperCore::injectSnoopRequest));
    control.injectSnoopRequestOnUpstreamPort.addBehaviour(
        vk::BehaviourBinding(this, &PVBusMapperCore::injectSnoopRequestOnUpstreamPort));

    // Without a simulation context there is no engine to attach to; traceStub then stays null,
    // which the destructor checks for.
    if (simulationContext) createDebugInterface();
}

// Binds the DVM and snoop behaviours according to the three modes. Terminate and UnknownMode bind
// nothing here. Using input 0 alone for forwarding is sufficient because routingMode never yields
// Forward for a crossbar.
void PVBusMapperCore::wireDVMAndSnoop() {
    // Each forwarded kind adds its own bits and a single connectThrough call per output carries
    // them all. Forwarding upstream DVM messages and snoops gives 0x100 | 0xC00 = 0xD00; all three
    // modes give 0xF00. A mask of 0 makes no connection.
    uint32_t mask = 0;
    if (dvmFromUpstream == Forward) mask |= 0x100;
    if (dvmFromDownstream == Forward) mask |= 0x200;
    if (snoopHandling == Forward) mask |= 0xC00;
    if (mask)
        for (uint32_t i = 0; i < outputs_; ++i)
            upstreamPorts[0].connectThrough(downstreamPorts[i], mask);

    if (dvmFromUpstream == Handle)
        upstreamPorts[0].discoverDownstreamChildDVMNodes.addBehaviour(
            vk::BehaviourBinding(this, &PVBusMapperCore::acceptVisitorFromAbove));
    // Each output gets its own arc, created with the output's index, so that nodes discovered from
    // below are tied to the port they are attached to.
    if (dvmFromDownstream == Handle)
        for (uint32_t i = 0; i < outputs_; ++i)
            downstreamPorts[i].discoverUpstreamParentDVMNodes.addBehaviour(
                vk::BehaviourBinding(dvmNode_.getArc(int32_t(i)), &DVMArc::acceptUpstreamVisitor));
    // Normal and debug snoops arrive on separate behaviours of the port, so both have to be bound
    // for each output.
    if (snoopHandling == Handle)
        for (uint32_t i = 0; i < outputs_; ++i) {
            downstreamPorts[i].aceSnoopRequest.addBehaviour(
                vk::BehaviourBinding(this, &PVBusMapperCore::handleSnoop));
            downstreamPorts[i].debugACESnoopRequest.addBehaviour(
                vk::BehaviourBinding(this, &PVBusMapperCore::handleDebugSnoop));
        }
}

// Creates the trace stub, registers its interface and adds the two trace sources to it. The stub
// has to exist first, as the interface and the trace registry both come from it.
void PVBusMapperCore::createDebugInterface() {
    traceStub = std::make_unique<fs::REBOTraceStub>(getHierarchicalName(), context->getSimulationEngine());
    traceStub->setTargetName("PVBusMapper");
    traceStub->setTargetVersion("11.19.14");
    registerInterface("", traceStub->ObtainInterface("ruravi.REBO2", 0, nullptr));
    controlPort.populateREBOMap.addBehaviour(
        vk::BehaviourBinding(static_cast<vk::Component*>(this), &vk::Component::populateREBOMap));
    deadlockTrace.describe();
    traceStub->trace().addTraceSource(&deadlockTrace);
    activeDuringResetTrace.describe();
    traceStub->trace().addTraceSource(&activeDuringResetTrace);
}

// Undoes what the mapper has left in objects that may live longer. The interface is unregistered
// before the stub is destroyed, so that no registration points at a dead stub.
PVBusMapperCore::~PVBusMapperCore() {
    if (traceStub) {
        unregisterInterface("");
        traceStub.reset();
    }
    // Channel handlers may outlive the mapper in their requesters' channels: they forget the
    // mapper, and their routes, which lead through the mapper's outputs, end now.
    forEachHandler([](ChannelHandlerBase* h) {
        // The back pointer is cleared before the revocation, so that nothing the revocation sets
        // off can reach the mapper through this handler while it is being destroyed.
        h->ownerObserver = nullptr;
        // The base type does not carry the channel, so the cast finds out whether this is a read
        // or a write handler. A handler without an upstream channel has no route to end.
        if (auto* r = dynamic_cast<ChannelHandler<AccessRead>*>(h)) {
            if (r->upstream) r->upstream->revoke(nullptr);
        } else if (auto* w = dynamic_cast<ChannelHandler<AccessWrite>*>(h)) {
            if (w->upstream) w->upstream->revoke(nullptr);
        }
    });
    // So do the routes that end at the built-in targets.
    builtInRoutes.revokeAll();
    // Ends the routes recorded for resets and for the remap-decision-group mode, which lead
    // through this mapper's outputs too.
    decisionGroup.revokeAll();
}

// ---- Requests ----

bool PVBusMapperCore::answerDiscoveryProbe() {
    // The singleton decides whether this access is part of a discovery run: false means that the
    // node was not recorded and the read has to be routed as usual. True makes doReadAccess answer
    // OK without consulting the remap behaviour.
    if (!BusMapSingleton::instance().recordDiscoveredNode(&busNode)) return false;
    const std::string name = getHierarchicalName();
    for (uint32_t i = 0; i < outputs_; ++i)
        busNode.discoverDownstream(downstreamPorts[i], name.c_str());
    busNode.setName(name, true);
    return true;
}

// Common path of reads and writes. It fills a route context with the input index, the decision
// function and the mapping from a decision to a sender, then leaves the actual routing to
// routeByRemapDecision.
template <class T> Tx_Result PVBusMapperCore::routeRequest(uint32_t input, DownstreamRequest<T>* request) {
    trafficSeen = true;
    // Traffic during reset is reported but still routed. Debug accesses are left out of the
    // report, though they do count as traffic for the check in setReset.
    if (resetAsserted && !request->channel->attributes.isDebug()) activeDuringResetTrace.fire();

    // The read and the write list have different element types, so the choice has to be made at
    // compile time; the explicit return type keeps it a reference and not a copy.
    auto& senders = [this]() -> std::vector<OutputSender<T>>& {
        if constexpr (Channel<T>::kIsRead)
            return readSenders;
        else
            return writeSenders;
    }();
    RemapRouteContext<T> route;
    route.inputIndex = input;
    // Routing gets the address of the flag, not its value, because propagateBusMapChange later
    // reads and clears the same flag to decide how wide a range to announce.
    route.pageDecisionsFlag = &pageDecisionsMade;
    route.handlerOwner = this;
    // The decision function stays empty when nobody has bound remap, so that an unbound behaviour
    // is not called from here.
    if (!control.remap.isUnbound()) route.decide = [this](RemapRequest& r) { return control.remap(r); };
    // Turns a decision number into a sender. With 64 outputs, decision 5 gives output 5,
    // kReadAsZero gives sender 64, and any other number of 64 or more gives sender 65, the
    // decode-abort. An out-of-range decision therefore ends in an abort and not in an access past
    // the list.
    route.output = [this, &senders](uint32_t decision) -> typename Channel<T>::Handler* {
        if (decision < outputs_) return &senders[decision];
        return &senders[decision == kReadAsZero ? outputs_ : outputs_ + 1];
    };
    // Routes are recorded only when something may revoke them as a group: once a reset has been
    // seen, or when bus-map changes are handled by revocation. Otherwise a null group spares the
    // bookkeeping.
    const bool record = resetSeen || busMapChangedHandling == UseRemapDecisionGroup;
    return routeByRemapDecision(request, route, record ? &decisionGroup : nullptr);
}

// The discovery check must come before routing, since a probe is not meant to reach a target. Only
// reads are tested for it; writes go directly to routeRequest.
Tx_Result PVBusMapperCore::doReadAccess(uint32_t input, DownstreamRequest<AccessRead>* request) {
    if (answerDiscoveryProbe()) return OK;
    return routeRequest(input, request);
}

Tx_Result PVBusMapperCore::doWriteAccess(uint32_t input, DownstreamRequest<AccessWrite>* request) {
    return routeRequest(input, request);
}

void PVBusMapperCore::reportPotentialDeadlock(bool intermediaryReset, bool interconnectReset,
                                              bool slaveReset) {
    deadlockTrace.fire(intermediaryReset, interconnectReset, slaveReset);
}

// ---- Bus-map changes ----

void PVBusMapperCore::propagateBusMapChange(uint64_t base, uint64_t size) {
    // The mapper's own handlers are told first and with the exact range, before the change goes
    // further up.
    forEachHandler([base, size](ChannelHandlerBase* h) { h->busMapChanged(base, size); });
    // Taken before anything is sent: a decision made while the change travels up is kept for the
    // next one.
    const bool wholeSpace = pageDecisionsMade;
    pageDecisionsMade = false;
    // In this mode the recorded routes are revoked and nothing is sent to the inputs. That missing
    // upward call is what breaks the recursion in a topology with a loop.
    if (busMapChangedHandling == UseRemapDecisionGroup) {
        decisionGroup.revokeAll();
        return;
    }
    for (uint32_t i = 0; i < inputs_; ++i)
        if (!upstreamPorts[i].busMapChanged.isUnbound()) {
            // If page decisions were made since the last change, the given range is widened to the
            // whole address space. A change at 0x8000 of size 0x1000 goes up as it is when the
            // flag was clear, and as base 0 with size 2^64 - 1 when it was set.
            if (wholeSpace)
                upstreamPorts[i].busMapChanged(0, ~uint64_t(0));
            else
                upstreamPorts[i].busMapChanged(base, size);
        }
}

// The output index is ignored: a change is passed on in the same way whichever output reported it.
void PVBusMapperCore::busMapChanged(uint32_t, uint64_t base, uint64_t size) {
    propagateBusMapChange(base, size);
}

void PVBusMapperCore::allBusMapChanging() {
    propagateBusMapChange(0, ~uint64_t(0));
}

// Notifies one input only and leaves the handlers, the page-decision flag and the decision group
// alone. An index past the inputs or an unbound port is silently skipped.
void PVBusMapperCore::sendAllBusMapChangingToUpstreamPort(uint32_t port) {
    if (port < inputs_ && !upstreamPorts[port].busMapChanged.isUnbound())
        upstreamPorts[port].busMapChanged(0, ~uint64_t(0));
}

// ---- Reset ----

void PVBusMapperCore::setReset(bool asserted) {
    // Can be reported only once, on the first call, because resetSeen is set at the end of this
    // function and never cleared here.
    if (!resetSeen && trafficSeen)
        message(getHierarchicalName() +
                    " - Initial reset is after bus transactions have been observed at the slave port.\n",
                vk::SeverityFatal);
    // Acts on the change from released to asserted only. Asserting an already asserted reset
    // revokes nothing, and a release just updates the state.
    if (asserted && !resetAsserted) {
        decisionGroup.revokeAllForReset();
        forEachHandler([](ChannelHandlerBase* h) { h->noteReset(); });
    }
    // Updated after the edge test above, which needs the previous state. From now on resetSeen
    // also makes routeRequest record its routes, so the next reset can revoke them.
    resetAsserted = asserted;
    resetSeen = true;
}

// Models a reset as a pulse: the first call revokes the routes, and the second clears
// resetAsserted so that later traffic is not reported as arriving during reset.
void PVBusMapperCore::controlReset() {
    setReset(true);
    setReset(false);
}

void PVBusMapperCore::resetInput(vk::Signal::State state) {
    setReset(state == vk::Signal::Set);
}

// A component reset rebuilds the DVM node lists and does not go through setReset, so routes and
// reset state are untouched. The level argument is not used.
void PVBusMapperCore::componentReset(int) {
    discover();
}

// ---- DVM ----

void PVBusMapperCore::dvm_node_collection_t::visit(DVMNode* reached, int32_t key) {
    if (!reached) return;
    DVMNode* identity = reached->getIdentity();
    // A node counts as a duplicate if port, key and identity all match. Identities are compared
    // because the visited object may be an arc standing for another node. The same node reached
    // through a second port gets its own record.
    for (const DVMNodeRecord& r : records)
        if (r.port == currentPort && r.key == key && r.node->getIdentity() == identity) return;
    DVMNodeRecord record;
    record.owner = node;
    record.node = reached;
    record.key = key;
    record.port = currentPort;
    // Only a starting value: discover sets the direction on the records after the visit, since the
    // collection is filled by the same code for both sides.
    record.upstream = false;
    records.push_back(record);
}

// Appends a new arc on each call, even for an index used before. The mapper owns the arcs through
// unique pointers, so an arc's address stays valid when the vector grows.
DVMArc* PVBusMapperCore::dvm_node_t::getArc(int32_t portIndex) {
    mapper->arcs.push_back(std::make_unique<DVMArc>(this, portIndex));
    return mapper->arcs.back().get();
}

void PVBusMapperCore::dvm_node_t::registerWithDownstreamVisitor(DVM::DownstreamVisitor* visitor,
                                                                int32_t key) {
    visitor->visit(this, key);
}

void PVBusMapperCore::dvm_node_t::registerWithUpstreamVisitor(DVM::UpstreamVisitor* visitor, int32_t key) {
    visitor->visit(this, key);
}

// The name is cached on first use because a reference is returned, which needs storage that
// outlives the call. A later change of the hierarchical name would not show up here.
const std::string& PVBusMapperCore::dvm_node_t::getName() const {
    if (mapper->nodeName.empty()) mapper->nodeName = mapper->getHierarchicalName();
    return mapper->nodeName;
}

void PVBusMapperCore::dvm_node_t::reset() {
    mapper->discover();
}

void PVBusMapperCore::dvm_node_t::print(std::ostream& os, const std::string& indent) {
    mapper->print(os, indent);
}

// Passes the message to the controller with the sender's identity instead of the sender itself, or
// null if there is none. The behaviour must be bound; discover ends the process if the mode is
// Handle and it is not.
DVM::error_response_t PVBusMapperCore::dvm_node_t::handleDVMMessageFromDownstream(DVMNode* sender,
                                                                                  int32_t port,
                                                                                  DVM::Message* message) {
    return mapper->control.handleUpstreamDVMMessageFromDownstream(
        uint32_t(port), sender ? sender->getIdentity() : nullptr, message);
}

DVM::error_response_t PVBusMapperCore::dvm_node_t::handleDVMMessageFromUpstream(DVMNode* sender, int32_t port,
                                                                                DVM::Message* message) {
    return mapper->control.handleDownstreamDVMMessageFromUpstream(
        uint32_t(port), sender ? sender->getIdentity() : nullptr, message);
}

// Rebuilds both node lists from scratch by sending a visitor out of each bound port, then checks
// that the controller implements what the parameters promise. Records from an earlier run are
// dropped first, so repeated calls do not pile up entries.
void PVBusMapperCore::discover() {
    upstreamNodes.records.clear();
    downstreamNodes.records.clear();
    // The list is valid once discovery has run, even if it stays empty: valid means that the
    // search was made, not that nodes were found.
    upstreamNodes.valid = true;
    for (uint32_t j = 0; j < inputs_; ++j) {
        if (upstreamPorts[j].discoverUpstreamParentDVMNodes.isUnbound()) continue;
        // Has to be set before the call, because the visits happen inside it and stamp this number
        // on each new record.
        upstreamNodes.currentPort = j;
        upstreamPorts[j].discoverUpstreamParentDVMNodes(&upstreamNodes);
        for (DVMNodeRecord& r : upstreamNodes.records)
            r.upstream = true;
    }
    for (uint32_t i = 0; i < outputs_; ++i) {
        downstreamNodes.valid = true;
        if (downstreamPorts[i].discoverDownstreamChildDVMNodes.isUnbound()) continue;
        downstreamNodes.currentPort = i;
        downstreamPorts[i].discoverDownstreamChildDVMNodes(&downstreamNodes);
        for (DVMNodeRecord& r : downstreamNodes.records)
            r.upstream = false;
    }

    // Both missing behaviours are gathered before giving up, so that one run shows the whole
    // problem. The test belongs here and not in the constructor, because the controller is
    // connected only after the mapper exists.
    std::string missing;
    if (dvmFromDownstream == Handle && control.handleUpstreamDVMMessageFromDownstream.isUnbound())
        missing += "The parameter handling_of_dvm_messages_from_downstream is set to pass\n"
                   "DVM messages from downstream to the control port's method named:-\n"
                   "      handleUpstreamDVMMessageFromDownstream\n"
                   "however, the method is not bound!\n";
    if (dvmFromUpstream == Handle && control.handleDownstreamDVMMessageFromUpstream.isUnbound())
        missing += "The parameter handling_of_dvm_messages_from_upstream is set to pass\n"
                   "DVM messages from upstream to the control port's method named:-\n"
                   "      handleDownstreamDVMMessageFromUpstream\n"
                   "however, the method is not bound!\n";
    if (missing.empty()) return;
    std::cerr << getHierarchicalName() << ": *** ERROR detected on what is bound to the control port.\n"
              << missing << "\n"
              << "Only option is to exit (ungracefully)!" << std::endl;
    // _Exit runs no exit handlers and is not required to flush buffers, so pending output is
    // written out by hand first.
    std::cout.flush();
    std::fflush(nullptr);
    // Static destructors could run into the half-wired platform: leave at once.
    std::_Exit(1);
}

void PVBusMapperCore::print(std::ostream& os, const std::string& indent) {
    os << getHierarchicalName() << ": dvm_from_upstream:" << dvmModeName(dvmFromUpstream)
       << " dvm_from_downstream:" << dvmModeName(dvmFromDownstream)
       << " upstream_snoop_handling:" << snoopModeName(snoopHandling)
       << " upstream_busmapchanged_handling:" << busMapModeName(busMapChangedHandling);
    if (!control.handleUpstreamDVMMessageFromDownstream.isUnbound())
        os << " handleUpstreamDVMMessage:implemented";
    if (!control.handleDownstreamDVMMessageFromUpstream.isUnbound())
        os << " handleDownstreamDVMMessage:implemented";
    os << "\n";
    const std::string indent2 = indent + "    ";
    auto records = [&os, &indent2](const dvm_node_collection_t& list) {
        if (!list.valid) os << indent2 << "uninitialised\n";
        for (const DVMNodeRecord& r : list.records) {
            // The flags are saved because std::dec and printArcId may change the caller's stream.
            // Field widths need no restoring, as setw applies to the next output only.
            const std::ios_base::fmtflags flags = os.flags();
            os << indent2 << "port:" << std::dec << std::setw(3) << r.port << " ";
            DVM::printArcId(os, r.key);
            os << " arc:" << std::setw(12) << static_cast<const void*>(r.node->getIdentity())
               << " name:" << r.node->getName() << "\n";
            os.flags(flags);
        }
    };
    os << indent << "Upstream nodes:-\n";
    records(upstreamNodes);
    os << "\n" << indent << "Downstream nodes:-\n";
    records(downstreamNodes);
}

// Before the first discovery this returns false and leaves both vectors untouched. Afterwards the
// caller gets copies, which a later discover does not update.
bool PVBusMapperCore::getDVMNodesCanSendTo(std::vector<DVMNodeRecord>& upstream,
                                           std::vector<DVMNodeRecord>& downstream) {
    if (!upstreamNodes.valid || !downstreamNodes.valid) return false;
    upstream = upstreamNodes.records;
    downstream = downstreamNodes.records;
    return true;
}

// Converted to DVMNode* before becoming void*, so the address is that of the DVMNode base; whoever
// converts it back must use the same type.
void* PVBusMapperCore::getMyArcIdentifier() {
    return static_cast<DVMNode*>(&dvmNode_);
}

// Shorthand for input 0, the only input on all mappers but the crossbar.
void PVBusMapperCore::injectSnoopRequest(ACE::SnoopRequest* snoop, bool debug) {
    injectSnoopRequestOnUpstreamPort(0, snoop, debug);
}

void PVBusMapperCore::injectSnoopRequestOnUpstreamPort(uint32_t port, ACE::SnoopRequest* snoop, bool debug) {
    // An index past the inputs would reach beyond the port array: nothing to send it on.
    if (port >= inputs_) return;
    if (debug)
        upstreamPorts[port].debugACESnoopRequest(snoop);
    else
        upstreamPorts[port].aceSnoopRequest(snoop);
}

// ---- Factories ----

namespace {

// The names are the same constants that readParameters looks up, so a published parameter and the
// one read cannot drift apart. The defaults repeat the fallback of parameterText.
const LibraryParameter kMapperParameters[] = {
    {kUpstreamDVMParameter, true, 0, 0, 0, "forward",
     "Handling of DVM messages from upstream: 'forward', 'terminate' or 'handle'"},
    {kDownstreamDVMParameter, true, 0, 0, 0, "forward",
     "Handling of DVM messages from downstream: 'forward', 'terminate' or 'handle'"},
    {kSnoopParameter, true, 0, 0, 0, "forward",
     "Handling of snoop requests from upstream: 'forward', 'terminate' or 'handle'"},
    {kBusMapChangedParameter, true, 0, 0, 0, "forward",
     "Handling of busmapchanged events from upstream: 'forward' or 'use_remapdecisiongroup'"},
};
// The entry count is computed from the array, so a new parameter needs no second edit here.
const LibraryComponent kMapper{"PVBusMapper", "Routes bus requests as its controller decides", kMapperParameters,
                               sizeof kMapperParameters / sizeof kMapperParameters[0]};

} // namespace

// One factory class per combination of port counts. Its reference count starts at 1 for the
// creator, and the release that brings it to 0 deletes the object, so a factory has to be created
// with new and not used after the last release.
template <uint32_t N_in, uint32_t N_out> class PVBusMapperFactoryT : public vk::BasicComponentFactory {
public:
    PVBusMapperFactoryT() { publishLibraryParameters(*this, kMapper); }
    void addRef() { ++references_; }
    void release() override {
        if (--references_ == 0) delete this;
    }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override {
        return new PVBusMapper<N_in, N_out>(instanceName, context, params);
    }

private:
    uint32_t references_ = 1;
};

template <uint32_t N_in, uint32_t N_out> static vk::ComponentFactory* createFactory() {
    return new PVBusMapperFactoryT<N_in, N_out>();
}

vk::ComponentFactory* createPVBusModifierFactory() {
    return createFactory<1u, 1u>();
}
vk::ComponentFactory* createPVBusModifierx2Factory() {
    return createFactory<1u, 2u>();
}
vk::ComponentFactory* createPVBusMapperFactory() {
    return createFactory<1u, 64u>();
}
vk::ComponentFactory* createPVBusMapper128Factory() {
    return createFactory<1u, 128u>();
}
vk::ComponentFactory* createPVBusMapper256Factory() {
    return createFactory<1u, 256u>();
}
vk::ComponentFactory* createPVBusCrossBarFactory() {
    // The only factory with more than one input, so its input ports are published with an index.
    return createFactory<256u, 383u>();
}

// Instantiates the six port combinations used by the factories above; the two lists should be kept
// in step.
template class PVBusMapper<1u, 1u>;
template class PVBusMapper<1u, 2u>;
template class PVBusMapper<1u, 64u>;
template class PVBusMapper<1u, 128u>;
template class PVBusMapper<1u, 256u>;
template class PVBusMapper<256u, 383u>;

} // namespace pv
