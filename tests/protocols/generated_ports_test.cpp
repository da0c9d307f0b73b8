// The generated port classes: their shape against the protocol summary, default bindings, calls through
// the protocol interface, and connection by behaviour name to the framework's own port classes.

#include "protocols/generated_ports.h"

#include "framework/component/control_protocol.h"
#include "pv/pv_bus.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;
using comptest::CapturedStreams;
using comptest::kindOf;

namespace {

// ---- shapes ----

struct SummaryRow {
    const char* name;
    // Makes a new port on each call, so no connection or binding carries over between checks.
    std::function<std::unique_ptr<vk::Port>()> make;
    // The first three count behaviours by connector kind; defaults counts those with a default
    // binding, whatever their kind, so it overlaps the others.
    unsigned slave, master, peer, defaults;
    const char* protocolId;
};

// Wraps the construction of one port class in a function without parameters, so that ports of
// unrelated classes fit in one table.
template <class P> std::function<std::unique_ptr<vk::Port>()> maker() {
    return [] { return std::unique_ptr<vk::Port>(new P); };
}

// Behaviour counts by kind and the behaviours that have defaults, as the protocol summary gives them.
const std::vector<SummaryRow>& summary() {
    // The rows must stand in the order of VL_GENERATED_PROTOCOLS, because the test compares the
    // names by position.
    static const std::vector<SummaryRow> rows = {
        {"Builtin__AddressablePortProtocol", maker<Builtin__AddressablePortProtocol_D7>(), 3, 0, 0, 0,
         "KOR::Builtin.AddressablePortProtocol"},
        {"PVBus", maker<PVBus_D7>(), 7, 4, 0, 0, "KOR::pv.PVBus"},
        {"PVDevice", maker<PVDevice_D7>(), 4, 1, 0, 0, "KOR::pv.PVDevice"},
        {"PVTransactionMaster", maker<PVTransactionMaster_D7>(), 4, 0, 0, 0, ""},
        {"PVBusSlaveControl", maker<PVBusSlaveControl_D7>(), 15, 0, 0, 3, ""},
        {"PVBusMapperControl", maker<PVBusMapperControl_D7>(), 4, 7, 0, 0, ""},
        {"Builtin__ControlProtocol", maker<Builtin__ControlProtocol_D7>(), 16, 3, 1, 0,
         "KOR::Builtin.ControlProtocol"},
        {"Signal", maker<Signal_D7>(), 0, 0, 3, 3, ""},
        {"Value", maker<Value_D7>(), 0, 0, 1, 1, ""},
        {"Value_64", maker<Value_64_D7>(), 0, 0, 1, 1, ""},
        {"ClockSignal", maker<ClockSignal_D7>(), 0, 0, 4, 0, ""},
        {"TimerControl", maker<TimerControl_D7>(), 4, 0, 0, 0, ""},
        {"TimerCallback", maker<TimerCallback_D7>(), 0, 0, 1, 0, ""},
        {"InstructionCount", maker<InstructionCount_D7>(), 0, 2, 0, 0, ""},
        {"TrickBoxBusFilterProtocol", maker<TrickBoxBusFilterProtocol_D7>(), 8, 1, 0, 4, ""},
        {"PASSwitchControl", maker<PASSwitchControl_D7>(), 1, 0, 0, 0, ""},
        {"SKSwitchControl", maker<SKSwitchControl_D7>(), 1, 0, 0, 0, ""},
        {"GicTransMpamFilterProtocol", maker<GicTransMpamFilterProtocol_D7>(), 2, 1, 0, 2, ""},
        {"GICv3TrickboxStimulus", maker<GICv3TrickboxStimulus_D7>(), 12, 0, 0, 0, ""},
        {"PVBusCacheControl", maker<PVBusCacheControl_D7>(), 11, 0, 0, 0, ""},
        {"PVBusCacheDevice", maker<PVBusCacheDevice_D7>(), 3, 0, 0, 0, ""},
    };
    return rows;
}

TEST(GeneratedPorts, EveryProtocolHasItsBehavioursKindsDefaultsAndIdentifier) {
    // Adds up behaviours over the rows: PVBus gives 7 + 4 = 11, for example, and the table as a
    // whole 125. A behaviour added to a protocol changes both its row and this total.
    unsigned total = 0;
    std::vector<std::string> names;
// Collects the names from the same list that produces the classes, so a protocol without a row
// here makes the sizes differ and stops the test before any row is indexed.
#define NAME_OF(Name, Id) names.push_back(#Name);
    VL_GENERATED_PROTOCOLS(NAME_OF)
#undef NAME_OF
    ASSERT_EQ(names.size(), summary().size());
    for (size_t i = 0; i < summary().size(); ++i) {
        const SummaryRow& row = summary()[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(names[i], row.name);
        std::unique_ptr<vk::Port> port = row.make();
        unsigned counts[3] = {0, 0, 0}, defaults = 0;
        for (const auto& entry : port->behaviours()) {
            EXPECT_EQ(entry.connector->getName(), entry.name);
            // The connector must point back to the port it was found in.
            EXPECT_EQ(entry.connector->getParent(), port.get());
            const char kind = kindOf(entry.connector);
            // Index 0 counts slave connectors, 1 master connectors and 2 the remaining kind, peer.
            ++counts[kind == 'S' ? 0 : kind == 'M' ? 1 : 2];
            if (entry.connector->defaultBindings().normalCount() > 0) ++defaults;
            // A behaviour with a default is never unbound.
            EXPECT_EQ(entry.connector->isUnbound(), entry.connector->defaultBindings().normalCount() == 0)
                << entry.name;
        }
        EXPECT_EQ(counts[0], row.slave);
        EXPECT_EQ(counts[1], row.master);
        EXPECT_EQ(counts[2], row.peer);
        EXPECT_EQ(defaults, row.defaults);
        EXPECT_EQ(port->getProtocolId(), row.protocolId);
        total += port->behaviours().size();
    }
    // The twenty protocols of the platform's components carry 123 behaviours; the 64-bit value one more.
    EXPECT_EQ(total, 125u);
}

TEST(GeneratedPorts, BehavioursAreRegisteredInProtocolOrder) {
    TimerControl_D7 timer;
    std::vector<std::string> names;
    for (const auto& entry : timer.behaviours())
        names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"cancel", "set", "isSet", "remaining"}));
    // Looking a behaviour up by name gives the address of the port's own member, not of a copy.
    EXPECT_EQ(timer.behaviour("cancel"), &timer.cancel);

    GICv3TrickboxStimulus_D7 gic;
    ASSERT_EQ(gic.behaviours().size(), 12u);
    EXPECT_EQ(gic.behaviours().front().name, "setREI");
    EXPECT_EQ(gic.behaviours()[4].name, "setSPI");
    EXPECT_EQ(gic.behaviours().back().name, "getControl");
}

// ---- signals and values ----

struct SignalSink {
    // Keeps the states in order of arrival, so tests can check both the values and the number of
    // calls.
    std::vector<vk::Signal::State> seen;
    void setValue(vk::Signal::State state) { seen.push_back(state); }
};

// Signal and Value behaviours have defaults that do nothing visible, so a port with no partner
// neither reports nor prints. Compare the timer port further down, whose unbound behaviour is
// reported.
TEST(GeneratedSignal, UnconnectedPortIgnoresEveryCallSilently) {
    Signal_D7 line;
    Value_D7 value;
    CapturedStreams streams;
    line.setValue(vk::Signal::Set);
    line.set();
    line.clear();
    // protocol() gives the same port as its abstract interface; a call through it must end in the
    // same place as one on the member.
    line.protocol().set();
    value.setValue(7);
    EXPECT_EQ(streams.err(), "");
    EXPECT_EQ(streams.out(), "");
}

TEST(GeneratedSignal, SetAndClearReachAFrameworkSignalAsStatesZeroAndOne) {
    // The pairing must be the same whichever port starts the connection.
    for (bool generatedConnects : {true, false}) {
        SCOPED_TRACE(generatedConnects ? "generated port connects" : "framework port connects");
        Signal_D7 output;
        vk::Signal input;
        SignalSink sink;
        input.setValue.addBehaviour(vk::BehaviourBinding(&sink, &SignalSink::setValue));
        CapturedStreams streams;
        if (generatedConnects)
            EXPECT_TRUE(output.connect(&input));
        else
            EXPECT_TRUE(input.connect(&output));
        // The framework port has no set, so the call runs the generated port's default, which
        // turns it into setValue(Set) and so reaches the sink. clear works the same way with
        // Clear.
        output.set();
        output.clear();
        output.setValue(vk::Signal::Set);
        output.protocol().clear();
        EXPECT_EQ(sink.seen, (std::vector<vk::Signal::State>{vk::Signal::Set, vk::Signal::Clear,
                                                             vk::Signal::Set, vk::Signal::Clear}));
        EXPECT_EQ(streams.err(), "");
        // Only setValue is shared: the framework port has no set or clear.
        EXPECT_EQ(output.set.peers().size(), 0u);
        EXPECT_EQ(output.setValue.peers().size(), 1u);
    }
}

TEST(GeneratedSignal, AnImplementedSetReplacesTheDefaultForTheWholeLine) {
    // Both ports are generated here, so set pairs with set and clear with clear, unlike the
    // connection to a framework signal.
    Signal_D7 a, b;
    SignalSink sink;
    int sets = 0;
    struct Counter {
        int* n;
        void set() { ++*n; }
    } counter{&sets};
    b.setValue.addBehaviour(vk::BehaviourBinding(&sink, &SignalSink::setValue));
    ASSERT_TRUE(a.connect(&b));
    a.set(); // default: reaches b's setValue with 0
    EXPECT_EQ(sink.seen, std::vector<vk::Signal::State>{vk::Signal::Set});
    // Bound after connecting, and effective at once. From here on set goes to the counter and is
    // no longer turned into setValue, so seen stays at one entry.
    b.set.addBehaviour(vk::BehaviourBinding(&counter, &Counter::set));
    a.set();
    EXPECT_EQ(sets, 1);
    EXPECT_EQ(sink.seen.size(), 1u);
}

TEST(GeneratedValue, BoundImplementationsTakeOverFromTheEmptyDefault) {
    Value_D7 a, b;
    std::vector<unsigned> seen;
    struct Sink {
        std::vector<unsigned>* seen;
        void setValue(unsigned v) { seen->push_back(v); }
    } sink{&seen};
    ASSERT_TRUE(a.connect(&b));
    // Lands in the default, which drops the value, because nothing is bound on either side yet.
    a.setValue(1);
    EXPECT_TRUE(seen.empty());
    b.setValue.addBehaviour(vk::BehaviourBinding(&sink, &Sink::setValue));
    a.setValue(2);
    // Arrives in the same sink as the call on the port, which is why seen holds 2 and then 3,
    // without the earlier 1.
    a.protocol().setValue(3);
    EXPECT_EQ(seen, (std::vector<unsigned>{2, 3}));
}

// ---- control ----

struct Child {
    // One log for three different behaviours, so the test sees their relative order as well as
    // their arguments.
    std::vector<std::string> calls;
    void init() { calls.push_back("init"); }
    void reset(int level) { calls.push_back("reset " + std::to_string(level)); }
    void disconnect() { calls.push_back("disconnect"); }
    std::string getProperty(const std::string& key) { return "value of " + key; }
};

// The parent's half of the protocol: behaviours bound on the connecting side and called from the
// child's port.
struct Parent {
    std::vector<std::string> messages;
    void message(const std::string& text, int severity) {
        messages.push_back(text + "/" + std::to_string(severity));
    }
    std::string callSimEngine(const std::string& text) { return "engine:" + text; }
};

TEST(GeneratedControl, PairsTwentyBehavioursWithTheFrameworkControlPort) {
    Builtin__ControlProtocol_D7 parentSide;
    vk::VKControlProtocol childControl;
    Child child;
    Parent parent;
    childControl.init.addBehaviour(vk::BehaviourBinding(&child, &Child::init));
    childControl.reset.addBehaviour(vk::BehaviourBinding(&child, &Child::reset));
    childControl.disconnectComponent.addBehaviour(vk::BehaviourBinding(&child, &Child::disconnect));
    childControl.getProperty.addBehaviour(vk::BehaviourBinding(&child, &Child::getProperty));
    parentSide.message.addBehaviour(vk::BehaviourBinding(&parent, &Parent::message));
    parentSide.callSimEngine.addBehaviour(vk::BehaviourBinding(&parent, &Parent::callSimEngine));

    ASSERT_TRUE(parentSide.connect(&childControl));
    // Counts behaviours that are linked to exactly one partner. Directed connectors must also be
    // linked to the partner of the same name; for the peer connector just the number of peers is
    // checked. 16 slave, 3 master and 1 peer behaviour make 20.
    unsigned paired = 0;
    for (const auto& entry : parentSide.behaviours()) {
        // The lookup by name must succeed for each generated behaviour, while the framework port
        // may have more than these.
        vk::ConnectorBase* partner = childControl.behaviour(entry.name);
        ASSERT_NE(partner, nullptr) << entry.name;
        if (auto* directed = entry.connector->asDirectedConnector()) {
            auto to = directed->connectedTo();
            paired += to.size() == 1 && to[0] == partner->asDirectedConnector();
        } else {
            paired += entry.connector->asPeerConnector()->peers().size() == 1;
        }
    }
    EXPECT_EQ(paired, 20u);
    // A behaviour that the framework port has beyond the generated twenty; it stays unconnected,
    // and the connection still succeeds.
    EXPECT_TRUE(childControl.setParameterAttribute.connectedFrom().empty());

    parentSide.init();
    parentSide.protocol().reset(2);
    // Reaches the binding made on the framework member disconnectComponent: the members are named
    // differently, but the two are registered as the same behaviour.
    parentSide.disconnect();
    EXPECT_EQ(child.calls, (std::vector<std::string>{"init", "reset 2", "disconnect"}));
    EXPECT_EQ(parentSide.getProperty("component_name"), "value of component_name");
    // Travels from the connected port back to the one that connected, the opposite way to init and
    // reset.
    childControl.message("hello", -1);
    EXPECT_EQ(parent.messages, std::vector<std::string>{"hello/-1"});
    EXPECT_EQ(childControl.callSimEngine("x"), "engine:x");
    EXPECT_EQ(parentSide.getProtocolId(), childControl.getProtocolId());
}

// ---- bus and memory ----

// The framework bus port's behaviours in its own order, as the bus library declares them; without the
// two DVM discovery behaviours on request.
class FrameworkBusPort : public vk::Port {
public:
    // Seven slave and four master behaviours in full, nine altogether without the two discovery
    // ones. The registered names decide the pairing, so the members below may be declared in any
    // order.
    explicit FrameworkBusPort(bool withDvm = true) {
        addBehaviours({{"read", &read},
                       {"write", &write},
                       {"debugRead", &debugRead},
                       {"debugWrite", &debugWrite},
                       {"busMapChanged", &busMapChanged}});
        if (withDvm)
            addBehaviours({{"discoverDownstreamChildDVMNodes", &discoverDownstreamChildDVMNodes},
                           {"discoverUpstreamParentDVMNodes", &discoverUpstreamParentDVMNodes}});
        addBehaviours({{"aceSnoopRequest", &aceSnoopRequest},
                       {"debugACESnoopRequest", &debugACESnoopRequest},
                       {"doReadAccess", &doReadAccess},
                       {"doWriteAccess", &doWriteAccess}});
        // The same identifier as PVBus_D7 carries; the pairing test compares the two after
        // connecting.
        setProtocolId("KOR::pv.PVBus");
    }
    vk::SlaveConnector<pv::Tx_Result(pv::ReadTransaction)> read, debugRead;
    vk::SlaveConnector<pv::Tx_Result(pv::WriteTransaction)> write, debugWrite;
    vk::MasterConnector<void(uint64_t, uint64_t)> busMapChanged;
    vk::SlaveConnector<void(DVM::DownstreamVisitor*)> discoverDownstreamChildDVMNodes;
    vk::MasterConnector<void(DVM::UpstreamVisitor*)> discoverUpstreamParentDVMNodes;
    vk::MasterConnector<void(ACE::SnoopRequest*)> aceSnoopRequest, debugACESnoopRequest;
    vk::SlaveConnector<pv::Tx_Result(pv::DownstreamRequest<pv::AccessRead>*)> doReadAccess;
    vk::SlaveConnector<pv::Tx_Result(pv::DownstreamRequest<pv::AccessWrite>*)> doWriteAccess;
};

// Sums the outgoing links of directed connectors. Peer connectors are left out, so the result
// equals the number of paired behaviours just for protocols made of slave and master behaviours.
unsigned directedPairs(vk::Port& from) {
    unsigned n = 0;
    for (const auto& entry : from.behaviours())
        if (auto* directed = entry.connector->asDirectedConnector()) n += directed->connectedTo().size();
    return n;
}

struct BusSlaveSide {
    std::vector<uint64_t> reads;
    pv::Tx_Result read(pv::ReadTransaction tx) {
        reads.push_back(tx.address);
        // An arbitrary recognisable result: seeing it at the caller shows that the answer came
        // from this object.
        return pv::Tx_Result(3);
    }
};

struct BusMasterSide {
    std::vector<std::pair<uint64_t, uint64_t>> changes;
    // The parameters are written unsigned long, which is the type behind uint64_t on 64-bit Linux,
    // where the binding matches the connector's signature.
    void busMapChanged(unsigned long base, unsigned long size) { changes.emplace_back(base, size); }
};

// One generated bus master against a bus slave port of either make.
template <class SlavePort>
void expectBusPairing(bool withDvm, SlavePort& slave) {
    PVBus_D7 master;
    BusSlaveSide device;
    BusMasterSide upstream;
    // Slave behaviours are implemented on the side connected to, master behaviours on the side
    // that connects, so the two bindings go on opposite ports.
    slave.read.addBehaviour(vk::BehaviourBinding(&device, &BusSlaveSide::read));
    master.busMapChanged.addBehaviour(vk::BehaviourBinding(&upstream, &BusMasterSide::busMapChanged));
    // A failed assertion leaves this helper alone; the caller goes on with its next port.
    ASSERT_TRUE(master.connect(&slave));
    EXPECT_EQ(directedPairs(master), withDvm ? 11u : 9u);
    EXPECT_EQ(master.getProtocolId(), slave.getProtocolId());

    pv::ReadTransaction tx;
    tx.address = 0x1234;
    // Read twice, once through the member and once through the interface, so the device must log
    // 0x1234 twice.
    EXPECT_EQ(master.read(tx), pv::Tx_Result(3));
    EXPECT_EQ(master.protocol().read(tx), pv::Tx_Result(3));
    EXPECT_EQ(device.reads, (std::vector<uint64_t>{0x1234, 0x1234}));
    // Called on the slave's port and carried back to the binding on the master.
    slave.busMapChanged(0x1000, 0x100);
    EXPECT_EQ(upstream.changes, (std::vector<std::pair<uint64_t, uint64_t>>{{0x1000, 0x100}}));
    // Without discovery on the slave's side this behaviour has no partner, yet the connection as a
    // whole still succeeds.
    EXPECT_EQ(master.discoverDownstreamChildDVMNodes.connectedTo().size(), withDvm ? 1u : 0u);
}

TEST(GeneratedBus, PairsWithTheFrameworkBusPortWithAndWithoutDvmDiscovery) {
    for (bool withDvm : {true, false}) {
        SCOPED_TRACE(withDvm ? "with DVM discovery" : "without DVM discovery");
        {
            SCOPED_TRACE("a port declared like the bus port");
            FrameworkBusPort slave(withDvm);
            expectBusPairing(withDvm, slave);
        }
        {
            SCOPED_TRACE("pv::Bus");
            // The constructor argument has the opposite sense to withDvm: true gives a port
            // without the discovery behaviours.
            pv::Bus slave(!withDvm);
            expectBusPairing(withDvm, slave);
        }
    }
}

// The framework address-map port, which declares unmapRange before mapDefault.
class FrameworkAddressMapPort : public vk::Port {
public:
    FrameworkAddressMapPort() {
        addBehaviours({{"mapRange", &mapRange}, {"unmapRange", &unmapRange}, {"mapDefault", &mapDefault}});
    }
    vk::SlaveConnector<vk::Port*(uint64_t, uint64_t, uint64_t, uint64_t)> mapRange;
    vk::SlaveConnector<void(vk::Port*)> unmapRange;
    vk::SlaveConnector<vk::Port*()> mapDefault;
};

struct AddressMap {
    vk::Port* defaultPort = nullptr;
    std::vector<vk::Port*> unmapped;
    vk::Port* mapRange(unsigned long a, unsigned long b, unsigned long c, unsigned long d) {
        // Not a real port but the sum of the arguments disguised as a pointer, which must never be
        // dereferenced. mapRange(1, 2, 3, 4) gives 10, so a lost argument would show.
        return reinterpret_cast<vk::Port*>(a + b + c + d);
    }
    vk::Port* mapDefault() { return defaultPort; }
    void unmapRange(vk::Port* port) { unmapped.push_back(port); }
};

TEST(GeneratedAddressMap, PairsAllThreeBehavioursWhateverTheOrderAndDirection) {
    for (bool generatedConnects : {true, false}) {
        Builtin__AddressablePortProtocol_D7 generated;
        FrameworkAddressMapPort framework;
        AddressMap map;
        vk::Signal someOutput;
        // Serves just as an object with a known address, to be recognised when it comes back from
        // mapDefault and arrives in unmapRange.
        map.defaultPort = &someOutput;
        framework.mapRange.addBehaviour(vk::BehaviourBinding(&map, &AddressMap::mapRange));
        framework.unmapRange.addBehaviour(vk::BehaviourBinding(&map, &AddressMap::unmapRange));
        framework.mapDefault.addBehaviour(vk::BehaviourBinding(&map, &AddressMap::mapDefault));
        if (generatedConnects) {
            ASSERT_TRUE(generated.connect(&framework));
            EXPECT_EQ(directedPairs(generated), 3u);
            EXPECT_EQ(generated.mapDefault(), &someOutput);
            EXPECT_EQ(generated.mapRange(1, 2, 3, 4), reinterpret_cast<vk::Port*>(10));
            generated.protocol().unmapRange(&someOutput);
            EXPECT_EQ(map.unmapped, std::vector<vk::Port*>{&someOutput});
        } else {
            // Connected the other way round, the framework port is the source: every pair still forms.
            ASSERT_TRUE(framework.connect(&generated));
            // Counted from the framework port, since links are recorded as outgoing on the side
            // that connects.
            EXPECT_EQ(directedPairs(framework), 3u);
        }
    }
}

// The framework mapper control port: the two DVM-message handlers in the other order, and two more
// behaviours that the generated protocol does not have.
class FrameworkMapperControlPort : public vk::Port {
public:
    // Thirteen behaviours, of which eleven have a namesake in the generated protocol. The other
    // two, sendDVMMessage and injectSnoopRequestOnUpstreamPort, come last.
    FrameworkMapperControlPort() {
        addBehaviours({{"remap", &remap},
                       {"allBusMapChanging", &allBusMapChanging},
                       {"sendAllBusMapChangingToUpstreamPort", &sendAllBusMapChangingToUpstreamPort},
                       {"handleUpstreamDVMMessageFromDownstream", &handleUpstreamDVMMessageFromDownstream},
                       {"handleDownstreamDVMMessageFromUpstream", &handleDownstreamDVMMessageFromUpstream},
                       {"getDVMNodesCanSendTo", &getDVMNodesCanSendTo},
                       {"getMyArcIdentifier", &getMyArcIdentifier},
                       {"printDVMNodes", &printDVMNodes},
                       {"handleSnoopRequest", &handleSnoopRequest},
                       {"injectSnoopRequest", &injectSnoopRequest},
                       {"reset", &reset},
                       {"sendDVMMessage", &sendDVMMessage},
                       {"injectSnoopRequestOnUpstreamPort", &injectSnoopRequestOnUpstreamPort}});
    }
    vk::SlaveConnector<uint32_t(pv::RemapRequest&)> remap;
    vk::MasterConnector<void()> allBusMapChanging;
    vk::MasterConnector<void(uint32_t)> sendAllBusMapChangingToUpstreamPort;
    vk::SlaveConnector<DVM::error_response_t(uint32_t, void*, DVM::Message*)>
        handleUpstreamDVMMessageFromDownstream;
    vk::SlaveConnector<DVM::error_response_t(uint32_t, void*, DVM::Message*)>
        handleDownstreamDVMMessageFromUpstream;
    vk::MasterConnector<bool(std::vector<pv::DVMNodeRecord>&, std::vector<pv::DVMNodeRecord>&)>
        getDVMNodesCanSendTo;
    vk::MasterConnector<void*()> getMyArcIdentifier;
    vk::MasterConnector<void(std::ostream&, const std::string&)> printDVMNodes;
    vk::SlaveConnector<void(ACE::SnoopRequest*, bool)> handleSnoopRequest;
    vk::MasterConnector<void(ACE::SnoopRequest*, bool)> injectSnoopRequest;
    vk::MasterConnector<void()> reset;
    vk::MasterConnector<DVM::error_response_t(const pv::DVMNodeRecord&, DVM::Message*)> sendDVMMessage;
    vk::MasterConnector<void(uint32_t, ACE::SnoopRequest*, bool)> injectSnoopRequestOnUpstreamPort;
};

struct Mapper {
    int changes = 0;
    // This handler and the next share a signature, so a swapped pairing would connect without
    // complaint. Their different answers are what reveals it.
    DVM::error_response_t fromDownstream(uint32_t, void*, DVM::Message*) { return DVM::Error; }
    DVM::error_response_t fromUpstream(uint32_t, void*, DVM::Message*) { return DVM::Success; }
};

struct MapperOwner {
    int changes = 0;
    void allBusMapChanging() { ++changes; }
};

TEST(GeneratedMapperControl, PairsItsElevenBehavioursAndLeavesTheMappersOwnTwoAlone) {
    PVBusMapperControl_D7 owner;
    FrameworkMapperControlPort mapperPort;
    Mapper mapper;
    MapperOwner component;
    mapperPort.handleUpstreamDVMMessageFromDownstream.addBehaviour(
        vk::BehaviourBinding(&mapper, &Mapper::fromDownstream));
    mapperPort.handleDownstreamDVMMessageFromUpstream.addBehaviour(
        vk::BehaviourBinding(&mapper, &Mapper::fromUpstream));
    owner.allBusMapChanging.addBehaviour(vk::BehaviourBinding(&component, &MapperOwner::allBusMapChanging));
    ASSERT_TRUE(owner.connect(&mapperPort));
    // Four slave and seven master behaviours.
    EXPECT_EQ(directedPairs(owner), 11u);
    EXPECT_TRUE(mapperPort.sendDVMMessage.connectedFrom().empty());
    EXPECT_TRUE(mapperPort.injectSnoopRequestOnUpstreamPort.connectedFrom().empty());
    // Paired by name, not by position.
    EXPECT_EQ(owner.handleUpstreamDVMMessageFromDownstream(0, nullptr, nullptr), DVM::Error);
    EXPECT_EQ(owner.protocol().handleDownstreamDVMMessageFromUpstream(0, nullptr, nullptr), DVM::Success);
    // A master behaviour: called on the mapper's port, run by the component that owns the
    // connecting port.
    mapperPort.allBusMapChanging();
    EXPECT_EQ(component.changes, 1);
}

// Logs which form of a storage call arrived and with what arguments. Addresses are written in
// decimal, so 0x100 to 0x200 reads as 256-512, and the latencies get the six decimals of
// std::to_string.
struct StorageOwner {
    std::vector<std::string> calls;
    void provideReadStorage(unsigned long b, unsigned long t, const unsigned char*) {
        calls.push_back("read " + std::to_string(b) + "-" + std::to_string(t));
    }
    void provideReadStorageEx(unsigned long b, unsigned long t, const unsigned char*, double latency) {
        calls.push_back("readEx " + std::to_string(b) + "-" + std::to_string(t) + " " +
                        std::to_string(latency));
    }
    void provideReadWriteStorageEx(unsigned long b, unsigned long t, unsigned char* p, double r, double w) {
        calls.push_back("rwEx " + std::to_string(b) + "-" + std::to_string(t) + " " + std::to_string(r) +
                        " " + std::to_string(w) + (p ? " p" : " null"));
    }
};

TEST(GeneratedBusSlaveControl, StorageProvisionArrivesAsTheExFormWithZeroLatency) {
    PVBusSlaveControl_D7 owner, slave;
    StorageOwner impl;
    // Just the Ex forms are bound at first; the plain forms are left to their defaults, which
    // forward to them with latencies of 0.
    slave.provideReadWriteStorageEx.addBehaviour(
        vk::BehaviourBinding(&impl, &StorageOwner::provideReadWriteStorageEx));
    slave.provideReadStorageEx.addBehaviour(vk::BehaviourBinding(&impl, &StorageOwner::provideReadStorageEx));
    ASSERT_TRUE(owner.connect(&slave));
    unsigned char memory[16];
    owner.provideReadWriteStorage(0x100, 0x200, memory);
    owner.provideReadStorage(0x10, 0x20, memory);
    // The null pointer is passed on as it is and logged as "null"; forwarding does not filter it
    // out.
    owner.protocol().provideReadWriteStorage(1, 2, nullptr);
    EXPECT_EQ(impl.calls,
              (std::vector<std::string>{"rwEx 256-512 0.000000 0.000000 p", "readEx 16-32 0.000000",
                                        "rwEx 1-2 0.000000 0.000000 null"}));

    // A partner that implements the plain form itself takes the call.
    slave.provideReadStorage.addBehaviour(vk::BehaviourBinding(&impl, &StorageOwner::provideReadStorage));
    // Logged as "read" instead of "readEx": a bound plain form replaces the forwarding default,
    // even when the binding is made after the connection.
    owner.provideReadStorage(0x30, 0x40, memory);
    EXPECT_EQ(impl.calls.back(), "read 48-64");
}

TEST(GeneratedBusSlaveControl, AnUnimplementedBehaviourIsReportedThroughThePortAndTheInterface) {
    PVBusSlaveControl_D7 port;
    for (bool throughInterface : {false, true}) {
        // A new capture for each round, so that the second check cannot be satisfied by text from
        // the first.
        CapturedStreams streams;
        const unsigned char* storage = nullptr;
        uint64_t limit = 0;
        storage = throughInterface ? port.protocol().getReadStorage(0x40, &limit)
                                   : port.getReadStorage(0x40, &limit);
        // An undefined behaviour still returns to its caller, here with a null pointer, so the run
        // goes on after the report.
        EXPECT_EQ(storage, nullptr);
        EXPECT_NE(streams.err().find("Call to undefined behaviour"), std::string::npos) << streams.err();
    }
    // A forwarding default whose sibling is unimplemented ends in the same report.
    CapturedStreams streams;
    // The default of the plain form calls provideReadStorageEx, which has nothing bound, and the
    // report comes from there.
    port.provideReadStorage(0, 1, nullptr);
    EXPECT_NE(streams.err().find("Call to undefined behaviour"), std::string::npos);
}

// ---- platform-specific ----

struct TestDevice {
    std::vector<std::string> calls;
    bool checkRead(pv::ReadTransaction tx) {
        calls.push_back("checkRead " + std::to_string(tx.address));
        // Logs the address in decimal and answers true for 0x40 alone, the address that the test
        // sends.
        return tx.address == 0x40;
    }
    // Takes the general transaction type, although the test passes it a read transaction.
    pv::Tx_Result lastAbort(pv::Transaction) { return pv::Tx_Result(1); }
    void clearRegion(unsigned long start, unsigned long length) {
        calls.push_back("clear " + std::to_string(start) + " " + std::to_string(length));
    }
};

TEST(GeneratedTrickBoxFilter, DefaultsAnswerAndTheMasterBehaviourTravelsBack) {
    TrickBoxBusFilterProtocol_D7 filterSide, deviceSide;
    TestDevice device;
    deviceSide.checkRead.addBehaviour(vk::BehaviourBinding(&device, &TestDevice::checkRead));
    deviceSide.lastAbort.addBehaviour(vk::BehaviourBinding(&device, &TestDevice::lastAbort));
    // The one master behaviour of this protocol: bound on the side that connects and called from
    // deviceSide, against the direction of checkRead.
    filterSide.clearRegion.addBehaviour(vk::BehaviourBinding(&device, &TestDevice::clearRegion));
    ASSERT_TRUE(filterSide.connect(&deviceSide));

    CapturedStreams streams;
    pv::ReadTransaction tx;
    tx.address = 0x40;
    EXPECT_TRUE(filterSide.checkRead(tx));
    EXPECT_EQ(filterSide.lastAbort(tx), pv::Tx_Result(1));
    // Nothing is bound for this call or for the next three, so defaults take them: they do nothing
    // or answer 0, and the empty streams checked at the end show that none is reported as
    // undefined.
    filterSide.checkRead_DataPostTransaction(tx);
    filterSide.checkWrite_DataPreTransaction(pv::WriteTransaction());
    EXPECT_EQ(filterSide.getASDv2_64BYTE_ATOMIC_CTRL(), 0u);
    EXPECT_EQ(filterSide.protocol().getASDv2_64BYTE_ATOMIC_CTRL(), 0u);
    deviceSide.clearRegion(0x1000, 0x20);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"checkRead 64", "clear 4096 32"}));
    EXPECT_EQ(streams.err(), "");
    EXPECT_EQ(streams.out(), "");
}

// Plain storage behind the stimulus port. The arrays hold four entries and the index is not
// checked, so pe has to stay within 0 to 3; the test uses 1 and 2.
struct Breakout {
    bool rei[4] = {};
    unsigned ppi[4] = {};
    unsigned control = 0;
    void setREI(int pe, bool level) { rei[pe] = level; }
    bool getREI(int pe) { return rei[pe]; }
    void setPPI(unsigned pe, unsigned value) { ppi[pe] = value; }
    unsigned getPPI(unsigned pe) { return ppi[pe]; }
    void setControl(unsigned value) { control = value; }
    unsigned getControl() { return control; }
};

TEST(GeneratedStimulus, TheProtocolInterfaceAndThePortReachTheSameImplementation) {
    GICv3TrickboxStimulus_D7 device, breakoutPort;
    Breakout breakout;
    breakoutPort.setREI.addBehaviour(vk::BehaviourBinding(&breakout, &Breakout::setREI));
    breakoutPort.getREI.addBehaviour(vk::BehaviourBinding(&breakout, &Breakout::getREI));
    breakoutPort.setPPI.addBehaviour(vk::BehaviourBinding(&breakout, &Breakout::setPPI));
    breakoutPort.getPPI.addBehaviour(vk::BehaviourBinding(&breakout, &Breakout::getPPI));
    breakoutPort.setControl.addBehaviour(vk::BehaviourBinding(&breakout, &Breakout::setControl));
    breakoutPort.getControl.addBehaviour(vk::BehaviourBinding(&breakout, &Breakout::getControl));
    ASSERT_TRUE(device.connect(&breakoutPort));
    // A reference to the port itself seen as its interface, so it is valid just as long as device
    // is.
    protocol_GICv3TrickboxStimulus& stimulus = device.protocol();

    stimulus.setREI(2, true);
    // Written through the interface and read back through the port; the next pair goes the other
    // way round. Both must reach the one Breakout object.
    EXPECT_TRUE(device.getREI(2));
    device.setPPI(1, 0xABCD);
    EXPECT_EQ(stimulus.getPPI(1), 0xABCDu);
    // Sets the highest and the lowest bit, so a value that was cut short on the way would not
    // compare equal.
    stimulus.setControl(0x80000001u);
    EXPECT_EQ(device.getControl(), 0x80000001u);
    EXPECT_EQ(breakout.control, 0x80000001u);
}

// ---- clock and timer ----

struct Clock {
    // Both answers are fixed, so the test can compare them exactly, the floating-point rate
    // included.
    double rateInHz() { return 1e6; }
    unsigned long currentTicks() { return 42; }
};

TEST(GeneratedClock, ConnectsToTheFrameworkClockPortByName) {
    ClockSignal_D7 generated;
    vk::ClockSignal framework;
    Clock clock;
    // Bound on the framework side alone. The generated clock port has no defaults, so its answers
    // must come across the connection.
    framework.rateInHz.addBehaviour(vk::BehaviourBinding(&clock, &Clock::rateInHz));
    framework.currentTicks.addBehaviour(vk::BehaviourBinding(&clock, &Clock::currentTicks));
    ASSERT_TRUE(generated.connect(&framework));
    EXPECT_EQ(generated.rateInHz(), 1e6);
    EXPECT_EQ(generated.protocol().currentTicks(), 42u);
    // The framework port's own default answers for the clock source.
    EXPECT_EQ(generated.getClock(), nullptr);
}

struct Timer {
    std::vector<std::string> calls;
    // Doubles as the state: 0 means not set, so isSet needs no flag of its own, and set(0) would
    // leave the timer looking unset.
    unsigned armed = 0;
    void cancel() { calls.push_back("cancel"), armed = 0; }
    void set(unsigned cycles) { calls.push_back("set"), armed = cycles; }
    bool isSet() { return armed != 0; }
    unsigned remaining() { return armed; }
};

TEST(GeneratedTimer, TimerControlReachesTheFrameworkTimerAndCallbacksComeBack) {
    TimerControl_D7 control;
    vk::TimerControl timerPort;
    Timer timer;
    timerPort.cancel.addBehaviour(vk::BehaviourBinding(&timer, &Timer::cancel));
    timerPort.set.addBehaviour(vk::BehaviourBinding(&timer, &Timer::set));
    timerPort.isSet.addBehaviour(vk::BehaviourBinding(&timer, &Timer::isSet));
    timerPort.remaining.addBehaviour(vk::BehaviourBinding(&timer, &Timer::remaining));
    ASSERT_TRUE(control.connect(&timerPort));
    control.set(100);
    EXPECT_TRUE(control.isSet());
    // The timer does not count down, so the 100 set above comes back unchanged.
    EXPECT_EQ(control.protocol().remaining(), 100u);
    control.protocol().cancel();
    EXPECT_FALSE(control.isSet());
    // Just the two calls that change the timer are logged; isSet and remaining leave no trace.
    EXPECT_EQ(timer.calls, (std::vector<std::string>{"set", "cancel"}));

    TimerCallback_D7 callback;
    vk::TimerCallbackPort timerSide;
    struct Owner {
        unsigned signal() { return 7; }
    } owner;
    callback.signal.addBehaviour(vk::BehaviourBinding(&owner, &Owner::signal));
    // Here the timer's side connects to the callback port, the reverse of the control connection,
    // because the timer is the caller.
    ASSERT_TRUE(timerSide.connect(&callback));
    EXPECT_EQ(timerSide.signal(), 7u);
}

TEST(GeneratedTimer, CancelOnAnUnboundPortIsReportedAsUndefined) {
    TimerControl_D7 control;
    CapturedStreams streams;
    // cancel returns nothing, so the text on stderr is the one sign that the call went nowhere.
    // The process goes on, unlike after the signature mismatch tested below.
    control.protocol().cancel();
    EXPECT_NE(streams.err().find("Call to undefined behaviour"), std::string::npos);
}

// ---- connection rules ----

TEST(GeneratedPorts, TwoPortsOfOneClassPairEveryBehaviour) {
    InstructionCount_D7 holder, counter;
    struct Counted {
        unsigned long getValue() { return 1000; }
        unsigned getRunState() { return 2; }
    } counted;
    // Master behaviours: implemented on the side that connects, called from the side connected to.
    counter.getValue.addBehaviour(vk::BehaviourBinding(&counted, &Counted::getValue));
    counter.getRunState.addBehaviour(vk::BehaviourBinding(&counted, &Counted::getRunState));
    // The direction matters: counter implements the master behaviours, so it must be the side that
    // connects, and holder can then call them.
    ASSERT_TRUE(counter.connect(&holder));
    EXPECT_EQ(holder.getValue(), 1000u);
    EXPECT_EQ(holder.protocol().getRunState(), 2u);
}

// A port whose behaviour `setValue` has another signature.
class WideSignal : public vk::Port {
public:
    WideSignal() { addBehaviours({{"setValue", &setValue}}); }
    // Shares its name with the signal's behaviour but takes a uint32_t instead of
    // vk::Signal::State, so the lookup by name finds a partner whose type does not fit.
    vk::PeerConnector<void(uint32_t)> setValue;
};

TEST(GeneratedPortsDeathTest, ASameNamedBehaviourOfAnotherSignatureEndsTheRun) {
    // The statement runs in a child process, so the exit with code 1 does not end the test
    // program. The empty pattern accepts any message on stderr.
    EXPECT_EXIT(
        {
            Signal_D7 line;
            WideSignal wide;
            line.connect(&wide);
        },
        testing::ExitedWithCode(1), "");
}

TEST(GeneratedPorts, DestroyingAConnectedPortLeavesItsPartnerWorking) {
    vk::Signal input;
    SignalSink sink;
    input.setValue.addBehaviour(vk::BehaviourBinding(&sink, &SignalSink::setValue));
    Signal_D7 keep;
    ASSERT_TRUE(keep.connect(&input));
    {
        Signal_D7 gone;
        ASSERT_TRUE(gone.connect(&input));
        // Two generated ports are connected to input at this point; this call gives the first
        // entry in seen.
        gone.set();
    }
    // Made after gone has been destroyed. It must still reach the sink, and exactly once.
    keep.clear();
    EXPECT_EQ(sink.seen, (std::vector<vk::Signal::State>{vk::Signal::Set, vk::Signal::Clear}));
    // The destroyed port took itself off the partner's list, leaving keep as the one peer; a
    // leftover entry would point at a dead connector.
    EXPECT_EQ(input.setValue.peers().size(), 1u);
}

TEST(GeneratedPorts, CloneKeepsTheBehaviourNamesAndTheIdentifier) {
    PVDevice_D7 device;
    // clone hands over ownership through a plain pointer, so it is wrapped at once.
    std::unique_ptr<vk::Port> copy(device.clone());
    ASSERT_EQ(copy->behaviours().size(), device.behaviours().size());
    for (size_t i = 0; i < copy->behaviours().size(); ++i)
        EXPECT_EQ(copy->behaviours()[i].name, device.behaviours()[i].name);
    EXPECT_EQ(copy->getProtocolId(), "KOR::pv.PVDevice");
    // The copy pairs with the original class.
    PVDevice_D7 other;
    // Being compatible shows that the copy has working connectors of the same signatures, beyond
    // the matching names.
    EXPECT_TRUE(copy->isCompatibleWith(&other));
}

} // namespace
