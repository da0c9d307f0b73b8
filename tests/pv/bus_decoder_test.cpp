/*
 * Drives an address decoder from both sides: a fake master sends four-beat reads and writes in at
 * the top, and recording slaves behind the decoder's windows note what arrives and under which
 * translated address. A rig wires master, window control, message listener and slaves together,
 * and the tests then map or unmap windows and compare replies, channel ranges and change notices
 * with worked-out values. Accesses travel down, while change notices and snoops travel up from a
 * slave's bus to the master. The closing oracle tests repeat this on random maps, first against a
 * page-by-page model and then between the decoder's two lookup methods.
 */
#include "pv/bus_decoder.h"

#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "pv/dvm_node.h"
#include "tests/pv/channel_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bus_decoder_test {

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pv::AddressRange;
using Notices = std::vector<std::pair<uint64_t, uint64_t>>;

// Serves both as the topmost address and as the size of "everything". The true size of the space,
// 2^64, does not fit in 64 bits, so a notice {0, kAll} stands one byte short of it.
const uint64_t kAll = ~uint64_t(0);

// ---- The master above the decoder ----

template <class T> struct Sender : pv::Channel<T>::Handler {
    // Not owned, and null until MasterEnd points it at its own bus, which has to happen before a
    // request is sent.
    pv::Bus* port = nullptr;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* r) override {
        if constexpr (pv::Channel<T>::kIsRead)
            return port->doReadAccess(r);
        else
            return port->doWriteAccess(r);
    }
};

// The reply and the four per-beat results, held by value so that they outlive the request, which
// sits on the sender's stack.
struct Access {
    pv::Tx_Result result;
    uint8_t beats[4];
};

// The behaviours hold `this` and both senders hold the address of `port`, so an instance has to
// stay where it was constructed.
struct MasterEnd {
    pv::Bus port;
    Sender<AccessRead> reader;
    Sender<AccessWrite> writer;
    Notices notices;
    std::vector<ACE::SnoopRequest*> snoops;
    // Handed to each channel that access() creates, so a test changes these before the access they
    // should affect.
    pv::TransactionAttributes attributes;

    MasterEnd() {
        reader.port = writer.port = &port;
        port.busMapChanged.addBehaviour(vk::BehaviourBinding(this, &MasterEnd::onBusMapChanged));
        port.aceSnoopRequest.addBehaviour(vk::BehaviourBinding(this, &MasterEnd::onSnoop));
    }
    // Called after the notice has been stored, so notices that the callback itself provokes land
    // behind the one that triggered it.
    std::function<void()> afterNotice;
    void onBusMapChanged(uint64_t base, uint64_t size) {
        notices.emplace_back(base, size);
        if (afterNotice) afterNotice();
    }
    void onSnoop(ACE::SnoopRequest* s) { snoops.push_back(s); }

    // Sends one four-beat request on `channel` (upstream address space).
    template <class T> Access sendOn(pv::Channel<T>* c, uint64_t address) {
        Access out{};
        uint8_t data[16] = {};
        pv::AccessBeatIterator a;
        a.beatCount = 4;
        a.log2BeatSize = 0;
        a.data = data;
        // The filler differs from the value 2 that the abort tests expect, so a beat result that
        // was left unwritten shows up.
        std::fill(out.beats, out.beats + 4, 0xEE);
        a.beatResults = out.beats;
        // Callers give upstream addresses, but a request carries the downstream one. On a channel
        // already routed from 0x12000 to 0x82000, address 0x12FF0 goes out as 0x82FF0.
        pv::DownstreamRequest<T> r(address - c->upstream.first + c->downstream.first, &a, c);
        out.result = c->sendRequest(&r, false);
        return out;
    }
    // A fresh channel per access, released afterwards.
    template <class T> Access access(uint64_t address) {
        // With a new channel no earlier route can answer, so each access is decoded against the
        // windows as they are now. Tests that want to reuse a route call sendOn() with a channel
        // they keep.
        pv::Channel<T>* c;
        if constexpr (pv::Channel<T>::kIsRead)
            c = pv::Channel<T>::create(&reader, attributes);
        else
            c = pv::Channel<T>::create(&writer, attributes);
        const Access out = sendOn(c, address);
        c->release();
        return out;
    }
    Access read(uint64_t address) { return access<AccessRead>(address); }
    Access write(uint64_t address) { return access<AccessWrite>(address); }
};

// ---- Targets below ----

// A slave that ends the route at itself and records what reaches it.
struct Target : pv::Channel<AccessRead>::Handler, pv::Channel<AccessWrite>::Handler {
    // The first request of a channel comes in through this port and first(). Once the route ends
    // here, later ones go straight to handleRequest() and no longer touch the port.
    pv::Bus port;
    int requests = 0;
    uint64_t lastAddress = 0;
    AddressRange lastUpstream, lastDownstream;
    // Runs inside the request, after the fields above are updated and before the reply is
    // returned, so a test can change the map while an access is still in flight.
    std::function<void()> onRequest;

    Target() {
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &Target::first<AccessRead>));
        port.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &Target::first<AccessWrite>));
    }
    // Makes this object the end of the channel's route and also has the request itself served,
    // which is why a single access on a fresh channel already counts as one in `requests`.
    template <class T> pv::Tx_Result first(pv::DownstreamRequest<T>* r) { return r->terminate(this); }
    template <class T> pv::Tx_Result serve(pv::DownstreamRequest<T>* r) {
        ++requests;
        lastAddress = r->address;
        // The channel's ranges are copied at the time of the request, since the channel may be
        // released before the test looks at them.
        lastUpstream = r->channel->upstream;
        lastDownstream = r->channel->downstream;
        if (onRequest) onRequest();
        return pv::OK;
    }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<AccessRead>* r) override { return serve(r); }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<AccessWrite>* r) override { return serve(r); }
};

// Hears the decoder's messages on "$control".
struct ControlListener {
    vk::VKControlProtocol port;
    std::vector<std::pair<std::string, int>> messages;
    ControlListener() { port.message.addBehaviour(vk::BehaviourBinding(this, &ControlListener::onMessage)); }
    void onMessage(const std::string& text, int severity) { messages.emplace_back(text, severity); }
};

struct Rig {
    // Declared first and therefore destroyed last: targets, listener, control and master are gone
    // before the decoder, unless a test resets it earlier.
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.decoder", nullptr)};
    MasterEnd master;
    pv::AddressMapControl control;
    ControlListener listener;
    std::vector<std::unique_ptr<Target>> targets;

    Rig() {
        vk::connectPorts(&master.port, decoder->findPort("pvbus_s"));
        vk::connectPorts(&control, decoder->findPort("pvbus_m_range"));
        vk::connectPorts(&listener.port, decoder->findPort("$control"));
    }
    // A window with a fresh target behind it.
    Target* map(uint64_t base, uint64_t top, uint64_t targetBase = 0, uint64_t targetTop = 0,
                vk::Port** portOut = nullptr) {
        // Both tops are inclusive. The returned port is where the slave is connected and also the
        // handle that unmapRange() takes, so tests that unmap ask for it through portOut.
        vk::Port* p = control.mapRange(base, top, targetBase, targetTop);
        targets.emplace_back(new Target);
        vk::connectPorts(p, &targets.back()->port);
        if (portOut) *portOut = p;
        return targets.back().get();
    }
    Target* mapDefault(vk::Port** portOut = nullptr) {
        vk::Port* p = control.mapDefault();
        targets.emplace_back(new Target);
        vk::connectPorts(p, &targets.back()->port);
        if (portOut) *portOut = p;
        return targets.back().get();
    }
};

// ---- Routing ----

TEST(BusDecoder, LaterWindowsTakePrecedenceAndUnmappingRestoresTheEarlier) {
    Rig rig;
    const uint64_t t = 0x30000;
    // The top is inclusive, so the notice carries top + 1 - base: 0xFFFFFFFFFFFFF here gives a
    // size of 0x10000000000000.
    Target* a = rig.map(0, 0xFFFFFFFFFFFFF);
    vk::Port* bPort;
    Target* b = rig.map(t, t + 0xFFFF, 0, 0, &bPort);
    EXPECT_EQ(rig.master.notices, (Notices{{0, 0x10000000000000}, {t, 0x10000}}));

    const struct {
        uint64_t address;
        Target* target;
    } cases[] = {{t - 1, a}, {t, b}, {t + 0x8004, b}, {t + 0xFFFF, b}, {t + 0x10000, a}, {0x1234, a}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Counts are compared as differences because each target serves several of the cases.
        const int before = c.target->requests;
        EXPECT_EQ(rig.master.read(c.address).result, pv::OK);
        EXPECT_EQ(c.target->requests, before + 1);
        // targetTop 0: the target window is as long as the window, starting at targetBase 0.
        EXPECT_EQ(c.target->lastAddress, c.address - (c.target == b ? t : 0));
    }
    // Removing a window is announced with the same range as adding it, because the addresses below
    // it now lead elsewhere.
    rig.control.unmapRange(bPort);
    EXPECT_EQ(rig.master.notices.back(), std::make_pair(t, uint64_t(0x10000)));
    const int before = a->requests;
    rig.master.read(t + 0x8004);
    EXPECT_EQ(a->requests, before + 1);
}

// The oldest window is removed on purpose. If the last entry were moved into its place, the list
// would become small, big, and the large window would then hide the small one at 0x4010.
TEST(BusDecoder, UnmappingAWindowKeepsThePrecedenceOfTheOthers) {
    Rig rig;
    vk::Port* xPort;
    rig.map(0x100000, 0x100FFF, 0, 0, &xPort);
    Target* big = rig.map(0, 0xFFFFF);
    Target* small = rig.map(0x4000, 0x4FFF);
    rig.control.unmapRange(xPort);
    rig.master.read(0x4010);
    EXPECT_EQ(small->requests, 1);
    EXPECT_EQ(big->requests, 0);
    EXPECT_EQ(rig.decoder->mappings().size(), 2u);
}

// The window is exactly one page, so the routed channel spans 0x7654000 to 0x7654FFF upstream and
// 0 to 0xFFF downstream, and offset 0x10 arrives as address 0x10.
TEST(BusDecoder, RebasingNarrowsTheChannelToThePageAndTranslatesIt) {
    Rig rig;
    const uint64_t c = 0x7654000;
    Target* target = rig.map(c, c + 0xFFF, 0, 0xFFF);
    EXPECT_EQ(rig.master.read(c + 0x10).result, pv::OK);
    EXPECT_EQ(target->lastAddress, 0x10u);
    EXPECT_EQ(target->lastUpstream, (AddressRange{c, c + 0xFFF}));
    EXPECT_EQ(target->lastDownstream, (AddressRange{0, 0xFFF}));
}

TEST(BusDecoder, LaterRequestsOnARoutedChannelGoStraightToTheTarget) {
    Rig rig;
    Target* target = rig.map(0x10000, 0x1FFFF, 0x80000, 0);
    auto* ch = pv::Channel<AccessRead>::create(&rig.master.reader, {});
    rig.master.sendOn(ch, 0x12008);
    // Although the window is 64 KiB long, the route covers just the 4 KiB page around the address.
    EXPECT_EQ(ch->upstream, (AddressRange{0x12000, 0x12FFF}));
    ASSERT_EQ(ch->handlers.size(), 1u);
    // Target has two handler bases, one for reads and one for writes. The cast selects the read
    // one, whose address is what a read channel stores.
    EXPECT_EQ(ch->handlers[0], static_cast<pv::Channel<AccessRead>::Handler*>(target));
    rig.master.sendOn(ch, 0x12FF0);
    // The offset in the window is 0x2FF0, added to target base 0x80000. The request count of 2
    // below shows that both accesses arrived over the one channel.
    EXPECT_EQ(target->lastAddress, 0x82FF0u);
    EXPECT_EQ(target->requests, 2);
    ch->release();
}

TEST(BusDecoder, ASmallTargetRepeatsAcrossItsWindowAndItsChangesComeBackPerRepetition) {
    Rig rig;
    const uint64_t base = 0x40000, targetBase = 0x9000;
    // A 0x10000 window over a 0x1000 target gives 16 repetitions. Repetition 5 starts at 0x45000,
    // so a read of 0x45010 arrives at 0x9010.
    Target* target = rig.map(base, base + 0xFFFF, targetBase, targetBase + 0xFFF);
    for (uint64_t k : {0u, 5u, 15u}) {
        rig.master.read(base + k * 0x1000 + 0x10);
        EXPECT_EQ(target->lastAddress, targetBase + 0x10);
        EXPECT_EQ(target->lastUpstream, (AddressRange{base + k * 0x1000, base + k * 0x1000 + 0xFFF}));
    }
    rig.master.notices.clear();
    // The slave reports in its own address space. Each repetition shows the changed bytes once, so
    // one notice from below becomes 16 above, in ascending order.
    target->port.busMapChanged(targetBase, 0x100);
    Notices expected;
    for (uint64_t k = 0; k < 16; ++k)
        expected.emplace_back(base + k * 0x1000, 0x100);
    EXPECT_EQ(rig.master.notices, expected);

    // A change of the whole target covers the whole window at once.
    rig.master.notices.clear();
    // The change is cut down to the target window first. As it then touches every byte of each
    // repetition, the 16 pieces join into one notice of 0x10000.
    target->port.busMapChanged(0, kAll);
    EXPECT_EQ(rig.master.notices, (Notices{{base, 0x10000}}));
    // Outside the target window: nothing.
    rig.master.notices.clear();
    // 0xA000 is the first address past the target window, so this checks that its end is treated
    // as exclusive.
    target->port.busMapChanged(targetBase + 0x1000, 0x1000);
    EXPECT_TRUE(rig.master.notices.empty());
}

TEST(BusDecoder, AHugeMirrorReportsOneSpanInsteadOfEveryRepetition) {
    Rig rig;
    // A 4 KiB target repeated over the whole space has about 2^52 repetitions, far too many to
    // announce one by one.
    Target* target = rig.map(0, kAll, 0, 0xFFF);
    rig.master.notices.clear();
    target->port.busMapChanged(0x10, 0x20);
    ASSERT_EQ(rig.master.notices.size(), 1u);
    EXPECT_EQ(rig.master.notices[0].first, 0x10u);
    // Up to the affected part of the last repetition below the uncoverable last byte.
    EXPECT_EQ(rig.master.notices[0].first + rig.master.notices[0].second, 0xFFFFFFFFFFFFF030u);
}

TEST(BusDecoder, AChangeUnderANewerWindowIsNotReported) {
    Rig rig;
    Target* old = rig.map(0x10000, 0x1FFFF);
    // Covers the same range as the first window, so nothing of the older target remains visible to
    // the master and its changes are irrelevant there.
    rig.map(0x10000, 0x1FFFF);
    Target* partial = rig.map(0x20000, 0x3FFFF);
    rig.map(0x28000, 0x28FFF);
    rig.master.notices.clear();
    old->port.busMapChanged(0x10000, 0x10000);
    EXPECT_TRUE(rig.master.notices.empty());
    // A newer window in the middle splits the change in two.
    partial->port.busMapChanged(0, kAll);
    // The window 0x20000 to 0x3FFFF loses 0x28000 to 0x28FFF. That leaves 0x8000 bytes before the
    // hole and 0x40000 - 0x29000 = 0x17000 bytes after it.
    EXPECT_EQ(rig.master.notices, (Notices{{0x20000, 0x8000}, {0x29000, 0x17000}}));
}

TEST(BusDecoder, EmptyAndTopmostWindows) {
    Rig rig;
    vk::Port* empty;
    // A top below the base makes a window that covers nothing. It still yields a named port, but
    // there is no notice, since no address changes its destination.
    rig.map(0x5000, 0, 0, 0, &empty);
    EXPECT_EQ(empty->getName(), "pvbus_m_range[5000..0]=>[0..0]");
    EXPECT_TRUE(rig.master.notices.empty());
    EXPECT_EQ(rig.master.read(0x5000).result, pv::ABORT);

    vk::Port* top;
    // The exclusive end would be kAll + 1, which wraps to 0, so the limit stays at kAll. The
    // window thereby loses its last byte, and the name shows the inclusive end limit - 1.
    Target* target = rig.map(0xFFFFFFFFFFFF0000, kAll, 0x1000, 0x10FFF, &top);
    EXPECT_EQ(top->getName(), "pvbus_m_range[ffffffffffff0000..fffffffffffffffe]");
    EXPECT_EQ(static_cast<pv::BusDecoder::BusMapping*>(top)->limit, kAll);
    EXPECT_EQ(rig.master.read(0xFFFFFFFFFFFFFFF0).result, pv::OK);
    // Offset 0xFFF0 in the window plus target base 0x1000.
    EXPECT_EQ(target->lastAddress, 0x10FF0u);
    // The very last byte is never covered by a window.
    EXPECT_EQ(rig.master.read(kAll).result, pv::ABORT);
}

TEST(BusDecoder, ChannelsStayInsideAnUnalignedWindow) {
    Rig rig;
    // Neither end lies on a page boundary, so the channel gets the overlap of page and window:
    // page 0x1000 to 0x1FFF and the window from 0x1800 leave 0x1800 to 0x1FFF.
    Target* target = rig.map(0x1800, 0x27FF, 0x10000, 0);
    EXPECT_EQ(rig.master.read(0x1900).result, pv::OK);
    EXPECT_EQ(target->lastAddress, 0x10100u);
    EXPECT_EQ(target->lastUpstream, (AddressRange{0x1800, 0x1FFF}));
    EXPECT_EQ(target->lastDownstream, (AddressRange{0x10000, 0x107FF}));
    // The uncovered half of the page aborts on a channel of its own.
    auto* ch = pv::Channel<AccessRead>::create(&rig.master.reader, {});
    EXPECT_EQ(rig.master.sendOn(ch, 0x1100).result, pv::ABORT);
    // If this aborting channel claimed the full page, later requests on it for 0x1800 and above
    // would abort too, although a window covers them.
    EXPECT_EQ(ch->upstream, (AddressRange{0x1000, 0x17FF}));
    ch->release();
}

TEST(BusDecoder, AZeroLengthTargetWindowTranslatesWithoutRepeating) {
    Rig rig;
    // A target top one below its base means length 0. Reducing the offset modulo that length would
    // divide by zero, so the offset is added as it is: 0x3000 + 0xF010 = 0x12010.
    Target* target = rig.map(0x50000, 0x5FFFF, 0x3000, 0x2FFF);
    EXPECT_EQ(rig.master.read(0x5F010).result, pv::OK);
    EXPECT_EQ(target->lastAddress, 0x12010u);
}

TEST(BusDecoder, UnmappedAccessesAbortEveryBeatAndStopAtTheEndpoint) {
    Rig rig;
    rig.map(0, 0xFFFF);
    for (bool isRead : {true, false}) {
        SCOPED_TRACE(isRead);
        const Access a = isRead ? rig.master.read(0x23456) : rig.master.write(0x23456);
        EXPECT_EQ(a.result, pv::ABORT);
        // All four results have to be written, not just the overall reply; an untouched one would
        // still read 0xEE.
        EXPECT_EQ(std::vector<uint8_t>(a.beats, a.beats + 4), std::vector<uint8_t>(4, 2));
    }
    auto* ch = pv::Channel<AccessRead>::create(&rig.master.reader, {});
    rig.master.sendOn(ch, 0x23456);
    EXPECT_EQ(ch->upstream, (AddressRange{0x23000, 0x23FFF}));
    EXPECT_EQ(ch->downstream, ch->upstream);
    EXPECT_EQ(ch->handlerState, pv::Channel<AccessRead>::Terminated);
    // The next request on the channel never reaches the decoder.
    rig.master.port.disconnectAll();
    EXPECT_EQ(rig.master.sendOn(ch, 0x23FF0).result, pv::ABORT);
    ch->release();
}

TEST(BusDecoder, RoutesEndingAtTheEndpointsDoNotOutliveTheDecoder) {
    Rig rig;
    auto* ch = pv::Channel<AccessWrite>::create(&rig.master.writer, {});
    pvtest::FakeObserver<AccessWrite> observer;
    ch->addObserver(&observer);
    rig.master.sendOn(ch, 0x1000);
    // The channel is still held here and its route ends at an object inside the decoder.
    // Destroying the decoder has to invalidate the route, or the channel would keep a handler that
    // no longer exists.
    rig.decoder.reset();
    EXPECT_FALSE(ch->isValid());
    EXPECT_TRUE(ch->handlers.empty());
    ch->release();
}

TEST(BusDecoder, TheDefaultMappingServesWhatNoWindowCoversUntranslated) {
    Rig rig;
    Target* window = rig.map(0x10000, 0x1FFFF, 0, 0xFFF);
    vk::Port* firstPort;
    Target* first = rig.mapDefault(&firstPort);
    EXPECT_EQ(firstPort->getName(), "pvbus_m_range[default]");
    // Unlike a window, the default also serves the very last byte, as the read of kAll below
    // shows; the notice size is merely the largest that fits.
    EXPECT_EQ(rig.master.notices.back(), std::make_pair(uint64_t(0), kAll));
    rig.master.read(0x123456789);
    EXPECT_EQ(first->lastAddress, 0x123456789u);
    EXPECT_EQ(first->lastUpstream, (AddressRange{0x123456000, 0x123456FFF}));
    rig.master.read(kAll);
    EXPECT_EQ(first->lastAddress, kAll);
    rig.master.read(0x10010);
    EXPECT_EQ(window->lastAddress, 0x10u);

    // A second default replaces the first: one notice, for the new one.
    rig.master.notices.clear();
    Target* second = rig.mapDefault();
    EXPECT_EQ(rig.master.notices, (Notices{{0, kAll}}));
    EXPECT_NE(rig.decoder->defaultMapping(), firstPort);
    rig.master.read(0x5000);
    EXPECT_EQ(second->requests, 1);
    // The two are the reads of 0x123456789 and kAll. The read of 0x10010 went to the window, and
    // 0x5000 to the replacement.
    EXPECT_EQ(first->requests, 2);

    // The default's changes come up minus the windows.
    rig.master.notices.clear();
    second->port.busMapChanged(0x8000, 0x10000);
    // The default does not translate, so its change is 0x8000 to 0x17FFF upstream as well. The
    // window takes everything from 0x10000 on, which leaves 0x8000 bytes.
    EXPECT_EQ(rig.master.notices, (Notices{{0x8000, 0x8000}}));
}

TEST(BusDecoder, NonAddressRoutedRequestsAbortAndClassZeroIsFatal) {
    const std::string text =
        "top.decoder: received a request that is marked as not being routed based on the address\n"
        "field of the transaction.  However, this component routes based on address.\n"
        "Typically this indicates a topological error where the bus has been connect to somewhere\n"
        "it shouldn't have.\n";
    for (uint32_t requestClass : {0u, 1u}) {
        SCOPED_TRACE(requestClass);
        // A new rig for each class starts the message list empty, so messages from one class
        // cannot count for the other.
        Rig rig;
        Target* target = rig.map(0, 0xFFFFF);
        rig.master.attributes.setFlag(pv::TransactionAttributes::kNonAddressRouted, true);
        rig.master.attributes.requestClass = requestClass;
        for (bool isRead : {true, false}) {
            const Access a = isRead ? rig.master.read(0x100) : rig.master.write(0x100);
            // Address 0x100 lies inside the mapped window, so the abort comes from the routing
            // flag and not from a missing mapping.
            EXPECT_EQ(a.result, pv::ABORT);
            EXPECT_EQ(a.beats[3], 2);
        }
        EXPECT_EQ(target->requests, 0);
        if (requestClass == 0) {
            // One message per access, the read and the write. The listener merely records the
            // severity, so the test carries on after the first.
            ASSERT_EQ(rig.listener.messages.size(), 2u);
            EXPECT_EQ(rig.listener.messages[0], std::make_pair(text, -2));
        } else {
            EXPECT_TRUE(rig.listener.messages.empty());
        }
    }
}

TEST(BusDecoder, AWindowWithoutATargetAnswersTheUnboundResult) {
    Rig rig;
    // The window exists but nothing is connected to its port, so the access is routed and gets
    // that port's unbound result instead of the decoder's abort.
    rig.control.mapRange(0, 0xFFFF, 0, 0);
    EXPECT_EQ(rig.master.read(0x10).result, pv::Tx_Result(0));
}

TEST(BusDecoder, UnmappingAForeignPortIsRefused) {
    Rig rig;
    rig.map(0, 0xFFFF);
    pv::Bus stranger;
    // The port is a valid bus but was not returned by mapRange(). The refusal leaves the existing
    // window alone and is reported as one message of severity -1.
    rig.control.unmapRange(&stranger);
    EXPECT_EQ(rig.decoder->mappings().size(), 1u);
    ASSERT_EQ(rig.listener.messages.size(), 1u);
    EXPECT_EQ(rig.listener.messages[0].second, -1);
}

TEST(BusDecoder, ATargetMayUnmapItsOwnWindowWhileServing) {
    Rig rig;
    vk::Port* port;
    Target* target = rig.map(0, 0xFFFF, 0, 0, &port);
    // The window disappears while a request that came through it is still on the call stack, so
    // the decoder cannot rely on that mapping once the target returns. The running access still
    // succeeds and the next one aborts.
    target->onRequest = [&] { rig.control.unmapRange(port); };
    EXPECT_EQ(rig.master.read(0x10).result, pv::OK);
    EXPECT_TRUE(rig.decoder->mappings().empty());
    EXPECT_EQ(rig.master.read(0x10).result, pv::ABORT);
}

TEST(BusDecoder, AWindowRemovedWhileItsNeighboursChangeIsReported) {
    Rig rig;
    const uint64_t base = 0x40000;
    Target* mirror = rig.map(base, base + 0xFFFF, 0x9000, 0x9FFF);
    vk::Port* cover;
    rig.map(base + 0x8000, base + 0x8FFF, 0, 0, &cover);
    // The master unmaps the covering window at the first notice; the walk goes on over its hole.
    rig.master.afterNotice = [&] {
        rig.master.afterNotice = nullptr;
        rig.control.unmapRange(cover);
    };
    rig.master.notices.clear();
    mirror->port.busMapChanged(0x9000, 0x100);
    // The first piece, the removal, then the other repetitions: the freed one among them.
    ASSERT_EQ(rig.master.notices.size(), 17u);
    EXPECT_EQ(rig.master.notices[1], std::make_pair(base + 0x8000, uint64_t(0x1000)));
    EXPECT_EQ(rig.master.notices[9], std::make_pair(base + 0x8000, uint64_t(0x100)));
    EXPECT_EQ(rig.decoder->mappings().size(), 1u);
    rig.master.read(base + 0x8010);
    EXPECT_EQ(mirror->lastAddress, 0x9010u);
}

// ---- Notices travelling up, and what passes through ----

TEST(BusDecoder, SnoopsAndUpstreamDiscoveryPassToTheMaster) {
    Rig rig;
    Target* target = rig.map(0, 0xFFFF);
    ACE::SnoopRequest snoop;
    target->port.aceSnoopRequest(&snoop);
    // The same request object has to arrive, not a copy, so the pointers are compared.
    EXPECT_EQ(rig.master.snoops, std::vector<ACE::SnoopRequest*>{&snoop});
}

// Exists just to be passed along: the children in the next test note their own number and do not
// call back into it.
struct OrderVisitor : DVM::DownstreamVisitor {
    std::string name = "visitor";
    void visit(DVMNode*, int32_t) override {}
    const std::string& getName() const override { return name; }
};

TEST(BusDecoder, DVMDiscoveryVisitsWindowsOldestFirstThenTheDefault) {
    Rig rig;
    // Filled by the children as they are reached, so it holds the actual visiting order.
    std::vector<int> order;
    struct Child {
        std::vector<int>* order;
        int id;
        void accept(DVM::DownstreamVisitor*) { order->push_back(id); }
    };
    // Each child is allocated separately because the behaviours keep its address; children stored
    // directly in the vector would move when it grows.
    std::vector<std::unique_ptr<Child>> children;
    auto bind = [&](Target* t, int id) {
        children.emplace_back(new Child{&order, id});
        t->port.discoverDownstreamChildDVMNodes.addBehaviour(
            vk::BehaviourBinding(children.back().get(), &Child::accept));
    };
    // Mapped first but expected last. Window 2 has the lower address yet follows window 1, so the
    // order is that of creation and not of address.
    bind(rig.mapDefault(), 9);
    bind(rig.map(0x10000, 0x1FFFF), 1);
    rig.map(0x20000, 0x2FFFF); // not bound: skipped
    bind(rig.map(0, 0xFFFF), 2);
    OrderVisitor visitor;
    rig.master.port.discoverDownstreamChildDVMNodes(&visitor);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 9}));
}

// A slave port that answers discovery probes with its own node.
struct DiscoverableSlave {
    pv::Bus port;
    pv::SlaveBusNode node;
    // Runs while the probe is under way and before the node is recorded, the moment at which an
    // ordinary access could be confused with the discovery.
    std::function<void()> during;
    explicit DiscoverableSlave(const std::string& name) {
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &DiscoverableSlave::probe));
        node.setName(name, true);
    }
    // Discovery arrives as a read. The slave answers by recording its node, and a node that is not
    // accepted turns into DECODEABORT.
    pv::Tx_Result probe(pv::DownstreamRequest<AccessRead>*) {
        if (during) during();
        return pv::BusMapSingleton::instance().recordDiscoveredNode(&node) ? pv::OK : pv::DECODEABORT;
    }
};

TEST(BusDecoder, DiscoveryRecordsEveryWindowAndWritesMeanwhileAreRouted) {
    Rig rig;
    DiscoverableSlave ram("top.ram.bus"), rom("top.rom.bus");
    vk::connectPorts(rig.control.mapRange(0x0, 0xFFFFF, 0x2000, 0), &ram.port);
    vk::connectPorts(rig.control.mapRange(0x800000, 0x80FFFF, 0, 0), &rom.port);
    Target* dev = rig.map(0x900000, 0x900FFF);
    rig.mapDefault();
    // Sent while the decoder is probing its first window. The write has to reach `dev` by its
    // address and not be taken for part of the probing.
    ram.during = [&] { EXPECT_EQ(rig.master.write(0x900010).result, pv::OK); };

    pv::MasterBusNode node;
    pv::BusLink* link = node.discoverDownstream(rig.master.port, nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->downstream, &rig.decoder->busNode());
    EXPECT_EQ(rig.decoder->busNode().getKind(), 3);
    EXPECT_EQ(rig.decoder->busNode().getName(), "top.decoder");
    // Counts the three windows; the default mapping adds neither a port nor a link.
    EXPECT_EQ(rig.decoder->busNode().ports, 3u);
    EXPECT_EQ(dev->requests, 2); // the write and the probe, which this plain target serves

    ASSERT_EQ(rig.decoder->busNode().getNumDownstreamLinks(), 3u);
    const struct {
        uint64_t low, high, base;
        pv::BusNode* node;
    } expected[] = {{0, 0x100000, 0x2000, &ram.node},
                    {0x800000, 0x810000, 0, &rom.node},
                    {0x900000, 0x901000, 0, nullptr}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const pv::BusLink* l = rig.decoder->busNode().getDownstreamLink(i);
        EXPECT_EQ(l->low, expected[i].low);
        EXPECT_EQ(l->high, expected[i].high);
        EXPECT_EQ(l->base, expected[i].base);
        if (expected[i].node) {
            EXPECT_EQ(l->downstream, expected[i].node);
        }
    }
    // Outside a discovery, reads are routed again.
    EXPECT_EQ(rig.master.read(0x900010).result, pv::OK);
}

TEST(BusDecoder, FactoryPublishesThePorts) {
    vk::ComponentFactory* factory = pv::createBusDecoderFactory();
    std::unique_ptr<vk::ComponentBase> d(factory->instantiate("dec", nullptr, vk::Params()));
    factory->release();
    // The cast gives null both for a missing port and for one of the wrong type, so one check
    // covers the two.
    EXPECT_NE(dynamic_cast<pv::Bus*>(d->findPort("pvbus_s")), nullptr);
    EXPECT_NE(dynamic_cast<pv::AddressMapControl*>(d->findPort("pvbus_m_range")), nullptr);
}

// ---- Against a brute-force model of pages ----

// Windows in creation order; every 4 KiB page resolved by walking them newest first.
struct PageModel {
    struct Window {
        // The limit is exclusive. Bases and sizes have to be whole pages, and targetSize must not
        // be zero because resolve() divides by it.
        uint64_t base, limit, targetBase, targetSize;
        int id;
    };
    std::vector<Window> windows;
    int defaultId = -1;

    // (serving id, translated page); id -1: aborts.
    std::pair<int, uint64_t> resolve(uint64_t page) const {
        // The index is tested before it is decremented, so the unsigned loop ends cleanly at 0 and
        // also copes with an empty list.
        for (size_t i = windows.size(); i-- > 0;) {
            const Window& w = windows[i];
            if (page >= w.base && page < w.limit)
                return {w.id, w.targetBase + (page - w.base) % w.targetSize};
        }
        return {defaultId, page};
    }
    // The upstream byte ranges, merged, that a change [b, b + s) of target `id` affects.
    std::vector<std::pair<uint64_t, uint64_t>> affected(int id, uint64_t b, uint64_t s,
                                                        uint64_t pages) const {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (uint64_t p = 0; p < pages; ++p) {
            const auto r = resolve(p * 0x1000);
            if (r.first != id) continue;
            // Intersects the change with the target page that this upstream page shows. For a
            // change of 0x20 bytes at 0x9010 and upstream page 0x45000 shown from 0x9000, the
            // result is 0x45010 to 0x45030.
            const uint64_t from = std::max(b, r.second), to = std::min(b + s, r.second + 0x1000);
            if (from >= to) continue;
            // Neighbouring pages are joined when one range ends where the next begins, so a change
            // across a page boundary gives one range, as in mergedEnds().
            const uint64_t first = p * 0x1000 + (from - r.second), end = p * 0x1000 + (to - r.second);
            if (!out.empty() && out.back().second == first)
                out.back().second = end;
            else
                out.emplace_back(first, end);
        }
        return out;
    }
};

// Turns (base, size) notices into (first, end) ranges and joins touching ones, so the comparison
// depends on the bytes reported and not on how the decoder cut them up.
std::vector<std::pair<uint64_t, uint64_t>> mergedEnds(const Notices& notices) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& n : notices) {
        const uint64_t end = n.first + n.second;
        if (!out.empty()) {
            EXPECT_LE(out.back().second, n.first) << "pieces ascend without overlap";
        }
        if (!out.empty() && out.back().second == n.first)
            out.back().second = end;
        else
            out.emplace_back(n.first, end);
    }
    return out;
}

TEST(BusDecoderOracle, RandomMapsAgreeWithThePageModel) {
    const uint64_t kPages = 256; // the model's space: 1 MiB
    // The seed is fixed and numbers are drawn with a plain modulo instead of a library
    // distribution, so a failing round can be repeated with any standard library.
    std::mt19937_64 rng(20261214);
    auto pick = [&rng](uint64_t n) { return uint64_t(rng() % n); };
    int checkedNotices = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Rig rig;
        PageModel model;
        std::map<int, vk::Port*> ports;
        std::map<int, Target*> targetOf;
        for (int op = 0; op < 14; ++op) {
            const uint64_t kind = pick(10);
            // Out of ten draws, seven add a window, two remove one and one sets the default. With
            // no windows left the draw is ignored and one is added, so pick() below is not called
            // with zero.
            if (kind < 7 || model.windows.empty()) {
                const uint64_t base = pick(kPages) * 0x1000, len = (1 + pick(64)) * 0x1000;
                // Windows are cut at the end of the model's space: base 0xFF000 with a length of
                // 0x40000 still ends at 0xFFFFF.
                const uint64_t top = std::min(base + len, kPages * 0x1000) - 1;
                const uint64_t targetBase = pick(512) * 0x1000;
                uint64_t targetTop = 0, targetSize = top + 1 - base;
                if (pick(2)) {
                    targetSize = (1 + pick(8)) * 0x1000; // often shorter than the window: mirrored
                    // At least 0xFFF, because the size is a page or more, so it cannot be mistaken
                    // for the 0 that means "as long as the window".
                    targetTop = targetBase + targetSize - 1;
                }
                vk::Port* p;
                Target* t = rig.map(base, top, targetBase, targetTop, &p);
                // The target list only grows, so an index stays unique after its window has been
                // unmapped. Windows and defaults share this numbering.
                const int id = int(rig.targets.size()) - 1;
                ports[id] = p;
                targetOf[id] = t;
                model.windows.push_back({base, top + 1, targetBase, targetSize, id});
            } else if (kind < 9) {
                const size_t i = pick(model.windows.size());
                rig.control.unmapRange(ports[model.windows[i].id]);
                model.windows.erase(model.windows.begin() + long(i));
            } else {
                Target* t = rig.mapDefault();
                model.defaultId = int(rig.targets.size()) - 1;
                targetOf[model.defaultId] = t;
            }

            // Translation of every page.
            for (uint64_t page = 0; page < kPages + 2; ++page) {
                const uint64_t offset = pick(0x1000);
                const auto expect = model.resolve(page * 0x1000);
                const Access a = rig.master.read(page * 0x1000 + offset);
                if (expect.first < 0) {
                    ASSERT_EQ(a.result, pv::ABORT) << page;
                    continue;
                }
                Target* t = targetOf[expect.first];
                ASSERT_EQ(a.result, pv::OK) << page;
                ASSERT_EQ(t->lastAddress, expect.second + offset) << page;
                ASSERT_EQ(t->lastUpstream, (AddressRange{page * 0x1000, page * 0x1000 + 0xFFF}));
                ASSERT_EQ(t->lastDownstream, (AddressRange{expect.second, expect.second + 0xFFF}));
            }

            // Changes reported by live targets.
            std::vector<int> live;
            for (const auto& w : model.windows)
                live.push_back(w.id);
            if (model.defaultId >= 0) live.push_back(model.defaultId);
            for (int n = 0; n < 3 && !live.empty(); ++n) {
                const int id = live[pick(live.size())];
                // Target windows end at page 575 at the latest, so a start below page 600 produces
                // hits, partial overlaps and complete misses. Half of the sizes stay within 0x800
                // bytes, the others reach up to 0x40000.
                const uint64_t b = pick(600 * 0x1000), s = 1 + pick(pick(2) ? 0x800 : 0x40000);
                rig.master.notices.clear();
                targetOf[id]->port.busMapChanged(b, s);
                const auto expect = model.affected(id, b, s, kPages + 16);
                auto got = mergedEnds(rig.master.notices);
                // The default also reports what lies beyond the model's pages.
                if (id == model.defaultId)
                    for (auto& r : got)
                        r.second = std::min(r.second, (kPages + 16) * 0x1000);
                // Clipping leaves ranges that began beyond the compared pages with an end at or
                // below their start; these are dropped because the model does not list them.
                got.erase(
                    std::remove_if(got.begin(), got.end(), [](const auto& r) { return r.first >= r.second; }),
                    got.end());
                ASSERT_EQ(got, expect) << "target " << id << " change " << b << "+" << s;
                ++checkedNotices;
            }
        }
    }
    // At most 60 * 14 * 3 = 2520 checks are possible. The lower bound makes the test fail if the
    // random maps leave too little to check.
    EXPECT_GT(checkedNotices, 1000);
}

// The scan of small maps and the search of the flattened table answer alike: the same window and
// the same span around the address, at every edge of random overlapping windows.
TEST(BusDecoderOracle, ScanAndSearchDecodeAlike) {
    std::mt19937_64 rng(20261215);
    auto pick = [&rng](uint64_t n) { return uint64_t(rng() % n); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Rig scanned, searched;
        // The highest limit keeps this decoder on the scan whatever the number of windows, while 0
        // sends the other one to the search.
        scanned.decoder->setScanLimit(~size_t(0));
        searched.decoder->setScanLimit(0);
        std::vector<uint64_t> probes{0, kAll};
        const int windows = 1 + int(pick(12));
        for (int w = 0; w < windows; ++w) {
            const uint64_t base = pick(1 << 20), top = base + pick(1 << 18);
            scanned.map(base, top);
            searched.map(base, top);
            // The top is inclusive, so top + 1 is the first address outside. Probing each edge and
            // the byte before it hits both sides; for a base of 0, the step back wraps to kAll,
            // which is a valid probe too.
            for (uint64_t edge : {base, top, top + 1})
                for (uint64_t a : {edge - 1, edge})
                    probes.push_back(a);
        }
        for (int n = 0; n < 64; ++n)
            probes.push_back(pick(1 << 21));
        const std::vector<pv::BusDecoder::BusMapping*> a = scanned.decoder->mappings(),
                                                       b = searched.decoder->mappings();
        ASSERT_EQ(a.size(), b.size());
        for (uint64_t address : probes) {
            const pv::BusDecoder::Decode x = scanned.decoder->decode(address),
                                         y = searched.decoder->decode(address);
            // The two decoders own different mapping objects, so their positions in creation order
            // are compared instead of pointers. No mapping counts as -1, which makes gaps
            // comparable as well.
            const auto indexOf = [](const std::vector<pv::BusDecoder::BusMapping*>& list,
                                    pv::BusDecoder::BusMapping* m) {
                return m ? std::find(list.begin(), list.end(), m) - list.begin() : -1;
            };
            EXPECT_EQ(indexOf(a, x.mapping), indexOf(b, y.mapping)) << std::hex << address;
            EXPECT_EQ(x.first, y.first) << std::hex << address;
            EXPECT_EQ(x.last, y.last) << std::hex << address;
            // The span has to contain the address even where no window covers it, because such a
            // gap also has a first and a last address.
            EXPECT_TRUE(x.first <= address && address <= x.last) << std::hex << address;
        }
    }
}

} // namespace

} // namespace bus_decoder_test
