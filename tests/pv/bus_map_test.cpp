// The topology map is process-wide and discovers once per process: each test case starts from an
// empty map and leaves one, so the cases also pass when they share a process.

#include "pv/bus_map.h"
#include "pv/pv_bus.h"
#include "pv/single_value_slave.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

using pv::BusMapSingleton;

pv::BusMapSingleton& map() {
    return BusMapSingleton::instance();
}

// Constructing a Master is enough to be called on bus map events; no case registers it. It starts
// the walk on DISCOVER and keeps every kind it receives in order, so a case can check the
// sequence.
struct Master : pv::BusNode::Handler {
    pv::MasterBusNode node;
    pv::Bus port;
    std::string name;
    int discoveries = 0;
    std::vector<int32_t> kinds;
    // When true, the report and exit kinds are answered with true, which marks them as handled and
    // keeps broadcast() from printing them.
    bool acceptReports = false;
    explicit Master(std::string n) : name(std::move(n)) {}
    bool onBusMapEvent(int32_t kind, const char*) override {
        kinds.push_back(kind);
        if (kind == pv::DISCOVER) {
            ++discoveries;
            // The walk comes before the naming because setName() has no effect on a node with
            // active steps. The returned link is ignored, so it keeps its full default range.
            node.discoverDownstream(port, nullptr);
            node.setName(name, true);
            return true;
        }
        return (kind == pv::WARNING_REPORT || kind == pv::ERROR_REPORT || kind == pv::EXIT_REQUEST) &&
               acceptReports;
    }
};

// Bus end point that answers discovery through its ordinary read behaviour. The behaviour is bound
// to this, so a Slave has to stay at its address once built.
struct Slave {
    pv::SlaveBusNode node;
    pv::Bus port;
    std::string name;
    uint64_t size;
    Slave(std::string n, uint64_t s) : name(std::move(n)), size(s) {
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &Slave::doReadAccess));
    }
    pv::Tx_Result doReadAccess(pv::DownstreamRequest<pv::AccessRead>*) {
        // Size and name are filled in only when the map takes the node; otherwise the read ends in
        // DECODEABORT. The name loses its last part, so "top.ram.slave" becomes "top.ram".
        if (map().recordDiscoveredNode(&node)) {
            node.size = size;
            node.setName(name, true);
            return pv::OK;
        }
        return pv::DECODEABORT;
    }
};

// Bus end point that passes discovery on: one read on its input makes it walk each output in turn.
// outs[i] belongs to mappings[i], and the constructor creates exactly one output per mapping.
struct Decoder {
    struct Mapping {
        uint64_t low, high, base;
    };
    pv::DecoderBusNode node;
    pv::Bus in;
    // Held by pointer so that the address of a Bus stays the same while the vector grows.
    std::vector<std::unique_ptr<pv::Bus>> outs;
    std::vector<Mapping> mappings;
    std::string name;
    Decoder(std::string n, std::vector<Mapping> m) : mappings(std::move(m)), name(std::move(n)) {
        for (size_t i = 0; i < mappings.size(); ++i)
            outs.push_back(std::make_unique<pv::Bus>());
        in.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &Decoder::doReadAccess));
    }
    pv::Tx_Result doReadAccess(pv::DownstreamRequest<pv::AccessRead>*) {
        // This check also ends recursion: a read that arrives while the node is already walking
        // its outputs must not start the loop below again.
        if (!map().recordDiscoveredNode(&node)) return pv::DECODEABORT;
        // Each step may run the whole subtree behind that output before it returns. The name is
        // passed along because the node has none of its own until the walk is over; the loop
        // warning for 'deca' relies on it. A null link is skipped and leaves no range.
        for (size_t i = 0; i < outs.size(); ++i)
            if (pv::BusLink* link = node.discoverDownstream(*outs[i], name.c_str())) {
                link->low = mappings[i].low;
                link->high = mappings[i].high;
                link->base = mappings[i].base;
            }
        node.ports = uint32_t(mappings.size());
        node.setName(name, false);
        return pv::OK;
    }
};

// Every case starts and ends with an empty map that has not discovered yet.
class BusMap : public ::testing::Test {
protected:
    void SetUp() override { forget(); }
    void TearDown() override { forget(); }

private:
    // TearDown runs after the locals of the test body are destroyed, so only links and
    // placeholders are left to free here. The loop runs over a copy of the placeholder list, so it
    // does not depend on what a node's destructor does to the original.
    static void forget() {
        BusMapSingleton& m = map();
        // The placeholders go while their links stand: a node leaving unhooks itself from them.
        for (pv::BusNode* placeholder : std::vector<pv::BusNode*>(m.placeholders))
            delete placeholder;
        m.placeholders.clear();
        for (pv::BusLink* link : m.links)
            delete link;
        m.links.clear();
        m.discoveryStack.clear();
        m.awaitingAnswer = false;
        // Without this reset the next case's triggerBusDiscovery() would not walk at all.
        m.discoveryStarted = false;
        m.deniedKinds.clear();
    }
};

// Uses a new stream per call, since print() can leave the stream in hexadecimal.
std::string printed(const pv::BusNode& n) {
    std::ostringstream os;
    n.print(os);
    return os.str();
}

TEST_F(BusMap, DiscoveryOfMasterDecoderAndTwoSlaves) {
    Master master("top.cpu.busmaster");
    // The two ranges are deliberately not in address order, and only the second has a base, so a
    // mix-up of outputs would show in the checks below.
    Decoder decoder("top.bus_decoder", {{0x80000000, 0x80000FFF, 0}, {0x1000, 0x1FFF, 0x40}});
    Slave ram("top.ram.slave", 0x1000);
    // On the heap so that it can be destroyed before the end of the case.
    auto rom = std::make_unique<Slave>("top.rom.slave", 0x2000);
    vk::connectPorts(&master.port, &decoder.in);
    vk::connectPorts(decoder.outs[0].get(), &ram.port);
    vk::connectPorts(decoder.outs[1].get(), &rom->port);
    pv::BusNode unrelated; // takes part in nothing: pruned

    pv::triggerBusDiscovery();
    pv::triggerBusDiscovery(); // a second reset does not discover again
    EXPECT_EQ(master.discoveries, 1);
    EXPECT_EQ(master.kinds, (std::vector<int32_t>{7, 6, 0, 1, 2, 7}));

    EXPECT_EQ(master.node.getName(), "top.cpu");
    EXPECT_EQ(decoder.node.getName(), "top.bus_decoder");
    EXPECT_EQ(ram.node.getName(), "top.ram");
    EXPECT_EQ(rom->node.getShortName(), "rom");
    // Master, decoder, ram and rom remain; the unrelated node has been pruned.
    ASSERT_EQ(map().getNodeCount(), 4u);
    EXPECT_EQ(map().getNode(0), &master.node);

    ASSERT_EQ(master.node.getNumDownstreamLinks(), 1u);
    EXPECT_EQ(master.node.getDownstreamNode(0), &decoder.node);
    const pv::BusLink* top = master.node.getDownstreamLink(0);
    // Nobody narrowed the link from the master, so it still spans the whole 64-bit space.
    EXPECT_EQ(top->low, 0u);
    EXPECT_EQ(top->high, ~uint64_t(0));
    ASSERT_EQ(decoder.node.getNumDownstreamLinks(), 2u);
    EXPECT_EQ(decoder.node.getDownstreamNode(0), &ram.node);
    EXPECT_EQ(decoder.node.getDownstreamNode(1), &rom->node);
    EXPECT_EQ(decoder.node.getDownstreamLink(1)->base, 0x40u);
    EXPECT_EQ(ram.node.getUpstreamNode(0), &decoder.node);
    EXPECT_FALSE(top->snoopCapable);

    EXPECT_EQ(printed(decoder.node), "ports = 2");
    // The size is the slave's own, while the range is read from the link above it, as the decoder
    // filled it in.
    EXPECT_EQ(printed(ram.node),
              "size = 0x0000000000001000\nRange = [0x0000000080000000, 0x0000000080000fff]");
    EXPECT_EQ(printed(rom->node),
              "size = 0x0000000000002000\nRange = [0x0000000000001000, 0x0000000000001fff]");
    EXPECT_EQ(printed(master.node), "");
    EXPECT_EQ(master.node.isMaster(), 1);
    // The result is a number, not a yes or no: a decoder gives 2, while the CoreBusNode in the
    // last case gives 0.
    EXPECT_EQ(decoder.node.isMicrocontrollerCore(), 2);

    // A node that goes away leaves its links with a null end.
    const pv::BusLink* romLink = decoder.node.getDownstreamLink(1);
    // The link object outlives the node, which is why romLink may still be read. The decoder no
    // longer counts it, although its upstream end still points to the decoder.
    rom.reset();
    EXPECT_EQ(decoder.node.getNumDownstreamLinks(), 1u);
    EXPECT_EQ(romLink->downstream, nullptr);
    EXPECT_EQ(romLink->upstream, &decoder.node);
    EXPECT_EQ(map().getNodeCount(), 3u);
}

TEST_F(BusMap, SlaveReachedByTwoDecodersAndUnansweredPorts) {
    Master master("m.x");
    Decoder top("top", {{0, 0xFFFF, 0}, {0x10000, 0x1FFFF, 0}, {0x20000, 0x2FFFF, 0}});
    Decoder left("left", {{0x100, 0x1FF, 0}});
    Decoder right("right", {{0x300, 0x3FF, 0}});
    Slave shared("shared.s", 0x100);
    // A port bound to something that does not answer discovery.
    std::unique_ptr<pv::Bus> silent = pv::createSingleValueSlave(pv::SingleValueSlaveConfig(0));
    vk::connectPorts(&master.port, &top.in);
    vk::connectPorts(top.outs[0].get(), &left.in);
    vk::connectPorts(top.outs[1].get(), &right.in);
    vk::connectPorts(top.outs[2].get(), silent.get());
    vk::connectPorts(left.outs[0].get(), &shared.port);
    vk::connectPorts(right.outs[0].get(), &shared.port);
    pv::triggerBusDiscovery();

    // With two links above it the slave prints one numbered range per link, left first because top
    // walks that output first. The ranges are those of the nearest decoder: 0x300 to 0x3ff is not
    // shifted by the 0x10000 at which top reaches right.
    EXPECT_EQ(printed(shared.node), "size = 0x0000000000000100\n"
                                    "Link-0: Range = [0x0000000000000100, 0x00000000000001ff]\n"
                                    "Link-1: Range = [0x0000000000000300, 0x00000000000003ff]");
    // The port that answers nothing ends at an unnamed placeholder.
    ASSERT_EQ(top.node.getNumDownstreamLinks(), 3u);
    pv::BusNode* placeholder = top.node.getDownstreamNode(2);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_FALSE(placeholder->isNamed());
    EXPECT_EQ(placeholder->getKind(), 0);
    EXPECT_EQ(map().placeholders.size(), 1u);
}

// Differs from the silent port in the case above: with nothing bound the link exists but its
// downstream end is null, and no placeholder is made.
TEST_F(BusMap, UnboundPortGetsALinkWithoutEnd) {
    Master master("m.x");
    pv::triggerBusDiscovery();
    ASSERT_EQ(map().links.size(), 1u);
    EXPECT_EQ(map().links[0]->downstream, nullptr);
    EXPECT_TRUE(map().placeholders.empty());
}

// The walk goes from a to b and back into a, which is still walking: that gives the loop warning.
// The second output of a reaches b again without another warning, and the third gets two answers
// to one step, which gives the fan-out warning.
TEST_F(BusMap, LoopAndFanOutAreWarnedOnce) {
    Master master("m.x");
    Decoder a("deca", {{0, 0xFF, 0}, {0x100, 0x1FF, 0}, {0x200, 0x2FF, 0}});
    Decoder b("decb", {{0, 0xFF, 0}});
    Slave s1("s1.p", 1), s2("s2.p", 2);
    vk::connectPorts(&master.port, &a.in);
    vk::connectPorts(a.outs[0].get(), &b.in);
    vk::connectPorts(b.outs[0].get(), &a.in); // back into a while it walks its outputs
    vk::connectPorts(a.outs[1].get(), &b.in); // again: b is named by then, no new walk
    // Fan-out: one port reaching two slaves.
    vk::connectPorts(a.outs[2].get(), &s1.port);
    vk::connectPorts(a.outs[2].get(), &s2.port);
    testing::internal::CaptureStderr();
    pv::triggerBusDiscovery();
    const std::string err = testing::internal::GetCapturedStderr();
    // deca is named at the end of its walk and s2 after its answer: the fan-out report names s1.
    EXPECT_EQ(err, "WARNING: Bus loop detected near component 'deca'\n"
                   "WARNING: BusDiscovery: Illegal bus fan out detected slave=s1\n")
        << err;
    EXPECT_EQ(a.node.getName(), "deca") << "named at the end of its walk";
    EXPECT_EQ(s2.node.getName(), "s2") << "the second answer still names itself";
}

TEST_F(BusMap, HandlerTakesWarnings) {
    Master master("m.x");
    master.acceptReports = true;
    testing::internal::CaptureStderr();
    map().broadcast(pv::WARNING_REPORT, "quiet\n");
    map().broadcast(pv::ERROR_REPORT, "quiet\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// No handler exists in this case, so each report falls through to the map's own printing on
// stderr. A null text prints as just the prefix, and no newline is added. Denying 3 turns the exit
// request into a warning, and denying 5 as well silences that warning too.
TEST_F(BusMap, DeniedKindsAndUnhandledReports) {
    struct Case {
        std::vector<int32_t> denied;
        int32_t kind;
        const char* text;
        const char* printed;
    };
    const Case cases[] = {
        {{}, pv::ERROR_REPORT, "word", "ERROR: word"},
        {{}, pv::ERROR_REPORT, nullptr, "ERROR: "},
        {{}, pv::WARNING_REPORT, "w\n", "WARNING: w\n"},
        {{}, pv::EXIT_REQUEST, "bye", ""},
        {{3}, pv::EXIT_REQUEST, "bye", "WARNING: Simulation exit has been requested, but has been denied\n"},
        {{3, 5}, pv::EXIT_REQUEST, "bye", ""},
        {{4}, pv::ERROR_REPORT, "word", ""},
    };
    for (const Case& c : cases) {
        map().deniedKinds.clear(); // a fresh map per case
        for (int32_t k : c.denied)
            map().denyEvent(k);
        testing::internal::CaptureStderr();
        map().broadcast(c.kind, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.kind;
    }
}

TEST_F(BusMap, DeniedDiscoveryDoneKeepsTheMapUnpruned) {
    // Has to come before the trigger, because discovery runs to its end inside that call.
    map().denyEvent(pv::DISCOVERY_DONE);
    Master master("m.x");
    Slave s("s.p", 1);
    pv::BusNode bystander;
    vk::connectPorts(&master.port, &s.port);
    pv::triggerBusDiscovery();
    // Compared with the start of the sequence in the first case, 7, 6, 0, 1, 2, only the 1 is
    // missing; the kind after it still arrives.
    EXPECT_EQ(master.kinds, (std::vector<int32_t>{7, 6, 0, 2}));
    // The bystander is the third node: it has no links and would go if pruning ran.
    EXPECT_EQ(map().getNodeCount(), 3u) << "not pruned";
    EXPECT_EQ(s.node.getUpstreamNode(0), &master.node) << "links are recorded";
}

// Two separate walks each end at a node named "l2": the master's through the decoder, and the
// walker's down to memory. The equal names are what joins them, so both setName() calls must use
// the same text.
TEST_F(BusMap, MergeOfSameNamedCacheNodes) {
    Master master("m.x");
    Decoder d("dec", {{0, 0xFF, 0}});
    vk::connectPorts(&master.port, &d.in);
    // A cache split in two nodes of one name: its slave side answers the decoder, its master side
    // walks on to memory.
    struct CacheSlaveSide {
        pv::CacheBusNode node;
        pv::Bus port;
        pv::Tx_Result doReadAccess(pv::DownstreamRequest<pv::AccessRead>*) {
            if (map().recordDiscoveredNode(&node)) node.setName("l2", false);
            return pv::OK;
        }
    } slaveSide;
    slaveSide.port.doReadAccess.addBehaviour(vk::BehaviourBinding(&slaveSide, &CacheSlaveSide::doReadAccess));
    vk::connectPorts(d.outs[0].get(), &slaveSide.port);
    pv::MasterBusNode masterSide;
    pv::Bus masterSidePort;
    Slave mem("mem.s", 0x100);
    vk::connectPorts(&masterSidePort, &mem.port);
    // Both pointers are unset until assigned below, and DISCOVER dereferences them, so they must
    // be filled in before the trigger.
    struct Walker : pv::BusNode::Handler {
        pv::MasterBusNode* node;
        pv::Bus* port;
        bool onBusMapEvent(int32_t kind, const char*) override {
            if (kind == pv::DISCOVER) {
                node->discoverDownstream(*port, nullptr);
                node->setName("l2", false);
            }
            // The walk counts even though the handler reports the event as not handled.
            return false;
        }
    } walker;
    walker.node = &masterSide;
    walker.port = &masterSidePort;
    pv::triggerBusDiscovery();

    // One "l2" node left, with the decoder above it and memory below.
    int l2 = 0;
    for (size_t i = 0; i < map().getNodeCount(); ++i)
        l2 += map().getNode(i)->getName() == "l2";
    EXPECT_EQ(l2, 1);
    // Memory was discovered from masterSide, yet its upstream end is now slaveSide: the merge
    // keeps that node and moves the other's links to it.
    EXPECT_EQ(mem.node.getUpstreamNode(0), &slaveSide.node);
    EXPECT_EQ(slaveSide.node.getUpstreamNode(0), &d.node);
    slaveSide.node.enabled = true;
    slaveSide.node.sets = 512;
    slaveSide.node.ways = 8;
    slaveSide.node.lineBytes = 64;
    EXPECT_EQ(printed(slaveSide.node), "SxWxB = 512x8x64  (ON)");
}

TEST_F(BusMap, NodeNamesAndOtherPrints) {
    struct Case {
        const char* text;
        bool cut;
        const char* name;
    };
    const Case cases[] = {
        {"top.sub.bus", true, "top.sub"}, {"plain", true, "plain"}, {"top.sub.bus", false, "top.sub.bus"}};
    // Cutting removes the last dot and what follows it, so "top.sub.bus" gives "top.sub", and a
    // text without a dot stays whole.
    for (const Case& c : cases) {
        pv::BusNode n;
        n.setName(c.text, c.cut);
        EXPECT_EQ(n.getName(), c.name);
        n.setName("other", false);
        EXPECT_EQ(n.getName(), c.name) << "named once";
    }
    pv::BusNode empty;
    empty.setName("nodot.", true);
    EXPECT_TRUE(empty.isNamed());
    EXPECT_EQ(empty.getName(), "nodot");
    pv::BusNode walking;
    // Stands for a node in the middle of its walk; a name given now is dropped, not kept for
    // later.
    walking.linkRecord().activeSteps = 1;
    walking.setName("x", false);
    EXPECT_FALSE(walking.isNamed());
    walking.linkRecord().activeSteps = 0;

    pv::CoreBusNode core;
    core.masterId = 0x2A;
    std::ostringstream os;
    core.print(os);
    // 255 comes out as "ff" directly behind the id "2a", which gives the "2aff" expected below.
    os << 255;
    EXPECT_EQ(os.str(), "master_id = 2aff") << "the stream stays hexadecimal";
    EXPECT_EQ(core.isMicrocontrollerCore(), 0);
    pv::BridgeBusNode bridge;
    bridge.source = "a";
    bridge.target = "b";
    EXPECT_EQ(printed(bridge), "a -> b");
}

} // namespace
