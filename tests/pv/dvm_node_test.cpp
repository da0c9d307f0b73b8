/*
 * Checks how DVM nodes discover their neighbours, pass messages along and report loops. A
 * discovery opens a context with a port set and a port id, sends a visitor to a neighbour's arc
 * and records that neighbour in the upstream or downstream list; sending and forwarding later walk
 * those lists. TestNode logs what reaches its local hook and returns a chosen answer, so the cases
 * can count deliveries and follow how answers combine. Excessive nesting raises an exception that
 * gathers nodes while it unwinds and ends as a report on standard error. The lists hold plain node
 * pointers, so linked nodes must outlive their use.
 */
#include "pv/dvm_node.h"

#include "framework/trace/component_trace.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

// A node that records what reaches its local hook and answers as told.
struct TestNode : DVMNodeSimpleImpl {
    explicit TestNode(const std::string& n) : DVMNodeSimpleImpl(n) {}
    DVM::error_response_t handleDVMMessage(DVMNode* sender, int32_t arcId, DVM::Message*) override {
        // The logged name is that of the node that passed the message on, and the id is the port
        // index of the receiver's arc. A null sender is logged as an empty name.
        received.emplace_back(sender ? sender->getName() : "", arcId);
        return answer;
    }
    std::vector<std::pair<std::string, int32_t>> received;
    DVM::error_response_t answer = DVM::Ok;
};

// Another object that stands for a node: it answers that node's identity.
struct AliasNode : TestNode {
    explicit AliasNode(DVMNode* t) : TestNode("alias"), target(t) {}
    // Merging in the neighbour lists compares this result and not the object's address, so visits
    // through the alias count as visits to the target. The target is not owned.
    DVMNode* getIdentity() override { return target; }
    DVMNode* target;
};

// Downstream discovery by `from` that reaches `to` through `to`'s arc `arcId`.
void linkDownstream(DVMNodeSimpleImpl& from, DVMNode& to, int32_t arcId, uint32_t portSet = 1,
                    uint32_t portId = 0) {
    // The callback runs while the discovery context is open, which visit needs in order to record
    // anything. Just one side is linked: `from` gains a record of `to`, but `to` learns nothing
    // about `from`, so a two-way link takes a call in each direction.
    from.discoverDownstream(portSet, portId,
                            [&](DVM::DownstreamVisitor* v) { to.getArc(arcId)->acceptDownstreamVisitor(v); });
}
void linkUpstream(DVMNodeSimpleImpl& from, DVMNode& to, int32_t arcId, uint32_t portSet = 1,
                  uint32_t portId = 0) {
    from.discoverUpstream(portSet, portId,
                          [&](DVM::UpstreamVisitor* v) { to.getArc(arcId)->acceptUpstreamVisitor(v); });
}

// Captures standard error for the scope.
struct CaptureStderr {
    std::ostringstream text;
    // Declared after text because members are initialised in declaration order: the buffer must
    // exist before cerr is pointed at it. The destructor body restores the old buffer before text
    // is destroyed, so cerr is not left with a dangling one.
    std::streambuf* old;
    CaptureStderr() : old(std::cerr.rdbuf(text.rdbuf())) {}
    ~CaptureStderr() { std::cerr.rdbuf(old); }
};

// Collects the node's DVM_Message texts.
struct TraceTexts {
    std::vector<std::string> texts;
    YOL::v1::EventClass* cls;
    explicit TraceTexts(DVMNodeSimple& node) {
        cls = node.traceSource().createEventClass(1);
        // The callback is registered with this object's address, so the destructor has to remove
        // the same pair, and the node has to outlive the collector.
        cls->registerCallback(&TraceTexts::onEvent, this);
    }
    ~TraceTexts() { cls->unregisterCallback(&TraceTexts::onEvent, this); }
    static void onEvent(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        // A text field's offset is that of its text (its 16-bit length lies before it).
        const uint8_t* field = record + c->getFieldOffset(0);
        // Builds a string of its own from the record, reading up to the terminating zero.
        static_cast<TraceTexts*>(self)->texts.emplace_back(reinterpret_cast<const char*>(field));
    }
};

TEST(DVMNode, ArcsAreKeptPerPortIndex) {
    TestNode n("n");
    DVMArc* a = n.getArc(3);
    // -1 is an ordinary port index with an arc of its own. Arcs are created on first request, and
    // asking again returns the same pointer, so only two exist at the end.
    DVMArc* b = n.getArc(-1);
    EXPECT_EQ(n.getArc(3), a);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->node, &n);
    EXPECT_EQ(b->getPortIndex(), -1);
    EXPECT_EQ(n.arcs.size(), 2u);
}

TEST(DVMNode, DiscoveryMergesPortSetsPerArc) {
    TestNode master("master"), slave("slave");
    linkDownstream(master, slave, 7, 0x1, 2);
    linkDownstream(master, slave, 7, 0x4, 5); // the same arc again: one record, port sets merged
    ASSERT_EQ(master.downstream.size(), 1u);
    EXPECT_EQ(master.downstream[0].portSet, 0x5u);
    EXPECT_EQ(master.downstream[0].portId, 2u) << "the first discovery's port id";
    EXPECT_EQ(master.downstream[0].arcPortIndex, 7);
    EXPECT_TRUE(master.downstream.contextsEmpty());

    // A record is identified by node and arc together. The same slave behind arc 8 gets a second
    // record, and a broadcast therefore reaches it twice.
    linkDownstream(master, slave, 8, 0x2, 3); // through a second arc: a second record
    ASSERT_EQ(master.downstream.size(), 2u);
    DVM::Sync sync;
    EXPECT_EQ(master.broadcastDVMMessage(&sync, nullptr), DVM::Ok);
    ASSERT_EQ(slave.received.size(), 2u) << "reached once per arc";
    EXPECT_EQ(slave.received[0], std::make_pair(std::string("master"), 7));
    EXPECT_EQ(slave.received[1], std::make_pair(std::string("master"), 8));

    // Identity decides sameness: an object answering the node's identity merges with it.
    TestNode real("real");
    AliasNode alias(&real);
    // Opens a context by hand, a pair of port set and port id, so that visit can be called without
    // an arc. The visit through the alias comes with set 0x20 and joins the record made with 0x10,
    // giving 0x30 in a single entry.
    master.downstream.contexts.emplace_back(0x10, 9);
    master.downstream.visit(&real, 1);
    master.downstream.contexts.back().first = 0x20;
    master.downstream.visit(&alias, 1);
    master.downstream.visit(nullptr, 1); // no neighbour to record
    master.downstream.contexts.clear();
    ASSERT_EQ(master.downstream.size(), 3u);
    EXPECT_EQ(master.downstream[2].node, &real);
    EXPECT_EQ(master.downstream[2].portSet, 0x30u);
    // A registration outside any discovery is not recorded.
    master.downstream.visit(&real, 5);
    EXPECT_EQ(master.downstream.size(), 3u);
}

TEST(DVMNode, ReachablePortIds) {
    TestNode n("n"), a("a"), b("b");
    EXPECT_TRUE(n.getReachablePortIds(true).empty());
    linkUpstream(n, a, 0, 1, 3);
    linkUpstream(n, b, 0, 1, 0);
    // The result is indexed by port id and is as long as the highest id plus one: ids 3 and 0 give
    // four entries with 1 and 2 false. The argument true selects the upstream list.
    EXPECT_EQ(n.getReachablePortIds(true), (std::vector<bool>{true, false, false, true}));
    EXPECT_TRUE(n.getReachablePortIds(false).empty());
}

TEST(DVMNode, ForwardingRules) {
    TestNode mid("mid"), up1("up1"), up2("up2"), down("down");
    linkUpstream(mid, up1, 1, 0x1, 0);
    linkUpstream(mid, up2, 2, 0x0, 1); // port set 0: never reached by plain forwarding
    linkDownstream(mid, down, 3, 0x1, 0);
    DVM::Hint hint;

    // From downstream: local hook, then upstream only; nobody left out.
    mid.answer = DVM::Ok;
    up1.answer = DVM::Error;
    // The local hook answers Ok and up1 answers Error, and Error wins in the combined result. up2
    // stays silent because its port set is 0.
    EXPECT_EQ(mid.handleDVMMessageFromDownstream(&down, 3, &hint), DVM::Error);
    EXPECT_EQ(mid.received.size(), 1u);
    EXPECT_EQ(up1.received.size(), 1u);
    EXPECT_EQ(up1.received[0], std::make_pair(std::string("mid"), 1));
    EXPECT_TRUE(up2.received.empty());
    EXPECT_TRUE(down.received.empty());

    // From upstream: both lists, never back to the sender.
    up1.answer = DVM::Ok;
    EXPECT_EQ(mid.handleDVMMessageFromUpstream(&up1, 1, &hint), DVM::Ok);
    EXPECT_EQ(up1.received.size(), 1u) << "not back to the sender";
    EXPECT_EQ(down.received.size(), 1u);
    EXPECT_EQ(mid.received.size(), 2u);

    // A selected send reaches a port set 0 record by its port id.
    EXPECT_EQ(mid.sendDVMMessageUpstream(&hint, {false, true}, nullptr), DVM::Ok);
    EXPECT_EQ(up2.received.size(), 1u);
    EXPECT_EQ(up1.received.size(), 1u);
    down.answer = DVM::Error;
    EXPECT_EQ(mid.sendDVMMessageDownstream(&hint, {true}, nullptr), DVM::Error);
    EXPECT_EQ(mid.sendDVMMessageDownstream(&hint, {true}, &down), DVM::Ok) << "left out";
    EXPECT_EQ(mid.sendDVMMessageDownstream(&hint, {}, nullptr), DVM::Ok);

    // No neighbours: the local hook's answer.
    TestNode alone("alone");
    alone.answer = DVM::Error;
    EXPECT_EQ(alone.handleDVMMessageFromDownstream(&mid, 0, &hint), DVM::Error);
    // A broadcast does not ask the node's own hook: the answer is Ok although the hook would
    // return Error, as the call before shows.
    EXPECT_EQ(alone.broadcastDVMMessage(&hint, nullptr), DVM::Ok);
    DVMNodeSimpleImpl plain("plain");
    EXPECT_EQ(plain.handleDVMMessage(&mid, 5, &hint), DVM::Ok);

    // After reset the same neighbours are reached.
    mid.reset();
    down.answer = DVM::Ok;
    EXPECT_EQ(mid.broadcastDVMMessage(&hint, nullptr), DVM::Ok);
    EXPECT_EQ(up1.received.size(), 2u);
    // Three deliveries in total: one from the upstream message, one from the selected send that
    // returned Error, and one from the broadcast after reset. The sends with the node left out or
    // with an empty selection added none.
    EXPECT_EQ(down.received.size(), 3u);
}

TEST(DVMNode, FromDownstreamSendsBackToASenderThatIsUpstreamToo) {
    TestNode a("a"), b("b");
    linkUpstream(a, b, 0);
    DVM::Sync sync;
    // The sender is not left out on this path, so a node that is also in the upstream list gets
    // its own message back. Forwarding from upstream does exclude the sender.
    a.handleDVMMessageFromDownstream(&b, 0, &sync);
    EXPECT_EQ(b.received.size(), 1u);
}

TEST(DVMNode, EleventhNestedDiscoveryRaises) {
    TestNode n("n");
    for (int i = 0; i < 10; ++i)
        n.beginDownstreamDiscovery(1, uint32_t(i));
    bool raised = false;
    try {
        n.beginDownstreamDiscovery(1, 10);
    } catch (DVM::potential_infiniteness_exception& e) {
        raised = true;
        EXPECT_TRUE(e.nodes.empty());
    }
    EXPECT_TRUE(raised);
    // The eleventh context is pushed before the exception is raised, so a failed begin still needs
    // its matching end. endDownstreamDiscovery returns true while contexts remain and false when
    // it removes the last one.
    EXPECT_EQ(n.downstream.contexts.size(), 11u);
    EXPECT_TRUE(n.endDownstreamDiscovery());
    EXPECT_EQ(n.downstream.contexts.size(), 10u);
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(n.endDownstreamDiscovery());
    EXPECT_FALSE(n.endDownstreamDiscovery());
}

TEST(DVMNode, NestedDiscoveryLoopIsReportedByTheOutermostCaller) {
    // Each discovery sends its visitor to a node that discovers again, on the same node.
    TestNode n("looping");
    int sends = 0;
    // Needs a named std::function type because the lambda passes itself on by reference, which an
    // auto variable could not do inside its own initialiser.
    std::function<void(DVM::DownstreamVisitor*)> send = [&](DVM::DownstreamVisitor*) {
        ++sends;
        n.discoverDownstream(1, 0, send);
    };
    CaptureStderr err;
    n.discoverDownstream(1, 0, send); // returns normally
    // The eleventh discovery raises before it calls send, so there are ten sends but eleven
    // discovery frames. Each frame adds its node while unwinding, which makes eleven lines under
    // the heading.
    EXPECT_EQ(sends, 10);
    EXPECT_TRUE(n.downstream.contextsEmpty());
    auto lines = vltest::splitLines(err.text.str());
    ASSERT_EQ(lines.size(), 12u) << err.text.str();
    EXPECT_EQ(lines[0], "Potential infinite loop involving nodes:-");
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(" : looping"), std::string::npos) << lines[i];
}

TEST(DVMNode, ThreeNodeCycleIsReportedAfterDepth128) {
    TestNode a("A"), b("B"), c("C");
    linkUpstream(a, b, 0);
    linkUpstream(b, c, 0);
    linkUpstream(c, a, 0);
    TestNode down("down");
    linkDownstream(a, down, 0);
    DVM::Sync sync;
    DVM::error_response_t answer;
    CaptureStderr err;
    answer = a.broadcastDVMMessage(&sync, nullptr); // returns normally
    EXPECT_EQ(answer, DVM::Ok);
    // Nested visits to A arrive from downstream and go upstream only, so just the outermost
    // broadcast serves the downstream list. It gets that far because the exception has already
    // been handled inside the upstream walk.
    EXPECT_EQ(down.received.size(), 1u) << "the downstream list is still served";
    EXPECT_EQ(a.upstream.depth, 0);
    EXPECT_EQ(b.upstream.depth, 0);
    EXPECT_EQ(c.upstream.depth, 0);
    // A's list raises on its 128th entry. The first entry came from the broadcast, not through A's
    // hook, so the hook has seen one call fewer.
    EXPECT_EQ(a.received.size(), 127u);

    // The first list back at depth 0 (C's, entered first inside A's and B's) writes the report:
    // the parents of every frame passed, innermost first: A's 128th frame, then C, B, A, ... down
    // to C's outermost frame.
    auto lines = vltest::splitLines(err.text.str());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Potential infinite loop involving nodes:-");
    // Counting the frames up to the report gives 1 for A's 128th, 127 for C, and 126 each for B
    // and A, which is 380. The outermost frames of B and A are missing because the exception ends
    // at C's outermost frame.
    ASSERT_EQ(lines.size(), 1u + 380u);
    const char* cycle[] = {"A", "C", "B"};
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string expectedEnd = std::string(" : ") + cycle[(i - 1) % 3];
        ASSERT_EQ(lines[i].substr(lines[i].size() - expectedEnd.size()), expectedEnd) << i;
        ASSERT_EQ(lines[i].substr(0, 6), "    0x");
    }
    EXPECT_EQ(lines.back(), lines[2]) << "C's frames all name C";
}

TEST(DVMNode, LoopReport) {
    DVM::potential_infiniteness_exception e;
    std::ostringstream empty;
    DVM::printPotentialLoop(e, empty);
    EXPECT_EQ(empty.str(), "Potential infinite loop involving nodes:-\n");
    TestNode n("node one");
    // The same node is listed twice to show that the report keeps duplicates; in a real loop the
    // repetition is what shows the cycle.
    e.nodes = {&n, &n};
    std::ostringstream two;
    // The uppercase and decimal flags must not affect the report, whose addresses are expected in
    // lowercase hex.
    two << std::uppercase << std::dec;
    DVM::printPotentialLoop(e, two);
    std::ostringstream address;
    address << std::hex << reinterpret_cast<uintptr_t>(&n);
    const std::string line = "    0x" + address.str() + " : node one\n";
    EXPECT_EQ(two.str(), "Potential infinite loop involving nodes:-\n" + line + line);
}

TEST(DVMNode, PrintDump) {
    TestNode n("node");
    std::ostringstream empty;
    n.print(empty, "> ");
    EXPECT_EQ(empty.str(), "> DVMNode : node\n>     Upstream-nodes:-\n>     Downstream-nodes:-\n");

    TestNode shortName("short"), longName(std::string(45, 'L'));
    // The name is right-aligned in 40 columns, so "short" gets 35 fill characters, while a
    // 45-character name prints in full. The port set stays lowercase hex despite the stream's
    // flag, and index -1 prints as its unsigned value.
    linkUpstream(n, shortName, -1, 0x1A);
    linkDownstream(n, longName, 4, 0);
    std::ostringstream os;
    os << std::uppercase;
    n.print(os, "");
    EXPECT_EQ(os.str(), "DVMNode : node\n"
                        "    Upstream-nodes:-\n"
                        "    " +
                            std::string(35, ' ') +
                            "short : 0x1a : id:4294967295\n"
                            "    Downstream-nodes:-\n"
                            "    " +
                            std::string(45, 'L') + " : 0x0 : id:4\n");
    // The stream's fill pads the name.
    std::ostringstream filled;
    filled << std::setfill('.');
    n.print(filled, "");
    EXPECT_NE(filled.str().find("    " + std::string(35, '.') + "short : 0x1a"), std::string::npos);
}

TEST(DVMNode, TraceTexts) {
    vk::ComponentTrace trace("comp", "type"), traceB("compB", "type");
    TestNode a("A"), b("B"), unlisted("U");
    EXPECT_FALSE(a.isTraceActive());
    a.traceSource().setUp(&trace);
    b.traceSource().setUp(&traceB);
    unlisted.traceSource().setUp(nullptr);
    EXPECT_STREQ(a.traceSource().getName(), "DVM_Message");
    EXPECT_STREQ(a.traceSource().getDescription(), "DISPLAY DVM_msg (%{DVM_MESSAGE}).");
    ASSERT_EQ(a.traceSource().getNumFields(), 1u);
    EXPECT_STREQ(a.traceSource().getField(0)->getName(), "DVM_MESSAGE");
    EXPECT_EQ(a.traceSource().getField(0)->getMaxSize(), 1024);
    EXPECT_EQ(trace.getTraceSource("DVM_Message"), &a.traceSource());
    EXPECT_STREQ(unlisted.traceSource().getName(), "") << "in no component, no name";
    EXPECT_EQ(unlisted.traceSource().getNumFields(), 0u);

    TraceTexts ta(a), tb(b);
    EXPECT_TRUE(a.isTraceActive());
    EXPECT_FALSE(unlisted.isTraceActive());
    {
        // Lives in its own block so that its destructor unregisters the callback before the next
        // check expects the flag to drop.
        TraceTexts tu(unlisted);
        EXPECT_TRUE(unlisted.isTraceActive()) << "the flag follows the source without a component too";
    }
    EXPECT_FALSE(unlisted.isTraceActive());
    linkDownstream(a, b, -1);
    linkUpstream(b, a, 2);
    DVM::Sync sync;
    // A delivery made by the sender's list is traced on both nodes' sources, so B's handling line
    // shows up in A's texts too. The direct call that follows bypasses A's list and is traced on B
    // alone, which explains two such lines in B's texts and one in A's.
    a.broadcastDVMMessage(&sync, nullptr);
    b.handleDVMMessageFromUpstream(&a, 2, &sync);
    a.reset();
    EXPECT_EQ(
        ta.texts,
        (std::vector<std::string>{
            "A: discovered a downstream node B received via a DVM::DownstreamVisitor with id:4294967295",
            "A: Registering with DVM::UpstreamVisitor with id:2 from DVM node B",
            "A:  Sending a DVM message",
            "B: Handling DVM message from upstream node A",
            "A: DVM node reset triggered",
        }));
    EXPECT_EQ(tb.texts, (std::vector<std::string>{
                            "B: Registering with DVM::DownstreamVisitor with id:4294967295 from DVM node A",
                            "B: discovered an upstream node A received via a DVM::UpstreamVisitor with id:2",
                            "B: Handling DVM message from upstream node A",
                            "B: Handling DVM message from upstream node A",
                        }));

    // Long texts are cut to 1023 characters.
    TestNode longName(std::string(2000, 'x'));
    longName.traceSource().setUp(&traceB);
    TraceTexts tl(longName);
    longName.reset();
    ASSERT_EQ(tl.texts.size(), 1u);
    // The field's maximum of 1024 includes the terminating zero, leaving 1023 characters. The name
    // alone is longer, so none of the reset message survives.
    EXPECT_EQ(tl.texts[0], std::string(1023, 'x'));
}

TEST(DVMNode, SetUpKeepsGivenNames) {
    vk::ComponentTrace trace("comp", "type");
    TestNode a("A");
    a.traceSource().setName("Custom");
    // setUp fills in what is still unset: the name given beforehand stays, while the description
    // gets its default.
    a.traceSource().setUp(&trace);
    EXPECT_STREQ(a.traceSource().getName(), "Custom");
    EXPECT_STREQ(a.traceSource().getDescription(), "DISPLAY DVM_msg (%{DVM_MESSAGE}).");
}

} // namespace
