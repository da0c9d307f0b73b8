// Peer connectors: groups forming and dissolving, what a call reaches, and the dump.

#include "framework/connect/typed_connector.h"
#include "tests/framework/connect/connect_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using connecttest::CapturedStreams;

namespace {
using connecttest::pointerText;

using VoidPeer = vk::PeerConnector<void(int)>;

// Appends its name to a log on every call, so the order of entries in the log is the order in
// which bindings were reached. The log is borrowed and must outlive the calls. Repeated calls of
// binding() on one object give equal bindings, which is what lets a later
// removeBehaviour(hit.binding()) find the one added before.
struct Hit {
    std::string name;
    std::vector<std::string>* log;
    void hit(int) { log->push_back(name); }
    vk::BehaviourBinding binding() { return vk::BehaviourBinding(this, &Hit::hit); }
};

// A - B - C, linked A-B first, then B-C.
class PeerChain : public ::testing::Test {
protected:
    void SetUp() override {
        a.setName("A");
        b.setName("B");
        c.setName("C");
        // The link order matters: B lists A before C, and a walk starting at B therefore visits A
        // first.
        ASSERT_TRUE(a.connectTo(b));
        ASSERT_TRUE(b.connectTo(c));
    }
    // Declared first because onA and onC take its address. The connectors come last, so they are
    // destroyed before the hits they are bound to.
    std::vector<std::string> log;
    Hit onA{"A", &log}, onC{"C", &log};
    VoidPeer a, b, c;
};

// B holds no binding and C holds the one that is logged, so the call on A has to travel through B
// to produce its entry.
TEST_F(PeerChain, ACallOnAnyMemberReachesEveryBinding) {
    c.addBehaviour(onC.binding());
    a(1);
    c(1);
    EXPECT_EQ(log, (std::vector<std::string>{"C", "C"}));
    // Checked before the comparisons, since three null groups would also compare equal.
    ASSERT_NE(a.group(), nullptr);
    EXPECT_EQ(a.group(), c.group());
    EXPECT_EQ(a.group(), b.group());
}

TEST_F(PeerChain, MembersAreOrderedDepthFirstFromTheFormingConnector) {
    a.addBehaviour(onA.binding());
    c.addBehaviour(onC.binding());
    // The connector whose call forms the group decides the order. From B the walk gives B, then
    // its peers A and C; B has no binding, so the log reads A, C. From C it runs C, B, A, and the
    // log is reversed to C, A.
    struct Case {
        VoidPeer* former;
        std::vector<std::string> members;
        std::vector<std::string> calls;
    } cases[] = {
        {&b, {"B", "A", "C"}, {"A", "C"}},
        {&a, {"A", "B", "C"}, {"A", "C"}},
        {&c, {"C", "B", "A"}, {"C", "A"}},
    };
    for (Case& k : cases) {
        log.clear();
        k.former->invalidate(); // dissolve whatever group there is
        EXPECT_EQ(a.group(), nullptr);
        (*k.former)(0);
        std::vector<std::string> members;
        // The call above has formed the group again, so group() is not null here.
        for (vk::PeerConnectorBase* member : k.former->group()->members())
            members.push_back(member->getName());
        EXPECT_EQ(members, k.members);
        EXPECT_EQ(log, k.calls);
    }
}

// A binding change on one member must reach the others, because they share the group and its list.
// A member that kept its old call binding would go on calling a list without the new behaviour.
TEST_F(PeerChain, ABindingChangeDissolvesTheGroupAndResetsEveryMember) {
    c.addBehaviour(onC.binding());
    // Calling through all three first gives every connector the chance to leave its resolving
    // state, so the reset checked below is a real change.
    a(0);
    b(0);
    c(0);
    a.addBehaviour(onA.binding());
    EXPECT_EQ(a.group(), nullptr);
    EXPECT_EQ(b.group(), nullptr);
    EXPECT_EQ(c.group(), nullptr);
    for (VoidPeer* p : {&a, &b, &c}) {
        // Back to resolveAndCall means that the next call works out the targets afresh instead of
        // using a stored result.
        EXPECT_EQ(p->callBinding,
                  vk::BehaviourBinding(p, &vk::ConcreteConnectorBaseT<void, int>::resolveAndCall));
        EXPECT_EQ(p->activeList(), nullptr);
    }
    log.clear();
    // C was bound before the change and A by it; the group formed from B finds both, in B's peer
    // order.
    b(0);
    EXPECT_EQ(log, (std::vector<std::string>{"A", "C"}));
}

TEST_F(PeerChain, DestroyingTheMiddleLeavesTheEndsApart) {
    // Held on the heap so that it can be destroyed while both ends are still alive.
    auto middle = std::make_unique<VoidPeer>();
    VoidPeer left, right;
    left.connectTo(*middle);
    middle->connectTo(right);
    Hit onLeft{"left", &log}, onRight{"right", &log};
    left.addBehaviour(onLeft.binding());
    right.addBehaviour(onRight.binding());
    left(0);
    EXPECT_EQ(log, (std::vector<std::string>{"left", "right"}));
    middle.reset();
    EXPECT_TRUE(left.peers().empty());
    EXPECT_TRUE(right.peers().empty());
    log.clear();
    // The expected log is the same as before but now takes two calls. If the ends were still
    // joined, left(0) alone would log both names and the log would hold four entries.
    left(0);
    right(0);
    EXPECT_EQ(log, (std::vector<std::string>{"left", "right"}));
}

TEST(PeerConnector, LinkingTwiceListsThePeerTwiceAndOneDisconnectRemovesBoth) {
    VoidPeer a, b;
    ASSERT_TRUE(a.connectTo(b));
    ASSERT_TRUE(a.connectTo(b));
    EXPECT_EQ(a.peers().size(), 2u);
    EXPECT_EQ(b.peers().size(), 2u);
    // Called for its side effect: asking for the list forms the group that the next line reads.
    // The doubled link does not double the membership, so the group has two members.
    a.getBehaviourList();
    EXPECT_EQ(a.group()->members().size(), 2u);
    EXPECT_TRUE(a.disconnectFrom(b));
    EXPECT_TRUE(a.peers().empty());
    EXPECT_TRUE(b.peers().empty());
}

TEST(PeerConnector, HasBehavioursWalksRingsAndIgnoresDefaults) {
    // The modulo links connector 3 back to 0 and closes the ring, so a walk that did not remember
    // where it had been would never end.
    VoidPeer ring[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(ring[i].connectTo(ring[(i + 1) % 4]));
    EXPECT_FALSE(ring[0].hasBehaviours());
    std::vector<std::string> log;
    Hit hit{"x", &log};
    // A default makes the connector count as bound for isUnbound(), yet hasBehaviours() still
    // answers false.
    ring[2].addDefaultBehaviour(hit.binding());
    ring[2].invalidate(); // no group while asking
    EXPECT_FALSE(ring[2].hasBehaviours());
    EXPECT_FALSE(ring[2].isUnbound());
    ring[2].invalidate();
    ring[3].addBehaviour(hit.binding());
    EXPECT_TRUE(ring[0].hasBehaviours());
    EXPECT_EQ(ring[0].group(), nullptr) << "asking formed no group";
}

// Chains and stars of every size around the walk's small-set limit: the answer is whether any
// connector of the set but the asking one has a binding, wherever it sits.
TEST(PeerConnector, HasBehavioursInLinkedSetsOfAnySize) {
    // 15, 16 and 17 lie on and beside a boundary, 2 is the smallest set with a peer, and 40 goes
    // well past it.
    for (size_t size : {2u, 15u, 16u, 17u, 40u}) {
        for (bool star : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (star ? " star" : " chain"));
            std::unique_ptr<VoidPeer[]> set(new VoidPeer[size]);
            // A star links every connector to set[0]; a chain links each to the one before. With
            // 17 connectors the last is one link from set[0] in the star and 16 links away in the
            // chain.
            for (size_t i = 1; i < size; ++i)
                ASSERT_TRUE(set[star ? 0 : i - 1].connectTo(set[i]));
            EXPECT_FALSE(set[0].hasBehaviours());
            EXPECT_FALSE(set[size - 1].hasBehaviours());
            std::vector<std::string> log;
            Hit hit{"x", &log};
            set[size - 1].addBehaviour(hit.binding());
            // With the group dissolved, the answer has to come from walking the links, not from a
            // list already built.
            set[size - 1].invalidate();
            EXPECT_TRUE(set[0].hasBehaviours());
            EXPECT_EQ(set[0].group(), nullptr) << "asking formed no group";
            set[size - 1].removeBehaviour(hit.binding());
            set[size - 1].invalidate();
            EXPECT_FALSE(set[0].hasBehaviours());
        }
    }
}

// peer and slave share the signature void(), so it is the connector class that decides, and the
// refusal holds from either side.
TEST(PeerConnector, OnlyPeersOfTheSameClassConnect) {
    vk::PeerConnector<void()> peer, otherPeer;
    vk::PeerConnector0<void> numbered;
    vk::SlaveConnector<void()> slave;
    EXPECT_TRUE(peer.isCompatibleWith(otherPeer));
    EXPECT_FALSE(peer.isCompatibleWith(numbered));
    EXPECT_FALSE(peer.isCompatibleWith(slave));
    EXPECT_FALSE(peer.connectTo(numbered));
    EXPECT_FALSE(peer.connectTo(slave));
    EXPECT_FALSE(slave.connectTo(peer));
    EXPECT_FALSE(peer.disconnectFrom(slave));
    EXPECT_TRUE(peer.connectTo(otherPeer));
    // The refused attempts left no entry behind; the one peer is otherPeer.
    EXPECT_TRUE(peer.peers().size() == 1);
}

TEST(PeerConnector, CastsAnswerOnlyThePeerPart) {
    VoidPeer p;
    const VoidPeer& cp = p;
    vk::Connectable& asConnectable = p;
    // The cast picks the address of the base part, which need not equal the address of the whole
    // object.
    EXPECT_EQ(asConnectable.asPeerConnector(), static_cast<vk::PeerConnectorBase*>(&p));
    EXPECT_EQ(static_cast<const vk::Connectable&>(cp).asPeerConnector(),
              static_cast<const vk::PeerConnectorBase*>(&p));
    EXPECT_EQ(asConnectable.asDirectedConnector(), nullptr);
    EXPECT_EQ(asConnectable.asPort(), nullptr);
    EXPECT_EQ(asConnectable.asOtherConnectable(), nullptr);
    EXPECT_EQ(p.getName(), "(unused connector)");
}

TEST(PeerConnector, TheDumpShowsPeersGroupAndCounts) {
    VoidPeer a, b;
    a.setName("a");
    b.setName("b");
    a.connectTo(b);
    std::vector<std::string> log;
    Hit hit{"x", &log};
    a.addBehaviour(hit.binding());
    a.addDefaultBehaviour(hit.binding()); // forms the group and records its list
    // Addresses change from run to run, so the expected text is built from the live objects. The
    // group and list texts must be taken before b.invalidate() dissolves the group.
    const std::string self = pointerText(static_cast<vk::PeerConnectorBase*>(&a));
    const std::string group = pointerText(a.group());
    const std::string list = pointerText(a.activeList());
    CapturedStreams streams;
    a.dbgPrint();
    // Invalidating b also dissolves the group for a. The second dump therefore loses the group
    // section and shows a NULL list, while the peers and local binding counts stay.
    b.invalidate();
    a.dbgPrint();
    EXPECT_EQ(streams.finish(), "PeerConnector: a(" + self +
                                    "), connected to 1 peers: \n"
                                    "    b\n"
                                    "  Peer Group @" +
                                    group +
                                    "\n"
                                    "    a\n"
                                    "    b\n"
                                    "  Active behaviour list: " +
                                    list +
                                    " (1 normal behaviours and 0 call id behaviours)\n"
                                    "  1 normal local bindings\n"
                                    "  0 call id local bindings\n"
                                    "  1 default bindings\n"
                                    "PeerConnector: a(" +
                                    self +
                                    "), connected to 1 peers: \n"
                                    "    b\n"
                                    "  NULL active behaviour list\n"
                                    "  1 normal local bindings\n"
                                    "  0 call id local bindings\n"
                                    "  1 default bindings\n");
}

TEST(PeerConnector, AnUnconnectedSignalWithAnEmptyDefaultIgnoresCalls) {
    vk::PeerConnector<void(int)> setValue;
    struct Ignore {
        static void value(int) {}
    };
    // With no peer and no normal binding, the default is what takes the call. It has to be a
    // static member because fromFunction is given a plain function, without an object.
    setValue.addDefaultBehaviour(vk::BehaviourBinding::fromFunction(&Ignore::value));
    CapturedStreams streams;
    setValue(1);
    EXPECT_EQ(streams.finish(), "");
}

// A block holds two requests of 1000 bytes but not a third. The 4096-byte request raises the count
// to 2 with a block of its own, the third small one raises it to 3, and the fourth continues in
// that newest block. Since 1000 is a multiple of 8, neighbours touch without padding.
TEST(MonotonicArena, ServesSmallRequestsFromBlocksAndLargeOnesAlone) {
    vk::impl::MonotonicAllocatorBackEnd arena;
    EXPECT_EQ(arena.blockCount(), 1u);
    auto* first = static_cast<char*>(arena.allocate(1000, 8));
    auto* second = static_cast<char*>(arena.allocate(1000, 8));
    EXPECT_EQ(second, first + 1000);
    EXPECT_EQ(arena.blockCount(), 1u);
    auto* big = static_cast<char*>(arena.allocate(4096, 8));
    EXPECT_EQ(arena.blockCount(), 2u);
    // The last byte requested is readable and zero, so the memory arrives cleared.
    EXPECT_EQ(big[4095], 0);
    auto* third = static_cast<char*>(arena.allocate(1000, 8)); // does not fit: a new block
    EXPECT_EQ(arena.blockCount(), 3u);
    auto* fourth = static_cast<char*>(arena.allocate(8, 8));
    EXPECT_EQ(fourth, third + 1000);
}

} // namespace
