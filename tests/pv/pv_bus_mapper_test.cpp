/*
 * Drives the bus mapper family from outside: a fake master sends reads and writes into an upstream
 * port, a fake controller answers the remap requests, and single-value slaves on the outputs show
 * by the byte read which way a request went. A decision covers one 4 KB page and is kept in the
 * master's channel until that channel is revoked or replaced, so the tests compare counts of remap
 * calls with counts of revocations. The rig closes its channels before its parts are destroyed.
 * Later tests use the same pieces for parameters, published ports, DVM discovery and snoops. Cases
 * that must stop the process run in a forked child.
 */
#include "pv/pv_bus_mapper.h"

#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "framework/trace/component_trace.h"
#include "model/base/rebo_trace_stub.h"
#include "pv/channel_handler.h"
#include "pv/single_value_slave.h"
#include "tests/model/clock/clock_test_support.h"
#include "tests/pv/channel_fakes.h"
#include "tests/pv/remap_rig.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace pv_bus_mapper_test {

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pv::PVBusMapperCore;

// Reported as the size, together with base 0, when a change covers the whole address space. All
// ones is the largest value that fits, since 2^64 itself does not.
const uint64_t kAll = ~uint64_t(0);

// ---- A master above the mapper ----

template <class T> struct Sender : pv::Channel<T>::Handler {
    pv::Bus* port = nullptr;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* r) override {
        // Must be decided at compile time: the two accessors take different request types, so the
        // branch for the other direction would not compile for this T.
        if constexpr (pv::Channel<T>::kIsRead)
            return port->doReadAccess(r);
        else
            return port->doWriteAccess(r);
    }
};

// One channel at a time; a revoked channel, or one that does not cover the address, is replaced.
template <class T> struct Requester {
    // Declared, like the observer, as a member because the channel keeps pointers to both; the
    // destructor body closes the channel while they still exist.
    Sender<T> sender;
    pv::Channel<T>* channel = nullptr;
    pvtest::FakeObserver<T> observer;
    pv::TransactionAttributes attributes;
    int revocations = 0;
    // Set from inside the revocation callback, which only marks the channel. The release waits for
    // the next send or close, so the channel is not released while it is still calling its
    // observer.
    bool stale = false;

    explicit Requester(pv::Bus* port) {
        sender.port = port;
        // Captures this, so a Requester must not be moved or copied once constructed.
        observer.onRevoked = [this](pv::Channel<T>*) {
            ++revocations;
            stale = true;
        };
    }
    ~Requester() { close(); }
    // Does nothing when no channel is held, so it may be called repeatedly, as the explicit closes
    // in the tests followed by the destructor do. The observer is removed before the release, so
    // that a channel living on elsewhere has no pointer to it.
    void close() {
        if (!channel) return;
        channel->removeObserver(&observer);
        channel->release();
        channel = nullptr;
    }
    // Four bytes at `address`; the data lands in `bytes`.
    pv::Tx_Result send(uint64_t address, uint8_t* bytes) {
        // Both ends of the range are inclusive. With a channel for 0x5000 to 0x5fff, address
        // 0x5ff0 reuses it and 0x6000 replaces it.
        if (channel && (stale || address < channel->upstream.first || address > channel->upstream.last))
            close();
        if (!channel) {
            // The attributes are passed at creation only, so a test that changes them has to close
            // the channel first for the change to take effect.
            channel = pv::Channel<T>::create(&sender, attributes);
            channel->addObserver(&observer);
            stale = false;
        }
        pv::AccessBeatIterator a;
        uint8_t beatResult = 0;
        // One beat of 2^2 = 4 bytes, which is why the callers pass four-byte buffers and a single
        // result byte is enough.
        a.beatCount = 1;
        a.log2BeatSize = 2;
        a.data = bytes;
        a.beatResults = &beatResult;
        // The request carries the downstream address. For a channel that maps 0x5000 to 0x70000,
        // address 0x5ff0 becomes 0x5ff0 - 0x5000 + 0x70000 = 0x70ff0.
        pv::DownstreamRequest<T> r(address - channel->upstream.first + channel->downstream.first, &a,
                                   channel);
        return channel->sendRequest(&r, false);
    }
};

struct MasterEnd {
    // Has to be declared before reader and writer, which take its address when they are
    // initialised and are destroyed before it.
    pv::Bus port;
    std::vector<std::pair<uint64_t, uint64_t>> busMapChanges;
    std::vector<std::pair<ACE::SnoopRequest*, bool>> snoops;
    Requester<AccessRead> reader{&port};
    Requester<AccessWrite> writer{&port};

    MasterEnd() {
        port.busMapChanged.addBehaviour(vk::BehaviourBinding(this, &MasterEnd::onBusMapChanged));
        port.aceSnoopRequest.addBehaviour(vk::BehaviourBinding(this, &MasterEnd::onSnoop));
        port.debugACESnoopRequest.addBehaviour(vk::BehaviourBinding(this, &MasterEnd::onDebugSnoop));
    }
    void onBusMapChanged(uint64_t base, uint64_t size) { busMapChanges.emplace_back(base, size); }
    void onSnoop(ACE::SnoopRequest* s) { snoops.emplace_back(s, false); }
    // Both kinds of snoop go into one list with a flag, so the tests can check their relative
    // order as well as their kind.
    void onDebugSnoop(ACE::SnoopRequest* s) { snoops.emplace_back(s, true); }

    // The result and the first byte read.
    std::pair<pv::Tx_Result, uint8_t> read(uint64_t address) {
        // The filler differs from the slave bytes the tests expect and from zero, so an untouched
        // buffer cannot pass for a read-as-zero answer.
        uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const pv::Tx_Result r = reader.send(address, bytes);
        return {r, bytes[0]};
    }
    pv::Tx_Result write(uint64_t address) {
        uint8_t bytes[4] = {1, 2, 3, 4};
        return writer.send(address, bytes);
    }
};

// ---- The component bound to "control" ----

struct Controller {
    pv::PVBusMapperControl port;
    // Without a test's own function each request goes to output 0 and the page base is left as the
    // mapper filled it in.
    std::function<uint32_t(pv::RemapRequest&)> decide = [](pv::RemapRequest&) { return 0u; };
    // Counts decisions, not accesses: requests served by an existing channel do not come through
    // here.
    int remaps = 0;
    std::vector<std::tuple<uint32_t, void*, DVM::Message*>> fromDownstream, fromUpstream;
    std::vector<std::pair<ACE::SnoopRequest*, bool>> snoops;

    // Passing false leaves both DVM handlers unbound, which is how the test of a missing handler
    // provokes the exit.
    explicit Controller(bool withDVM = true) {
        port.remap.addBehaviour(vk::BehaviourBinding(this, &Controller::remap));
        port.handleSnoopRequest.addBehaviour(vk::BehaviourBinding(this, &Controller::snoop));
        if (withDVM) {
            port.handleUpstreamDVMMessageFromDownstream.addBehaviour(
                vk::BehaviourBinding(this, &Controller::messageFromDownstream));
            port.handleDownstreamDVMMessageFromUpstream.addBehaviour(
                vk::BehaviourBinding(this, &Controller::messageFromUpstream));
        }
    }
    uint32_t remap(pv::RemapRequest& r) {
        // Counted before the call, so the number includes decisions that end in an abort.
        ++remaps;
        return decide(r);
    }
    DVM::error_response_t messageFromDownstream(uint32_t port, void* sender, DVM::Message* m) {
        fromDownstream.emplace_back(port, sender, m);
        return DVM::Success;
    }
    DVM::error_response_t messageFromUpstream(uint32_t port, void* sender, DVM::Message* m) {
        fromUpstream.emplace_back(port, sender, m);
        return DVM::Success;
    }
    void snoop(ACE::SnoopRequest* s, bool debug) { snoops.emplace_back(s, debug); }
};

// Listens on the mapper's "$control": its messages, and sends it component resets.
struct ControlListener {
    vk::VKControlProtocol port;
    std::vector<std::pair<std::string, int>> messages;
    ControlListener() { port.message.addBehaviour(vk::BehaviourBinding(this, &ControlListener::onMessage)); }
    void onMessage(const std::string& text, int severity) { messages.emplace_back(text, severity); }
};

// The arguments are plain strings in the order DVM from upstream, DVM from downstream, snoops, bus
// map; swapping two of them still compiles, so keep to this order when adding a test.
vk::Params parameters(const std::string& upstream, const std::string& downstream, const std::string& snoop,
                      const std::string& busMap = "forward") {
    vk::Params p;
    p["handling_of_dvm_messages_from_upstream"].set(upstream);
    p["handling_of_dvm_messages_from_downstream"].set(downstream);
    p["handling_of_upstream_snoop_requests"].set(snoop);
    p["handling_of_upstream_busmapchanged"].set(busMap);
    return p;
}

// A mapper <1, N> with a master above, a controller (unless told otherwise), and single-value
// slaves on the outputs listed: output i reads bytes 0x11 * (i + 1).
template <uint32_t N> struct Rig {
    // Declared first so that it is destroyed last: the mapper keeps using the context it was
    // constructed with. The members after the mapper are destroyed before it.
    vltest::FakeSimulationContext context;
    std::unique_ptr<pv::PVBusMapper<1u, N>> mapper;
    MasterEnd master;
    Controller controller;
    ControlListener listener;
    std::vector<std::unique_ptr<pv::Bus>> slaves;
    vk::Signal resetLine;

    explicit Rig(const vk::Params& params = vk::Params(), std::vector<uint32_t> outputs = {0, 1},
                 bool withController = true)
        : mapper(new pv::PVBusMapper<1u, N>("top.mapper", &context, params)) {
        // The calling end goes first: the master calls into pvbus_s, while the mapper calls the
        // controller through its control port and so stands first on the next line.
        vk::connectPorts(&master.port, mapper->findPort("pvbus_s"));
        if (withController) vk::connectPorts(mapper->findPort("control"), &controller.port);
        vk::connectPorts(&listener.port, mapper->findPort("$control"));
        vk::connectPorts(&resetLine, mapper->findPort("reset"));
        // Sized for the full output count so that the index is the output number; outputs that
        // were not listed stay null and must not be dereferenced.
        slaves.resize(N);
        for (uint32_t i : outputs) {
            // Output 0 gives 0x11, output 1 gives 0x22 and output 5 gives 0x66. The cast wraps
            // from output 15 on (0x110 becomes 0x10), so larger indices no longer follow the
            // pattern.
            slaves[i] = pv::createSingleValueSlave(
                pv::SingleValueSlaveConfig(std::vector<uint8_t>{uint8_t(0x11 * (i + 1))}, 0));
            vk::connectPorts(outputPort(i), slaves[i].get());
        }
    }
    // The body runs before any member is destroyed, so the channels are released while the slaves
    // at the end of their routes, which go before the master does, still exist.
    ~Rig() {
        master.reader.close();
        master.writer.close();
    }
    vk::Port* outputPort(uint32_t i) {
        // A mapper with one output publishes the port without an index; with more outputs the port
        // is found by index only.
        return N == 1 ? mapper->findPort("pvbus_m") : mapper->findPort("pvbus_m", int(i));
    }
    void assertReset(bool on) { resetLine.setValue(on ? vk::Signal::Set : vk::Signal::Clear); }
    YOL::v1::TraceSource* traceSource(const char* name) {
        // Works because the rig passes a simulation context; without one debugInterface() returns
        // null.
        return mapper->debugInterface()->trace().getTraceSource(name);
    }
};

using Rig2 = Rig<2>;

// ---- Decisions ----

TEST(PVBusMapper, DecisionsChooseOutputsAndBuiltInTargets) {
    struct Case {
        uint32_t decision;
        pv::Tx_Result result;
        uint8_t firstByte;
    };
    const Case cases[] = {
        {0, pv::OK, 0x11},
        {1, pv::OK, 0x22},
        {0xFFFFFFFE, pv::OK, 0x00},       // read as zero
        {0xFFFFFFFF, pv::DECODEABORT, 0}, // decode abort
        {2, pv::DECODEABORT, 0},          // past the outputs
        {0x80000000, pv::DECODEABORT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decision);
        // A new rig for each case, so that no channel from the case before can answer without
        // asking the controller.
        Rig2 rig;
        rig.controller.decide = [&](pv::RemapRequest& r) {
            EXPECT_EQ(r.upstreamPortIndex, 0u);
            // The controller gets the full address, not the start of the page.
            EXPECT_EQ(r.address, 0x5004u);
            return c.decision;
        };
        const auto read = rig.master.read(0x5004);
        EXPECT_EQ(read.first, c.result);
        // An aborted read makes no promise about the data, so the byte is compared only for
        // successful cases.
        if (c.result == pv::OK) {
            EXPECT_EQ(read.second, c.firstByte);
        }
        // Writes take the same decision; the read-as-zero target takes them.
        EXPECT_EQ(rig.master.write(0x5004), c.result);
        // Reads and writes use separate channels, so the decision taken for the read is not reused
        // by the write to the same address.
        EXPECT_EQ(rig.controller.remaps, 2);
    }
}

TEST(PVBusMapper, LaterRequestsInThePageSkipTheDecision) {
    Rig2 rig;
    rig.controller.decide = [](pv::RemapRequest& r) {
        // Only the page base changes: the 4 KB page at 0x5000 is moved to 0x70000 and the offsets
        // within it stay the same.
        r.remappedPageBase = 0x70000;
        return 1u;
    };
    EXPECT_EQ(rig.master.read(0x5004), std::make_pair(pv::OK, uint8_t(0x22)));
    EXPECT_EQ(rig.master.read(0x5ff0), std::make_pair(pv::OK, uint8_t(0x22)));
    // The second read, at 0x5ff0, lies in the same page as 0x5004 and goes through the channel the
    // first one left behind.
    EXPECT_EQ(rig.controller.remaps, 1);
    pv::Channel<AccessRead>* c = rig.master.reader.channel;
    EXPECT_EQ(c->upstream, (pv::AddressRange{0x5000, 0x5fff}));
    EXPECT_EQ(c->downstream, (pv::AddressRange{0x70000, 0x70fff}));
}

TEST(PVBusMapper, UnboundOutputDecodeAborts) {
    Rig2 rig(vk::Params(), {0});
    rig.controller.decide = [](pv::RemapRequest&) { return 1u; };
    // The controller's choice is a valid index, but nothing is connected to output 1, so the
    // result equals that of an index past the outputs.
    EXPECT_EQ(rig.master.read(0x1000).first, pv::DECODEABORT);
    EXPECT_EQ(rig.master.write(0x1000), pv::DECODEABORT);
}

TEST(PVBusMapper, UnboundControlRoutesToOutputZeroOnItsPage) {
    Rig2 rig(vk::Params(), {0, 1}, false);
    EXPECT_EQ(rig.master.read(0x12345), std::make_pair(pv::OK, uint8_t(0x11)));
    pv::Channel<AccessRead>* c = rig.master.reader.channel;
    // The page of 0x12345 starts at 0x12000 and ends at 0x12fff, last byte included; with nobody
    // to remap it, both sides of the channel are the same range.
    EXPECT_EQ(c->upstream, (pv::AddressRange{0x12000, 0x12fff}));
    EXPECT_EQ(c->downstream, c->upstream);
    EXPECT_FALSE(c->crossDirectionAllowed);
    EXPECT_EQ(c->operationTable, nullptr);
    // The page decision makes the next change a whole-space one.
    rig.slaves[0]->busMapChanged(0x1000, 0x1000);
    EXPECT_EQ(rig.master.busMapChanges, (std::vector<std::pair<uint64_t, uint64_t>>{{0, kAll}}));
}

TEST(PVBusMapper, IntermediaryDecisionSplicesAChannelHandler) {
    Rig2 rig;
    pvtest::Intermediary intermediary;
    rig.controller.decide = [&](pv::RemapRequest& r) {
        // The answer still names the output; the intermediary is an addition that sits on the path
        // to it, as the byte 0x22 from output 1 shows.
        r.intermediary = &intermediary;
        return 1u;
    };
    EXPECT_EQ(rig.master.read(0x3000), std::make_pair(pv::OK, uint8_t(0x22)));
    EXPECT_EQ(rig.master.read(0x3010), std::make_pair(pv::OK, uint8_t(0x22)));
    // Both reads pass through the intermediary although the controller decided just once: it stays
    // in the route and is not merely consulted when the route is set up.
    EXPECT_EQ(intermediary.requests, 2);
    EXPECT_EQ(rig.controller.remaps, 1);
    ASSERT_EQ(rig.mapper->liveCount(), 1u);
    // The pool hands out a base pointer; the cast confirms that the entry is a read handler before
    // its counter is used.
    auto* handler = dynamic_cast<pv::ChannelHandler<AccessRead>*>(rig.mapper->handlerAt(0));
    ASSERT_NE(handler, nullptr);
    // The mapper's handlers hear the outputs' bus-map changes.
    rig.slaves[1]->busMapChanged(0x3000, 0x1000);
    EXPECT_EQ(handler->busMapChangeCount, 1);
    // Closed here because the intermediary was declared after the rig and is therefore destroyed
    // first; leaving it to the rig's destructor would release a route through a dead object.
    rig.master.reader.close();
}

// ---- Bus-map changes ----

TEST(PVBusMapper, PageDecisionWidensTheNextChangeOnly) {
    Rig2 rig;
    // The result is not needed: the read is there to make the mapper take a page decision, which
    // is what widens the next change.
    rig.master.read(0x7000);
    rig.slaves[0]->busMapChanged(0x1000, 0x1000);
    rig.slaves[1]->busMapChanged(0x1000, 0x1000);
    // The same change is sent twice. The first follows a page decision and arrives as the whole
    // space; no decision lies between the two, so the second arrives as sent.
    EXPECT_EQ(rig.master.busMapChanges,
              (std::vector<std::pair<uint64_t, uint64_t>>{{0, kAll}, {0x1000, 0x1000}}));

    // From the controller: everything changes, or one input is told.
    rig.controller.port.allBusMapChanging();
    rig.controller.port.sendAllBusMapChangingToUpstreamPort(0);
    rig.controller.port.sendAllBusMapChangingToUpstreamPort(1); // no such input: ignored
    // Two from the slaves, one from allBusMapChanging and one from the message to input 0; the
    // call for input 1 adds nothing.
    EXPECT_EQ(rig.master.busMapChanges.size(), 4u);
    EXPECT_EQ(rig.master.busMapChanges[2], std::make_pair(uint64_t(0), kAll));
    EXPECT_EQ(rig.master.busMapChanges[3], std::make_pair(uint64_t(0), kAll));
}

TEST(PVBusMapper, DecisionGroupModeRevokesInsteadOfForwarding) {
    Rig2 rig(parameters("forward", "forward", "forward", "use_remapdecisiongroup"));
    // No message from the component means that the non-default value was accepted.
    EXPECT_TRUE(rig.listener.messages.empty());
    EXPECT_EQ(rig.mapper->busMapChangedMode(), PVBusMapperCore::UseRemapDecisionGroup);
    rig.master.read(0x7000);
    rig.master.write(0x8000);
    // The change comes from output 1 while both routes lead to output 0. They are revoked all the
    // same, so the group is not kept per output.
    rig.slaves[1]->busMapChanged(0x1000, 0x1000);
    EXPECT_TRUE(rig.master.busMapChanges.empty());
    // Nothing has driven reset in this test, yet the routes are revoked; in this mode recording
    // does not wait for the first reset.
    EXPECT_EQ(rig.master.reader.revocations, 1);
    EXPECT_EQ(rig.master.writer.revocations, 1);
    // The next requests route again.
    EXPECT_EQ(rig.master.read(0x7000), std::make_pair(pv::OK, uint8_t(0x11)));
    // One decision each for the first read and the write, and one more for the read that had lost
    // its route.
    EXPECT_EQ(rig.controller.remaps, 3);
}

// ---- Reset ----

TEST(PVBusMapper, ResetAssertedTwiceRevokesOnce) {
    Rig2 rig;
    // Driving the line low counts as the initial reset, and no traffic has gone through yet, so no
    // message is expected.
    rig.assertReset(false); // first drive: decisions are recorded from now on
    EXPECT_TRUE(rig.listener.messages.empty());
    rig.master.read(0x7000);
    rig.assertReset(true);
    EXPECT_TRUE(rig.mapper->isResetAsserted());
    EXPECT_EQ(rig.master.reader.revocations, 1);
    // A decision taken while reset is held stays through a second assertion.
    rig.master.read(0x7000);
    rig.assertReset(true);
    // The line was already asserted, so there is no new edge and nothing is revoked; only after
    // the release does the next assertion raise the count.
    EXPECT_EQ(rig.master.reader.revocations, 1);
    rig.assertReset(false);
    rig.assertReset(true);
    EXPECT_EQ(rig.master.reader.revocations, 2);
    // The controller's reset is a pulse.
    rig.assertReset(false);
    rig.master.read(0x7000);
    // Unlike the signal it leaves no asserted state behind: it revokes the route once and
    // isResetAsserted() still reads false afterwards.
    rig.controller.port.reset();
    EXPECT_EQ(rig.master.reader.revocations, 3);
    EXPECT_FALSE(rig.mapper->isResetAsserted());
}

TEST(PVBusMapper, UnrecordedDecisionsBeforeTheFirstReset) {
    Rig2 rig;
    rig.master.read(0x7000);
    // No reset has been driven before the read, so the decision went unrecorded and this first
    // assertion has no route to revoke.
    rig.assertReset(true);
    // The initial reset came after traffic: reported, and the unrecorded route stays.
    ASSERT_EQ(rig.listener.messages.size(), 1u);
    EXPECT_EQ(rig.listener.messages[0].first,
              "top.mapper - Initial reset is after bus transactions have been observed at the slave port.\n");
    EXPECT_EQ(rig.listener.messages[0].second, -2);
    EXPECT_EQ(rig.master.reader.revocations, 0);
    rig.assertReset(false);
    // Releasing the line adds no second message.
    EXPECT_EQ(rig.listener.messages.size(), 1u);
}

TEST(PVBusMapper, RequestsWhileResetIsAssertedAreTraced) {
    Rig2 rig;
    clocktest::TraceRecorder events(rig.traceSource("ArchMsg.Error.BusActiveDuringReset"));
    rig.assertReset(true);
    // Reset does not block the path: the slave's byte comes back and the access is merely traced.
    EXPECT_EQ(rig.master.read(0x7000), std::make_pair(pv::OK, uint8_t(0x11))); // still served
    EXPECT_EQ(events.records.size(), 1u);
    // Needed before the flag is set, because an open channel keeps the attributes it was created
    // with.
    rig.master.reader.close();
    rig.master.reader.attributes.flags |= pv::TransactionAttributes::kDebug;
    rig.master.read(0x9000);
    // The count stays at one, from the earlier read at 0x7000.
    EXPECT_EQ(events.records.size(), 1u); // debug accesses are not traffic during reset
    rig.assertReset(false);
    rig.master.write(0x9000);
    // Reset has been released by the time of this write, so it adds no record either.
    EXPECT_EQ(events.records.size(), 1u);
}

TEST(PVBusMapper, DeadlockReportsAndTheDebugInterface) {
    Rig2 rig;
    fs::REBOTraceStub* stub = rig.mapper->debugInterface();
    ASSERT_NE(stub, nullptr);
    vk::ComponentTrace& trace = stub->trace();
    ASSERT_EQ(trace.getNumOfTraceSources(), 2u);
    YOL::v1::TraceSource* deadlock = rig.traceSource("ArchMsg.Warning.BusDeadlockDetected");
    ASSERT_NE(deadlock, nullptr);
    EXPECT_STREQ(deadlock->getDescription(), "A potential bus deadlock has been detected");
    EXPECT_STREQ(rig.traceSource("ArchMsg.Error.BusActiveDuringReset")->getDescription(),
                 "Transactions recieved at the bus slave port whilst reset was asserted");
    ASSERT_EQ(deadlock->getNumFields(), 3u);
    EXPECT_STREQ(deadlock->getField(0)->getName(), "INTERMEDIARY_RESET");
    EXPECT_STREQ(deadlock->getField(2)->getName(), "SLAVE_RESET");
    clocktest::TraceRecorder events(deadlock);
    rig.mapper->reportPotentialDeadlock(true, false, true);
    // The arguments land in the trace fields in the order given: true, false, true gives 1, 0, 1,
    // with INTERMEDIARY_RESET first and SLAVE_RESET last.
    EXPECT_EQ(events.records, (std::vector<clocktest::Record>{{1, 0, 1}}));
    EXPECT_EQ(rig.mapper->interfaces().count("top.mapper"), 1u);

    // Without a simulation context there is no debug interface.
    std::unique_ptr<pv::PVBusModifier> bare(new pv::PVBusModifier("bare", nullptr, vk::Params()));
    EXPECT_EQ(bare->debugInterface(), nullptr);
    // There is no trace to report to here; the call only has to return.
    bare->reportPotentialDeadlock(true, true, true);
}

// A slave port that answers bus discovery probes with its own node.
struct DiscoverableSlave {
    pv::Bus port;
    pv::SlaveBusNode node;
    DiscoverableSlave() {
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &DiscoverableSlave::probe));
        node.setName("top.slave1.bus", true);
    }
    pv::Tx_Result probe(pv::DownstreamRequest<AccessRead>*) {
        // OK is returned only when the singleton takes the node; a read for which it does not is
        // answered with a decode abort, as if no slave were there.
        return pv::BusMapSingleton::instance().recordDiscoveredNode(&node) ? pv::OK : pv::DECODEABORT;
    }
};

TEST(PVBusMapper, BusDiscoveryProbeDiscoversEveryOutput) {
    Rig2 rig(vk::Params(), {0});
    DiscoverableSlave slave1;
    vk::connectPorts(rig.outputPort(1), &slave1.port);
    pv::MasterBusNode node;
    // Starts at the master's port and travels as a read through the mapper, which has to pass it
    // on to each output and not just the one a decision would pick.
    pv::BusLink* link = node.discoverDownstream(rig.master.port, nullptr);
    ASSERT_NE(link, nullptr);
    pv::BusNode* mapperNode = link->downstream;
    ASSERT_NE(mapperNode, nullptr);
    EXPECT_EQ(mapperNode->getKind(), 4);
    // The node carries the name "top" and not the component's full "top.mapper".
    EXPECT_EQ(mapperNode->getName(), "top");
    // Output 0's slave does not answer: a stand-in; output 1's answers with its node.
    ASSERT_EQ(mapperNode->getNumDownstreamLinks(), 2u);
    EXPECT_EQ(mapperNode->getDownstreamNode(0)->getKind(), 0);
    EXPECT_EQ(mapperNode->getDownstreamNode(1), &slave1.node);
    // Discovery finds both outputs without consulting the controller, so it leaves no decision
    // behind.
    EXPECT_EQ(rig.controller.remaps, 0);
}

// ---- Parameters and the family ----

struct ChildResult {
    // Keeps this value when the pipes cannot be created and no child is started.
    int status = -1;
    std::string out, err;
};

// Runs `body` in a child process; its standard output and error are collected.
ChildResult runInChild(const std::function<void()>& body) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    // Text still buffered at the fork would be copied into the child and end up in the collected
    // output.
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        // The descriptors themselves are redirected, so output is collected whether it is written
        // through streams or C functions.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        body();
        // Needed because _Exit does not flush C++ streams. A body that ends the process itself
        // never gets here.
        std::cout.flush();
        // Leaves without running destructors of static objects or exit handlers, which belong to
        // the parent's test run.
        std::_Exit(0);
    }
    // The parent has to give up its write ends, or the reads below would never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    ChildResult result;
    auto drain = [](int fd, std::string& into) {
        char buffer[4096];
        ssize_t n;
        // Ends at end of file (0) or on an error (-1).
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            into.append(buffer, size_t(n));
        close(fd);
    };
    drain(outPipe[0], result.out);
    drain(errPipe[0], result.err);
    // Waiting comes after draining: a child with more output than a pipe holds cannot finish until
    // somebody reads it.
    waitpid(pid, &result.status, 0);
    return result;
}

const std::string kDVMAllowed =
    "Allowed values are:-\n"
    "    'terminate' -- terminate all DVM messages in the specified direction\n"
    "    'handle'    -- call the handleUpstreamDVMMessage/handleDownstreamDVMMessage "
    "behaviours\n"
    "                   on the PVBusMapper control port.\n";
// Kept apart from the list above because the crossbar does not offer 'forward' and its message
// must not contain this line.
const std::string kDVMForward =
    "    'forward'   -- forward all DVM messages in the specified direction across the PVBusMapper\n";

TEST(PVBusMapperParameters, UnknownValuesGiveOneFatalMessage) {
    struct Case {
        bool crossbar;
        vk::Params params;
        std::string text;
    };
    // Left empty on purpose: the default 'forward' is refused by the crossbar, so one built
    // without parameters must fail on three of them.
    vk::Params crossbarDefaults;
    const Case cases[] = {
        {false, parameters("forward", "forward", "Handle"),
         "Parameter 'handling_of_upstream_snoop_requests' is an unknown value 'Handle'\n"
         "Allowed values are:-\n"
         "    'terminate' -- terminate all snoop requests\n"
         "    'forward'   -- forward all snoop requests\n"},
        {false, parameters("Forward", "handle", "forward"),
         "Parameter 'handling_of_dvm_messages_from_upstream' is an unknown value 'Forward'\n" + kDVMAllowed +
             kDVMForward},
        {false, parameters("forward", "forward", "forward", "loop"),
         "Parameter 'handling_of_upstream_busmapchanged' is an unknown value 'loop'\n"
         "Allowed values are:-\n"
         "    'forward'                  -- forward all busmapchanged events upstream\n"
         "    'use_remapdecisiongroup'   -- breaks the recursion in propagating busmapchanged events "
         "upstream in "
         "rare\n"
         "                                  topologies with loops and uses a remapdecisiongroup to safely "
         "propagate the\n"
         "                                  event upstream.\n"},
        {true, crossbarDefaults,
         "Parameter 'handling_of_dvm_messages_from_upstream' is an unknown value 'forward'\n"
         "Parameter 'handling_of_dvm_messages_from_downstream' is an unknown value 'forward'\n" +
             kDVMAllowed +
             "Parameter 'handling_of_upstream_snoop_requests' is an unknown value 'forward'\n"
             "Allowed values are:-\n"
             "    'terminate' -- terminate all snoop requests\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ChildResult r = runInChild([&] {
            // Built inside the child, so the parent has no component or context to clean up when
            // the process is stopped.
            vltest::FakeSimulationContext context;
            if (c.crossbar)
                delete new pv::PVBusCrossBar("xbar", &context, c.params);
            else
                delete new pv::PVBusModifierx2("mod", &context, c.params);
        });
        // Nobody listens: the framework prints the fatal message and stops the process.
        EXPECT_TRUE(WIFSIGNALED(r.status));
        // Comparing the whole output also proves that several bad values are gathered into one
        // message. The values are case sensitive: 'Handle' and 'Forward' are refused.
        EXPECT_EQ(r.out, "FATAL ERROR: " + c.text + "\n");
    }
}

TEST(PVBusMapperParameters, AcceptedValuesAndTheirNames) {
    Rig2 rig(parameters("terminate", "handle", "handle", "use_remapdecisiongroup"));
    EXPECT_EQ(rig.mapper->dvmFromUpstreamMode(), PVBusMapperCore::Terminate);
    EXPECT_EQ(rig.mapper->dvmFromDownstreamMode(), PVBusMapperCore::Handle);
    EXPECT_EQ(rig.mapper->snoopMode(), PVBusMapperCore::Handle);
    std::ostringstream text;
    rig.controller.port.printDVMNodes(text, "");
    // Only the first line holds the settings; the node lists follow it, so the text is cut at the
    // first newline.
    EXPECT_EQ(
        text.str().substr(0, text.str().find('\n')),
        "top.mapper: dvm_from_upstream:terminate dvm_from_downstream:handle upstream_snoop_handling:handle "
        "upstream_busmapchanged_handling:use_remapdecisiongroup handleUpstreamDVMMessage:implemented "
        "handleDownstreamDVMMessage:implemented");
}

TEST(PVBusMapperFamily, FactoriesPublishTheMembersPorts) {
    struct Member {
        vk::ComponentFactory* (*create)();
        uint32_t inputs, outputs;
    };
    const Member members[] = {
        {pv::createPVBusModifierFactory, 1, 1},    {pv::createPVBusModifierx2Factory, 1, 2},
        {pv::createPVBusMapperFactory, 1, 64},     {pv::createPVBusMapper128Factory, 1, 128},
        {pv::createPVBusMapper256Factory, 1, 256}, {pv::createPVBusCrossBarFactory, 256, 383},
    };
    vltest::FakeSimulationContext context;
    for (const Member& m : members) {
        SCOPED_TRACE(m.outputs);
        vk::ComponentFactory* factory = m.create();
        EXPECT_EQ(factory->getNumParameterGroups(), 1u); // the handling parameters
        const bool crossbar = m.inputs > 1;
        // The crossbar needs explicit values, since its constructor refuses the defaults that suit
        // the other members.
        vk::ComponentBase* c = factory->instantiate(
            "m", &context, crossbar ? parameters("terminate", "handle", "terminate") : vk::Params());
        auto* mapper = dynamic_cast<PVBusMapperCore*>(c);
        ASSERT_NE(mapper, nullptr);
        EXPECT_EQ(mapper->inputCount(), m.inputs);
        EXPECT_EQ(mapper->outputCount(), m.outputs);
        EXPECT_EQ(mapper->isCrossbar(), crossbar);
        // Checks both boundaries. With 128 outputs, index 127 must exist and 128 must not; a
        // single port must be found without an index and not as index 0.
        auto published = [c](const char* name, uint32_t count) {
            if (count == 1) return c->lookupPort(name) != nullptr && c->lookupPort(name, 0) == nullptr;
            return c->lookupPort(name) == nullptr && c->lookupPort(name, 0) != nullptr &&
                   c->lookupPort(name, int(count - 1)) != nullptr &&
                   c->lookupPort(name, int(count)) == nullptr;
        };
        EXPECT_TRUE(published("pvbus_s", m.inputs));
        EXPECT_TRUE(published("pvbus_m", m.outputs));
        EXPECT_NE(c->lookupPort("control"), nullptr);
        EXPECT_NE(c->lookupPort("reset"), nullptr);
        // The component is deleted before the factory that made it is released.
        delete c;
        factory->release();
    }
}

TEST(PVBusMapperFamily, CrossbarInputsRouteWithTheirIndex) {
    vltest::FakeSimulationContext context;
    std::unique_ptr<pv::PVBusCrossBar> xbar(
        new pv::PVBusCrossBar("xbar", &context, parameters("terminate", "terminate", "terminate")));
    Controller controller;
    vk::connectPorts(xbar->findPort("control"), &controller.port);
    std::unique_ptr<pv::Bus> slave =
        pv::createSingleValueSlave(pv::SingleValueSlaveConfig(std::vector<uint8_t>{0x5A}, 0));
    // The crossbar has 383 outputs, so 382 is the last valid index.
    vk::connectPorts(xbar->findPort("pvbus_m", 382), slave.get());
    std::vector<uint32_t> inputs;
    controller.decide = [&](pv::RemapRequest& r) {
        inputs.push_back(r.upstreamPortIndex);
        return 382u;
    };
    MasterEnd a, b;
    vk::connectPorts(&a.port, xbar->findPort("pvbus_s", 7));
    vk::connectPorts(&b.port, xbar->findPort("pvbus_s", 255));
    EXPECT_EQ(a.read(0x1000), std::make_pair(pv::OK, uint8_t(0x5A)));
    EXPECT_EQ(b.read(0x1000), std::make_pair(pv::OK, uint8_t(0x5A)));
    // Both inputs read the same address, yet each asks for its own decision, so routes are not
    // shared between inputs.
    EXPECT_EQ(inputs, (std::vector<uint32_t>{7, 255}));
    // Bus-map changes reach every input; snoops go out on the input asked for.
    slave->busMapChanged(0x1000, 0x1000);
    EXPECT_EQ(a.busMapChanges.size(), 1u);
    EXPECT_EQ(b.busMapChanges.size(), 1u);
    ACE::SnoopRequest snoop;
    controller.port.injectSnoopRequestOnUpstreamPort(255, &snoop, true);
    controller.port.injectSnoopRequestOnUpstreamPort(256, &snoop, false); // no such input: nothing
    EXPECT_TRUE(a.snoops.empty());
    EXPECT_EQ(b.snoops, (std::vector<std::pair<ACE::SnoopRequest*, bool>>{{&snoop, true}}));
    a.reader.close();
    b.reader.close();
}

// ---- DVM and snoops ----

// Records the nodes that register with it.
struct Visitor : DVM::DownstreamVisitor, DVM::UpstreamVisitor {
    // Each entry is the node and the key it registered with; the tests read the key to see which
    // port a node was found through.
    std::vector<std::pair<DVMNode*, int32_t>> seen;
    std::string name = "probe";
    void visit(DVMNode* node, int32_t key) override { seen.emplace_back(node, key); }
    const std::string& getName() const override { return name; }
};

// DVM nodes on the master and on the slaves, registering through arc 0 of their ports.
template <uint32_t N> struct DVMRig : Rig<N> {
    DVMNodeSimpleImpl masterNode{"master"};
    std::vector<std::unique_ptr<DVMNodeSimpleImpl>> slaveNodes;

    explicit DVMRig(const vk::Params& params, std::vector<uint32_t> outputs = {0, 1})
        : Rig<N>(params, outputs) {
        // The member access needs this-> because the base class depends on N. Behaviours are added
        // here after the ports were connected, so the mapper must see bindings that appear late.
        this->master.port.discoverUpstreamParentDVMNodes.addBehaviour(
            vk::BehaviourBinding(masterNode.getArc(0), &DVMArc::acceptUpstreamVisitor));
        slaveNodes.resize(N);
        for (uint32_t i : outputs) {
            slaveNodes[i] = std::make_unique<DVMNodeSimpleImpl>("slave" + std::to_string(i));
            this->slaves[i]->discoverDownstreamChildDVMNodes.addBehaviour(
                vk::BehaviourBinding(slaveNodes[i]->getArc(0), &DVMArc::acceptDownstreamVisitor));
        }
    }
    // Goes through "$control", not the reset signal. The mapper's neighbour lists are filled by
    // this step, so tests that read them call it first.
    void componentReset() { this->listener.port.reset(0); }
    std::string printed(const std::string& indent) {
        std::ostringstream text;
        this->controller.port.printDVMNodes(text, indent);
        return text.str();
    }
};

std::string recordLine(const std::string& indent, uint32_t port, int32_t key, DVMNode* node) {
    std::ostringstream line;
    // Follows the mapper's own print format. The key is printed as unsigned, so -1 would appear as
    // 4294967295.
    line << indent << "port:" << std::setw(3) << port << " id:" << uint32_t(key) << " arc:" << std::setw(12)
         << static_cast<const void*>(node->getIdentity()) << " name:" << node->getName() << "\n";
    return line.str();
}

TEST(PVBusMapperDVM, ForwardPassesDiscoveryAndSnoopsThrough) {
    DVMRig<2> rig{vk::Params()};
    DVMNode* mapperNode = static_cast<DVMNode*>(rig.controller.port.getMyArcIdentifier());
    ASSERT_EQ(mapperNode, rig.mapper->dvmNode());

    Visitor down;
    rig.master.port.discoverDownstreamChildDVMNodes(&down);
    // The visitor meets the slaves' own nodes and not the mapper's: when forwarding, the mapper
    // stays invisible and does not change the keys.
    EXPECT_EQ(down.seen, (std::vector<std::pair<DVMNode*, int32_t>>{{rig.slaveNodes[0].get(), 0},
                                                                    {rig.slaveNodes[1].get(), 0}}));
    Visitor up;
    rig.slaves[1]->discoverUpstreamParentDVMNodes(&up);
    EXPECT_EQ(up.seen, (std::vector<std::pair<DVMNode*, int32_t>>{{&rig.masterNode, 0}}));

    ACE::SnoopRequest s0, s1;
    rig.slaves[0]->aceSnoopRequest(&s0);
    rig.slaves[1]->debugACESnoopRequest(&s1);
    EXPECT_EQ(rig.master.snoops,
              (std::vector<std::pair<ACE::SnoopRequest*, bool>>{{&s0, false}, {&s1, true}}));
    EXPECT_TRUE(rig.controller.snoops.empty());

    // The mapper still lists its neighbours for its controller.
    std::vector<pv::DVMNodeRecord> above, below;
    // Before the component reset there are no lists yet, so the call answers false and the
    // printout says uninitialised.
    EXPECT_FALSE(rig.controller.port.getDVMNodesCanSendTo(above, below));
    const std::string head = "top.mapper: dvm_from_upstream:forward dvm_from_downstream:forward "
                             "upstream_snoop_handling:forward upstream_busmapchanged_handling:forward "
                             "handleUpstreamDVMMessage:implemented handleDownstreamDVMMessage:implemented\n";
    // The indent is put before the headings and node lines but not before the first line with the
    // settings.
    EXPECT_EQ(rig.printed("  "), head + "  Upstream nodes:-\n      uninitialised\n\n  Downstream nodes:-\n"
                                        "      uninitialised\n");
    rig.componentReset();
    ASSERT_TRUE(rig.controller.port.getDVMNodesCanSendTo(above, below));
    ASSERT_EQ(above.size(), 1u);
    EXPECT_EQ(above[0].node, &rig.masterNode);
    // The owner is the mapper's node, the one through which the neighbour was found, and not the
    // neighbour itself.
    EXPECT_EQ(above[0].owner, mapperNode);
    EXPECT_TRUE(above[0].upstream);
    ASSERT_EQ(below.size(), 2u);
    EXPECT_EQ(below[1].node, rig.slaveNodes[1].get());
    EXPECT_EQ(below[1].port, 1u);
    EXPECT_FALSE(below[1].upstream);
    EXPECT_EQ(rig.printed(""), head + "Upstream nodes:-\n" + recordLine("    ", 0, 0, &rig.masterNode) +
                                   "\nDownstream nodes:-\n" +
                                   recordLine("    ", 0, 0, rig.slaveNodes[0].get()) +
                                   recordLine("    ", 1, 0, rig.slaveNodes[1].get()));
}

TEST(PVBusMapperDVM, HandleFromDownstreamEndsDiscoveryAtTheMapper) {
    DVMRig<64> rig(parameters("forward", "handle", "forward"), {0, 5});
    DVMNode* mapperNode = rig.mapper->dvmNode();
    Visitor up;
    rig.slaves[5]->discoverUpstreamParentDVMNodes(&up);
    // The mapper registers itself in place of the master, with the output number as the key, which
    // is how it later knows where a message came from.
    EXPECT_EQ(up.seen, (std::vector<std::pair<DVMNode*, int32_t>>{{mapperNode, 5}}));

    // A message the DVM network delivers to the mapper reaches the controller with the port.
    DVMNodeSimpleImpl& slave = *rig.slaveNodes[5];
    // The slave has to find the mapper first; without this step it would have no upstream node to
    // send its message to.
    slave.discoverUpstream(
        1, 0, [&](DVM::UpstreamVisitor* v) { rig.slaves[5]->discoverUpstreamParentDVMNodes(v); });
    DVM::Sync sync;
    EXPECT_EQ(slave.sendDVMMessageUpstream(&sync, {true}, nullptr), DVM::Success);
    ASSERT_EQ(rig.controller.fromDownstream.size(), 1u);
    // The sender reaches the controller as the arc's identity pointer, next to the port number 5
    // taken from the key.
    EXPECT_EQ(rig.controller.fromDownstream[0], std::make_tuple(5u, static_cast<void*>(slave.getIdentity()),
                                                                static_cast<DVM::Message*>(&sync)));
    EXPECT_EQ(mapperNode->getName(), "top.mapper");

    // Downstream discovery still passes through from above.
    Visitor down;
    rig.master.port.discoverDownstreamChildDVMNodes(&down);
    EXPECT_EQ(down.seen.size(), 2u);
    rig.componentReset();
    std::vector<pv::DVMNodeRecord> above, below;
    ASSERT_TRUE(rig.controller.port.getDVMNodesCanSendTo(above, below));
    EXPECT_EQ(above.size(), 1u);
    EXPECT_EQ(below.size(), 2u);
}

TEST(PVBusMapperDVM, HandleFromUpstreamAndHandledSnoops) {
    DVMRig<2> rig(parameters("handle", "terminate", "handle"));
    DVMNode* mapperNode = rig.mapper->dvmNode();
    Visitor down;
    rig.master.port.discoverDownstreamChildDVMNodes(&down);
    EXPECT_EQ(down.seen, (std::vector<std::pair<DVMNode*, int32_t>>{{mapperNode, 0}}));
    // Termination is done by leaving the behaviour unbound on the output, so a slave's discovery
    // ends there.
    EXPECT_TRUE(rig.slaves[0]->discoverUpstreamParentDVMNodes.isUnbound()); // terminated

    DVM::Sync sync;
    // Calls the node directly, with no discovery before it; the sender pointer is passed on to the
    // controller unchanged.
    EXPECT_EQ(mapperNode->handleDVMMessageFromUpstream(&rig.masterNode, 0, &sync), DVM::Success);
    ASSERT_EQ(rig.controller.fromUpstream.size(), 1u);
    EXPECT_EQ(std::get<1>(rig.controller.fromUpstream[0]), static_cast<void*>(&rig.masterNode));

    ACE::SnoopRequest s0, s1;
    rig.slaves[1]->aceSnoopRequest(&s0);
    rig.slaves[0]->debugACESnoopRequest(&s1);
    EXPECT_EQ(rig.controller.snoops,
              (std::vector<std::pair<ACE::SnoopRequest*, bool>>{{&s0, false}, {&s1, true}}));
    EXPECT_TRUE(rig.master.snoops.empty());
}

TEST(PVBusMapperDVM, NodeFoundTwiceThroughOnePortIsListedOnce) {
    DVMRig<2> rig{vk::Params()};
    // The same slave node behind both outputs, and twice behind output 0.
    rig.slaves[1]->discoverDownstreamChildDVMNodes.addBehaviour(
        vk::BehaviourBinding(rig.slaveNodes[0]->getArc(0), &DVMArc::acceptDownstreamVisitor));
    rig.slaves[0]->discoverDownstreamChildDVMNodes.addBehaviour(
        vk::BehaviourBinding(rig.slaveNodes[0]->getArc(0), &DVMArc::acceptDownstreamVisitor));
    // Called directly, which fills the lists without a component reset.
    rig.mapper->discover();
    std::vector<pv::DVMNodeRecord> above, below;
    ASSERT_TRUE(rig.controller.port.getDVMNodesCanSendTo(above, below));
    std::vector<std::pair<DVMNode*, uint32_t>> found;
    for (const pv::DVMNodeRecord& r : below)
        found.emplace_back(r.node, r.port);
    DVMNode* s0 = rig.slaveNodes[0].get();
    DVMNode* s1 = rig.slaveNodes[1].get();
    // Duplicates are dropped per port and not overall: output 0 finds s0 twice and lists it once,
    // while output 1 finds s1 and s0 and lists both, although s0 is already known from output 0.
    EXPECT_EQ(found, (std::vector<std::pair<DVMNode*, uint32_t>>{{s0, 0}, {s1, 1}, {s0, 1}}));
}

TEST(PVBusMapperDVM, TerminatedSnoopsStopButInjectionReachesTheMaster) {
    DVMRig<2> rig(parameters("forward", "forward", "terminate"));
    EXPECT_TRUE(rig.slaves[0]->aceSnoopRequest.isUnbound());
    EXPECT_TRUE(rig.slaves[1]->debugACESnoopRequest.isUnbound());
    ACE::SnoopRequest s;
    // Injection comes from the controller and does not depend on the snoop parameter, which
    // governs only what the slaves send up.
    rig.controller.port.injectSnoopRequest(&s, false);
    rig.controller.port.injectSnoopRequest(&s, true);
    EXPECT_EQ(rig.master.snoops, (std::vector<std::pair<ACE::SnoopRequest*, bool>>{{&s, false}, {&s, true}}));
}

TEST(PVBusMapperDVM, HandleWithoutTheControllerBehaviourExits) {
    const ChildResult r = runInChild([] {
        vltest::FakeSimulationContext context;
        std::unique_ptr<pv::PVBusModifierx2> mapper(
            new pv::PVBusModifierx2("top.mapper", &context, parameters("handle", "forward", "forward")));
        Controller controller(false);
        vk::connectPorts(mapper->findPort("control"), &controller.port);
        ControlListener listener;
        vk::connectPorts(&listener.port, mapper->findPort("$control"));
        // Gets past this call only if the mapper accepts what is bound; the text after it would
        // then appear in the collected output.
        listener.port.reset(0);
        std::cout << "still running\n";
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    // A regular exit with status 1, unlike the unknown parameter values, which end the process by
    // a signal.
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "top.mapper: *** ERROR detected on what is bound to the control port.\n"
                     "The parameter handling_of_dvm_messages_from_upstream is set to pass\n"
                     "DVM messages from upstream to the control port's method named:-\n"
                     "      handleDownstreamDVMMessageFromUpstream\n"
                     "however, the method is not bound!\n"
                     "\n"
                     "Only option is to exit (ungracefully)!\n");
}

} // namespace

namespace {

TEST(PVBusMapper, RoutesThroughTheMapperEndWithIt) {
    // Intermediary and masters live outside the inner block, so their channels are still open when
    // the mapper is destroyed at its end.
    pvtest::Intermediary intermediary;
    MasterEnd zeroReader, abortedWriter, spliced;
    {
        Rig2 rig(vk::Params(), {0});
        vk::connectPorts(&zeroReader.port, rig.mapper->findPort("pvbus_s"));
        vk::connectPorts(&abortedWriter.port, rig.mapper->findPort("pvbus_s"));
        vk::connectPorts(&spliced.port, rig.mapper->findPort("pvbus_s"));
        // The decision is exchanged between requests, so the three masters hold three different
        // kinds of route: to the read-as-zero target, to an abort and through an intermediary.
        rig.controller.decide = [](pv::RemapRequest&) { return PVBusMapperCore::kReadAsZero; };
        EXPECT_EQ(zeroReader.read(0x2000), std::make_pair(pv::OK, uint8_t(0)));
        rig.controller.decide = [](pv::RemapRequest&) { return 1u; }; // unbound output
        EXPECT_EQ(abortedWriter.write(0x2000), pv::DECODEABORT);
        rig.controller.decide = [&](pv::RemapRequest& r) {
            r.intermediary = &intermediary;
            return 0u;
        };
        EXPECT_EQ(spliced.read(0x2000), std::make_pair(pv::OK, uint8_t(0x11)));
        // Before the first reset nothing is recorded in the decision group; the routes stand.
        EXPECT_EQ(
            zeroReader.reader.revocations + abortedWriter.writer.revocations + spliced.reader.revocations, 0);
    }
    // Destroying the mapper has to revoke each remaining route exactly once, whatever its target,
    // so that no master goes on using it.
    EXPECT_EQ(zeroReader.reader.revocations, 1);
    EXPECT_EQ(abortedWriter.writer.revocations, 1);
    EXPECT_EQ(spliced.reader.revocations, 1);
    // The channels go after the mapper without reaching it.
    zeroReader.reader.close();
    abortedWriter.writer.close();
    spliced.reader.close();
}

} // namespace

namespace {

// A slave port that ends routes at a scriptable handler.
struct ScriptedSlave {
    pv::Bus port;
    // Serves as the end of the route, and its hook lets a test act in the middle of a request.
    pvtest::Slave<AccessRead> end;
    ScriptedSlave() { port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &ScriptedSlave::serve)); }
    pv::Tx_Result serve(pv::DownstreamRequest<AccessRead>* r) { return end.handleRequest(r); }
};

TEST(PVBusMapper, ResetDuringARequestThroughAnIntermediaryIsADeadlockReport) {
    Rig2 rig(vk::Params(), {0});
    ScriptedSlave slave1;
    vk::connectPorts(rig.outputPort(1), &slave1.port);
    pvtest::Intermediary intermediary;
    rig.controller.decide = [&](pv::RemapRequest& r) {
        r.intermediary = &intermediary;
        return 1u;
    };
    clocktest::TraceRecorder deadlocks(rig.traceSource("ArchMsg.Warning.BusDeadlockDetected"));
    // Drives the line once before any traffic, so that the decision below is recorded and the
    // later assertion can revoke it.
    rig.assertReset(false);
    EXPECT_EQ(rig.master.read(0x4000).first, pv::OK);
    // The next request of the route meets the mapper's reset on its way down.
    slave1.end.onRequest = [&](pv::DownstreamRequest<AccessRead>*) {
        rig.assertReset(true);
        return pv::OK;
    };
    // The slave answered OK, but the route was reset while the request was still inside it, so
    // that answer is replaced.
    EXPECT_EQ(rig.master.read(0x4010).first, pv::RESET_OCCURRED);
    // Only the first field, INTERMEDIARY_RESET, is set: the reset reached the intermediary while
    // it had a request in progress.
    EXPECT_EQ(deadlocks.records, (std::vector<clocktest::Record>{{1, 0, 0}}));
    EXPECT_EQ(rig.master.reader.revocations, 1);
    // The intermediary and the slave are destroyed before the rig, so the route through them has
    // to be given up here.
    rig.master.reader.close();
}

} // namespace

} // namespace pv_bus_mapper_test
