/*
 * Checks a bus slave that answers reads from one 4096-byte page filled with a repeating pattern
 * and keeps nothing that is written to it. A test builds a Rig from a configuration, prepares an
 * Access as the request, sends it with call() and inspects the state left in the Access. Separate
 * read and write codes in the configuration choose the answer. Far atomics and block operations
 * leave their outcome in a payload object, while the carrying request itself returns WONTPREFETCH.
 * The channel test bypasses call() because it looks at the channel after the request.
 */
#include "pv/single_value_slave.h"

#include "pv/pv_payloads.h"
#include "tests/pv/channel_fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace single_value_slave_test {

namespace {

using pv::AccessRead;
using pv::AccessWrite;

// A master port connected to a new slave.
struct Rig {
    // Declared before master, so it is destroyed after it: the connected port never outlives the
    // slave it points to.
    std::unique_ptr<pv::Bus> slave;
    pv::Bus master;
    explicit Rig(const pv::SingleValueSlaveConfig& config) : slave(pv::createSingleValueSlave(config)) {
        vk::connectPorts(&master, slave.get());
    }
    // The factory result is held as a Bus, so the downcast relies on createSingleValueSlave()
    // having built a SingleValueSlave.
    const uint8_t* page() const { return static_cast<pv::SingleValueSlave*>(slave.get())->page(); }
};

// One request with its buffers. acc holds raw pointers into data and results, so a copied Access
// would still point at the buffers of the first one. The 0xEE filling marks bytes that nobody has
// written.
struct Access {
    std::vector<uint8_t> data;
    std::vector<uint8_t> results;
    pv::AccessBeatIterator acc;
    pv::TransactionAttributes attrs;
    // The extra 64 bytes give a request of zero beats a real buffer too: beats 0 makes 64 bytes,
    // beats 4 makes 320.
    Access(uint32_t beats, int32_t log2Size) : data(64 * (beats + 1), 0xEE), results(beats, 0xEE) {
        acc.beatCount = beats;
        acc.log2BeatSize = log2Size;
        acc.data = data.data();
        acc.beatResults = results.data();
        // Starts both latencies away from zero, so that a slave which leaves them alone can be
        // told from one that clears them.
        acc.readLatency = acc.writeLatency = 7;
    }
};

enum Path { Read, Write, DebugRead, DebugWrite, ChannelRead, ChannelWrite };

// Sends one request along the chosen path and returns the bus result. Everything else the slave
// reports stays in the caller's Access, which must therefore outlive the call.
pv::Tx_Result call(Rig& rig, Path path, uint64_t address, Access& a) {
    switch (path) {
    case Read:
        return rig.master.read(pv::ReadTransaction(address, &a.acc, &a.attrs));
    case Write:
        return rig.master.write(pv::WriteTransaction(address, &a.acc, &a.attrs));
    case DebugRead:
        return rig.master.debugRead(pv::ReadTransaction(address, &a.acc, &a.attrs));
    case DebugWrite:
        return rig.master.debugWrite(pv::WriteTransaction(address, &a.acc, &a.attrs));
    case ChannelRead: {
        // Declared ahead of the channel that refers to it, so it still exists when the last
        // reference to the channel is released.
        pvtest::FakeHandler<AccessRead> creator;
        auto* c = pv::Channel<AccessRead>::create(&creator, a.attrs);
        // Balances the second release() below and keeps the channel alive until the request has
        // returned.
        c->addRef();
        pv::DownstreamRequest<AccessRead> r(address, &a.acc, c);
        pv::Tx_Result result = rig.master.doReadAccess(&r);
        c->release();
        c->release();
        return result;
    }
    case ChannelWrite: {
        pvtest::FakeHandler<AccessWrite> creator;
        auto* c = pv::Channel<AccessWrite>::create(&creator, a.attrs);
        c->addRef();
        pv::DownstreamRequest<AccessWrite> r(address, &a.acc, c);
        pv::Tx_Result result = rig.master.doWriteAccess(&r);
        c->release();
        c->release();
        return result;
    }
    }
    // Every enumerator returns inside the switch, so this is reached only with a value outside
    // Path.
    return pv::Undefined;
}

bool isRead(Path p) {
    return p == Read || p == DebugRead || p == ChannelRead;
}

// Sends four beats of four bytes for each pairing of code and path. The return value, the result
// of each beat and the latencies must agree whichever path was taken.
TEST(SingleValueSlave, ResultsByCodeAndPath) {
    const Path paths[] = {Read, Write, DebugRead, DebugWrite, ChannelRead, ChannelWrite};
    for (int32_t code : {0, 1, 2})
        for (Path path : paths) {
            Rig rig(pv::SingleValueSlaveConfig(std::vector<uint8_t>{0x11, 0x22, 0x33}, code));
            // The read code stays 0 with this constructor; build the symmetric one for reads.
            Rig sym{pv::SingleValueSlaveConfig(code)};
            // Picks the slave whose code applies to this direction: a read of rig would answer OK
            // even with code 2, since only its write code is set.
            Rig& r = isRead(path) ? sym : rig;
            Access a(4, 2);
            const pv::Tx_Result expected = code == 0 ? pv::OK : code == 1 ? pv::ABORT : pv::DECODEABORT;
            EXPECT_EQ(call(r, path, 0x1000, a), expected) << code << " path " << path;
            for (uint8_t s : a.results)
                EXPECT_EQ(s, expected);
            // The iterator must end past the last beat even when the answer is an abort, so codes
            // 1 and 2 also expect 4 here.
            EXPECT_EQ(a.acc.currentBeat, 4u);
            EXPECT_EQ(a.acc.readLatency, 0u);
            EXPECT_EQ(a.acc.writeLatency, 0u);
            // Reads copy the page whatever the code (zeros here); writes leave the buffer alone.
            EXPECT_EQ(a.data[0], isRead(path) ? 0x00 : 0xEE) << code << " path " << path;
        }
}

TEST(SingleValueSlave, PatternAcrossThePageEnd) {
    Rig rig(pv::SingleValueSlaveConfig(std::vector<uint8_t>{0x11, 0x22, 0x33}, 0));
    // 4096 is 3 * 1365 + 1, so the pattern is cut at the page end: offset 4094 holds 0x33, offset
    // 4095 holds 0x11, and offset 0 starts again with 0x11.
    for (int k = 0; k < 4096; ++k)
        ASSERT_EQ(rig.page()[k], uint8_t(0x11 * (1 + k % 3))) << k;
    struct Case {
        uint64_t address;
        uint32_t beats;
        std::vector<uint8_t> bytes;
    };
    // Only the low 12 bits of an address matter. 0x2FFE has offset 4094, so its four beats read
    // offsets 4094, 4095, 0 and 1.
    const Case cases[] = {
        {4094, 1, {0x33}},
        {0x1000, 1, {0x11}},
        // Running past the page end continues at the page start instead of beyond the page.
        {0x2FFE, 4, {0x33, 0x11, 0x11, 0x22}},
    };
    for (const Case& c : cases) {
        Access a(c.beats, 0);
        EXPECT_EQ(call(rig, Read, c.address, a), pv::OK);
        EXPECT_EQ(std::vector<uint8_t>(a.data.begin(), a.data.begin() + c.beats), c.bytes)
            << std::hex << c.address;
    }
    // A write answers OK and changes nothing.
    Access w(1, 0);
    // Differs from the 0x33 at this offset, so a write that was stored would show in the read that
    // follows.
    w.data[0] = 0x99;
    EXPECT_EQ(call(rig, Write, 4094, w), pv::OK);
    Access r(1, 0);
    call(rig, Read, 4094, r);
    EXPECT_EQ(r.data[0], 0x33);

    // Patterns: empty gives zeros; one longer than the page contributes its first 4096 bytes.
    std::vector<uint8_t> longPattern(5000);
    for (size_t i = 0; i < longPattern.size(); ++i)
        longPattern[i] = uint8_t(i * 7);
    Rig big(pv::SingleValueSlaveConfig(longPattern, 0));
    EXPECT_EQ(std::memcmp(big.page(), longPattern.data(), 4096), 0);
}

TEST(SingleValueSlave, DataLessOperationsAndFlags) {
    Rig rig((pv::SingleValueSlaveConfig(std::vector<uint8_t>{0xAB}, 0)));
    // These operations move no data: the untouched 0xEE in the buffer, rather than the page's
    // 0xAB, proves that nothing was copied.
    for (pv::ACEOperation op : {pv::ACEOperation::CleanInvalid, pv::ACEOperation::Evict,
                                pv::ACEOperation::MemoryBarrier, pv::ACEOperation::MakeUnique}) {
        Access a(1, 0);
        a.acc.operation = op;
        EXPECT_EQ(call(rig, Read, 0, a), pv::OK);
        EXPECT_EQ(a.data[0], 0xEE) << "no data for operation " << uint32_t(op);
    }
    Access noData(1, 0);
    // The flag has the same effect on an ordinary read: the answer is OK but the buffer stays as
    // it was.
    noData.attrs.flags = pv::TransactionAttributes::kNoData;
    EXPECT_EQ(call(rig, Read, 0, noData), pv::OK);
    EXPECT_EQ(noData.data[0], 0xEE);
    // Zero beats without direct access: WONTPREFETCH.
    Access probe(0, -1);
    EXPECT_EQ(call(rig, Read, 0, probe), pv::WONTPREFETCH);
    EXPECT_EQ(probe.acc.readHostPointer, nullptr);
    // Another request class: WONTPREFETCH as well.
    Access pcie(1, 0);
    pcie.attrs.requestClass = pv::RequestPCIe;
    EXPECT_EQ(call(rig, Read, 0, pcie), pv::WONTPREFETCH);
    EXPECT_EQ(pcie.results[0], pv::WONTPREFETCH);
}

TEST(SingleValueSlave, DirectAccessWindow) {
    pv::SingleValueSlaveConfig config(std::vector<uint8_t>{1, 2}, 0);
    // Set before the Rig is built, because the slave is created from the configuration there.
    config.setAllowDirectAccess(true);
    Rig rig(config);
    Access a(0, -1);
    a.acc.directAccessRequested = 1;
    // The window is the 4 KiB page around the address, so 0x12345 gives 0x12000 to 0x12FFF, and
    // the host pointer is the page start rather than the byte at offset 0x345.
    EXPECT_EQ(call(rig, Read, 0x12345, a), pv::OK);
    EXPECT_EQ(a.acc.readHostPointer, rig.page());
    EXPECT_EQ(a.acc.window(), (pv::AddressRange{0x12000, 0x12FFF}));
    EXPECT_EQ(a.acc.readDirectAllowed, 1);
    EXPECT_EQ(a.acc.writeHostPointer, nullptr);
    EXPECT_EQ(a.acc.directAccessHint, 1);

    // Exclusive reads return data but no window.
    Access excl(1, 0);
    // Address 1 selects the second pattern byte, so the data is 2 although the window is withheld.
    excl.attrs.flags = pv::TransactionAttributes::kExclusive;
    excl.acc.directAccessRequested = 1;
    EXPECT_EQ(call(rig, Read, 1, excl), pv::OK);
    EXPECT_EQ(excl.data[0], 2);
    EXPECT_EQ(excl.acc.readHostPointer, nullptr);
    EXPECT_EQ(excl.acc.readDirectAllowed, 0);

    // A write with a window offers the read half only, and marks no hint when it has one.
    Access w(0, -1);
    w.acc.directAccessRequested = 1;
    EXPECT_EQ(call(rig, Write, 0x10, w), pv::OK);
    EXPECT_EQ(w.acc.readHostPointer, rig.page());
    EXPECT_EQ(w.acc.writeHostPointer, nullptr);
    EXPECT_EQ(w.acc.directAccessHint, 0);

    // Without direct access allowed, nothing is offered.
    Rig plain(pv::SingleValueSlaveConfig(0));
    Access p(1, 0);
    p.acc.directAccessRequested = 1;
    call(plain, Read, 0, p);
    EXPECT_EQ(p.acc.readHostPointer, nullptr);
    EXPECT_EQ(p.acc.directAccessHint, 0);
}

// The window hands out a host pointer that is not const, so the protection must come from the
// memory itself: a store through it has to end the process.
TEST(SingleValueSlaveDeathTest, PageIsReadOnly) {
    pv::SingleValueSlaveConfig config(std::vector<uint8_t>{1}, 0);
    config.setAllowDirectAccess(true);
    Rig rig(config);
    Access a(0, -1);
    a.acc.directAccessRequested = 1;
    call(rig, Read, 0, a);
    ASSERT_NE(a.acc.readHostPointer, nullptr);
    // volatile keeps the compiler from dropping the store, whose value is never read again.
    volatile uint8_t* window = a.acc.readHostPointer;
    EXPECT_EQ(window[0], 1);
    // The store runs in a child process, so the fault does not end the test program.
    EXPECT_DEATH(window[0] = 2, "");
}

// An atomic reports through its payload: serviced is set in every case, and the prior value is
// present only if it was asked for and both codes are 0.
TEST(SingleValueSlave, FarAtomics) {
    struct Case {
        int32_t readCode, writeCode;
        bool returnsPrior;
        uint64_t address;
        pv::Tx_Result response;
        bool prior;
    };
    // A nonzero read code decides first, so {2, 1} gives DECODEABORT. With read code 0 the write
    // code decides, so {0, 2} does too. Code 7 shows that a value other than 2 answers ABORT.
    const Case cases[] = {
        {0, 0, true, 0xFFE, pv::OK, true},      // crosses the page end: wraps
        {0, 0, false, 0, pv::Undefined, false}, // nothing asked, nothing answered
        {1, 1, true, 0, pv::ABORT, false},       {0, 2, true, 0, pv::DECODEABORT, false},
        {2, 1, true, 0, pv::DECODEABORT, false}, {7, 0, true, 0, pv::ABORT, false},
    };
    for (const Case& c : cases) {
        pv::SingleValueSlaveConfig config(c.readCode, c.writeCode);
        // Eight bytes divide the page evenly, so offset 0xFFE holds 7 and 0xFFF holds 8; the
        // four-byte operand then goes on at offset 0 with 1 and 2.
        config.fillPattern = {1, 2, 3, 4, 5, 6, 7, 8};
        Rig rig(config);
        const uint8_t operand[4] = {9, 9, 9, 9};
        pv::FarAtomicPayload p(far_atomic::atomic_add, false, c.returnsPrior, operand, 4);
        pv::UserPayloadBase holder(pv::RequestFarAtomic, &p);
        Access a(1, 2);
        a.acc.payload = &holder;
        a.attrs.requestClass = pv::RequestFarAtomic;
        EXPECT_EQ(call(rig, Read, c.address, a), pv::WONTPREFETCH);
        EXPECT_EQ(a.results[0], pv::WONTPREFETCH);
        EXPECT_EQ(p.serviced, 1);
        EXPECT_EQ(p.response, c.response) << c.readCode << c.writeCode;
        EXPECT_EQ(bool(p.hasPriorValue), c.prior);
        if (c.prior) {
            EXPECT_EQ(std::vector<uint8_t>(p.priorValue, p.priorValue + 4),
                      (std::vector<uint8_t>{7, 8, 1, 2}));
        }
    }
}

TEST(SingleValueSlave, BlockOperations) {
    struct Case {
        int32_t readCode, writeCode;
        uint8_t kind;
        pv::Tx_Result response;
    };
    const Case cases[] = {
        {0, 0, 0, pv::Undefined}, {0, 0, 1, pv::Undefined},   {0, 0, 2, pv::OK},
        {1, 0, 0, pv::OK},        {0, 2, 1, pv::DECODEABORT}, {2, 0, 2, pv::DECODEABORT},
        {1, 1, 2, pv::ABORT},     {0, 0, 9, pv::Undefined},
    };
    for (const Case& c : cases) {
        pv::SingleValueSlaveConfig config(c.readCode, c.writeCode);
        config.fillPattern = {0x10, 0x20};
        Rig rig(config);
        uint8_t bytes[64] = {};
        pv::Block64Payload p(c.kind, bytes);
        // A starting value other than 0, so that the reset expected of kind 1 is visible.
        p.statusValue = 55;
        pv::UserPayloadBase holder(pv::RequestAcceleratorAtomic, &p);
        Access a(1, 0);
        a.acc.payload = &holder;
        a.attrs.requestClass = pv::RequestAcceleratorAtomic;
        // All kinds travel as a bus write, even kind 2, which brings page bytes back in the
        // payload.
        EXPECT_EQ(call(rig, Write, 0xFE1, a), pv::WONTPREFETCH);
        EXPECT_EQ(p.state, 1);
        EXPECT_EQ(p.response, int32_t(c.response)) << c.readCode << c.writeCode << int(c.kind);
        if (c.kind == 1 && c.readCode == 0 && c.writeCode == 0) {
            EXPECT_EQ(p.statusValue, 0u);
        }
        if (c.kind == 2 && c.readCode == 0) {
            // From offset 0xFE1: 31 bytes to the page end, then on from the page start.
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(p.data[i], rig.page()[(0xFE1 + i) & 0xFFF]) << i;
            // 0xFE1 is odd, so the two-byte pattern starts with 0x20; byte 31 comes from offset 0,
            // which holds 0x10.
            EXPECT_EQ(p.data[0], 0x20);
            EXPECT_EQ(p.data[31], 0x10);
        }
    }
}

// Follows a channel whose creator is asked for nothing: the first request makes the slave its
// handler and narrows both ranges to one page, and later requests use that handler.
TEST(SingleValueSlave, ChannelTerminationNarrowsToThePage) {
    Rig rig(pv::SingleValueSlaveConfig(std::vector<uint8_t>{0x5A}, 0));
    pvtest::FakeHandler<AccessRead> creator;
    auto* c = pv::Channel<AccessRead>::create(&creator, pv::TransactionAttributes());
    uint8_t table[24];
    for (int i = 0; i < 24; ++i)
        table[i] = uint8_t(i); // mask 0: bits 2 and 3 of the response flags are cleared
    c->operationTable = table;
    pvtest::FakeObserver<AccessRead> observer;
    c->addObserver(&observer);
    Access a(2, 0);
    // All bits set, so the clearing of bits 2 and 3 is seen as 0xFF turning into 0xF3.
    a.acc.responseFlags = 0xFF;
    a.acc.operation = pv::ACEOperation::ReadShared;
    pv::DownstreamRequest<AccessRead> r(0x80001234, &a.acc, c);
    EXPECT_EQ(rig.master.doReadAccess(&r), pv::OK);
    EXPECT_EQ(c->upstream, (pv::AddressRange{0x80001000, 0x80001FFF}));
    EXPECT_EQ(c->downstream, (pv::AddressRange{0x80001000, 0x80001FFF}));
    // Both ranges shrink, yet the observer is told once.
    EXPECT_EQ(observer.rangeChanged, 1);
    EXPECT_EQ(c->handlerState, pv::Channel<AccessRead>::Terminated);
    EXPECT_EQ(c->handlers.size(), 1u);
    EXPECT_EQ(a.acc.operation, pv::ACEOperation::ReadShared);
    EXPECT_EQ(a.acc.responseFlags, 0xF3);
    EXPECT_EQ(a.data[1], 0x5A);

    // The next request on the channel reaches the slave's handler directly.
    Access b(1, 0);
    // The last byte of the narrowed range, which must still be served by the same handler.
    pv::DownstreamRequest<AccessRead> again(0x80001FFF, &b.acc, c);
    c->addRef();
    EXPECT_EQ(c->sendRequest(&again, false), pv::OK);
    c->release();
    EXPECT_EQ(b.data[0], 0x5A);
    // Shows that neither request went back to the channel's creator.
    EXPECT_EQ(creator.calls, 0);
    // The observer lives on the stack, so it is taken off before the channel's reference is given
    // up.
    c->removeObserver(&observer);
    c->release();

    // A channel that is no longer valid is served once and keeps no route.
    auto* d = pv::Channel<AccessWrite>::create(nullptr, pv::TransactionAttributes());
    // Default ranges make the channel invalid before the request is sent.
    d->upstream = d->downstream = pv::AddressRange();
    Access w(1, 0);
    pv::DownstreamRequest<AccessWrite> once(0x10, &w.acc, d);
    EXPECT_EQ(rig.master.doWriteAccess(&once), pv::OK);
    EXPECT_EQ(d->handlerState, pv::Channel<AccessWrite>::NoRoute);
    EXPECT_TRUE(d->handlers.empty());
    d->release();
}

} // namespace

} // namespace single_value_slave_test
