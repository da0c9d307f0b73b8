// Directed connectors: what a call reaches through chains of connections, and the dump.

#include "framework/connect/typed_connector.h"
#include "tests/framework/connect/connect_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using connecttest::Answerer;
using connecttest::CapturedStreams;
using connecttest::Journal;

namespace {
using connecttest::pointerText;

using Slave = vk::SlaveConnector<int(int)>;
using Master = vk::MasterConnector<int(int)>;

struct TestNode : vk::NodeImplWithBase<vk::Node> {
    explicit TestNode(const std::string& name, vk::Node* parent = nullptr) {
        setName(name);
        setParent(parent);
    }
    std::string typeName() const override { return "TestNode"; }
};

// A slave-kind chain A -> B -> C with the implementation on C.
class SlaveChain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(a.connectTo(b));
        ASSERT_TRUE(b.connectTo(c));
        c.addBehaviour(onC.binding());
    }
    Journal journal;
    Answerer onC{journal, "C", 3};
    Slave a, b, c;
};

TEST_F(SlaveChain, ACallOnAnyLinkReachesTheEnd) {
    EXPECT_EQ(a(1), 3);
    EXPECT_EQ(b(2), 3);
    EXPECT_EQ(c(3), 3);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"C(1)", "C(2)", "C(3)"}));
}

TEST_F(SlaveChain, ALocalLinkStopsTheWalk) {
    EXPECT_EQ(a(1), 3);
    b.setLocal(true);
    EXPECT_TRUE(b.isLocal());
    EXPECT_FALSE(a.isValid());
    EXPECT_TRUE(a.isUnbound());
    EXPECT_FALSE(a.hasBehaviours());

    // Changes beyond the local link no longer concern A.
    EXPECT_TRUE(a.isValid());
    Answerer another(journal, "C2", 4);
    c.addBehaviour(another.binding());
    EXPECT_TRUE(a.isValid());
    EXPECT_FALSE(c.isValid());

    b.setLocal(false);
    EXPECT_EQ(a(1), 4);
}

TEST_F(SlaveChain, DisconnectAllLeavesNothingReachableFromEitherSide) {
    EXPECT_EQ(a(1), 3);
    b.disconnectAll();
    EXPECT_TRUE(b.connectedTo().empty());
    EXPECT_TRUE(b.connectedFrom().empty());
    EXPECT_TRUE(a.connectedTo().empty());
    EXPECT_TRUE(c.connectedFrom().empty());
    // Neither the caller upstream nor B itself still reaches C's binding.
    CapturedStreams streams;
    EXPECT_EQ(a(1), 0);
    EXPECT_EQ(b(1), 0);
    streams.finish();
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"C(1)"}));
}

TEST_F(SlaveChain, DestroyingALinkUnlinksIt) {
    auto middle = std::make_unique<Slave>();
    ASSERT_TRUE(a.connectTo(*middle));
    ASSERT_TRUE(middle->connectTo(c));
    EXPECT_EQ(a(1), 3);
    EXPECT_EQ(journal.entries.size(), 2u) << "C reached through B and through the new link";
    middle.reset();
    journal.entries.clear();
    EXPECT_EQ(a(1), 3);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"C(1)"}));
    EXPECT_EQ(a.connectedTo().size(), 1u);
}

TEST(DirectedConnector, MasterKindCollectsFromTheFromSide) {
    Journal journal;
    Answerer onA(journal, "A", 1);
    Master a, b;
    ASSERT_TRUE(a.connectTo(b));
    a.addBehaviour(onA.binding());
    EXPECT_EQ(b(7), 1);
    EXPECT_EQ(a(8), 1);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"A(7)", "A(8)"}));
}

TEST(DirectedConnector, DestroyingAnImplementingMasterLeavesItsDependantsUnbound) {
    Journal journal;
    Answerer impl(journal, "impl", 1);
    auto implementer = std::make_unique<Master>();
    Master caller;
    ASSERT_TRUE(implementer->connectTo(caller));
    implementer->addBehaviour(impl.binding());
    EXPECT_EQ(caller(1), 1);
    implementer.reset();
    EXPECT_TRUE(caller.connectedFrom().empty());
    EXPECT_EQ(caller.activeList(), nullptr) << "the dependant resolves again";
    EXPECT_TRUE(caller.isUnbound());
    EXPECT_EQ(journal.entries.size(), 1u);
}

TEST(DirectedConnector, DoubleLinksAndDiamondsAreCalledOncePerPath) {
    Journal journal;
    Answerer onD(journal, "D", 1);
    Slave a, b, c, d;
    // Two links between the same pair.
    ASSERT_TRUE(b.connectTo(d));
    ASSERT_TRUE(b.connectTo(d));
    d.addBehaviour(onD.binding());
    EXPECT_EQ(b.getBehaviourList()->normalCount(), 2u);
    EXPECT_TRUE(b.disconnectFrom(d));
    EXPECT_TRUE(b.connectedTo().empty());
    EXPECT_TRUE(b.isUnbound());

    // A diamond: A -> B -> D and A -> C -> D.
    ASSERT_TRUE(a.connectTo(b));
    ASSERT_TRUE(a.connectTo(c));
    ASSERT_TRUE(b.connectTo(d));
    ASSERT_TRUE(c.connectTo(d));
    EXPECT_EQ(a.getBehaviourList()->normalCount(), 2u);
    a(1);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"D(1)", "D(1)"}));
}

TEST(DirectedConnector, OnlyConnectorsOfTheSameClassAndKindConnect) {
    Slave slave, otherSlave;
    Master master;
    vk::DirectedConnector1<int, int> numberedSlave(vk::DirectedConnectorBase::Slave);
    vk::SlaveConnector<int(long)> otherSignature;
    vk::PeerConnector<int(int)> peer;
    struct Case {
        const char* what;
        vk::Connectable& other;
        bool expected;
    } cases[] = {
        {"same class", otherSlave, true},       {"master kind", master, false},
        {"numbered class", numberedSlave, false}, {"other signature", otherSignature, false},
        {"peer connector", peer, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slave.isCompatibleWith(c.other), c.expected) << c.what;
        EXPECT_EQ(slave.connectTo(c.other), c.expected) << c.what;
    }
    EXPECT_EQ(slave.connectedTo().size(), 1u);
    EXPECT_EQ(otherSlave.connectedFrom().size(), 1u);
    EXPECT_TRUE(slave.disconnectFrom(otherSlave));
    EXPECT_FALSE(slave.disconnectFrom(peer));
    EXPECT_TRUE(slave.disconnectFrom(master)) << "never connected, still true";
}

TEST(DirectedConnector, ANumberedConnectorBehavesByItsKind) {
    Journal journal;
    Answerer impl(journal, "impl", 5);
    vk::DirectedConnector1<int, int> from(vk::DirectedConnectorBase::Master),
        to(vk::DirectedConnectorBase::Master);
    ASSERT_TRUE(from.connectTo(to));
    from.addBehaviour(impl.binding());
    EXPECT_EQ(to(1), 5);
    EXPECT_EQ(from.kind(), 0);
}

TEST(DirectedConnector, HasBehavioursLooksThroughSourcesWithoutChangingThem) {
    Journal journal;
    Answerer impl(journal, "impl", 1);
    Slave a, b;
    ASSERT_TRUE(a.connectTo(b));
    EXPECT_FALSE(a.hasBehaviours());
    b.addBehaviour(impl.binding());
    EXPECT_FALSE(a.isValid());
    EXPECT_TRUE(a.hasBehaviours());
    EXPECT_TRUE(a.isUnboundCached() == false);
    EXPECT_FALSE(a.isValid()) << "hasBehaviours rebuilt nothing";
    b.addDefaultBehaviour(impl.binding());
    EXPECT_TRUE(a.hasNoBehaviours() == false);
}

TEST(DirectedConnector, ACycleOfConnectionsDoesNotLoopForever) {
    Journal journal;
    Answerer impl(journal, "impl", 1);
    Slave a, b;
    ASSERT_TRUE(a.connectTo(b));
    ASSERT_TRUE(b.connectTo(a));
    b.addBehaviour(impl.binding());
    EXPECT_TRUE(a.hasBehaviours());
    EXPECT_EQ(a(1), 1);
}

TEST(DirectedConnector, TheDumpNamesLinksListsAndBindings) {
    TestNode top("top");
    TestNode port("port", &top);
    Slave a, b, c;
    a.setName("a");
    a.setParent(&port);
    b.setName("b");
    c.setName("c");
    ASSERT_TRUE(a.connectTo(b));
    ASSERT_TRUE(c.connectTo(a));
    Journal journal;
    Answerer impl(journal, "impl", 1);
    a.addBehaviour(impl.binding());
    a.addCallIdBehaviour(impl.callIdBinding());
    a.setLocal(true);

    const std::string fresh = [&] {
        CapturedStreams streams;
        a.dbgPrint();
        return streams.finish();
    }();
    EXPECT_EQ(fresh, "SlaveConnector:  top.port.a(" +
                         pointerText(static_cast<vk::DirectedConnectorBase*>(&a)) +
                         "), local, connected to 1 slaves: \n"
                         "    b\n"
                         "  connected from 1 masters: \n"
                         "    c\n"
                         "Active behaviour list @0: 0 behaviours\n"
                         "1 normal precall bindings\n"
                         "1 call id precall bindings\n");

    CapturedStreams streams;
    a.isUnbound();
    a.dbgPrint();
    const std::string output = streams.finish();
    EXPECT_NE(output.find("Active behaviour list @" + pointerText(a.getBehaviourList()) +
                          ": 1 normal behaviours\n1 call id behaviours\n"),
              std::string::npos)
        << output;
}

TEST(DirectedConnector, TheDumpOfANewMasterConnectorHasFiveLines) {
    Master m;
    CapturedStreams streams;
    m.dbgPrint();
    EXPECT_EQ(streams.finish(), "MasterConnector: (unused connector)(" +
                                    pointerText(static_cast<vk::DirectedConnectorBase*>(&m)) +
                                    "), not local, connected to 0 slaves\n"
                                    "  connected from 0 masters\n"
                                    "Active behaviour list @0: 0 behaviours\n"
                                    "0 normal precall bindings\n"
                                    "0 call id precall bindings\n");
}

TEST(DirectedConnector, DestroyingAConnectorDispatchesNoCall) {
    Journal journal;
    Answerer own(journal, "own", 1), downstream(journal, "downstream", 2);
    Slave next;
    next.addBehaviour(downstream.binding());
    auto connector = std::make_unique<Slave>();
    connector->addBehaviour(own.binding());
    ASSERT_TRUE(connector->connectTo(next));
    connector.reset();
    EXPECT_TRUE(journal.entries.empty());
    // The connector it reached stays whole: one call, to its own behaviour.
    EXPECT_TRUE(next.connectedFrom().empty());
    EXPECT_EQ(next(5), 2);
    EXPECT_EQ(journal.entries, std::vector<std::string>{"downstream(5)"});
}

} // namespace
