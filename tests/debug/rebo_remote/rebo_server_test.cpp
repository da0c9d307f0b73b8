// The target server: its interfaces, the request frame (unknown calls, the envelope, short requests,
// calls without a target), the per-channel lists and their clean-up, the disassembler collector,
// and the frame over real TCP from the Python client.
#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/rebo_server.h"
#include "tests/debug/rebo_remote/rebo_server_test_support.h"
#include "tests/support/fake_rebo_target.h"
#include "tests/support/sanitizers.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rebo_server_test {

namespace {

using namespace ruravi;
using rebotest::CapturingChannel;
using Bytes = std::vector<uint8_t>;

using rebotest::words;

using rebotest::operator+;
using rebotest::hex;
using rebotest::bypassRequest;
using rebotest::Rig;
using rebotest::Enc;
using rebotest::HostRig;
using rebotest::outAt;
using rebotest::Fill;
using rebotest::Encode;
using rebotest::CallCase;

// Interface lookup goes by exact name and exact revision. The four callback names must give the
// server's matching base subobject, while the two general names need only give something non-null.
// A revision other than 0, or a name outside the table, gives null.
TEST(REBOServer, ObtainInterfaceAnswersExactlyItsSixNamesAtRevisionZero) {
    Rig rig(false);
    REBOServer& s = rig.server;
    // Each cast picks the base through which the CAInterface pointer is reached, so the comparison
    // can tell one base subobject from another. A null second member means that the row checks
    // just for a non-null result.
    const std::pair<const char*, CAInterface*> rows[] = {
        {"ruravi.REBOCallbackObj2", static_cast<REBOCallbackObj*>(&s)},
        {"ruravi.REBOProfilingCallbacks2", static_cast<REBOProfilingCallbacks*>(&s)},
        {"ruravi.REBOErrorCallback2", static_cast<REBOErrorCallback*>(&s)},
        {"ruravi.REBOSimulationCallback2", static_cast<REBOSimulationCallback*>(&s)},
        {"ruravi.CAInterface", nullptr},
        {"ruravi.CAInterfaceRegistry", nullptr},
    };
    for (const auto& row : rows) {
        // Starts at 99 so that the 0 expected below proves that the call wrote the revision and
        // did not leave the variable alone.
        uint32_t revision = 99;
        CAInterface* found = s.ObtainInterface(row.first, 0, &revision);
        ASSERT_NE(found, nullptr) << row.first;
        EXPECT_EQ(revision, 0u) << row.first;
        if (row.second) {
            EXPECT_EQ(found, row.second) << row.first;
        }
        // The same name at revision 1 is refused. The null third argument also shows that a caller
        // may leave out the place for the revision.
        EXPECT_EQ(s.ObtainInterface(row.first, 1, nullptr), nullptr) << row.first;
    }
    for (const char* other : {"ruravi.REBO2", "ruravi.REBOProfiling2", "ruravi.REBOServer", ""})
        EXPECT_EQ(s.ObtainInterface(other, 0, nullptr), nullptr) << other;
}

// Binding is driven by hand here: Rig(false) leaves the target unbound, so the script can be
// prepared before setTarget makes its registration call.
TEST(REBOServer, BindingRegistersForEveryCallbackTakesProfilingAndDetachUndoes) {
    Rig rig(false);
    rig.target.offersProfiling = true;
    // Zeroed first, so that the ones checked below can only have come from the array the server
    // passed. The fill copies that array during the call, while the caller's pointer is known to
    // be valid.
    uint8_t enables[REBO_CB_Count] = {};
    rig.target.script.fills["REBOXfaceAddCallback"] = [&](const std::vector<void*>& outs) {
        std::memcpy(enables, outs[0], sizeof enables);
    };
    // The fill has to be in place before this line, because setTarget itself calls
    // REBOXfaceAddCallback on the target.
    rig.server.setTarget(&rig.target, nullptr);
    ASSERT_EQ(rig.target.script.count("REBOXfaceAddCallback"), 1u);
    EXPECT_EQ(rig.target.script.calls[0].args[0], uint64_t(uintptr_t(static_cast<REBOCallbackObj*>(&rig.server))));
    for (uint8_t e : enables)
        EXPECT_EQ(e, 1);
    EXPECT_TRUE(rig.server.targetCallbackRegistered());
    EXPECT_EQ(rig.server.profiling(), &rig.target.profiling);
    // Detaching twice must reach the target once: the count of REBOXfaceRemoveCallback stays 1, so
    // the second call finds the registration already gone and leaves the target alone.
    rig.server.detachFromTarget();
    rig.server.detachFromTarget();
    EXPECT_EQ(rig.target.script.count("REBOXfaceRemoveCallback"), 1u);
    EXPECT_FALSE(rig.server.targetCallbackRegistered());
}

// Status 2 means that there is no handler for the call type. The list mixes gaps inside the
// dispatch table with 172, the first id past its 172 entries, and 0xFFFFFFFF, so the lookup has to
// check its bound before it indexes.
TEST(REBOServer, CallTypesWithoutAHandlerGetStatusTwoPlainOrEnveloped) {
    Rig rig;
    CapturingChannel newer;
    // At 0x70001 a request may come inside an envelope, the word 3 and a number, which the reply
    // repeats ahead of the usual kind and type. Plain requests stay valid at this version, so the
    // loop sends both forms on one channel.
    newer.version = 0x70001;
    for (uint32_t type : {38u, 97u, 101u, 150u, 160u, 169u, 172u, 0xFFFFFFFFu}) {
        EXPECT_EQ(rig.ask(words({0, type})), words({0, type, 2})) << type;
        EXPECT_EQ(rig.ask(words({3, 77, 0, type}), newer), words({3, 77, 0, type, 2})) << type;
        EXPECT_EQ(rig.ask(words({0, type}), newer), words({0, type, 2})) << type;
    }
    // At 7.0 the first word 3 is the kind word, and the call type follows it.
    CapturingChannel seven;
    // The same four words mean different things by version. At 7.0, {3, 160, 0, 0} is kind 3 with
    // call type 160, and the answer is {0, 160, 2}. At 0x70001 they would be envelope 3 with
    // number 160 around call type 0.
    seven.version = 0x70000;
    EXPECT_EQ(rig.ask(words({3, 160, 0, 0}), seven), words({0, 160, 2}));
    EXPECT_TRUE(rig.target.script.calls.size() == 1); // only the binding's registration
}

TEST(REBOServer, HandledCallsReachTheTargetThroughTheExecutorAndEchoTheEnvelope) {
    Rig rig;
    // Counted from here, so that whatever building and binding the rig handed over does not enter
    // the difference of 2 checked at the end.
    const unsigned before = rig.handedOver;
    // A status set by the target must reach the client as a number in the reply: TargetBusy
    // travels as 8. The call still counts as handled, unlike the status 2 of an unknown type.
    rig.target.script.statuses["REBOExecSetMode"] = REBO_STATUS_TargetBusy;
    EXPECT_EQ(rig.ask(words({0, 13, 1})), words({0, 13, 8}));
    rig.target.script.fills["REBOExecGetMode"] = [](const std::vector<void*>& outs) {
        *static_cast<uint32_t*>(outs[0]) = 2;
    };
    CapturingChannel newer;
    newer.version = 0x70001;
    // The envelope {3, 9} comes back first, then kind 0 and type 14, then the mode 2 that the fill
    // wrote and status 0. Results stand before the status.
    EXPECT_EQ(rig.ask(words({3, 9, 0, 14}), newer), words({3, 9, 0, 14, 2, 0}));
    // Three calls in all: index 0 is the registration made at binding, index 1 is the set-mode
    // call and index 2 the get-mode call.
    ASSERT_EQ(rig.target.script.calls.size(), 3u);
    EXPECT_EQ(rig.target.script.calls[1].name, "REBOExecSetMode");
    EXPECT_EQ(rig.target.script.calls[1].args, std::vector<uint64_t>{1});
    EXPECT_EQ(rig.handedOver - before, 2u);
}

// Every call that reaches the target (its disassembler, its host interface) is handed over, the
// program counter's among them; what the server answers itself is not, nor a bypass's version
// command, while its other commands are the target's.
TEST(REBOServer, EveryCallOnTheTargetIsHandedOverAndTheServersOwnAnswersAreNot) {
    // Walks the dispatch table below the first simulation call and compares the Runs mark of each
    // handler with what really happens to the rig's hand-over counter.
    Rig rig;
    const auto& table = REBOServer::dispatchTable();
    unsigned handedOver = 0;
    for (uint32_t id = 0; id < REBOServer::kFirstSimulationCall; ++id) {
        if (!table[id].handler) continue;
        const unsigned before = rig.handedOver;
        // The request holds nothing but the kind and the type, so calls with arguments find it too
        // short. They are still handed over once, which shows that the hand-over comes before the
        // arguments are judged.
        const Bytes request = words({0, id});
        rig.server.handleRequest(ruravi::REBOMessage{uint32_t(request.size()), request.data(), &rig.channel});
        // Call 6 is expected not to be handed over here, because that depends on the command text
        // and this bare request has none. The two bypass requests after the loop cover both of its
        // cases.
        const bool expected = table[id].runs == REBOServer::Runs::Simulation && id != 6;
        EXPECT_EQ(rig.handedOver - before, expected ? 1u : 0u) << id;
        handedOver += rig.handedOver - before;
    }
    // Keeps the loop from passing on an empty or mostly unmarked table, where each comparison of 0
    // with 0 would hold.
    EXPECT_GT(handedOver, 60u);
    // Pins the marks of a few ids by hand, since the loop above trusts the table for what to
    // expect. Of these, 4, 5 and 107 are answered by the server itself, and 115, 116, 25 and 15
    // run on the simulation.
    for (uint32_t id : {4u, 5u, 107u, 115u, 116u, 25u, 15u})
        EXPECT_EQ(table[id].runs == REBOServer::Runs::Simulation, id != 4 && id != 5 && id != 107) << id;
    // A bypass is sorted by its text: the version command leaves the counter where it was, and any
    // other command, such as the property request below, raises it by exactly one.
    unsigned before = rig.handedOver;
    rig.ask(bypassRequest("ZUPI_VERSION 7.0", 0));
    EXPECT_EQ(rig.handedOver, before);
    rig.ask(bypassRequest("GetProperty:x", 16));
    EXPECT_EQ(rig.handedOver, before + 1);
}

TEST(REBOServer, ARequestShorterThanItsArgumentsGetsStatusThreeAndTheChannelGoesOn) {
    Rig rig;
    // One truncated request and the call type its refusal must name. The expected reply is the
    // same for each row: kind 0, the type, status 3.
    struct Row {
        Bytes request;
        uint32_t type;
    };
    const Row rows[] = {
        {words({0, 13}), 13},                          // no mode
        {words({0, 20, 1}), 20},                       // one of two words
        {words({0, 13}) + Bytes{1, 0}, 13},            // half a word
        {words({0, 4}) + Bytes(13, 1), 4},             // 13 of the 14 enables of 2.0
        {words({0, 6, 20}) + Bytes{'a', 'b'}, 6},      // command cut short
        {words({0, 6, 100001}) + Bytes(16, 'x'), 6},   // longer than the command buffer
        {words({0, 6, 2}) + Bytes{'x', 0}, 6},         // no response length
    };
    // The refusal has no result fields, not even for call 6, whose normal reply puts the response
    // bytes before the status. Status 3 follows the type directly.
    for (const Row& row : rows)
        EXPECT_EQ(rig.ask(row.request), words({0, row.type, 3})) << hex(row.request);
    // A short request must be turned down before the target is touched, since a call made with
    // half-read arguments could not be taken back.
    EXPECT_EQ(rig.target.script.count("REBOExecSetMode"), 0u);
    EXPECT_EQ(rig.target.script.count("REBOXfaceBypass"), 0u);
    // The same channel then gets a normal answer, so a refused request leaves nothing behind that
    // would shift the reading of the next one.
    EXPECT_EQ(rig.ask(words({0, 13, 0})), words({0, 13, 0}));
    // Without even a call type there is nothing to answer.
    const Bytes kindOnly = words({0});
    rig.server.handleRequest(REBOMessage{4, kindOnly.data(), &rig.channel});
    // Seven refusals and one good call make 8 frames. The request of 4 bytes, a kind word without
    // a call type, added none, as a reply could not say which call it answers.
    EXPECT_EQ(rig.channel.sentCount(), 8u);
}

// Every call of the server's table is answered, in its own name, however early its request ends,
// at every protocol version: none leaves its client waiting.  (The calls on the simulation are
// answered status 4 here, the server having no broker.)
TEST(REBOServer, EveryCallIsAnsweredHoweverShortItsRequest) {
    Rig rig;
    CapturingChannel channel;
    // The lambda hands back each frame sent since the request began, not just the last, so that a
    // missing reply and a surplus one both show. The version is set on the channel before each
    // request because the layout is chosen from it.
    rebotest::expectEveryShortRequestAnswered(0, [&](const Bytes& request, uint32_t version) {
        channel.version = int(version);
        const size_t before = channel.sentCount();
        rig.server.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &channel});
        std::vector<Bytes> replies;
        for (size_t i = before; i < channel.sentCount(); ++i)
            replies.push_back(channel.sentAt(i));
        return replies;
    });
}

TEST(REBOServer, TargetCallsOnTheBrokersServerGetStatusFour) {
    REBOCallReceiver replies;
    REBOServer server(&replies, nullptr);
    // No target is ever bound to this server. Calls that need one must be answered with status 4
    // instead of reaching through a null target.
    server.setBroker(nullptr);
    CapturingChannel channel;
    // The arguments are complete, so the status 4 cannot be mistaken for the 3 of a short request.
    // The bypass asked for 4 response bytes and still gets them as one zero word ahead of the
    // status, which keeps the client's reading in step.
    const std::pair<Bytes, Bytes> rows[] = {
        {words({0, 13, 1}), words({0, 13, 4})},
        {words({0, 17}), words({0, 17, 4})},
        {words({0, 4}) + Bytes(16, 1), words({0, 4, 4})},
        {bypassRequest("cmd", 4), words({0, 6, 0, 4})},
    };
    for (const auto& row : rows) {
        server.handleRequest(REBOMessage{uint32_t(row.first.size()), row.first.data(), &channel});
        ASSERT_EQ(channel.sentCount(), 1u);
        EXPECT_EQ(channel.sentAt(0), row.second);
        // Emptied after each row, so that the count of 1 and index 0 refer to the reply of the row
        // at hand.
        channel.sent.clear();
    }
    // The version command is the server's own.
    const Bytes version = bypassRequest("ZUPI_VERSION 7.0", 0);
    // This command needs no target: it gets status 0 where the other bypass got 4, and the version
    // is taken over by the server.
    server.handleRequest(REBOMessage{uint32_t(version.size()), version.data(), &channel});
    EXPECT_EQ(channel.sentAt(0), words({0, 6, 0}));
    EXPECT_EQ(server.protocolVersion(), 0x70000u);
}

// Channel b owns entries in all three lists, placed at the front, between and next to those of a
// and c. Closing b therefore tests removal from several positions, and d tests a channel that has
// left nothing but a pending name.
TEST(REBOServer, ClosingAChannelRemovesItsEntriesFromAllListsAndKeepsTheOthersInOrder) {
    Rig rig;
    CapturingChannel a, b, c;
    REBOCallbackEnables enable{};
    const uint8_t sim[3] = {1, 0, 1};
    REBOServerCallback* ca = rig.server.getClientCallback(&a, enable);
    REBOServerCallback* cb = rig.server.getClientCallback(&b, enable);
    REBOServerCallback* cc = rig.server.getClientCallback(&c, enable);
    // The callback list holds one object per channel, so asking again for b gives the same pointer
    // instead of a second entry.
    EXPECT_EQ(rig.server.getClientCallback(&b, enable), cb);
    // Error callbacks are not merged per channel. The list is now built as b, a, b, c, so closing
    // b has to take out two entries that are not neighbours and leave a, c.
    REBOServerErrorCallback* eb1 = rig.server.addErrorCallback(&b, 1);
    REBOServerErrorCallback* ea = rig.server.addErrorCallback(&a, 2);
    REBOServerErrorCallback* eb2 = rig.server.addErrorCallback(&b, 3);
    REBOServerErrorCallback* ec = rig.server.addErrorCallback(&c, 4);
    REBOServerSimulationCallback* sa = rig.server.addSimulationCallback(&a, 5, sim);
    rig.server.addSimulationCallback(&b, 6, sim);
    REBOServerSimulationCallback* sc = rig.server.addSimulationCallback(&c, 7, sim);
    (void)eb1;
    (void)eb2;
    // A name given before the channel has an object waits for it, and goes with the channel.
    EXPECT_EQ(rig.ask(bypassRequest("AcceptsAppliInput:probe", 0), a), words({0, 6, 0}));
    // Channel d has no callback object, so its name is parked in the pending map. The command
    // comes without a colon and name, and the entry then reads "Debugger". Channel a already had
    // an object, so its "probe" went straight there.
    CapturingChannel d;
    EXPECT_EQ(rig.ask(bypassRequest("AcceptsAppliInput", 0), d), words({0, 6, 0}));
    ASSERT_EQ(rig.server.pendingApplicationInput().count(&d), 1u);
    EXPECT_EQ(rig.server.pendingApplicationInput().at(&d), "Debugger");
    EXPECT_EQ(ca->applicationInputName, "probe");

    rig.server.connectionClosed(&b);
    rig.server.connectionClosed(&d);
    // Compared by pointer: the entries that remain must be the very objects handed out above, in
    // their old order, because other code may still hold those pointers.
    EXPECT_EQ(rig.server.callbacks(), (std::vector<REBOServerCallback*>{ca, cc}));
    EXPECT_EQ(rig.server.errorCallbacks(), (std::vector<REBOServerErrorCallback*>{ea, ec}));
    EXPECT_EQ(rig.server.simulationCallbacks(), (std::vector<REBOServerSimulationCallback*>{sa, sc}));
    EXPECT_TRUE(rig.server.pendingApplicationInput().empty());
    // A channel without entries changes nothing; the objects left are freed with the server.
    rig.server.connectionClosed(&b);
    // Closing b a second time finds no entries for it and must leave the two objects of a and c in
    // place.
    EXPECT_EQ(rig.server.callbacks().size(), 2u);
}

TEST(REBOServer, AddCallbackKeepsTheChannelsObjectAppliesAPendingNameAndReportsTheRegistration) {
    Rig rig(false);
    // Set before setTarget, because the registration is tried once, at binding. Its failure is
    // remembered and shows up later as status 4 in the reply to each client's AddCallback.
    rig.target.script.statuses["REBOXfaceAddCallback"] = REBO_STATUS_GeneralError;
    rig.server.setTarget(&rig.target, nullptr);
    CapturingChannel newer;
    newer.version = 0x70001;
    EXPECT_EQ(rig.ask(bypassRequest("AcceptsAppliInput:probe", 2), newer), (words({0, 6}) + Bytes{0, 0} + words({0})));
    // All flags are zero except ModeChange. When AppliInput turns out to be enabled further down,
    // that can therefore only come from the pending name and not from the request.
    Bytes enables(16, 0);
    enables[REBO_CB_ModeChange] = 1;
    // The server's own registration failed: status 4, but the object is kept.
    EXPECT_EQ(rig.ask(words({0, 4}) + enables, newer), words({0, 4, 4}));
    // Status 4 here does not mean that nothing happened: the object exists, has the requested
    // flag, and has taken over the pending name, which leaves the map empty.
    ASSERT_EQ(rig.server.callbacks().size(), 1u);
    REBOServerCallback* object = rig.server.callbacks()[0];
    EXPECT_TRUE(object->enabled(REBO_CB_ModeChange));
    EXPECT_TRUE(object->enabled(REBO_CB_AppliInput));
    EXPECT_EQ(object->applicationInputName, "probe");
    EXPECT_TRUE(rig.server.pendingApplicationInput().empty());
    // A second registration keeps the object and its flags.
    EXPECT_EQ(rig.ask(words({0, 4}) + Bytes(16, 0), newer), words({0, 4, 4}));
    // The second request carried 16 zero flags, yet the pointer is unchanged and ModeChange is
    // still on. To change its flags a client has to remove its callback with call 5 and add it
    // again.
    EXPECT_EQ(rig.server.callbacks(), std::vector<REBOServerCallback*>{object});
    EXPECT_TRUE(object->enabled(REBO_CB_ModeChange));
    EXPECT_EQ(rig.ask(words({0, 5}), newer), words({0, 5, 0}));
    EXPECT_TRUE(rig.server.callbacks().empty());
    // Below 7.0.1 a new object never accepts application input.
    EXPECT_EQ(rig.ask(words({0, 4}) + Bytes(16, 1)), words({0, 4, 4}));
    // This request went over the rig's own channel, which is at 2.0, with all 16 bytes set to 1.
    // The flag is off all the same, so the version decides here and not the bytes sent.
    EXPECT_FALSE(rig.server.callbacks().at(0)->enabled(REBO_CB_AppliInput));
}

// Each client keeps the version it announced: one client's command does not change the layout of
// another's answers.
TEST(REBOServer, TwoClientsOfDifferentVersionsAreEachAnsweredInTheirOwnLayout) {
    Rig rig;
    // Wider than 32 bits on purpose, so that the two layouts differ: 7.1 sends the low word
    // 0x22334455 and then 0x11, while 2.0 sends the low word alone.
    rig.target.pc = 0x1122334455ull;
    CapturingChannel newer, older, silent;
    EXPECT_EQ(rig.ask(bypassRequest("ZUPI_VERSION 7.1", 0), newer), words({0, 6, 0}));
    EXPECT_EQ(rig.ask(bypassRequest("ZUPI_VERSION 2.0", 0), older), words({0, 6, 0}));
    // In the first round the older client was the last to announce a version, in the second the
    // newer one was. If the last announcement ruled all channels, one of the two rounds would
    // fail.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(rig.ask(words({0, 115}), newer), words({0, 115, 0x22334455, 0x11}));
        EXPECT_EQ(rig.ask(words({0, 115}), older), words({0, 115, 0x22334455}));
        // A client that announced nothing is at 2.0, whoever announced last.
        EXPECT_EQ(rig.ask(words({0, 115}), silent), words({0, 115, 0x22334455}));
        EXPECT_EQ(rig.ask(bypassRequest("ZUPI_VERSION 7.1", 0), newer), words({0, 6, 0}));
    }
    EXPECT_EQ(uint32_t(newer.version), 0x70001u);
    EXPECT_EQ(uint32_t(older.version), 0x20000u);
}

TEST(REBOServer, TheVersionCommandSetsServerChannelAndWordWidth) {
    Rig rig;
    // The major number goes into the high 16 bits and the minor into the low ones, so "6.1"
    // becomes 0x60001. A missing minor counts as 0: "7" gives 0x70000.
    const std::pair<const char*, uint32_t> rows[] = {
        {"2.0", 0x20000}, {"6.1", 0x60001}, {"7", 0x70000}, {"7.1", 0x70001}};
    for (const auto& row : rows) {
        // The request asks for 9 response bytes, but the version command answers with its status
        // alone. Clients must not wait for the bytes they asked for here.
        EXPECT_EQ(rig.ask(bypassRequest(std::string("ZUPI_VERSION ") + row.first, 9)), words({0, 6, 0}));
        // The version is kept in three places: the server, its marshaller and the channel. They
        // have to agree after each command, or requests and replies would be read in different
        // layouts.
        EXPECT_EQ(rig.server.protocolVersion(), row.second);
        EXPECT_EQ(rig.server.marshaller().version(), row.second);
        EXPECT_EQ(uint32_t(rig.channel.version), row.second);
    }
    EXPECT_EQ(rig.target.script.count("REBOXfaceBypass"), 0u);
    // Any other command is the target's, with its response bytes.
    rig.target.script.fills["REBOXfaceBypass"] = [](const std::vector<void*>& outs) {
        std::memcpy(outs[1], "ok", 2);
    };
    // The server's own command name stands inside this text but not at its start, so the command
    // goes to the target. Of the 3 bytes asked for the target writes 2, and the third arrives as
    // zero.
    EXPECT_EQ(rig.ask(bypassRequest("xAcceptsAppliInput", 3)), (words({0, 6}) + Bytes{'o', 'k', 0} + words({0})));
    EXPECT_EQ(rig.target.script.count("REBOXfaceBypass"), 1u);
}

// The collector treats its inputs differently: a later source reference replaces the earlier one,
// while disassembly lines and mode names are appended. receivedCount goes up for references as
// well as for lines.
TEST(REBOServerDisassemblerCB, KeepsTheLastSourceReferenceAndEveryLineInOrder) {
    REBOServerDisassemblerCB sources;
    sources.ReceiveSourceReference(REBOAddr_t{1, 0x10}, "a.c", 3);
    sources.ReceiveSourceReference(REBOAddr_t{2, 0x20}, "b.c", 4);
    EXPECT_EQ(sources.receivedCount, 2);
    EXPECT_EQ(sources.sourceAddress.space, 2u);
    EXPECT_EQ(sources.sourceAddress.addr, 0x20u);
    EXPECT_EQ(sources.sourceFile, "b.c");
    EXPECT_EQ(sources.sourceLine, 4u);

    vltest::FakeDisassembler disassembler;
    disassembler.results = 3;
    REBOServerDisassemblerCB lines;
    REBOAddr_t start{0, 0x100}, next{};
    EXPECT_EQ(disassembler.GetDisassembly(&lines, &start, &next, 0, 10), REBO_DISASSEMBLER_STATUS_OK);
    EXPECT_EQ(lines.receivedCount, 3);
    ASSERT_EQ(lines.addresses.size(), 3u);
    // The three results start at 0x100 and lie 4 bytes apart, so the last of them is at 0x108.
    EXPECT_EQ(lines.addresses[2].addr, 0x108u);
    EXPECT_EQ(lines.opcodes, std::vector<std::string>(3, "d503201f"));
    EXPECT_EQ(lines.disassembly, (std::vector<std::string>{"nop ; 0", "nop ; 1", "nop ; 2"}));
    // The collector offers no interfaces: even the general name that the server itself answers
    // gives null here.
    EXPECT_EQ(lines.ObtainInterface("ruravi.CAInterface", 0, nullptr), nullptr);

    REBOServerDisassemblerCB modes;
    disassembler.GetModeNames(&modes);
    EXPECT_EQ(modes.modeIds, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(modes.modeNames.back(), "mode2");
}

TEST(REBOServer, DispatchTableHasOneEntryPerCallTypeAndOnlyServedIdsHaveHandlers) {
    const auto& table = REBOServer::dispatchTable();
    // 172 entries cover the ids 0 to 171, the last being the instantiation of a simulation. The
    // loop then checks one direction: an id with a handler must be a served call.
    ASSERT_EQ(table.size(), 172u);
    for (uint32_t id = 0; id < table.size(); ++id)
        EXPECT_TRUE(!table[id].handler || isServedREBOCall(id)) << id;
}

// ---- The calls of a target's debug interface ---------------------------------------------------


REBOExecMode_t execMode(uint32_t n, const char* name) {
    // Zero-initialised, so that the bytes behind the copied name are the same in the record the
    // fake target returns and in the one used to build the expected reply.
    REBOExecMode_t m{};
    m.number = n;
    std::strcpy(m.name, name);
    return m;
}

REBOBptDescription_t breakpoint() {
    // One breakpoint serves three uses: the list returned by call 7, the request sent by call 8
    // and the expected encoding. Its address 0x40 is what the fill of call 8 looks for, and its
    // formal-condition flag stays 0.
    REBOBptDescription_t d{};
    d.bptNumber = 9;
    d.bptInfo.address = REBOAddrComplete_t{0, {1, 0x40}};
    d.bptInfo.enabled = 1;
    return d;
}

REBOMemBlockInfo_t memBlock() {
    REBOMemBlockInfo_t b{};
    std::strcpy(b.name, "ram");
    b.id = 2;
    b.startAddr = 0x100;
    b.endAddr = 0x1ff;
    return b;
}

REBORegInfo_t regInfo() {
    REBORegInfo_t r{};
    std::strcpy(r.name, "r0");
    r.regNumber = 4;
    r.bitsWide = 32;
    return r;
}

REBOReg_t reg(uint32_t number, uint8_t byte0) {
    REBOReg_t r{};
    // The number and one value byte are enough to tell whether a register record came through
    // intact. Calls 30 and 31 build both their requests and their expected replies from it.
    r.regNumber = number;
    r.bytes[0] = byte0;
    return r;
}

// Each row gives a call id, the encoder of its arguments, the target method it must reach, the
// leading arguments expected there, what the fake writes to its outputs, the status it returns and
// the encoder of the reply. A null method name means that the target must not be called. The
// encoders see the version through Enc, so one row serves all versions tested.
std::vector<CallCase> callCases() {
    // These locals are gone when the rows are used. Lambdas stored in a row must therefore capture
    // them by value; the inner ones passed to Enc::with can capture by reference because they run
    // at once.
    const REBOBptDescription_t bpt = breakpoint();
    REBOTargetFeatures_t features{};
    std::strcpy(features.targetName, "cpu");
    features.nrBreakpointsAvailable = 3;
    // The fill of call 2 writes only the name and the breakpoint count, yet the two register
    // numbers are expected as 0xFFFFFFFF where the layout carries them. The server has to preset
    // them before it asks the target.
    features.nPCRegNum = 0xFFFFFFFFu;
    features.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
    REBOExceptionInfo_t exception{};
    exception.number = 3;
    std::strcpy(exception.name, "irq");
    exception.vector = REBOAddr_t{0, 0x18};
    REBOPipeStageInfo_t stage{};
    stage.id = 1;
    std::strcpy(stage.name, "EX");
    stage.value = 0x44;
    REBOMemSpaceInfo_t space{};
    std::strcpy(space.memSpaceName, "Memory");
    space.memSpaceId = 7;
    space.maxAddress = 0xFFFF;
    REBORegGroup_t group{};
    group.groupID = 1;
    std::strcpy(group.description, "Core");
    std::strcpy(group.name, "core");
    group.numRegsInGroup = 2;
    const REBOMemBlockInfo_t block = memBlock();
    const REBORegInfo_t info = regInfo();
    const REBOProfileTrace_t traces[2] = {{0, 1, 2, 0}, {1, 0, 0, 3}};
    // Five different values, so that the check in the row of call 32 notices two swapped fields as
    // well as a lost one.
    const REBOProfileSetup_t setup{1, 2, 3, 4, 5};
    const REBOAddrComplete_t at{0, {0, 0x1000}};
    const Encode none = [](Enc&) {};

    return {
        {0, none, "addReference", {1}, nullptr, 0, [](Enc& e) { e.u16(1).u32({0}); }},
        {1, [](Enc& e) { e.u16(5); }, "releaseReference", {5}, [](const std::vector<void*>& o) { outAt<uint16_t>(o, 0) = 4; },
         0, [](Enc& e) { e.u16(4).u32({0}); }},
        {2, none, "REBOXfaceGetFeatures", {},
         [](const std::vector<void*>& o) {
             auto& f = outAt<REBOTargetFeatures_t>(o, 0);
             std::strcpy(f.targetName, "cpu");
             f.nrBreakpointsAvailable = 3;
         },
         0, [=](Enc& e) { e.with([&](auto& m, auto& w) { m.encodeTargetFeatures(w, features); }).u32({0}); }},
        // The whole text travels, with its NUL.
        {3, [](Enc& e) { e.u32({16}); }, "REBOXfaceGetError", {16},
         [](const std::vector<void*>& o) {
             // The target reports 5, the length without the NUL, and the reply announces 6 bytes.
             // In the next row the same 5 comes with a failing status, and the reply falls back to
             // length 0 and a lone NUL.
             outAt<uint32_t>(o, 0) = 5;
             std::strcpy(static_cast<char*>(o[1]), "oops!");
         },
         0, [](Enc& e) { e.u32({6}).raw(Bytes{'o', 'o', 'p', 's', '!', 0}).u32({0}); }},
        {3, [](Enc& e) { e.u32({16}); }, "REBOXfaceGetError", {16},
         [](const std::vector<void*>& o) { outAt<uint32_t>(o, 0) = 5; }, 1, [](Enc& e) { e.u32({0}).u8(0).u32({1}); }},
        {4, [](Enc& e) { e.raw(Bytes(e.m.version() == 0x20000 ? 14 : 16, 1)); }, nullptr, {}, nullptr, 0,
         [](Enc& e) { e.u32({0}); }},
        {5, none, nullptr, {}, nullptr, 0, [](Enc& e) { e.u32({0}); }},
        {6, [](Enc& e) { e.u32({4}).raw(Bytes{'c', 'm', 'd', 0}).u32({4}); }, "REBOXfaceBypass", {4, 4},
         [](const std::vector<void*>& o) { std::memcpy(o[1], "ab", 2); }, 0,
         [](Enc& e) { e.raw(Bytes{'a', 'b', 0, 0}).u32({0}); }},
        {7, [](Enc& e) { e.u32({1, 2}); }, "REBOBptGetList", {1, 2},
         [=](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 1;
             outAt<REBOBptDescription_t>(o, 1) = bpt;
         },
         0, [=](Enc& e) { e.u32({1}).with([&](auto& m, auto& w) { m.encodeBptDescription(w, bpt); }).u32({0}); }},
        // Fields the client's version does not carry are zero, but for the formal condition's flag.
        {8, [=](Enc& e) { e.with([&](auto& m, auto& w) { m.encodeBptRequest(w, bpt.bptInfo); }); }, "REBOBptSet", {},
         [=](const std::vector<void*>& o) {
             const auto& r = outAt<REBOBptRequest_t>(o, 0);
             // The breakpoint number returned tells what the target saw: 100, plus 10 for the
             // right address, plus the formal-condition flag. Below 6.0 the request cannot carry
             // the flag and the server sets it to 1, giving 111; from 6.0 on the flag sent is 0,
             // giving 110.
             outAt<uint32_t>(o, 1) = 100 + r.useFormalCondition + 10 * (r.address.location.addr == 0x40);
         },
         0, [](Enc& e) { e.u32({e.m.version() >= 0x60000 ? 110u : 111u, 0}); }},
        {9, [](Enc& e) { e.u32({3}); }, "REBOBptClear", {3}, nullptr, 0, [](Enc& e) { e.u32({0}); }},
        {10, [](Enc& e) { e.u32({3, 1}); }, "REBOBptConfigure", {3, 1}, nullptr, 0, [](Enc& e) { e.u32({0}); }},
        {11, [](Enc& e) { e.u32({0, 4}); }, "REBOExecGetModes", {0, 4},
         [](const std::vector<void*>& o) {
             // The client has room for 4 modes and the target delivers 2. The reply carries the
             // count 2 and just those two records, without padding up to the number asked for.
             outAt<uint32_t>(o, 0) = 2;
             static_cast<REBOExecMode_t*>(o[1])[0] = execMode(1, "run");
             static_cast<REBOExecMode_t*>(o[1])[1] = execMode(2, "stop");
         },
         0,
         [](Enc& e) {
             e.u32({2})
                 .with([](auto& m, auto& w) { m.encodeExecMode(w, execMode(1, "run")); })
                 .with([](auto& m, auto& w) { m.encodeExecMode(w, execMode(2, "stop")); })
                 .u32({0});
         }},
        {12, [](Enc& e) { e.u32({0, 1}); }, "REBOExecGetResetLevels", {0, 1},
         [](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 1;
             std::strcpy(outAt<REBOResetLevel_t>(o, 1).name, "cold");
         },
         0,
         [](Enc& e) {
             REBOResetLevel_t level{};
             std::strcpy(level.name, "cold");
             e.u32({1}).with([&](auto& m, auto& w) { m.encodeResetLevel(w, level); }).u32({0});
         }},
        {13, [](Enc& e) { e.u32({2}); }, "REBOExecSetMode", {2}, nullptr, REBO_STATUS_TargetBusy,
         [](Enc& e) { e.u32({8}); }},
        {14, none, "REBOExecGetMode", {}, [](const std::vector<void*>& o) { outAt<uint32_t>(o, 0) = 5; }, 0,
         [](Enc& e) { e.u32({5, 0}); }},
        {15, [](Enc& e) { e.u32({10}).u8(2).u8(0); }, "REBOExecSingleStep", {10, 1, 0}, nullptr, 0,
         [](Enc& e) { e.u32({0}); }},
        {16, [](Enc& e) { e.u32({1}); }, "REBOExecReset", {1}, nullptr, 0, [](Enc& e) { e.u32({0}); }},
        {17, none, "REBOExecContinue", {}, nullptr, 0, [](Enc& e) { e.u32({0}); }},
        {18, none, "REBOExecStop", {}, nullptr, 1, [](Enc& e) { e.u32({1}); }},
        {19, [](Enc& e) { e.u32({0, 3}); }, "REBOExecGetExceptions", {0, 3},
         [=](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 1;
             outAt<REBOExceptionInfo_t>(o, 1) = exception;
         },
         0, [=](Enc& e) { e.u32({1}).with([&](auto& m, auto& w) { m.encodeException(w, exception); }).u32({0}); }},
        {20, [](Enc& e) { e.u32({3, 1}); }, "REBOExecAssertException", {3, 1}, nullptr, 0, [](Enc& e) { e.u32({0}); }},
        {21, [](Enc& e) { e.u32({0, 2}); }, "REBOExecGetPipeStages", {0, 2},
         [=](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 1;
             outAt<REBOPipeStageInfo_t>(o, 1) = stage;
         },
         0, [=](Enc& e) { e.u32({1}).with([&](auto& m, auto& w) { m.encodePipeStage(w, stage); }).u32({0}); }},
        {22, [](Enc& e) { e.u32({0, 2}); }, "REBOMemGetSpaces", {0, 2},
         [=](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 1;
             outAt<REBOMemSpaceInfo_t>(o, 1) = space;
         },
         0, [=](Enc& e) { e.u32({1}).with([&](auto& m, auto& w) { m.encodeMemSpaceInfo(w, space); }).u32({0}); }},
        {23, [](Enc& e) { e.u32({7, 0, 2}); }, "REBOMemGetBlocks", {7, 0, 2},
         [=](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 1;
             outAt<REBOMemBlockInfo_t>(o, 1) = block;
         },
         0, [=](Enc& e) { e.u32({1}).with([&](auto& m, auto& w) { m.encodeMemBlockInfo(w, block); }).u32({0}); }},
        // The data and then the side-effect flag; the fake reports success only for the right data.
        {24,
         [=](Enc& e) {
             e.with([&](auto& m, auto& w) { m.encodeAddrComplete(w, at); }).u32({2, 2}).raw(Bytes{1, 2, 3, 4}).side(1);
         },
         "REBOMemWrite", {0, 0, 0x1000, 2, 2, 1},
         [](const std::vector<void*>& o) {
             // The 4 bytes, 2 units of 2, stand between the sizes and the side-effect flag. If the
             // server took them from the wrong offset, the comparison would fail and the reply
             // would carry 0 instead of 2.
             outAt<uint32_t>(o, 1) = std::memcmp(o[0], "\x01\x02\x03\x04", 4) == 0 ? 2 : 0;
         },
         0, [](Enc& e) { e.u32({2, 0}); }},
        {25, [=](Enc& e) { e.with([&](auto& m, auto& w) { m.encodeAddrComplete(w, at); }).u32({4, 1}).side(0); },
         "REBOMemRead", {0, 0, 0x1000, 4, 1, 0},
         [](const std::vector<void*>& o) {
             std::memcpy(o[0], "\xde\xad\xbe\xef", 4);
             // The target gives the data as its first output and the count as its second, while
             // the reply has the count first, since the client needs it to know how many data
             // bytes follow.
             outAt<uint32_t>(o, 1) = 4;
         },
         0, [](Enc& e) { e.u32({4}).raw(Bytes{0xde, 0xad, 0xbe, 0xef}).u32({0}); }},
        {26, [](Enc& e) { e.u32({0, 4}); }, "REBOMemGetOverlays", {0, 4},
         [](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 2;
             static_cast<uint32_t*>(o[1])[0] = 5;
             static_cast<uint32_t*>(o[1])[1] = 6;
         },
         0, [](Enc& e) { e.u32({2, 5, 6, 0}); }},
        // 27 and 28 put the status before the list.
        {27, [](Enc& e) { e.u32({0, 2}); }, "REBORegGetGroups", {0, 2},
         [=](const std::vector<void*>& o) {
             // This row returns BufferSize, which travels as 9, and the group is still sent after
             // it. A failing status does not by itself empty the list of this call.
             outAt<uint32_t>(o, 0) = 1;
             outAt<REBORegGroup_t>(o, 1) = group;
         },
         REBO_STATUS_BufferSize,
         [=](Enc& e) { e.u32({1, 9}).with([&](auto& m, auto& w) { m.encodeRegGroup(w, group); }); }},
        {28, [](Enc& e) { e.u32({1, 0, 3}); }, "REBORegGetMap", {1, 0, 3},
         [=](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 1;
             outAt<REBORegInfo_t>(o, 1) = info;
         },
         0, [=](Enc& e) { e.u32({1, 0}).with([&](auto& m, auto& w) { m.encodeRegInfo(w, info); }); }},
        {29, [](Enc& e) { e.u32({4, 0, 2}); }, "REBORegGetCompound", {4, 0, 2},
         [](const std::vector<void*>& o) {
             // Here the status comes after the list again, unlike in the two rows above, so the
             // reply is 2, 10, 11 and then 0.
             outAt<uint32_t>(o, 0) = 2;
             static_cast<uint32_t*>(o[1])[0] = 10;
             static_cast<uint32_t*>(o[1])[1] = 11;
         },
         0, [](Enc& e) { e.u32({2, 10, 11, 0}); }},
        // Only the lowest byte of the side-effect word counts.
        {30, [](Enc& e) { e.u32({1}).with([](auto& m, auto& w) { m.encodeReg(w, reg(4, 0x2a)); }).u32({0x100}); },
         "REBORegWrite", {1, 0},
         [](const std::vector<void*>& o) {
             // Reports one register written only if number and value both arrived. The request's
             // side-effect word is 0x100, whose lowest byte is 0, so the target must get the flag
             // as 0.
             const auto& r = outAt<REBOReg_t>(o, 0);
             outAt<uint32_t>(o, 1) = r.regNumber == 4 && r.bytes[0] == 0x2a ? 1 : 0;
         },
         0, [](Enc& e) { e.u32({1, 0}); }},
        {31, [](Enc& e) { e.u32({1}).with([](auto& m, auto& w) { m.encodeReg(w, reg(4, 0)); }).u8(1); },
         "REBORegRead", {1, 1},
         [](const std::vector<void*>& o) {
             // Only the value is written here, yet the reply is expected to name register 4. The
             // records of the request are thus handed to the target as they are, filled in and
             // sent back.
             outAt<REBOReg_t>(o, 0).bytes[0] = 0x55;
             outAt<uint32_t>(o, 1) = 1;
         },
         0, [](Enc& e) { e.u32({1}).with([](auto& m, auto& w) { m.encodeReg(w, reg(4, 0x55)); }).u32({0}); }},
        {32, [=](Enc& e) { e.u32({0, 1}).with([&](auto& m, auto& w) { m.encodeProfileSetup(w, setup); }); },
         "ProfileSetup", {0, 1},
         [](const std::vector<void*>& o) {
             // The setup record reaches the target by pointer and is not among its recorded
             // arguments, so it is checked inside the fill, during the call.
             const auto& s = outAt<REBOProfileSetup_t>(o, 0);
             EXPECT_TRUE(s.first == 1 && s.second == 2 && s.third == 3 && s.start == 4 && s.end == 5);
         },
         0, [](Enc& e) { e.u32({0}); }},
        {33, [](Enc& e) { e.u32({1}); }, "ProfileControl", {1}, nullptr, 0, [](Enc& e) { e.u32({0}); }},
        {34, [](Enc& e) { e.u32({1, 2, 3}); }, "ProfileTraceControl", {1, 2, 3}, nullptr, 0,
         [](Enc& e) { e.u32({0}); }},
        {35, [](Enc& e) { e.u32({0, 4}); }, "ProfileGetExecution", {0, 4},
         [](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 7;
             // The second output is the number of 64-bit values that follow, and only that one
             // governs the length: the reply has 7, then 2, then two values. The first output is
             // passed through as it is.
             outAt<uint32_t>(o, 1) = 2;
             static_cast<uint64_t*>(o[2])[0] = 0x1122334455667788u;
             static_cast<uint64_t*>(o[2])[1] = 9;
         },
         0, [](Enc& e) { e.u32({7, 2}).u64(0x1122334455667788u).u64(9).u32({0}); }},
        {36, [](Enc& e) { e.u32({1, 1}); }, "ProfileGetMemory", {1, 1},
         [](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 3;
             outAt<uint32_t>(o, 1) = 1;
             outAt<uint64_t>(o, 2) = 42;
         },
         0, [](Enc& e) { e.u32({3, 1}).u64(42).u32({0}); }},
        {37, [](Enc& e) { e.u32({0, 3}); }, "ProfileGetTrace", {0, 3},
         [=](const std::vector<void*>& o) {
             outAt<uint32_t>(o, 0) = 2;
             static_cast<REBOProfileTrace_t*>(o[1])[0] = traces[0];
             static_cast<REBOProfileTrace_t*>(o[1])[1] = traces[1];
         },
         0,
         [=](Enc& e) {
             e.u32({2})
                 .with([&](auto& m, auto& w) { m.encodeProfileTrace(w, traces[0]); })
                 .with([&](auto& m, auto& w) { m.encodeProfileTrace(w, traces[1]); })
                 .u32({0});
         }},
    };
}

// Runs each row at three versions: builds request and expected reply with the same encoders, sends
// the request, and compares first the frame and then the call the target recorded.
TEST(REBOServerCalls, EveryCallOfTheDebugInterfaceAtEachVersion) {
    std::set<uint32_t> covered;
    for (uint32_t version : {0x20000u, 0x60000u, 0x70000u}) {
        for (const CallCase& row : callCases()) {
            covered.insert(row.id);
            // A new rig for each row and version, so that no fill, status or reference count left
            // by one call can affect the next.
            HostRig h(version);
            vltest::CallScript& script = h.rig.target.script;
            if (row.call && row.fill) script.fills[row.call] = row.fill;
            if (row.call) script.statuses[row.call] = row.status;
            Enc request(version), reply(version);
            request.u32({0, row.id});
            row.request(request);
            reply.u32({0, row.id});
            row.reply(reply);
            // Binding has already put a call into the script, so the row's own call is looked for
            // at this index and not at 0.
            const size_t callsBefore = script.calls.size();
            const std::string where = "call " + std::to_string(row.id) + " at " + std::to_string(version >> 16);
            EXPECT_EQ(hex(h.rig.ask(request.done())), hex(reply.done())) << where;
            if (!row.call) {
                EXPECT_EQ(script.calls.size(), callsBefore) << where;
                continue;
            }
            // A release up to 7.0 also tells the host that references were released.
            ASSERT_EQ(script.calls.size(), callsBefore + 1 + (row.id == 1 && version <= 0x70000)) << where;
            const vltest::ScriptedCall& made = script.calls[callsBefore];
            EXPECT_EQ(made.name, row.call) << where;
            // Must come before the next check, which copies as many arguments as the row lists and
            // would read past the end of a shorter record. A row may list fewer arguments than the
            // call has. Call 15 shows a conversion: the client sends 2 for a flag and the target
            // gets 1.
            ASSERT_GE(made.args.size(), row.args.size()) << where;
            EXPECT_EQ(std::vector<uint64_t>(made.args.begin(), made.args.begin() + long(row.args.size())), row.args)
                << where;
        }
    }
    // 38 different ids with 37 as the largest can only be 0 to 37 without a gap, so a row that is
    // dropped from the table is noticed here.
    EXPECT_EQ(covered.size(), 38u);
    EXPECT_EQ(*covered.rbegin(), 37u);
}

TEST(REBOServerCalls, TheWorkedMemoryReadAtSevenIsByteExact) {
    HostRig h(0x70000);
    h.rig.target.script.fills["REBOMemRead"] = [](const std::vector<void*>& o) {
        std::memcpy(o[0], "\x11\x22\x33\x44", 4);
        outAt<uint32_t>(o, 1) = 4;
    };
    // Kind, type and two address words take 16 bytes, the 64-bit address 0x1000 takes 8, the two
    // sizes 8 and the flag 1, which makes 33.
    const Bytes request = words({0, 25, 0, 0}) + Bytes{0, 0x10, 0, 0, 0, 0, 0, 0} + words({4, 1}) + Bytes{0};
    ASSERT_EQ(request.size(), 33u);
    // 20 bytes: kind 0, type 0x19 for 25, the count 4, the four data bytes and status 0, each word
    // with its lowest byte first.
    EXPECT_EQ(hex(h.rig.ask(request)), "00000000190000000400000011223344" "00000000");
}

// Sizes come from the client and must be checked before a buffer is made or the target is called.
// Computed in 32 bits, 0x10000 times 0x10001 would come out as 0x10000 and look harmless, so the
// product has to be formed in a wider type.
TEST(REBOServerCalls, SizesBeyondAFrameOrThePayloadAreRefused) {
    HostRig h(0x70000);
    vltest::ScriptedREBOTarget& t = h.rig.target;
    const Bytes at = words({0, 0}) + Bytes(8, 0);
    // A product that wraps in 32 bits, and one above the frame cap: no call, count 0, status 3.
    EXPECT_EQ(h.rig.ask(words({0, 25}) + at + words({0x10000, 0x10001}) + Bytes{0}), words({0, 25, 0, 3}));
    // One byte more than 16 MiB less 256, which is the size that the allocation test below uses to
    // get past this very check.
    EXPECT_EQ(h.rig.ask(words({0, 25}) + at + words({(16u << 20) - 255, 1}) + Bytes{0}), words({0, 25, 0, 3}));
    // Write data that is not in the request: refused in the call's layout, count 0.
    EXPECT_EQ(h.rig.ask(words({0, 24}) + at + words({0x10000, 0x10000}) + Bytes{1, 2, 3}), words({0, 24, 0, 3}));
    // Two units of 2 bytes need 4 bytes, and only 3 are left in the request.
    EXPECT_EQ(h.rig.ask(words({0, 24}) + at + words({2, 2}) + Bytes{1, 2, 3}), words({0, 24, 0, 3}));
    // A list whose desired count would need more than a frame.
    EXPECT_EQ(h.rig.ask(words({0, 28, 0, 0, 0x100000})), words({0, 28, 0, 3}));
    // Adding the NUL to this length would wrap to 0 in 32 bits. The refusal keeps the shape of the
    // normal reply: length 0, one NUL byte, then the status.
    EXPECT_EQ(h.rig.ask(words({0, 3, 0xFFFFFFFF})), words({0, 3, 0}) + Bytes{0} + words({3}));
    // Register records announced but not present.
    EXPECT_EQ(h.rig.ask(words({0, 31, 0x7FFFFFFF, 4})), words({0, 31, 0, 3}));
    // Not one of the refused requests may have got as far as the target.
    for (const char* name : {"REBOMemRead", "REBOMemWrite", "REBORegGetMap", "REBOXfaceGetError", "REBORegRead"})
        EXPECT_EQ(t.script.count(name), 0u) << name;

    // A target that reports more than it was given room for is held to the room.
    t.script.fills["REBOMemGetOverlays"] = [](const std::vector<void*>& o) {
        // Reports 1000 entries where there was room for 1. The reply must hold the count 1 and one
        // value, as a loop up to the reported count would read beyond the buffer.
        outAt<uint32_t>(o, 0) = 1000;
        static_cast<uint32_t*>(o[1])[0] = 5;
    };
    EXPECT_EQ(h.rig.ask(words({0, 26, 0, 1})), words({0, 26, 1, 5, 0}));
    // Claims 9 bytes for a 2-byte read and writes none. The reply is cut to 2, and the bytes are
    // zero, so the buffer was cleared before the call and no old memory goes to the client.
    t.script.fills["REBOMemRead"] = [](const std::vector<void*>& o) { outAt<uint32_t>(o, 1) = 9; };
    EXPECT_EQ(h.rig.ask(words({0, 25}) + at + words({2, 1}) + Bytes{0}), (words({0, 25, 2}) + Bytes{0, 0} + words({0})));
    t.script.fills["REBOXfaceGetError"] = [](const std::vector<void*>& o) {
        // Claims 50 characters where 4 were allowed and writes no NUL. The server keeps the 4 and
        // adds a terminator of its own, which gives the 5 bytes expected.
        outAt<uint32_t>(o, 0) = 50;
        std::memset(o[1], 'e', 4);
    };
    EXPECT_EQ(h.rig.ask(words({0, 3, 4})), (words({0, 3, 5}) + Bytes{'e', 'e', 'e', 'e', 0} + words({0})));
}

// glibc's allocator, held under an address-space limit, is the oracle of the perror line (the
// address sanitizer reserves more address space than any such limit leaves).
#ifndef VL_UNDER_ASAN
// Run in a fresh process of this program (a used heap may hold the room already): under a limit
// just above what the process has mapped, answers the read and exits 0 when the reply is status 6.
TEST(REBOServerCallsChild, AllocationFailure) {
    // In a normal run of all tests the variable is missing and the body is skipped. This matters
    // because the rest lowers a limit of the whole process and ends it with _exit.
    if (!std::getenv("REBO_ALLOCATION_CHILD")) GTEST_SKIP() << "run by the test below";
    HostRig h(0x70000);
    // Exactly the largest size that the frame check lets through, so the request gets as far as
    // the allocation, and it is that step which must fail.
    const Bytes request = words({0, 25, 0, 0}) + Bytes(8, 0) + words({(16u << 20) - 256, 1}) + Bytes{0};
    // A cache read of 255 lines of 65535 bytes: its reply just fits a frame.
    const Bytes cacheRequest = words({0, 99, 7, 0, 0, 255, 0});
    // The cache read needs the line size from the target before it can size its buffer: 255 lines
    // of 65535 bytes are 16711425 bytes, below the cap of 16776960.
    h.rig.target.script.fills["REBOGetCacheInfo"] = [](const std::vector<void*>& o) {
        outAt<REBOCacheInfo_t>(o, 0).cacheLineSize = 0xFFFF;
    };
    // The first field of statm is the size of the process in pages. If it cannot be read, pages
    // stays 0 and the child gives up with its own exit code.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    // What is mapped now plus 1 MiB leaves room for small allocations such as the replies, but not
    // for a buffer of about 16 MB.
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (1u << 20);
    const rlimit r{limit, limit};
    // Exit code 2 stands for a failed preparation, so that the parent can tell it from 1, wrong
    // replies, and from 3, a failed exec.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(2);
    h.rig.server.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &h.rig.channel});
    h.rig.server.handleRequest(REBOMessage{uint32_t(cacheRequest.size()), cacheRequest.data(), &h.rig.channel});
    // Three frames are expected, the first of them sent while the rig was set up. Both refusals
    // have the count 0 and status 6, and neither read may have reached the target: the buffer
    // comes first, the call after it.
    const bool ok = h.rig.channel.sent.size() == 3 && h.rig.channel.sent[1] == words({0, 25, 0, 6}) &&
                    h.rig.channel.sent[2] == words({0, 99, 0, 6}) && h.rig.target.script.count("REBOMemRead") == 0 &&
                    h.rig.target.script.count("REBOCacheRead") == 0;
    ::_exit(ok ? 0 : 1);
}

TEST(REBOServerCalls, ReadsWhoseBuffersCannotBeAllocatedAreAnsweredWithStatusSix) {
    // Carries the child's standard error to the parent, which checks it for the message about the
    // failed allocation.
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::setenv("REBO_ALLOCATION_CHILD", "1", 1);
        // Starts this same program again with just the child test selected. The exec gives it a
        // new heap, where a bare fork would inherit one that might already hold enough free
        // memory.
        char filter[] = "--gtest_filter=REBOServerCallsChild.AllocationFailure";
        char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(3);
    }
    ::close(err[1]);
    std::string text;
    char buffer[256];
    // Reads to the end of the stream before waiting for the child, which could otherwise block on
    // a full pipe. The end comes only because the parent has closed its own copy of the write end
    // above.
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Once for the memory read, once for the cache read.
    const std::string line = "REBOServer::handleRequest: cannot allocate data buffer: Cannot allocate memory\n";
    // The exit code alone would not do, since a child that skipped its test also exits with 0. The
    // message must therefore be found, and then found again behind its first occurrence.
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(line, first + line.size()), std::string::npos) << text;
}
#endif

TEST(REBOServerCalls, WithoutProfilingTheFormIsKeptWithStatusFour) {
    HostRig h(0x70000, false);
    // Calls with results keep their zero counts ahead of status 4: two for 35 and 36, one for 37.
    // The last row is also too short and gets 3, so the length is judged before the missing
    // profiling interface.
    const std::pair<Bytes, Bytes> rows[] = {
        {words({0, 32, 0, 0}), words({0, 32, 4})},
        {words({0, 33, 1}), words({0, 33, 4})},
        {words({0, 34, 1, 2, 3}), words({0, 34, 4})},
        {words({0, 35, 0, 4}), words({0, 35, 0, 0, 4})},
        {words({0, 36, 0, 4}), words({0, 36, 0, 0, 4})},
        {words({0, 37, 0, 4}), words({0, 37, 0, 4})},
        {words({0, 35, 0}), words({0, 35, 0, 0, 3})},
    };
    for (const auto& row : rows)
        EXPECT_EQ(h.rig.ask(row.first), row.second) << hex(row.first);
}

TEST(REBOServerCalls, ReleaseTellsTheHostAfterTheReplyUpToSeven) {
    for (uint32_t version : {0x20000u, 0x70000u, 0x70001u}) {
        HostRig h(version);
        // The fake host records how many frames had been sent when it was told. An argument of
        // before + 1 therefore proves that the client's reply went out first. At 0x70001 the host
        // is not told at all.
        const size_t before = h.rig.channel.sentCount();
        EXPECT_EQ(h.rig.ask(words({0, 1}) + Bytes{2, 0}), (words({0, 1}) + Bytes{2, 0} + words({0})));
        const vltest::CallScript& script = h.rig.target.script;
        ASSERT_EQ(script.count("referencesReleased"), version <= 0x70000 ? 1u : 0u) << version;
        if (version <= 0x70000) {
            EXPECT_EQ(script.calls.back().args, std::vector<uint64_t>{before + 1});
        }
    }
}

TEST(REBOServerCalls, TheBrokersServerAnswersEveryTargetCallWithStatusFour) {
    REBOCallReceiver replies;
    REBOServer server(&replies, nullptr);
    server.setBroker(nullptr);
    CapturingChannel channel;
    for (uint32_t id = 0; id <= 37; ++id) {
        // These three are left out because they do not follow the common pattern: the enables of
        // call 4, the server's own answer to call 5 and the command text of call 6 have tests of
        // their own.
        if (id >= 4 && id <= 6) continue;
        const Bytes request = words({0, id});
        server.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &channel});
        ASSERT_EQ(channel.sentCount(), 1u) << id;
        // The requests lack their arguments, yet the status is 4 and not 3: the missing target is
        // noticed first. The reply also has no zero counts, not even for reads and lists.
        EXPECT_EQ(channel.sentAt(0), words({0, id, 4})) << id;
        channel.sent.clear();
    }
}

// ---- Over real TCP from the Python client ---------------------------------------------------------

TEST(REBOServerOverTcp, UnknownCallsAndTheEnvelopeAsAClientSeesThem) {
    rebotest::LevelGuard level(0);
    rebotest::TcpRig rig;
    ASSERT_TRUE(rig.start());
    auto py = rebotest::pythonClient();
    // rfind with position 0 is a test for a prefix, so whatever the client prints after "open "
    // does not matter.
    ASSERT_EQ(py->ask("open " + std::to_string(rig.front->getPort())).rfind("open ", 0), 0u);
    ASSERT_EQ(py->ask("connect cpu0"), "sent");
    // The answer to the connection has to be taken off the stream here, or the first call below
    // would read it as its own reply.
    ASSERT_EQ(py->ask("recv"), "frame 0700000000000000");
    const uint32_t types[] = {38, 101, 150, 160, 169, 172, 0xFFFFFFFF};
    for (uint32_t type : types) {
        ASSERT_EQ(py->ask("call " + std::to_string(type)), "sent");
        EXPECT_EQ(py->ask("recv"), "frame " + hex(words({0, type, 2}))) << type;
    }
    // Envelopes are recognised from this version on, so the command and its reply have to come
    // before the loop that uses them.
    ASSERT_EQ(py->ask("raw " + hex(bypassRequest("ZUPI_VERSION 7.1", 0))), "sent");
    EXPECT_EQ(py->ask("recv"), "frame " + hex(words({0, 6, 0})));
    for (uint32_t type : types) {
        // The envelope number is derived from the type and so differs from one request to the
        // next. A reply that belonged to another request would not match.
        ASSERT_EQ(py->ask("raw " + hex(words({3, type ^ 0x55, 0, type}))), "sent");
        EXPECT_EQ(py->ask("recv"), "frame " + hex(words({3, type ^ 0x55, 0, type, 2}))) << type;
        ASSERT_EQ(py->ask("call " + std::to_string(type)), "sent");
        EXPECT_EQ(py->ask("recv"), "frame " + hex(words({0, type, 2}))) << type;
    }
    EXPECT_EQ(py->ask("close"), "closed");
}

TEST(REBOServerOverTcp, RepresentativeCallsAsAClientSeesThem) {
    rebotest::LevelGuard level(0);
    rebotest::TcpRig rig;
    rig.target.script.fills["REBOMemRead"] = [](const std::vector<void*>& o) {
        std::memcpy(o[0], "\x11\x22\x33\x44", 4);
        *static_cast<uint32_t*>(o[1]) = 4;
    };
    rig.target.script.fills["REBOExecGetMode"] = [](const std::vector<void*>& o) {
        *static_cast<uint32_t*>(o[0]) = 5;
    };
    // The fills are set before the server starts, so the script is complete before a client can
    // send anything.
    ASSERT_TRUE(rig.start());
    auto py = rebotest::pythonClient();
    ASSERT_EQ(py->ask("open " + std::to_string(rig.front->getPort())).rfind("open ", 0), 0u);
    ASSERT_EQ(py->ask("connect cpu0"), "sent");
    ASSERT_EQ(py->ask("recv"), "frame 0700000000000000");
    // At 2.0: the mode, and ADDREF without a host answers 1.
    ASSERT_EQ(py->ask("call 14"), "sent");
    // Type 14 appears as 0e000000, since words travel with the lowest byte first; the mode 5 and
    // status 0 follow.
    EXPECT_EQ(py->ask("recv"), "frame 00000000" "0e000000" "05000000" "00000000");
    ASSERT_EQ(py->ask("call 0"), "sent");
    EXPECT_EQ(py->ask("recv"), "frame 00000000" "00000000" "0100" "00000000");
    // The worked memory read at 7.0: 33 bytes in, 20 out.
    ASSERT_EQ(py->ask("raw " + hex(bypassRequest("ZUPI_VERSION 7.0", 0))), "sent");
    EXPECT_EQ(py->ask("recv"), "frame " + hex(words({0, 6, 0})));
    // Written out byte by byte instead of through the C++ helpers, so that an error shared by
    // encoder and decoder could not hide. The 8-byte address is valid only after the switch to 7.0
    // above, since 2.0 sends native longs as one word.
    ASSERT_EQ(py->ask("raw 00000000" "19000000" "00000000" "00000000" "0010000000000000" "04000000" "01000000" "00"),
              "sent");
    EXPECT_EQ(py->ask("recv"), "frame 00000000" "19000000" "04000000" "11223344" "00000000");
    ASSERT_EQ(rig.target.script.count("REBOMemRead"), 1u);
    // Checks the target's side too: the address parts 0, 0 and 0x1000, then 4 units of 1 byte and
    // no side-effect flag.
    EXPECT_EQ(rig.target.script.calls.back().args, (std::vector<uint64_t>{0, 0, 0x1000, 4, 1, 0}));
    EXPECT_EQ(py->ask("close"), "closed");
}

} // namespace

} // namespace rebo_server_test
