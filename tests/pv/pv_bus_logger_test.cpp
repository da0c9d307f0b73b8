/*
 * Puts the bus logger between a fake master and a memory slave and checks both the traffic and the
 * trace records it publishes. Subscribing to an access source withdraws the master's kept routes,
 * so the next access is routed afresh through the logger; unsubscribing withdraws them again, and
 * the route then ends straight at the slave. Records are kept as raw bytes and read by field
 * index, so the numbers used in the tests depend on the field order of each source. Snoops travel
 * the other way, from slave to master, and have sources of their own.
 */
#include "pv/pv_bus_logger.h"

#include "debug/rebo/rebo_base.h"
#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "framework/trace/component_trace.h"
#include "model/base/rebo_trace_stub.h"
#include "pv/pv_bus.h"
#include "tests/pv/bus_test_parts.h"
#include "tests/support/fake_core_model.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pv_bus_logger_test {

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pv::TransactionAttributes;

// A master keeping one channel per direction until the bus map changes under it.
struct Master {
    pv::Bus port;
    pvtest::Sender<AccessRead> reader;
    pvtest::Sender<AccessWrite> writer;
    pv::Channel<AccessRead>* readChannel = nullptr;
    pv::Channel<AccessWrite>* writeChannel = nullptr;
    TransactionAttributes attributes;
    int busMapChanges = 0;

    Master() {
        reader.port = writer.port = &port;
        port.busMapChanged.addBehaviour(vk::BehaviourBinding(this, &Master::onBusMapChanged));
    }
    ~Master() { drop(); }
    void onBusMapChanged(uint64_t, uint64_t) {
        // The count lets a test see that routes were withdrawn. Dropping the channels makes the
        // next send build a new route, which is how the logger gets into the path or out of it.
        ++busMapChanges;
        drop();
    }
    // The destructor calls this too, possibly after a bus map change has already dropped both
    // channels; clearing the pointers keeps them from being released twice.
    void drop() {
        if (readChannel) readChannel->release();
        if (writeChannel) writeChannel->release();
        readChannel = nullptr;
        writeChannel = nullptr;
    }
    // The channel is taken by reference so that a newly created one is stored in readChannel or
    // writeChannel, where drop() and readRouteIsStraight() look for it.
    template <class T>
    pv::Tx_Result send(pv::Channel<T>*& channel, pvtest::Sender<T>* sender, uint64_t address, uint32_t beats,
                       uint8_t* data) {
        // A kept channel is reused only while it is valid and its attributes equal the master's. A
        // test that flips a flag in attributes therefore gets a new channel at its next access.
        if (!channel || !channel->isValid() || channel->attributes != attributes) {
            if (channel) channel->release();
            channel = pv::Channel<T>::create(sender, attributes);
        }
        pv::AccessBeatIterator a;
        // One result byte for each beat. With zero beats the vector is empty, and its data pointer
        // must not be read.
        std::vector<uint8_t> results(beats);
        a.beatCount = beats;
        a.log2BeatSize = 3;
        a.data = data;
        a.beatResults = results.data();
        // Moves the address from the channel's upstream range into its downstream range. With
        // upstream starting at 0x1000 and downstream at 0x8000, address 0x1040 would be sent as
        // 0x8040.
        pv::DownstreamRequest<T> r(address - channel->upstream.first + channel->downstream.first, &a,
                                   channel);
        return channel->sendRequest(&r, false);
    }
    pv::Tx_Result read(uint64_t address, uint32_t beats, uint8_t* data) {
        return send(readChannel, &reader, address, beats, data);
    }
    pv::Tx_Result write(uint64_t address, uint32_t beats, uint8_t* data) {
        return send(writeChannel, &writer, address, beats, data);
    }
};

// Every record of one source, copied.
struct Records {
    YOL::v1::EventClass* cls = nullptr;
    std::vector<std::vector<uint8_t>> records;
    // Creating a Records is the subscription that the logger reacts to. The source is used at once
    // and must not be null, so a source that depends on a parameter has to be checked first.
    explicit Records(YOL::v1::TraceSource* source) {
        cls = source->createEventClass(~0u);
        cls->registerCallback(&Records::onEvent, this);
    }
    // A Records declared after the Rig is destroyed before it, so the callback is removed while
    // the logger still exists.
    ~Records() { unsubscribe(); }
    // A test may call this early and the destructor then calls it again; the null cls makes the
    // second call do nothing. field() and bytes() need cls, so they cannot be used afterwards,
    // while records stays readable.
    void unsubscribe() {
        if (cls) cls->unregisterCallback(&Records::onEvent, this);
        cls = nullptr;
    }
    static void onEvent(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        // Copies the whole record, so the tests can read it after the callback has returned.
        static_cast<Records*>(self)->records.emplace_back(record, record + c->getRecordSize());
    }
    // Copies size bytes to the front of a zeroed 64-bit value, which yields the number on a
    // little-endian host. The size must be the width of the field and at most 8.
    uint64_t field(size_t record, int index, size_t size) const {
        uint64_t v = 0;
        std::memcpy(&v, &records[record][cls->getFieldOffset(index)], size);
        return v;
    }
    // A byte-array field: its 16-bit length lies before its bytes.
    std::vector<uint8_t> bytes(size_t record, int index) const {
        const size_t at = cls->getFieldOffset(index);
        // For a field at offset 20, the length is read from bytes 18 and 19 and the data begins at
        // byte 20.
        uint16_t length = 0;
        std::memcpy(&length, &records[record][at - 2], 2);
        return std::vector<uint8_t>(&records[record][at], &records[record][at] + length);
    }
};

struct Rig {
    vltest::FakeSimulationContext context;
    std::unique_ptr<pv::PVBusLogger> logger;
    Master master;
    pvtest::MemorySlave slave;

    explicit Rig(const vk::Params& params = vk::Params()) {
        vk::ComponentFactory* f = pv::createPVBusLoggerFactory();
        logger.reset(static_cast<pv::PVBusLogger*>(f->instantiate("top.dapmemlogger", &context, params)));
        f->release();
        vk::connectPorts(&master.port, logger->findPort("pvbus_s"));
        vk::connectPorts(logger->findPort("pvbus_m"), &slave.port);
        // Modulo 256, i * 7 + 1 takes 256 different values before it repeats, so data from a wrong
        // offset shows unless it is off by a multiple of 256. Offset 0x1000 holds 1 and 0x1001
        // holds 8.
        for (size_t i = 0; i < slave.bytes.size(); ++i)
            slave.bytes[i] = uint8_t(i * 7 + 1);
    }
    YOL::v1::TraceSource* source(const char* name) {
        return logger->debugInterface()->trace().getTraceSource(name);
    }
    // The read route ends at the slave itself: nothing stands between master and slave.
    bool readRouteIsStraight() const {
        // False before the first read and after a bus map change, when no channel is kept; a test
        // must read once before asking.
        const pv::Channel<AccessRead>* c = master.readChannel;
        return c && c->handlers.size() == 1 && c->handlers[0] == &slave.readEnd;
    }
};

TEST(PVBusLogger, SubscribingTracesTheNextAccessAndUnsubscribingRoutesStraightAgain) {
    Rig rig;
    EXPECT_EQ(rig.source("SNOOP_REQUEST"), nullptr) << "snoop sources only with trace_snoops";
    vk::ComponentTrace& trace = rig.logger->debugInterface()->trace();
    ASSERT_EQ(trace.getNumOfTraceSources(), 4u);
    for (const char* name : {"READ_ACCESS", "WRITE_ACCESS", "READ_ACCESS_START", "WRITE_ACCESS_START"})
        EXPECT_NE(trace.getTraceSource(name), nullptr) << name;
    EXPECT_EQ(trace.getTraceSource("READ_ACCESS")->getNumFields(), 11u);
    EXPECT_EQ(trace.getTraceSource("READ_ACCESS_START")->getNumFields(), 9u);
    uint8_t data[64] = {};
    // With no subscriber the logger takes no part in the route, which is the state to return to
    // after unsubscribing.
    EXPECT_EQ(rig.master.read(0x1000, 8, data), pv::OK);
    EXPECT_TRUE(rig.readRouteIsStraight());
    EXPECT_FALSE(rig.logger->isAccessTraceActive());

    auto records = std::make_unique<Records>(rig.source("READ_ACCESS"));
    EXPECT_TRUE(rig.logger->isAccessTraceActive());
    EXPECT_EQ(rig.master.busMapChanges, 1) << "the kept routes are withdrawn";
    EXPECT_EQ(rig.master.read(0x1000, 8, data), pv::OK);
    ASSERT_EQ(records->records.size(), 1u);
    EXPECT_FALSE(rig.readRouteIsStraight());
    EXPECT_EQ(records->field(0, 0, 8), 0x1000u);               // PADDR
    // The size is the base-2 logarithm of the bytes in a beat: 3 means 8 bytes, and 8 such beats
    // make the 64 bytes of DATA checked below.
    EXPECT_EQ(records->field(0, 1, 1), 3u);                    // ACCESS_SIZE
    EXPECT_EQ(records->field(0, 2, 2), 8u);                    // NUMBER_OF_BEATS
    EXPECT_EQ(records->field(0, 6, 1), 0u);                    // RESPONSE OK
    const std::vector<uint8_t> traced = records->bytes(0, 10); // DATA
    ASSERT_EQ(traced.size(), 64u);
    EXPECT_EQ(traced, std::vector<uint8_t>(&rig.slave.bytes[0x1000], &rig.slave.bytes[0x1040]));
    EXPECT_EQ(std::vector<uint8_t>(data, data + 64), traced);

    records->unsubscribe();
    EXPECT_FALSE(rig.logger->isAccessTraceActive());
    EXPECT_EQ(rig.master.busMapChanges, 2);
    EXPECT_EQ(rig.master.read(0x1000, 8, data), pv::OK);
    EXPECT_TRUE(rig.readRouteIsStraight());
    // Still the one record from before: the last read was not traced.
    EXPECT_EQ(records->records.size(), 1u);
}

// The instruction trace's tests run on fake bus loggers: both publish the same fields.
TEST(PVBusLogger, SourcesAgreeWithTheFakeLoggersOfTheTraceTests) {
    Rig rig;
    // Counts what was compared, so that an empty list of disagreements cannot come from having
    // compared nothing.
    size_t compared = 0;
    EXPECT_EQ(vltest::disagreements(rig.logger->debugInterface()->trace(), vltest::busLoggerSourceRows(), &compared),
              std::vector<std::string>());
    EXPECT_GE(compared, 18u);
}

TEST(PVBusLogger, DebugAccessesAreTracedOnlyWithTraceDebug) {
    for (bool traceDebug : {false, true}) {
        vk::Params p;
        p["trace_debug"].set(traceDebug ? "true" : "false");
        Rig rig(p);
        Records start(rig.source("READ_ACCESS_START")), end(rig.source("READ_ACCESS"));
        Records writeStart(rig.source("WRITE_ACCESS_START")), writeEnd(rig.source("WRITE_ACCESS"));
        // The changed flag also makes the master open a new channel, so the route is chosen for a
        // debug access.
        rig.master.attributes.setFlag(TransactionAttributes::kDebug, true);
        uint8_t data[8] = {};
        EXPECT_EQ(rig.master.read(0x2000, 1, data), pv::OK);
        EXPECT_EQ(start.records.size(), traceDebug ? 1u : 0u) << traceDebug;
        EXPECT_EQ(end.records.size(), traceDebug ? 1u : 0u) << traceDebug;
        if (traceDebug) {
            EXPECT_EQ(start.bytes(0, 8), std::vector<uint8_t>{0}) << "a read's data is not there yet";
        }
        // An ordinary access is traced either way.
        rig.master.attributes.setFlag(TransactionAttributes::kDebug, false);
        uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(rig.master.write(0x2000, 1, out), pv::OK);
        ASSERT_EQ(writeStart.records.size(), 1u);
        // A write already has its data at the start, so its start record holds all eight bytes,
        // where the read's held a single zero byte.
        EXPECT_EQ(writeStart.bytes(0, 8), std::vector<uint8_t>(out, out + 8));
        EXPECT_EQ(writeEnd.records.size(), 1u);
    }
}

TEST(PVBusLogger, ResultsAreMappedAndPassedBackUnchanged) {
    // The expected numbers agree with the AXI codes: 0 OKAY, 1 EXOKAY, 2 SLVERR, 3 DECERR. OK on
    // an exclusive access is traced as 1. A failed exclusive is traced as 0, since AXI signals it
    // by OKAY in place of EXOKAY, yet the master still gets EXCLUSIVEABORT back.
    struct Case {
        pv::Tx_Result slave;
        bool exclusive;
        uint64_t response;
    } cases[] = {
        {pv::OK, false, 0},    {pv::OK, true, 1},           {pv::EXCLUSIVEABORT, true, 0},
        {pv::ABORT, false, 2}, {pv::DECODEABORT, false, 3},
    };
    for (const Case& c : cases) {
        Rig rig;
        Records end(rig.source("WRITE_ACCESS"));
        rig.master.attributes.setFlag(TransactionAttributes::kExclusive, c.exclusive);
        uint8_t data[8] = {};
        EXPECT_EQ(rig.master.write(0x40, 1, data), pv::OK); // builds the route
        // Changed only after the first write, so the answer under test comes back over a route
        // that already exists.
        rig.slave.answer = c.slave;
        EXPECT_EQ(rig.master.write(0x40, 1, data), c.slave);
        // The write that built the route left record 0; record 1 is the one with the case's
        // answer.
        ASSERT_EQ(end.records.size(), 2u);
        EXPECT_EQ(end.field(1, 6, 1), c.response) << c.slave;
    }
}

TEST(PVBusLogger, LongBurstsAreCutAndNullDataIsOneZeroByte) {
    Rig rig;
    rig.slave.bytes.resize(0x20000);
    Records end(rig.source("READ_ACCESS"));
    // 1024 beats of 8 bytes are 8192 bytes, twice the 4096 that the record keeps; the read itself
    // is still expected to succeed.
    std::vector<uint8_t> data(1024 * 8);
    EXPECT_EQ(rig.master.read(0x0, 1024, data.data()), pv::OK);
    ASSERT_EQ(end.records.size(), 1u);
    EXPECT_EQ(end.bytes(0, 10).size(), 4096u);
    // A null data pointer is allowed: the access succeeds, and the record carries one zero byte in
    // place of the 8 bytes of the beat.
    EXPECT_EQ(rig.master.read(0x0, 1, nullptr), pv::OK);
    ASSERT_EQ(end.records.size(), 2u);
    EXPECT_EQ(end.bytes(1, 10), std::vector<uint8_t>{0});
    // No beats: no record.
    EXPECT_EQ(rig.master.read(0x0, 0, nullptr), pv::OK);
    EXPECT_EQ(end.records.size(), 2u);
}

} // namespace

namespace {

// Answers snoops at the master's end and notes which of the two ports each one came in by.
struct SnoopingMaster {
    std::vector<std::pair<uint64_t, bool>> seen;
    // The snoop carries only a pointer to this buffer, so it must live as long as somebody may
    // read the answer.
    uint8_t line[64];
    void onSnoop(ACE::SnoopRequest* s) { answer(s, false); }
    void onDebugSnoop(ACE::SnoopRequest* s) { answer(s, true); }
    void answer(ACE::SnoopRequest* s, bool debug) {
        seen.emplace_back(s->startAddress, debug);
        for (int i = 0; i < 64; ++i)
            line[i] = uint8_t(0xA0 + i);
        s->data = line;
        // These two bits reappear in the response record as separate fields, with the error field
        // staying 0.
        s->response = ACE::SnoopRequest::DataTransfer | ACE::SnoopRequest::Shared;
    }
};

TEST(PVBusLogger, SnoopsTravelUpstreamAndAreTracedWithTraceSnoops) {
    vk::Params p;
    p["trace_snoops"].set("1");
    Rig rig(p);
    SnoopingMaster upstream;
    // The handlers sit on the master's port, because a snoop called on the slave's port comes out
    // there after passing the logger.
    rig.master.port.aceSnoopRequest.addBehaviour(vk::BehaviourBinding(&upstream, &SnoopingMaster::onSnoop));
    rig.master.port.debugACESnoopRequest.addBehaviour(
        vk::BehaviourBinding(&upstream, &SnoopingMaster::onDebugSnoop));
    // Stops the test here if the source is absent, because Records would use the null pointer.
    ASSERT_NE(rig.source("SNOOP_REQUEST"), nullptr);
    Records requests(rig.source("SNOOP_REQUEST")), responses(rig.source("SNOOP_RESPONSE"));

    ACE::SnoopRequest s;
    // The security flag is part of the address value, so the trace has to strip it from PADDR and
    // report it as NS. The end is inclusive: 0x403F - 0x4000 + 1 = 64 bytes.
    s.startAddress = ACE::SnoopRequest::kNonSecure | 0x4000;
    s.endAddress = ACE::SnoopRequest::kNonSecure | 0x403F;
    s.operation = 3; // ReadShared
    s.domain = 1;
    s.forOperation = 1;
    rig.slave.port.aceSnoopRequest(&s);
    ASSERT_EQ(upstream.seen.size(), 1u);
    ASSERT_EQ(requests.records.size(), 1u);
    EXPECT_EQ(requests.field(0, 0, 8), 0x4000u); // PADDR without the flag bits
    EXPECT_EQ(requests.field(0, 1, 4), 64u);     // SIZE
    EXPECT_EQ(requests.field(0, 2, 1), 1u);      // NS
    EXPECT_EQ(requests.field(0, 3, 1), 1u);      // DOMAIN
    ASSERT_EQ(responses.records.size(), 1u);
    EXPECT_EQ(responses.field(0, 6, 1), 1u); // CRRESP_DATA_TRANSFER
    EXPECT_EQ(responses.field(0, 7, 1), 0u); // CRRESP_ERROR
    EXPECT_EQ(responses.field(0, 9, 1), 1u); // CRRESP_SHARED
    // The traced line is the one the master supplied, so the response is recorded after the snoop
    // has been answered.
    EXPECT_EQ(responses.bytes(0, 11), std::vector<uint8_t>(upstream.line, upstream.line + 64));

    // A debug snoop still travels, untraced without trace_debug.
    rig.slave.port.debugACESnoopRequest(&s);
    ASSERT_EQ(upstream.seen.size(), 2u);
    // True means that it arrived by the debug port, so the logger keeps the two kinds apart on the
    // way up.
    EXPECT_TRUE(upstream.seen[1].second);
    EXPECT_EQ(requests.records.size(), 1u);
    EXPECT_EQ(responses.records.size(), 1u);
}

} // namespace

} // namespace pv_bus_logger_test
