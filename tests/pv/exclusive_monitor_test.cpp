/*
 * Drives an exclusive monitor placed between a bus master and a memory slave, and checks what the
 * master is told, what the slave sees and what the trace reports. Most tests build a Rig, which
 * makes the component through its factory and wires its ports to fakes; a Master then sends
 * accesses while recorders and a signal listener collect events in order. Tests of direct access
 * and revocation keep their channels open instead, because those channels are what the monitor
 * must reach back to. The checkpoint tests work on the implementation class directly, with JSON
 * text as saved state. Recorders have to go before the monitor, since they unregister from its
 * trace sources.
 */
#include "pv/exclusive_monitor.h"
#include "pv/pv_bus_exclusive_monitor.h"

#include "debug/rebo/rebo_base.h"
#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/component_trace.h"
#include "model/base/component.h"
#include "pv/pv_bus.h"
#include "pv/pv_payloads.h"
#include "tests/pv/bus_test_parts.h"
#include "tests/pv/channel_fakes.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace exclusive_monitor_test {

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pv::TransactionAttributes;
using pvtest::MemorySlave;
using pvtest::Sender;

// A master that sends each access in a channel of its own.
struct Master {
    pv::Bus port;
    Sender<AccessRead> reader;
    Sender<AccessWrite> writer;
    // The senders keep the address of the member port, so a Master must stay where it was built.
    Master() {
        reader.port = &port;
        writer.port = &port;
    }
    // Sends a single beat of 1 << log2Width bytes and returns the answer; the default 3 gives 8
    // bytes, the size of the arrays used below. The create is paired with a release before
    // returning, so the master holds no route between accesses and a reservation has to live in
    // the monitor, not in the channel.
    template <class T>
    pv::Tx_Result send(Sender<T>* sender, uint64_t address, const TransactionAttributes& attrs,
                       uint8_t* data, int32_t log2Width = 3) {
        pv::Channel<T>* c = pv::Channel<T>::create(sender, attrs);
        pv::AccessBeatIterator a;
        uint8_t beatResult = 0;
        a.beatCount = 1;
        a.log2BeatSize = log2Width;
        a.data = data;
        a.beatResults = &beatResult;
        pv::DownstreamRequest<T> r(address, &a, c);
        const pv::Tx_Result result = c->sendRequest(&r, false);
        c->release();
        return result;
    }
    // The number in share is cast straight to the enum, so a test can name a domain with the same
    // digit it gives the shareability_domain parameter.
    static TransactionAttributes attrs(uint32_t masterId, bool exclusive, uint32_t share = 0) {
        TransactionAttributes t;
        t.masterId = masterId;
        t.setFlag(TransactionAttributes::kExclusive, exclusive);
        t.setShareability(TransactionAttributes::Shareability(share));
        return t;
    }
    // The bytes read are dropped; callers look at the result and at the reservation left behind.
    pv::Tx_Result ldrex(uint32_t id, uint64_t address) {
        uint8_t d[8] = {};
        return send(&reader, address, attrs(id, true), d);
    }
    // The pattern starts with 1, so a store that lands leaves 1 in the slave at the address
    // itself, which tells it from the 9 of an ordinary store.
    pv::Tx_Result strex(uint32_t id, uint64_t address, uint32_t share = 0) {
        uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        return send(&writer, address, attrs(id, true, share), d);
    }
    pv::Tx_Result store(uint32_t id, uint64_t address) {
        uint8_t d[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        return send(&writer, address, attrs(id, false), d);
    }
};

struct Listener {
    vk::Signal port;
    std::vector<vk::Signal::State> values;
    // The binding holds this object's address, so a Listener must not move once it is built.
    Listener() { port.setValue.addBehaviour(vk::BehaviourBinding(this, &Listener::onValue)); }
    void onValue(vk::Signal::State s) { values.push_back(s); }
    // Counts each Set directly followed by Clear: Set, Clear, Set, Clear gives 2, and a trailing
    // Set without its Clear adds nothing. Comparing i + 1 with the size, not i with size - 1,
    // keeps an empty list from wrapping around.
    int pulses() const {
        int n = 0;
        for (size_t i = 0; i + 1 < values.size(); ++i)
            if (values[i] == vk::Signal::Set && values[i + 1] == vk::Signal::Clear) ++n;
        return n;
    }
};

// The far end of the component's $control port: a test calls reset on it, and text sent back
// arrives in onMessage.
struct ControlEnd {
    vk::VKControlProtocol port;
    std::vector<std::string> messages;
    ControlEnd() { port.message.addBehaviour(vk::BehaviourBinding(this, &ControlEnd::onMessage)); }
    void onMessage(const std::string& text, int) { messages.push_back(text); }
};

// Collects one field of each event of a source, as integers.
struct FieldRecorder {
    YOL::v1::EventClass* cls;
    std::vector<std::vector<uint64_t>> events;
    // The mask has all its bits set because onEvent asks for the offset of each field of the
    // source, and so needs them all in the record.
    explicit FieldRecorder(YOL::v1::TraceSource* source) {
        cls = source->createEventClass(~0u);
        cls->registerCallback(&FieldRecorder::onEvent, this);
    }
    // Needs the event class to be alive still, which is why tests that end the monitor early drop
    // their recorders first.
    ~FieldRecorder() { cls->unregisterCallback(&FieldRecorder::onEvent, this); }
    // Static because the callback is a plain function; the object comes back through the self
    // pointer given at registration.
    static void onEvent(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        std::vector<uint64_t> fields;
        const YOL::v1::TraceSource* s = c->getEventSource();
        for (uint32_t i = 0; i < s->getNumFields(); ++i) {
            // Cleared first because a field may be shorter than 8 bytes: the copy then fills the
            // low bytes on a little-endian host and the rest stays zero. A field must not be wider
            // than 8 bytes.
            uint64_t v = 0;
            std::memcpy(&v, record + c->getFieldOffset(int32_t(i)), s->getField(int32_t(i))->getSize());
            fields.push_back(v);
        }
        static_cast<FieldRecorder*>(self)->events.push_back(fields);
    }
    // Takes one field out of each event, in event order; the index must be below the number of
    // fields of the source.
    std::vector<uint64_t> column(size_t field) const {
        std::vector<uint64_t> out;
        for (const auto& e : events)
            out.push_back(e[field]);
        return out;
    }
};

// Trigger codes found in field 6 of the GLOBAL_MONITOR events. The code for a reservation cleared
// by its own master's atomic appears as a plain 7 in the atomic test.
enum {
    Success = 0,
    Fail = 1,
    SuccessOther = 2,
    StoreSame = 3,
    StoreOther = 4,
    Reset = 5,
    Evicted = 6,
    Load = 9
};

// Member order matters, since destruction runs backwards: the recorders go first, while the trace
// sources exist, then the fakes, then the monitor, and the context it was built with last.
struct Rig {
    vltest::FakeSimulationContext context;
    std::unique_ptr<vk::Component> monitor;
    Master master;
    MemorySlave slave;
    Listener cleared;
    ControlEnd control;
    vk::REBOBase* debug = nullptr;
    std::unique_ptr<FieldRecorder> states, transactions;

    // Takes the parameters by value so that it can add to them without changing the caller's set.
    explicit Rig(vk::Params params = vk::Params()) {
        // Security matching is switched on unless the test chose a value itself.
        if (!params.count("match_secure_state")) params["match_secure_state"].set("true");
        vk::ComponentFactory* f = pv::createPVBusExclusiveMonitorFactory();
        monitor.reset(static_cast<vk::Component*>(f->instantiate("top.exclusive_monitor", &context, params)));
        // The factory is needed just for the instantiation, so its reference is given back here.
        f->release();
        // In each of these calls the end that starts the traffic comes first: the master into the
        // monitor, the monitor into the slave and the listener, the control end into the monitor.
        vk::connectPorts(&master.port, monitor->findPort("pvbus_s"));
        vk::connectPorts(monitor->findPort("pvbus_m"), &slave.port);
        vk::connectPorts(monitor->findPort("excl_cleared"), &cleared.port);
        vk::connectPorts(&control.port, monitor->findPort("$control"));
        // Relies on the debug interface being the first one the component lists; the cast would
        // give null for another kind, and the trace sources below are reached through it.
        debug = dynamic_cast<vk::REBOBase*>(monitor->interfaces().begin()->second);
        // Attached before the first access, so event 0 belongs to the first thing a test does.
        states.reset(new FieldRecorder(debug->trace().getTraceSource("GLOBAL_MONITOR")));
        transactions.reset(new FieldRecorder(debug->trace().getTraceSource("MONITOR_TRANSACTION")));
    }
    std::vector<uint64_t> triggers() const { return states->column(6); }
};

TEST(ExclusiveMonitor, LoadAndStoreExclusiveSucceedOnceThenFail) {
    Rig rig;
    EXPECT_EQ(rig.master.ldrex(1, 0x1230), pv::OK);
    EXPECT_EQ(rig.master.strex(1, 0x1230), pv::OK);
    EXPECT_EQ(rig.slave.writes, 1);
    // The first byte of the strex pattern, so the data arrived and not just the request.
    EXPECT_EQ(rig.slave.bytes[0x1230], 1);
    // Below the monitor the exclusive attribute is gone.
    for (uint32_t f : rig.slave.flagsSeen)
        EXPECT_FALSE(f & TransactionAttributes::kExclusive);
    // The successful store used up the reservation, so the same store again finds nothing to
    // match.
    EXPECT_EQ(rig.master.strex(1, 0x1230), pv::EXCLUSIVEABORT);
    EXPECT_EQ(rig.slave.writes, 1) << "a failing store-exclusive never reaches the slave";
    // Two state events against three transactions: the refused store is traced as a transaction
    // but changes no record, so it adds no trigger.
    EXPECT_EQ(rig.triggers(), (std::vector<uint64_t>{Load, Success}));
    // TYPE and RESPONSE: LDREX EXOKAY, STREX EXOKAY, STREX OK (failed).
    EXPECT_EQ(rig.transactions->column(0), (std::vector<uint64_t>{0, 1, 1}));
    EXPECT_EQ(rig.transactions->column(6), (std::vector<uint64_t>{1, 1, 0}));
    // The pulse comes from the successful store ending the reservation; the refused one adds none.
    EXPECT_EQ(rig.cleared.pulses(), 1);
}

TEST(ExclusiveMonitor, StoreExclusiveToAnotherAddressFails) {
    // Another byte, and the same offset on another page of the same route.
    for (uint64_t other : {uint64_t(0x1231), uint64_t(0x2230)}) {
        // A new rig for each address, so the slave's write count and the triggers start from
        // nothing.
        Rig rig;
        EXPECT_EQ(rig.master.ldrex(1, 0x1230), pv::OK);
        EXPECT_EQ(rig.master.strex(1, other), pv::EXCLUSIVEABORT) << std::hex << other;
        EXPECT_EQ(rig.slave.writes, 0);
        EXPECT_EQ(rig.triggers(), (std::vector<uint64_t>{Load, Fail}));
        // The address is right this time, so the refusal can come just from the missing
        // reservation.
        EXPECT_EQ(rig.master.strex(1, 0x1230), pv::EXCLUSIVEABORT) << "the mismatch cleared the reservation";
    }
}

// A store-exclusive pairs with the load-exclusive only at the same width and security state.
TEST(ExclusiveMonitor, StoreExclusiveOfAnotherWidthOrSecurityStateFails) {
    struct Access {
        int32_t log2Width;
        bool nonSecure;
    };
    struct Case {
        const char* name;
        Access load, store;
        pv::Tx_Result expected;
    };
    // Widths are log2 values: 2 is 4 bytes, 3 is 8 and 0 is 1. The first row is the control: it
    // shows that an equal pair passes, so the refusals below it come from the one property that
    // differs.
    const Case cases[] = {
        {"same width and state", {2, false}, {2, false}, pv::OK},
        {"wider store", {2, false}, {3, false}, pv::EXCLUSIVEABORT},
        {"narrower store", {3, false}, {0, false}, pv::EXCLUSIVEABORT},
        {"non-secure store of a secure load", {3, false}, {3, true}, pv::EXCLUSIVEABORT},
        {"secure store of a non-secure load", {3, true}, {3, false}, pv::EXCLUSIVEABORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vk::Params p;
        // Turns width matching on for this test; security matching comes from the Rig's own
        // default.
        p["match_access_width"].set("1");
        Rig rig(p);
        // Master and exclusive flag are the same for load and store, which leaves width and
        // security state as the differences between them.
        auto attrs = [](const Access& a) {
            TransactionAttributes t = Master::attrs(1, true);
            t.setFlag(TransactionAttributes::kNonSecure, a.nonSecure);
            return t;
        };
        uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(rig.master.send(&rig.master.reader, 0x1230, attrs(c.load), d, c.load.log2Width), pv::OK);
        EXPECT_EQ(rig.master.send(&rig.master.writer, 0x1230, attrs(c.store), d, c.store.log2Width), c.expected);
        // A refused store must stop at the monitor, so the slave counts a write just for the
        // matching pair.
        EXPECT_EQ(rig.slave.writes, c.expected == pv::OK ? 1 : 0);
    }
}

TEST(ExclusiveMonitor, StoreByAnotherMasterClearsTheReservation) {
    Rig rig;
    EXPECT_EQ(rig.master.ldrex(1, 0x1230), pv::OK);
    EXPECT_EQ(rig.master.store(2, 0x1238), pv::OK); // same page, another granule: a hit, nothing cleared
    EXPECT_EQ(rig.triggers(), (std::vector<uint64_t>{Load}));
    // Type 2 is the ordinary store: it is reported as a transaction although it left the
    // reservation alone.
    EXPECT_EQ(rig.transactions->column(0), (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(rig.master.store(2, 0x1230), pv::OK);
    EXPECT_EQ(rig.triggers(), (std::vector<uint64_t>{Load, StoreOther}));
    EXPECT_EQ(rig.master.strex(1, 0x1230), pv::EXCLUSIVEABORT);
    // Both writes are master 2's ordinary stores; the refused store-exclusive is not among them.
    EXPECT_EQ(rig.slave.writes, 2);
    // The own ordinary store keeps the reservation unless told to monitor it.
    EXPECT_EQ(rig.master.ldrex(1, 0x1230), pv::OK);
    EXPECT_EQ(rig.master.store(1, 0x1230), pv::OK);
    EXPECT_EQ(rig.master.strex(1, 0x1230), pv::OK);
}

// Shows which record gives way when a new master finds none free, and that the other reservations
// outlive the eviction.
TEST(ExclusiveMonitor, ANewMasterEvictsWhenAllMonitorsAreHeld) {
    vk::Params p;
    p["number_of_monitors"].set("2");
    Rig rig(p);
    EXPECT_EQ(rig.master.ldrex(1, 0x100), pv::OK);
    EXPECT_EQ(rig.master.ldrex(2, 0x200), pv::OK);
    // Record 0 moves from 0x100 to 0x108. No pulse follows, since the reservation is replaced by
    // its own master and not taken away.
    EXPECT_EQ(rig.master.ldrex(1, 0x108), pv::OK); // the same master reuses its record
    EXPECT_EQ(rig.cleared.pulses(), 0);
    EXPECT_EQ(rig.master.ldrex(3, 0x300), pv::OK);
    EXPECT_EQ(rig.cleared.pulses(), 1);
    // The first three loads fill record 0, record 1 and record 0 again. The fourth, from master 3,
    // finds both held, so Evicted is traced before its own Load.
    EXPECT_EQ(rig.triggers(), (std::vector<uint64_t>{Load, Load, Load, Evicted, Load}));
    EXPECT_EQ(rig.states->events[3][0], 1u) << "record 0, master 1, was the victim";
    // Master 1 fails at its latest address, 0x108, while masters 2 and 3 still succeed: the
    // eviction cost one reservation and no more.
    EXPECT_EQ(rig.master.strex(1, 0x108), pv::EXCLUSIVEABORT);
    EXPECT_EQ(rig.master.strex(2, 0x200), pv::OK);
    EXPECT_EQ(rig.master.strex(3, 0x300), pv::OK);
}

TEST(ExclusiveMonitor, FarAtomicsClearMatchingReservations) {
    // Another master's atomic always clears; the own one only when told to.
    for (bool sameMasterClears : {false, true}) {
        vk::Params p;
        p["exclusive_monitor_clear_on_atomic_from_same_master"].set(sameMasterClears ? "1" : "0");
        p["match_access_width"].set("1");
        Rig rig(p);
        // The length is passed separately because the operand contains zero bytes, at which a C
        // string would end.
        pv::FarAtomicPayload atomic(far_atomic::atomic_add, false, true, "\1\0\0\0\0\0\0\0", 8);
        pv::UserPayloadBase holder(pv::RequestFarAtomic, &atomic);
        // An atomic travels in a read channel: the request class marks it, and the operation hangs
        // on the iterator as a payload instead of a data pointer. The exclusive flag is off, so it
        // can clear a reservation but not make one.
        auto sendAtomic = [&](uint32_t id) {
            TransactionAttributes t = Master::attrs(id, false);
            t.requestClass = pv::RequestFarAtomic;
            pv::Channel<AccessRead>* c = pv::Channel<AccessRead>::create(&rig.master.reader, t);
            pv::AccessBeatIterator a;
            a.payload = &holder;
            pv::DownstreamRequest<AccessRead> r(0x1230, &a, c);
            c->sendRequest(&r, false);
            c->release();
        };
        EXPECT_EQ(rig.master.ldrex(1, 0x1230), pv::OK);
        sendAtomic(1);
        // With the parameter on, the master's own atomic adds trigger 7 after Load; with it off
        // the reservation stays and Load stands alone.
        EXPECT_EQ(rig.triggers(),
                  sameMasterClears ? (std::vector<uint64_t>{Load, 7}) : (std::vector<uint64_t>{Load}));
        // Reserves again, so both rounds reach master 2's atomic with a live reservation, whatever
        // the own atomic did to the first.
        EXPECT_EQ(rig.master.ldrex(1, 0x1230), pv::OK);
        sendAtomic(2);
        EXPECT_EQ(rig.master.strex(1, 0x1230), pv::EXCLUSIVEABORT) << sameMasterClears;
    }
}

// An 8-byte write that asks for direct access; `access` says what it got.
struct DirectWrite {
    uint8_t bytes[8] = {};
    uint8_t result = 0;
    pv::AccessBeatIterator access;
    // The iterator points into this object's own buffer and result byte, so a DirectWrite must not
    // be copied or moved.
    DirectWrite() {
        access.beatCount = 1;
        access.log2BeatSize = 3;
        access.data = bytes;
        access.beatResults = &result;
        access.directAccessRequested = 1;
    }
    // Uses the caller's channel and does not release it, because the granted access belongs to the
    // channel and has to outlive this call to be taken away later.
    pv::Tx_Result send(pv::Channel<AccessWrite>* channel, uint64_t address) {
        pv::DownstreamRequest<AccessWrite> r(address, &access, channel);
        return channel->sendRequest(&r, false);
    }
};

// A write through a host pointer would bypass the monitor, so a new reservation has to withdraw
// access already granted over its granule and keep it from being granted again on that page.
TEST(ExclusiveMonitor, AReservationTakesDirectWriteAccessAwayFromOtherMasters) {
    Rig rig;
    // The slave has to offer direct writes, or a null pointer later would prove nothing about the
    // monitor.
    rig.slave.grantDirectWrites = true;
    // Master 2 keeps a write channel with direct access to the whole route.
    pvtest::FakeBusMasterObserver holder;
    pv::Channel<AccessWrite>* kept =
        pv::Channel<AccessWrite>::create(&rig.master.writer, Master::attrs(2, false));
    kept->addBusMasterObserver(&holder);
    DirectWrite first;
    EXPECT_EQ(first.send(kept, 0x1000), pv::OK);
    const pv::AccessBeatIterator& a = first.access;
    ASSERT_NE(a.writeHostPointer, nullptr) << "no reservation yet: direct access is granted";
    EXPECT_TRUE(kept->directAccessHandedOut);

    EXPECT_EQ(rig.master.ldrex(1, 0x1230), pv::OK);
    // One notice with an inclusive range: first and last are both 0x1230, the single byte of the
    // default granule.
    ASSERT_EQ(holder.invalidated.size(), 1u);
    EXPECT_EQ(holder.invalidated[0], std::make_pair(uint64_t(0x1230), uint64_t(0x1230)))
        << "the granule only";

    // A store on the reserved page gets no direct access.
    pv::AccessBeatIterator b = a;
    b.writeHostPointer = nullptr;
    b.setWindow({1, 0});
    pv::DownstreamRequest<AccessWrite> again(0x1238, &b, kept);
    EXPECT_EQ(kept->sendRequest(&again, false), pv::OK);
    EXPECT_EQ(b.writeHostPointer, nullptr);
    // The observer lives on the stack, so it is taken off the channel before the channel is let
    // go.
    kept->removeBusMasterObserver(&holder);
    kept->release();
}

// Many write routes of another master, each its own 64 KiB range, some revoked from outside in an
// order of their own: a reservation reaches the live route of its range alone, revoked routes are
// forgotten (never told again), and the monitor's end revokes exactly the live ones.
TEST(ExclusiveMonitor, AReservationFindsItsRouteAmongManyComeAndGone) {
    constexpr size_t kRoutes = 600;
    Rig rig;
    rig.slave.grantDirectWrites = true;
    struct Route {
        pv::Channel<AccessWrite>* channel = nullptr;
        pvtest::FakeBusMasterObserver holder;
        pvtest::FakeObserver<AccessWrite> observer;
        bool live = true;
    };
    // Held by pointer because the channels keep the addresses of the observers, which would change
    // when the vector grows.
    std::vector<std::unique_ptr<Route>> routes;
    for (size_t i = 0; i < kRoutes; ++i) {
        auto route = std::make_unique<Route>();
        route->channel = pv::Channel<AccessWrite>::create(&rig.master.writer, Master::attrs(2, false));
        route->channel->addBusMasterObserver(&route->holder);
        route->channel->addObserver(&route->observer);
        DirectWrite write;
        // Route 5, for example, writes to 0x50100 and so owns the range that starts at 0x50000.
        ASSERT_EQ(write.send(route->channel, uint64_t(i) << 16 | 0x100), pv::OK);
        ASSERT_TRUE(route->channel->directAccessHandedOut) << i;
        ASSERT_EQ(route->channel->downstream.first, uint64_t(i) << 16) << "a range of its own";
        routes.push_back(std::move(route));
    }
    // Every third route goes before any reservation (the later ones have taken the places of
    // earlier ones by then).
    for (size_t i = 1; i < kRoutes; i += 3) {
        // Removed before the revocation, so this observer does not hear of it; the clean-up at the
        // end skips it for the same reason.
        routes[i]->channel->removeObserver(&routes[i]->observer);
        routes[i]->channel->revoke(nullptr);
        routes[i]->live = false;
    }
    // 0, 2, 299 and 599 are live, so exactly one holder is told. 1 and 301 leave remainder 1 when
    // divided by 3, so their routes were revoked and no holder may hear of the reservation.
    for (size_t i : {size_t(0), size_t(1), size_t(2), size_t(299), size_t(301), kRoutes - 1}) {
        EXPECT_EQ(rig.master.ldrex(1, uint64_t(i) << 16 | 0x230), pv::OK);
        for (size_t k = 0; k < kRoutes; ++k) {
            const size_t expected = routes[k]->live && k == i ? 1 : 0;
            ASSERT_EQ(routes[k]->holder.invalidated.size(), expected) << "reservation in range " << i << ", route " << k;
            if (expected) {
                EXPECT_EQ(routes[k]->holder.invalidated[0],
                          std::make_pair(uint64_t(i) << 16 | 0x230, uint64_t(i) << 16 | 0x230));
            }
            // Emptied after each reservation, so the next round's count is that round's alone.
            routes[k]->holder.invalidated.clear();
        }
    }
    // The recorders unregister themselves while the monitor's trace sources still exist; the
    // monitor goes after them.
    rig.states.reset();
    rig.transactions.reset();
    rig.monitor.reset();
    for (size_t k = 0; k < kRoutes; ++k) {
        if (!routes[k]->live) continue;
        EXPECT_EQ(routes[k]->observer.revoked, 1) << k;
        EXPECT_FALSE(routes[k]->channel->isValid()) << k;
    }
    // The test still holds its reference to the revoked channels too, so they are released here
    // along with the live ones.
    for (auto& route : routes) {
        route->channel->removeBusMasterObserver(&route->holder);
        if (route->live) route->channel->removeObserver(&route->observer);
        route->channel->release();
    }
}

// A channel that outlives the monitor must not keep the monitor's handler, or its next request
// would call into a destroyed object.
TEST(ExclusiveMonitor, RoutesThroughTheMonitorEndWithIt) {
    Rig rig;
    pvtest::FakeObserver<AccessRead> observer;
    pv::Channel<AccessRead>* kept =
        pv::Channel<AccessRead>::create(&rig.master.reader, Master::attrs(1, true));
    kept->addObserver(&observer);
    pv::AccessBeatIterator a;
    uint8_t bytes[8] = {};
    a.beatCount = 1;
    a.log2BeatSize = 3;
    a.data = bytes;
    pv::DownstreamRequest<AccessRead> r(0x1230, &a, kept);
    EXPECT_EQ(kept->sendRequest(&r, false), pv::OK);
    // Two handlers: the monitor's snooper first, then the slave, so an exclusive is judged before
    // it gets to memory.
    ASSERT_EQ(kept->handlers.size(), 2u) << "the snooper stands ahead of the slave";
    rig.states.reset();
    rig.transactions.reset();
    rig.monitor.reset();
    // The end of the monitor revokes the route once and empties it. The test's own reference keeps
    // the channel object alive, so it can still be asked.
    EXPECT_EQ(observer.revoked, 1);
    EXPECT_TRUE(kept->handlers.empty());
    EXPECT_FALSE(kept->isValid());
    kept->release();
}

TEST(ExclusiveMonitor, AccessesOutsideTheShareabilityDomainPassUnmonitored) {
    vk::Params p;
    p["shareability_domain"].set("2");
    Rig rig(p);
    // No load-exclusive came before, so a monitored store would fail; OK shows that domain 3 was
    // let through. The slave then sees the exclusive flag, which the monitor removes when it
    // handles the access itself.
    EXPECT_EQ(rig.master.strex(1, 0x40, 3), pv::OK);
    ASSERT_EQ(rig.slave.flagsSeen.size(), 1u);
    EXPECT_TRUE(rig.slave.flagsSeen[0] & TransactionAttributes::kExclusive);
    EXPECT_TRUE(rig.states->events.empty());
    EXPECT_TRUE(rig.transactions->events.empty());
    EXPECT_EQ(rig.master.strex(1, 0x40, 2), pv::EXCLUSIVEABORT) << "inside the domain it is monitored";
}

TEST(ExclusiveMonitor, DisabledComponentPassesExclusivesOn) {
    vk::Params p;
    p["enable_component"].set("false");
    Rig rig(p);
    // A store with no reservation would be refused by a working monitor, so OK and the flag at the
    // slave both show the bypass.
    EXPECT_EQ(rig.master.strex(1, 0x40), pv::OK);
    ASSERT_EQ(rig.slave.flagsSeen.size(), 1u);
    EXPECT_TRUE(rig.slave.flagsSeen[0] & TransactionAttributes::kExclusive);
    EXPECT_TRUE(rig.states->events.empty());
}

TEST(ExclusiveMonitor, ResetClearsEveryReservationWithOnePulseEach) {
    Rig rig;
    // Masters 1 to 3 reserve 0x1000, 0x2000 and 0x3000, one record each.
    for (uint32_t id = 1; id <= 3; ++id)
        EXPECT_EQ(rig.master.ldrex(id, 0x1000 * id), pv::OK);
    // Drops the three Load events, so what follows holds just what the reset produces.
    rig.states->events.clear();
    rig.control.port.reset(0);
    EXPECT_EQ(rig.cleared.pulses(), 3);
    // Six values are exactly three Set and Clear pairs, which rules out stray signal changes that
    // the pulse count would miss.
    EXPECT_EQ(rig.cleared.values.size(), 6u);
    EXPECT_EQ(rig.triggers(), (std::vector<uint64_t>{Reset, Reset, Reset}));
    EXPECT_EQ(rig.states->column(1), (std::vector<uint64_t>{0, 0, 0})) << "all Open";
    for (uint32_t id = 1; id <= 3; ++id)
        EXPECT_EQ(rig.master.strex(id, 0x1000 * id), pv::EXCLUSIVEABORT);
}

TEST(ExclusiveMonitor, RegisterViewHasOneGroupPerMonitor) {
    vk::Params p;
    p["number_of_monitors"].set("2");
    p["log2_granule_size"].set("6");
    Rig rig(p);
    uint32_t count = 0;
    // Room for four, so a count above the two configured monitors would show up.
    ruravi::REBORegGroup_t groups[4];
    ASSERT_EQ(rig.debug->REBORegGetGroups(0, 4, &count, groups), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(groups[0].name, "GLOBAL_MONITOR_0");
    EXPECT_STREQ(groups[1].name, "GLOBAL_MONITOR_1");
    EXPECT_EQ(groups[0].numRegsInGroup, 5u);
    EXPECT_EQ(groups[1].numRegsInGroup, 5u);
    EXPECT_NE(rig.debug->ObtainInterface("CheckpointInterface0", 0, nullptr), nullptr);
    EXPECT_EQ(rig.monitor->ports().lookup("control"), nullptr) << "the mapper's control port stays inside";
    ASSERT_EQ(rig.monitor->children().size(), 1u);
    EXPECT_EQ(rig.monitor->children().front()->getName(), "bus_mapper");
    uint64_t word = 0;
    // Registers are numbered on through the groups, five to a group: 5 + 4 is the last one of the
    // second monitor. It reads 1 << 6 = 64, from log2_granule_size.
    EXPECT_EQ(rig.debug->RegisterRead(5 + 4, &word, false), 0u);
    EXPECT_EQ(word, 64u) << "extent";
    // A 64-byte granule: the store-exclusive to another byte of it succeeds.
    EXPECT_EQ(rig.master.ldrex(7, 0x1008), pv::OK);
    // 0x1008 and 0x1030 both lie in 0x1000 to 0x103F, so they share one granule.
    EXPECT_EQ(rig.master.strex(7, 0x1030), pv::OK);
    EXPECT_EQ(rig.states->events[0][4], 64u) << "SIZE";
}

// The implementation refuses a bad count by throwing; the component built around it reports the
// same mistake as a message and instantiate still returns.
TEST(ExclusiveMonitor, NumberOfMonitorsIsCappedWithAnError) {
    pv::ExclusiveMonitor::Config c;
    c.numberOfMonitors = 0xFFFFFFFFu;
    // The external interface may be null here because the constructor throws on the count.
    EXPECT_THROW(pv::ExclusiveMonitor::Impl(nullptr, c), std::invalid_argument);
    c.numberOfMonitors = 0;
    EXPECT_THROW(pv::ExclusiveMonitor::Impl(nullptr, c), std::invalid_argument);

    vltest::FakeSimulationContext context;
    ControlEnd control;
    vk::Params p;
    // The same number as 0xFFFFFFFF above, now as parameter text.
    p["number_of_monitors"].set("4294967295");
    vk::ComponentFactory* f = pv::createPVBusExclusiveMonitorFactory();
    // The message goes up the tree, or is printed when nobody listens: catch the print.
    testing::internal::CaptureStdout();
    // Both streams are caught because the check does not care which of them the message is printed
    // to.
    testing::internal::CaptureStderr();
    std::unique_ptr<vk::ComponentBase> m(f->instantiate("top.exclusive_monitor", &context, p));
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    f->release();
    EXPECT_NE(out.find("number_of_monitors 4294967295 is outside 1 to 65536"), std::string::npos) << out;
}

// ---- Checkpoint ----

struct Messages : cp::SerializationInterface::Callback {
    std::vector<std::string> texts;
    void message(const char* text) override { texts.emplace_back(text); }
};

// Takes the component's place around the implementation, so the checkpoint tests need no ports or
// bus.
struct NullExternal : pv::ExclusiveMonitor::ExternalInterface {
    int cleared = 0;
    void exclusiveCleared() override {}
    void monitorCleared(uint32_t, uint64_t, uint32_t, bool, bool) override { ++cleared; }
};

// A checkpoint with fewer records than the monitor has is still accepted: the entries found go
// into the first records, and a warning names both counts.
TEST(ExclusiveMonitor, CheckpointRestoresFirstEntriesWithAWarning) {
    NullExternal external;
    pv::ExclusiveMonitor::Config four;
    four.numberOfMonitors = 4;
    pv::ExclusiveMonitor::Impl small(&external, four);
    // Records 0 and 2 are held, 1 and 3 are open; the gap shows that entries keep their positions
    // and are not packed together.
    const char* json = R"({"impl":{"next_evict_id":1,"monitors":[
        {"is_open":false,"master_id":5,"non_secure":true,"nse":false,"address":4096,"access_width":4},
        {"is_open":true,"master_id":0,"non_secure":false,"nse":false,"address":0,"access_width":0},
        {"is_open":false,"master_id":6,"non_secure":false,"nse":true,"address":8192,"access_width":8},
        {"is_open":true,"master_id":0,"non_secure":false,"nse":false,"address":0,"access_width":0}]}})";
    std::istringstream in(json);
    vk::JSONValue tree;
    ASSERT_TRUE(cp::parseCheckpointText(in, tree));

    pv::ExclusiveMonitor::Config eight; // 8 monitors
    pv::ExclusiveMonitor::Impl monitor(&external, eight);
    // A live reservation in record 6 must not survive the restore.
    Messages messages;
    {
        // First a round trip of the monitor's own state: the record counts agree, so no message
        // may appear.
        cp::JSONSerialization<cp::SAVE> save(&messages);
        monitor.serialize("impl", &save);
        cp::JSONSerialization<cp::RESTORE> restore(&messages, save.getJSON());
        monitor.serialize("impl", &restore);
    }
    EXPECT_TRUE(messages.texts.empty());
    cp::JSONSerialization<cp::RESTORE> restore(&messages, tree);
    monitor.serialize("impl", &restore);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(
        messages.texts[0],
        "Warning: Monitor configured for 8 monitors, but 4 found in checkpoint. Restoring first 4 monitors.");
    EXPECT_TRUE(monitor.isMonitorExclusive(0));
    EXPECT_EQ(monitor.getMonitorMasterId(0), 5u);
    EXPECT_TRUE(monitor.isMonitorNonSecure(0));
    // The checkpoint gives the width in bytes and the record keeps its log2: 4 bytes become code
    // 2.
    EXPECT_EQ(monitor.record(0).widthCode, 2);
    EXPECT_FALSE(monitor.isMonitorExclusive(1));
    EXPECT_TRUE(monitor.isMonitorExclusive(2));
    EXPECT_TRUE(monitor.isMonitorNSE(2));
    EXPECT_EQ(monitor.getMonitorAddress(2), 8192u);
    EXPECT_EQ(monitor.nextEvictId(), 1u);
    // Not the number of held records, which is 2, but one past the last held one, record 2.
    EXPECT_EQ(monitor.usedCount(), 3u);
    // An index past the 8 records reads as 0.
    EXPECT_EQ(monitor.getMonitorAddress(99), 0u);

    // Saved and restored into another monitor, it reads back the same.
    cp::JSONSerialization<cp::SAVE> save(&messages);
    monitor.serialize("impl", &save);
    pv::ExclusiveMonitor::Impl copy(&external, eight);
    cp::JSONSerialization<cp::RESTORE> again(&messages, save.getJSON());
    copy.serialize("impl", &again);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(copy.isMonitorExclusive(i), monitor.isMonitorExclusive(i)) << i;
        EXPECT_EQ(copy.getMonitorAddress(i), monitor.getMonitorAddress(i)) << i;
    }
    EXPECT_EQ(messages.texts.size(), 1u);
}

TEST(ExclusiveMonitor, RestoreClearsLiveReservationsFirst) {
    const char* json = R"({"impl":{"next_evict_id":0,"monitors":[
        {"is_open":true,"master_id":0,"non_secure":false,"nse":false,"address":0,"access_width":0},
        {"is_open":false,"master_id":2,"non_secure":false,"nse":false,"address":512,"access_width":8}]}})";
    std::istringstream in(json);
    vk::JSONValue tree;
    ASSERT_TRUE(cp::parseCheckpointText(in, tree));
    NullExternal external;
    pv::ExclusiveMonitor::Config two;
    two.numberOfMonitors = 2;
    two.matchAccessWidth = false;
    pv::ExclusiveMonitor::Impl monitor(&external, two);
    pv::ExclusiveMonitor::Impl* live = &monitor;
    // The live reservation of record 0.
    {
        // With no bus attached, a first restore is the way to get a reservation: master 1 holds
        // address 256 in record 0.
        const char* held = R"({"impl":{"next_evict_id":0,"monitors":[
            {"is_open":false,"master_id":1,"non_secure":false,"nse":false,"address":256,"access_width":8},
            {"is_open":true,"master_id":0,"non_secure":false,"nse":false,"address":0,"access_width":0}]}})";
        std::istringstream hin(held);
        vk::JSONValue htree;
        ASSERT_TRUE(cp::parseCheckpointText(hin, htree));
        Messages m;
        cp::JSONSerialization<cp::RESTORE> r(&m, htree);
        live->serialize("impl", &r);
    }
    ASSERT_TRUE(live->isMonitorExclusive(0));
    Messages m;
    cp::JSONSerialization<cp::RESTORE> r(&m, tree);
    // The second checkpoint has record 0 open and record 1 held, so a restore that merely added
    // reservations would leave both held.
    live->serialize("impl", &r);
    EXPECT_FALSE(live->isMonitorExclusive(0)) << "the stale reservation is gone";
    EXPECT_TRUE(live->isMonitorExclusive(1));
    EXPECT_EQ(live->usedCount(), 2u);
}

} // namespace

} // namespace exclusive_monitor_test
