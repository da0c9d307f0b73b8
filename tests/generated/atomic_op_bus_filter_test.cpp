// The atomic-operation bus filter between a real bus master and a recording memory: what each far
// atomic leaves in memory and returns is checked against the compiler's own atomics on a local
// object (std::atomic, and the __atomic builtins for 16 bytes), with the replacement accesses' beat
// layout, the trace event's nine fields, failures and the pass-through when disabled.

#include "generated/atomic_op_bus_filter.h"

#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "framework/trace/component_trace.h"
#include "pv/bus_master.h"
#include "pv/pv_bus.h"
#include "pv/pv_payloads.h"
#include "pv/random_context_generator.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace Validation_Pexacore_NMS;
using far_atomic::far_atomic_op_t;
using pv::AccessRead;
using pv::AccessWrite;

// 64 KiB of memory behind the filter; records every access it serves.
struct Memory {
    // Snapshot taken when an access arrives, so tests can look at it after the request is gone.
    // serve() fills it by position, so a new or moved field must be matched in the push_back
    // there.
    struct Access {
        bool isRead;
        uint64_t address;
        uint32_t beatCount;
        int32_t log2BeatSize;
        uint32_t requestClass;
        uint32_t flags;
        uint32_t masterId;
        pv::ACEOperation operation;
        bool payload;
        bool directAccessRequested;
    };

    pv::Bus port;
    // Indexed by the low 16 address bits, so address 0x13008 would land on the same byte as
    // 0x3008.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0);
    std::vector<Access> accesses;
    // What serve() answers to an ordinary access. Anything but OK moves no bytes, yet the access
    // is still recorded, which lets a test count failed attempts.
    pv::Tx_Result readAnswer = pv::OK;
    pv::Tx_Result writeAnswer = pv::OK;

    // Last handler of a channel, one instance per direction. It leaves the storage and the
    // recording to the Memory it points to.
    template <class T> struct End : pv::Channel<T>::Handler {
        Memory* m = nullptr;
        pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* r) override {
            pv::Channel<T>* c = r->channel;
            // A channel not yet terminated by this handler has to be set up first: its range is
            // cut to the 64 KiB window around the address and terminate() makes this the end
            // point. Once it is the last handler of a terminated channel, requests go straight to
            // serve().
            if (c->handlerState != pv::Channel<T>::Terminated || c->handlers.empty() ||
                c->handlers.back() != this) {
                // Clearing and setting the low 16 bits gives the window's ends: for address
                // 0x13008 that is 0x10000 to 0x1FFFF. It matches the 0xFFFF mask in serve(), so
                // one channel never spans a wrap of the byte array.
                c->restrictRange(
                    {r->address & ~uint64_t(0xFFFF), r->address | 0xFFFF, r->address & ~uint64_t(0xFFFF)});
                return r->terminate(this);
            }
            return m->serve<T>(r);
        }
    };
    End<AccessRead> readEnd;
    End<AccessWrite> writeEnd;

    // The handlers and the port bindings hold the address of this object, so a Memory has to stay
    // where it was built; a copy's handlers would still point at the first one.
    Memory() {
        readEnd.m = this;
        writeEnd.m = this;
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &Memory::doRead));
        port.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &Memory::doWrite));
    }
    pv::Tx_Result doRead(pv::DownstreamRequest<AccessRead>* r) { return readEnd.handleRequest(r); }
    pv::Tx_Result doWrite(pv::DownstreamRequest<AccessWrite>* r) { return writeEnd.handleRequest(r); }

    // Common path of reads and writes. The order matters: record first, then far atomics, then the
    // forced answer, then the data, so even a refused access shows up in the list.
    template <class T> pv::Tx_Result serve(pv::DownstreamRequest<T>* r) {
        constexpr bool isRead = pv::Channel<T>::kIsRead;
        const pv::TransactionAttributes& attributes = r->channel->attributes;
        pv::AccessBeatIterator* a = r->access;
        const uint64_t offset = r->address & 0xFFFF;
        accesses.push_back({isRead, r->address, a->beatCount, a->log2BeatSize, attributes.requestClassValue(),
                            attributes.flags, attributes.masterId, a->operation, a->payload != nullptr,
                            a->directAccessRequested != 0});
        // A far atomic that reaches this memory is performed here, as by a slave that can.
        if (pv::FarAtomicPayload* p = pv::farAtomicPayloadOf(a->payload)) {
            // Works directly on the stored bytes and marks the payload as serviced. The forced
            // answers are not consulted on this path, and the result is WONTPREFETCH rather than
            // OK.
            pv::performFarAtomic(p, &bytes[offset]);
            p->serviced = 1;
            return pv::WONTPREFETCH;
        }
        // One memory can fail the read and accept the write, or the reverse, which is how the
        // failure test tells the two halves of a read-modify-write apart.
        const pv::Tx_Result answer = isRead ? readAnswer : writeAnswer;
        if (answer != pv::OK) return answer;
        // Total bytes over all beats: a misaligned 4-byte operation arrives as 4 beats of 1 byte,
        // an aligned one as 1 beat of 4, and both give n = 4. The access must end inside the
        // window, since only its start is masked.
        const size_t n = size_t(a->beatCount) * a->beatBytes();
        if (a->data) {
            if constexpr (isRead)
                std::memcpy(a->data, &bytes[offset], n);
            else
                std::memcpy(&bytes[offset], a->data, n);
        }
        return pv::OK;
    }
};

// Trace callback. The out pointer is the one given at registration and must be a vector of byte
// vectors; the record is copied so that tests can parse it after the callback has returned.
void keepRecord(void* out, const YOL::v1::EventClass* c, const uint8_t* record) {
    static_cast<std::vector<std::vector<uint8_t>>*>(out)->emplace_back(record, record + c->getRecordSize());
}

// One "ATOMIC_SLAVE_ACCESS" record taken apart.
struct Event {
    uint32_t master = 0;
    uint64_t paddr = 0;
    bool ns = false;
    uint32_t operation = 0;
    uint32_t result = 0;
    // Sized by the length stored in the record, so an empty vector means the event carried no such
    // value.
    std::vector<uint8_t> operand, compare, load, store;
};

// Walks the record front to back. The fixed part ends at byte 2 + 4 + 8 + 1 + 4 + 4 = 23, and four
// value fields of 2 + 16 bytes follow, so a whole record is 95 bytes long.
Event parse(const std::vector<uint8_t>& record) {
    Event e;
    size_t at = 2; // the record header
    auto take = [&](void* out, size_t n) {
        // A short record leaves the target at its initial value but still advances the position,
        // so the size check at the end reports the difference instead of reading past the data.
        if (at + n <= record.size()) std::memcpy(out, record.data() + at, n);
        at += n;
    };
    take(&e.master, 4);
    take(&e.paddr, 8);
    uint8_t ns = 0;
    take(&ns, 1);
    e.ns = ns != 0;
    take(&e.operation, 4);
    take(&e.result, 4);
    for (std::vector<uint8_t>* field : {&e.operand, &e.compare, &e.load, &e.store}) {
        uint16_t n = 0;
        take(&n, 2);
        // A length above 16 cannot fit its slot, and a slot running past the end cannot be read;
        // either one stops the walk before assign() touches the bytes.
        if (n > 16 || at + 16 > record.size()) break;
        field->assign(record.begin() + long(at), record.begin() + long(at + n));
        // The slot is 16 bytes wide whatever the length says: a 2-byte operand uses 2 of them and
        // the other 14 are skipped.
        at += 16;
    }
    EXPECT_EQ(at, record.size());
    return e;
}

// Builds the chain master, filter, memory and collects the filter's events. Members are destroyed
// in reverse order, so the context, declared first, outlives the filter that was created with it.
struct Rig {
    vltest::FakeSimulationContext context;
    std::unique_ptr<Component__AtomicOpBusFilter> filter;
    pv::BusMasterImpl master{"top.cpu.busmaster", nullptr};
    pv::RandomContextTransactionGenerator* gen = nullptr;
    Memory memory;
    vk::VKControlProtocol lifecycle;
    YOL::v1::EventClass* events = nullptr;
    std::vector<std::vector<uint8_t>> records;

    explicit Rig(const char* enable = "true") {
        vk::ComponentFactory* f = makeAtomicOpBusFilterFactory();
        vk::Params params;
        // A null pointer leaves the parameter out altogether, so the component falls back to its
        // default; that differs from passing the text "false".
        if (enable) params["enable"].set(enable);
        // The factory returns a general component, and the cast gives access to the filter's own
        // members such as enabled(). The factory is released once the instance exists.
        filter.reset(dynamic_cast<Component__AtomicOpBusFilter*>(
            f->instantiate("top:atomic_op_filter", &context, params)));
        f->release();
        // Ports are joined before configure() and init() run, and the control port is connected
        // last because the lifecycle calls travel through it.
        vk::connectPorts(&master.busPort(), filter->findPort("pvbus_s"));
        vk::connectPorts(filter->findPort("pvbus_m"), &memory.port);
        lifecycle.connect(filter->findPort("$control"));
        lifecycle.configure(vk::Params());
        lifecycle.init();
        gen = master.randomContextFactory().create();
        auto* trace = static_cast<vk::ComponentTrace*>(filter->debugObject()->ObtainInterface(
            vk::ComponentTrace::kInterfaceName, vk::ComponentTrace::kInterfaceRevision, nullptr));
        // Each step tolerates a missing predecessor: without the trace interface or the source,
        // events stays null and records stays empty, so tests that expect an event fail on their
        // record count rather than crash here.
        YOL::v1::TraceSource* source = trace ? trace->getTraceSource("ATOMIC_SLAVE_ACCESS") : nullptr;
        // The mask has its nine low bits set, as many as the fields that parse() takes apart.
        // parse() relies on all of them being present, in that order.
        if (source) events = source->createEventClass(0x1FF);
        if (events) events->registerCallback(&keepRecord, &records);
    }
    ~Rig() {
        // Unregistering needs the same function and pointer as the registration. It happens while
        // records still exists and before terminate(), so no event can reach a destroyed vector.
        if (events) events->unregisterCallback(&keepRecord, &records);
        lifecycle.terminate();
    }

    // Sends one far atomic the way a core does: a payload-only read with request class 2.
    void send(pv::FarAtomicPayload& payload, uint64_t address, uint32_t masterId = 3,
              bool nonSecure = false) {
        pv::TransactionAttributes attributes;
        attributes.requestClass = pv::RequestFarAtomic;
        attributes.masterId = masterId;
        attributes.setFlag(pv::TransactionAttributes::kNonSecure, nonSecure);
        // Set on purpose so that the tests can see the difference: the accesses replacing the
        // atomic must not carry this flag, while a far atomic passed on by a disabled filter must
        // keep it.
        attributes.setFlag(pv::TransactionAttributes::kNonAddressRouted, true);
        // No data buffer goes along; operands, prior value, response and the serviced mark all
        // live in the payload, which the caller inspects afterwards.
        gen->sendPayload(sizeof payload, &payload, &attributes, address, nullptr);
    }
};

// ---- the oracle: the compiler's atomics on a local object ----

template <class U> struct OracleResult {
    // For a refused operation performed is false and both values equal the initial memory, so
    // callers can compare memory the same way in either case.
    U before, after;
    bool performed;
};

// Computes the expected outcome of one operation on a local atomic. The result starts as "nothing
// changed", which is what the default case returns apart from clearing performed.
template <class U> OracleResult<U> oracle(far_atomic_op_t op, U memory, U operand, U compare) {
    using S = std::make_signed_t<U>;
    std::atomic<U> m(memory);
    OracleResult<U> r{memory, memory, true};
    switch (op) {
    case far_atomic::atomic_add:
        r.before = m.fetch_add(operand);
        break;
    case far_atomic::atomic_bit_clear:
        // The cast undoes integer promotion: for a uint8_t operand 0x0F, ~operand is the int
        // 0xFFFFFFF0, and U() brings it back to 0xF0.
        r.before = m.fetch_and(U(~operand));
        break;
    case far_atomic::atomic_exclusive_or:
        r.before = m.fetch_xor(operand);
        break;
    case far_atomic::atomic_bit_set:
        r.before = m.fetch_or(operand);
        break;
    case far_atomic::atomic_signed_max:
    case far_atomic::atomic_signed_min: {
        // Signed comparison needs a signed atomic of its own. For bytes 0x80 and 0x7F the signed
        // maximum is 0x7F, since 0x80 counts as -128, whereas the unsigned maximum is 0x80.
        std::atomic<S> s{static_cast<S>(memory)};
        S old = s.load();
        const bool max = op == far_atomic::atomic_signed_max;
        // A failed exchange reloads old, and the new value is computed again from it. On success
        // old still holds the value from before the exchange, which becomes r.before.
        while (!s.compare_exchange_strong(old, max ? (old < S(operand) ? S(operand) : old)
                                                   : (old > S(operand) ? S(operand) : old))) {
        }
        r.before = U(old);
        // Returns here because the work was done on s; falling through to the common end would
        // load m, which still holds the initial value.
        r.after = U(s.load());
        return r;
    }
    case far_atomic::atomic_unsigned_max:
    case far_atomic::atomic_unsigned_min: {
        U old = m.load();
        const bool max = op == far_atomic::atomic_unsigned_max;
        while (!m.compare_exchange_strong(old, max ? (old < operand ? operand : old)
                                                   : (old > operand ? operand : old))) {
        }
        r.before = old;
        break;
    }
    case far_atomic::atomic_swap:
        r.before = m.exchange(operand);
        break;
    case far_atomic::atomic_compare_and_swap: {
        // The exchange overwrites expected on a mismatch and leaves it alone on a match. With
        // memory 5 and compare 21 it becomes 5; with compare 5 it already is 5.
        U expected = compare;
        m.compare_exchange_strong(expected, operand);
        r.before = expected; // what memory held, whether or not it matched
        break;
    }
    default:
        r.performed = false;
    }
    r.after = m.load();
    return r;
}

#ifdef __clang__
// The oracle is the compiler's own 16-byte atomics, which are not lock-free: their speed does not matter.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Watomic-alignment"
#endif
// 16 bytes: the builtins on unsigned __int128.  Only bit clear, bit set, swap and compare-and-swap
// are far atomics of that size; every other operation is refused and leaves memory alone.
using U128 = unsigned __int128;
// Has the same signature as oracle() for one size, so checkAgainstOracle() can take either.
OracleResult<U128> oracle128(far_atomic_op_t op, U128 memory, U128 operand, U128 compare) {
    U128 m = memory;
    OracleResult<U128> r{memory, memory, true};
    switch (op) {
    case far_atomic::atomic_bit_clear:
        r.before = __atomic_fetch_and(&m, ~operand, __ATOMIC_SEQ_CST);
        break;
    case far_atomic::atomic_bit_set:
        r.before = __atomic_fetch_or(&m, operand, __ATOMIC_SEQ_CST);
        break;
    case far_atomic::atomic_swap:
        r.before = __atomic_exchange_n(&m, operand, __ATOMIC_SEQ_CST);
        break;
    case far_atomic::atomic_compare_and_swap: {
        U128 expected = compare;
        __atomic_compare_exchange_n(&m, &expected, operand, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        r.before = expected;
        break;
    }
    // Add, exclusive or and the four max and min operations end here at this size: the caller then
    // expects ABORT, unchanged memory and the old value as prior value.
    default:
        r.performed = false;
    }
    r.after = __atomic_load_n(&m, __ATOMIC_SEQ_CST);
    return r;
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif

// Fills the value in 8-byte steps: a 16-byte type draws two words from the generator, a smaller
// one draws one word and keeps as many bytes as it needs.
template <class U> U random(std::mt19937_64& rng) {
    U v = 0;
    for (size_t i = 0; i < sizeof(U); i += 8) {
        const uint64_t word = rng();
        std::memcpy(reinterpret_cast<uint8_t*>(&v) + i, &word, sizeof(U) - i < 8 ? sizeof(U) - i : 8);
    }
    return v;
}

// Runs every operation of one size against the oracle at an aligned address, one byte past it, and
// half the size past it (for 16 bytes that is still aligned for its 8-byte beats).
template <class U, class Oracle> void checkAgainstOracle(Oracle oracleOf) {
    constexpr uint32_t n = sizeof(U);
    // A fixed seed per size makes each run use the same values, so a failure can be repeated.
    std::mt19937_64 rng(0xA70111C + n);
    // One rig serves all cases of a size, so accesses and records pile up; the loop therefore
    // counts from a remembered position and the record total is checked once at the end.
    Rig rig;
    const far_atomic_op_t ops[] = {far_atomic::atomic_add,          far_atomic::atomic_bit_clear,
                                   far_atomic::atomic_exclusive_or, far_atomic::atomic_bit_set,
                                   far_atomic::atomic_signed_max,   far_atomic::atomic_signed_min,
                                   far_atomic::atomic_unsigned_max, far_atomic::atomic_unsigned_min,
                                   far_atomic::atomic_swap,         far_atomic::atomic_compare_and_swap};
    // Values near the sign boundary and the carry out of the top make max, min and add differ.
    const U top = U(U(1) << (8 * n - 1));
    // For one byte the pairs are (0x80, 0x7F), (0xFF, 0x01), (5, 5) and (0, 0x80): sign boundary,
    // an add that wraps to 0, equal values, and zero against the top bit.
    const std::vector<std::pair<U, U>> fixed = {
        {top, U(top - 1)}, {U(~U(0)), U(1)}, {U(5), U(5)}, {U(0), top}};
    uint64_t address = 0x1000;
    for (far_atomic_op_t op : ops) {
        std::vector<std::pair<U, U>> values = fixed;
        for (int i = 0; i < 6; ++i)
            values.emplace_back(random<U>(rng), random<U>(rng));
        for (size_t v = 0; v < values.size(); ++v) {
            // Offsets are 0, 1, 8 for 16 bytes and 0, 1, 2 for 4 bytes. For a single byte all
            // three are 0; the repeats are kept so that each size still produces the same number
            // of events.
            for (uint64_t misalign : {uint64_t(0), uint64_t(n == 1 ? 0 : 1), uint64_t(n / 2)}) {
                const U memory = values[v].first, operand = values[v].second;
                // Compare-and-swap: every other case compares with the value in memory.
                const U compare = v % 2 ? memory : U(memory ^ 0x10);
                const uint64_t at = address + misalign;
                // Each case gets a fresh 64-byte slot, enough for 16 bytes at offset 8. The 300
                // cases take 0x4B00 bytes from 0x1000, ending at 0x5B00, well inside the memory.
                address += 0x40;
                std::memcpy(&rig.memory.bytes[at & 0xFFFF], &memory, n);
                // Compare-and-swap takes the compare value first and the new value second; the
                // other operations use the first element alone.
                U operands[2] = {operand, 0};
                if (op == far_atomic::atomic_compare_and_swap) {
                    operands[0] = compare;
                    operands[1] = operand;
                }
                // The second argument selects big-endian operation and the third asks for the
                // prior value, which is why priorValue can be checked below.
                pv::FarAtomicPayload payload(op, false, true, operands, uint8_t(n));
                const size_t before = rig.memory.accesses.size();
                rig.send(payload, at);

                const OracleResult<U> expected = oracleOf(op, memory, operand, compare);
                SCOPED_TRACE(testing::Message() << "size " << n << " op " << int(op) << " case " << v
                                                << " at 0x" << std::hex << at);
                // A refused operation is still marked as serviced: the filter has dealt with it,
                // and the refusal shows in the response instead.
                EXPECT_EQ(payload.serviced, 1);
                EXPECT_EQ(payload.getResponse(), expected.performed ? pv::OK : pv::ABORT);
                U after = 0, prior = 0;
                std::memcpy(&after, &rig.memory.bytes[at & 0xFFFF], n);
                std::memcpy(&prior, payload.priorValue, n);
                EXPECT_TRUE(after == expected.after);
                // Holds for refused operations as well: the read took place, so the old value is
                // known even though nothing was computed from it.
                EXPECT_EQ(payload.hasPriorValue, 1);
                EXPECT_TRUE(prior == expected.before);
                // One read, one write, of the same layout.
                ASSERT_EQ(rig.memory.accesses.size(), before + 2);
                // The count was asserted just before, so both indexes exist. The read has to come
                // first, because the value written depends on it.
                const Memory::Access& read = rig.memory.accesses[before];
                const Memory::Access& write = rig.memory.accesses[before + 1];
                EXPECT_TRUE(read.isRead);
                EXPECT_FALSE(write.isRead);
                // Only the read reports a direct-access window.
                EXPECT_TRUE(read.directAccessRequested);
                EXPECT_FALSE(write.directAccessRequested);
                // Expected layout: 16 bytes at offset 8 go as 2 beats of 8 with log2 size 3, while
                // 4 bytes at offset 2 are not aligned to 4 and go as 4 beats of 1 with log2 size
                // 0.
                const uint32_t beatBytes = n == 16 ? 8 : n;
                const bool aligned = at % beatBytes == 0;
                const uint32_t beats = aligned ? n / beatBytes : n;
                const int32_t log2 = aligned ? __builtin_ctz(beatBytes) : 0;
                for (const Memory::Access* a : {&read, &write}) {
                    EXPECT_EQ(a->address, at);
                    EXPECT_EQ(a->beatCount, beats);
                    EXPECT_EQ(a->log2BeatSize, log2);
                    EXPECT_EQ(a->requestClass, uint32_t(pv::RequestOrdinary));
                    EXPECT_EQ(a->flags & pv::TransactionAttributes::kNonAddressRouted, 0u);
                    EXPECT_EQ(a->masterId, 3u);
                    EXPECT_EQ(a->operation, pv::ACEOperation::Default);
                    EXPECT_FALSE(a->payload);
                }
            }
        }
    }
    // Ten operations, ten value pairs (four fixed and six random) and three offsets give 300
    // records.
    EXPECT_EQ(rig.records.size(), 10u * 10 * 3); // one event per operation, refused ones too
}

// The template argument sets operand width, alignment cases and seed; 16 bytes needs the oracle
// built on the builtins.
TEST(AtomicOpBusFilter, EveryOperationMatchesTheCompilersAtomics) {
    checkAgainstOracle<uint8_t>(oracle<uint8_t>);
    checkAgainstOracle<uint16_t>(oracle<uint16_t>);
    checkAgainstOracle<uint32_t>(oracle<uint32_t>);
    checkAgainstOracle<uint64_t>(oracle<uint64_t>);
    checkAgainstOracle<U128>(oracle128);
}

TEST(AtomicOpBusFilter, BigEndianAddMaxAndMinReadMemoryMostSignificantByteFirst) {
    Rig rig;
    struct Case {
        far_atomic_op_t op;
        uint32_t memory, operand;
    };
    // The values give other results if read in the wrong byte order. The add must carry up to
    // 0x02000000; taken little-endian, the same bytes would add up to 01 FF FF 00. The unsigned
    // minimum must be 1, but little-endian it would keep the memory value.
    const Case cases[] = {{far_atomic::atomic_add, 0x01FFFFFF, 0x00000001},
                          {far_atomic::atomic_signed_max, 0x80000000, 0x00000001},
                          {far_atomic::atomic_unsigned_min, 0x80000000, 0x00000001}};
    for (const Case& c : cases) {
        // Memory and operand hold big-endian numbers; the oracle works on the host's.
        const uint32_t memoryBytes = __builtin_bswap32(c.memory), operandBytes = __builtin_bswap32(c.operand);
        std::memcpy(&rig.memory.bytes[0x2000], &memoryBytes, 4);
        pv::FarAtomicPayload payload(c.op, true, true, &operandBytes, 4);
        rig.send(payload, 0x2000);
        uint32_t after = 0;
        std::memcpy(&after, &rig.memory.bytes[0x2000], 4);
        EXPECT_EQ(__builtin_bswap32(after), oracle<uint32_t>(c.op, c.memory, c.operand, 0).after)
            << int(c.op);
        EXPECT_EQ(payload.getResponse(), pv::OK);
    }
}

TEST(AtomicOpBusFilter, EventFieldsOfAMismatchingCompareAndSwap) {
    Rig rig;
    const uint64_t memory = 0x1122334455667788ull;
    std::memcpy(&rig.memory.bytes[0x3008], &memory, 8);
    const uint64_t operands[2] = {0x0102030405060708ull, 0xA0B0C0D0E0F00010ull}; // compare, swap
    pv::FarAtomicPayload payload(far_atomic::atomic_compare_and_swap, false, true, operands, 8);
    // Master 0x2A and the non-secure flag are chosen to differ from the defaults of send(), so the
    // event fields checked below must come from this request.
    rig.send(payload, 0x3008, 0x2A, true);

    // The unchanged value is written back and the operation counts as done.
    ASSERT_EQ(rig.memory.accesses.size(), 2u);
    EXPECT_FALSE(rig.memory.accesses[1].isRead);
    EXPECT_EQ(payload.getResponse(), pv::OK);
    ASSERT_EQ(rig.records.size(), 1u);
    const Event e = parse(rig.records[0]);
    // Event values are raw bytes in memory order, so the expected numbers are turned into bytes
    // the same way before comparing.
    auto bytesOf = [](uint64_t v) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    EXPECT_EQ(e.master, 0x2Au);
    EXPECT_EQ(e.paddr, 0x3008u);
    EXPECT_TRUE(e.ns);
    EXPECT_EQ(e.operation, uint32_t(far_atomic::atomic_compare_and_swap));
    EXPECT_EQ(e.result, uint32_t(Component__AtomicOpBusFilter::SUCCESS));
    EXPECT_EQ(e.operand, bytesOf(operands[1]));
    EXPECT_EQ(e.compare, bytesOf(operands[0]));
    EXPECT_EQ(e.load, bytesOf(memory));
    // The store field shows what was written, not what was asked for: after a mismatch that is the
    // old value, not the swap operand.
    EXPECT_EQ(e.store, bytesOf(memory));

    // An add: no compare value; without the prior value asked for, no load value.
    const uint16_t addend = 0x0101;
    // Runs on the bytes the failed compare-and-swap left at 0x3008, so the expected store value
    // depends on the order of the two operations.
    pv::FarAtomicPayload add(far_atomic::atomic_add, false, false, &addend, 2);
    rig.send(add, 0x3008, 7, false);
    ASSERT_EQ(rig.records.size(), 2u);
    const Event a = parse(rig.records[1]);
    EXPECT_FALSE(a.ns);
    EXPECT_EQ(a.operation, uint32_t(far_atomic::atomic_add));
    EXPECT_EQ(a.operand, (std::vector<uint8_t>{1, 1}));
    EXPECT_TRUE(a.compare.empty());
    EXPECT_TRUE(a.load.empty());
    EXPECT_EQ(a.store, (std::vector<uint8_t>{0x89, 0x78})); // 0x7788 + 0x0101, little-endian
}

// One rig runs a table of cases; each row names the forced memory answers and what must be seen at
// the memory, in the payload and in the trace.
TEST(AtomicOpBusFilter, FailuresAndOperationsThatAreNotReported) {
    Rig rig;
    struct Case {
        const char* what;
        far_atomic_op_t op;
        uint8_t size;
        pv::Tx_Result readAnswer, writeAnswer;
        size_t accesses;        // reaching memory
        pv::Tx_Result response; // of the payload
        // In the rows below, 1 goes with a failed read or an unsupported size, where nothing was
        // stored, and 2 with a failed write.
        int eventResult;        // -1: no event
        bool storeReported;
        uint8_t memoryAfter;
    };
    // A failed read must stop the sequence after 1 access. A failed write still reports its store
    // value, since that was already computed. The metadata operation reads and writes but leaves
    // memory as it was and raises no event.
    const Case cases[] = {
        {"read aborts", far_atomic::atomic_add, 4, pv::ABORT, pv::OK, 1, pv::ABORT, 1, false, 0x40},
        {"read decode-aborts", far_atomic::atomic_swap, 8, pv::DECODEABORT, pv::OK, 1, pv::DECODEABORT, 1,
         false, 0x40},
        {"write aborts", far_atomic::atomic_add, 4, pv::OK, pv::ABORT, 2, pv::ABORT, 2, true, 0x40},
        {"metadata operation", far_atomic::atomic_metadata_op, 8, pv::OK, pv::OK, 2, pv::OK, -1, false, 0x40},
        {"no layout for 3 bytes", far_atomic::atomic_add, 3, pv::OK, pv::OK, 0, pv::ABORT, 1, false, 0x40},
        {"no layout for 0 bytes", far_atomic::atomic_metadata_op, 0, pv::OK, pv::OK, 0, pv::ABORT, -1, false,
         0x40},
        {"no layout for 32 bytes", far_atomic::atomic_swap, 32, pv::OK, pv::OK, 0, pv::ABORT, 1, false, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.memory.accesses.clear();
        rig.records.clear();
        rig.memory.readAnswer = c.readAnswer;
        rig.memory.writeAnswer = c.writeAnswer;
        // The fill makes a stray write visible: an add of the 0x01 bytes would turn 0x40 into 0x41
        // and a swap would leave 0x01, so 0x40 means that nothing was changed.
        std::memset(&rig.memory.bytes[0x4000], 0x40, 16);
        const uint8_t operand[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        // The operand array has 16 bytes, so the constructor gets at most that. The size is
        // overwritten afterwards so that the filter itself sees 32.
        pv::FarAtomicPayload payload(c.op, false, false, operand, c.size <= 16 ? c.size : 16);
        payload.size = c.size;
        rig.send(payload, 0x4000);
        EXPECT_EQ(rig.memory.accesses.size(), c.accesses);
        EXPECT_EQ(payload.serviced, 1);
        EXPECT_EQ(payload.getResponse(), c.response);
        EXPECT_EQ(rig.memory.bytes[0x4000], c.memoryAfter);
        // Cases without an event end here, as there is no record to parse.
        if (c.eventResult < 0) {
            EXPECT_TRUE(rig.records.empty());
            continue;
        }
        ASSERT_EQ(rig.records.size(), 1u);
        const Event e = parse(rig.records[0]);
        EXPECT_EQ(e.result, uint32_t(c.eventResult));
        // Value slots in a record hold at most 16 bytes, so the 32-byte case reports an operand of
        // 16.
        EXPECT_EQ(e.store.size(), c.storeReported ? std::min<size_t>(c.size, 16) : 0u);
        EXPECT_EQ(e.operand.size(), std::min<size_t>(c.size, 16));
    }
}

// First the three ways to be disabled, each with its own rig, then one enabled rig with plain
// reads and writes.
TEST(AtomicOpBusFilter, DisabledItPassesFarAtomicsOnAndOrdinaryTrafficAlways) {
    for (const char* enable : {static_cast<const char*>(nullptr), "false", "off"}) {
        Rig rig(enable);
        EXPECT_FALSE(rig.filter->enabled());
        const uint32_t one = 1;
        // The same 1 serves as memory content and as addend, so a single execution leaves 2; a
        // second one would show as 3.
        std::memcpy(&rig.memory.bytes[0x100], &one, 4);
        pv::FarAtomicPayload payload(far_atomic::atomic_add, false, true, &one, 4);
        rig.send(payload, 0x100);
        // The memory performed it: one access, still a far atomic with its payload.
        ASSERT_EQ(rig.memory.accesses.size(), 1u);
        EXPECT_EQ(rig.memory.accesses[0].requestClass, uint32_t(pv::RequestFarAtomic));
        EXPECT_TRUE(rig.memory.accesses[0].payload);
        EXPECT_NE(rig.memory.accesses[0].flags & pv::TransactionAttributes::kNonAddressRouted, 0u);
        EXPECT_EQ(rig.memory.bytes[0x100], 2);
        EXPECT_TRUE(rig.records.empty());
    }
    // Enabled, ordinary reads and writes go straight on, once each.
    Rig rig("1");
    EXPECT_TRUE(rig.filter->enabled());
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    pv::TransactionAttributes attributes;
    attributes.masterId = 5;
    pv::RandomAccessRequest write;
    write.log2BeatSize = 3;
    write.beatCount = 1;
    write.data = data;
    EXPECT_EQ(rig.gen->write(&attributes, nullptr, 0x800, &write), pv::OK);
    uint8_t back[8] = {};
    // Copies the 8-byte, single-beat layout of the write and swaps the buffer, so the data must
    // travel through the memory to reach back.
    pv::RandomAccessRequest read = write;
    read.data = back;
    EXPECT_EQ(rig.gen->read(&attributes, nullptr, 0x800, &read), pv::OK);
    EXPECT_EQ(std::memcmp(back, data, 8), 0);
    ASSERT_EQ(rig.memory.accesses.size(), 2u);
    for (const Memory::Access& a : rig.memory.accesses) {
        EXPECT_EQ(a.masterId, 5u);
        EXPECT_EQ(a.beatCount, 1u);
        EXPECT_EQ(a.log2BeatSize, 3);
    }
    EXPECT_TRUE(rig.records.empty());
}

// Sends the same add twice to one address, with the parameter switched on in between, so the
// access list shows who performed each one.
TEST(AtomicOpBusFilter, EnableWrittenThroughTheDebugPathHoldsFromTheNextAccess) {
    Rig rig("false");
    const uint32_t one = 1;
    pv::FarAtomicPayload first(far_atomic::atomic_add, false, false, &one, 4);
    rig.send(first, 0x200);
    ASSERT_EQ(rig.memory.accesses.size(), 1u); // passed on
    const uint64_t on = 1;
    EXPECT_EQ(rig.filter->parameter_write_func(Component__AtomicOpBusFilter::kEnableId, &on), 0u);
    uint64_t value = 0;
    EXPECT_EQ(rig.filter->parameter_read_func(Component__AtomicOpBusFilter::kEnableId, &value), 0u);
    EXPECT_EQ(value, 1u);
    pv::FarAtomicPayload second(far_atomic::atomic_add, false, false, &one, 4);
    rig.send(second, 0x200);
    // One access from the first add plus a read and a write from the second; index 1 is thus the
    // replacement read.
    ASSERT_EQ(rig.memory.accesses.size(), 3u); // performed here: read and write
    EXPECT_EQ(rig.memory.accesses[1].requestClass, uint32_t(pv::RequestOrdinary));
    // Memory starts at 0; the memory's own add makes it 1 and the filter's makes it 2, so both ran
    // exactly once.
    EXPECT_EQ(rig.memory.bytes[0x200], 2);
    EXPECT_EQ(rig.records.size(), 1u);
    uint32_t id = 0;
    EXPECT_TRUE(rig.filter->parameterIdByName("enable", id));
    EXPECT_EQ(id, Component__AtomicOpBusFilter::kEnableId);
    EXPECT_TRUE(rig.filter->parameterIdByName("", id));
    EXPECT_EQ(id, 0xFFFFFFFFu);
    // Capture has to begin before the call, because an unknown id is reported on standard output
    // as well as through the return value 1.
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.filter->parameter_read_func(0x100000C0, &value), 1u);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "error: Component__AtomicOpBusFilter::parameter_read_func: undefined parameter id '0x100000c0'\n");
}

// Checks the static description through a factory of its own, then the ports and children of a
// live instance.
TEST(AtomicOpBusFilter, FactoryRecordsPortsAndChildren) {
    vk::ComponentFactory* factory = makeAtomicOpBusFilterFactory();
    vk::ParameterGroup* own = factory->getParameterGroup(std::string());
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->targetInfo->targetName, "AtomicOpBusFilter");
    EXPECT_STREQ(own->targetInfo->version, "unreleased");
    ASSERT_EQ(own->numParameters, 1u);
    const ruravi::REBOParameterInfo_t& enable = own->parameterInfos[0];
    EXPECT_EQ(enable.id, Component__AtomicOpBusFilter::kEnableId);
    EXPECT_STREQ(enable.name, "enable");
    EXPECT_STREQ(enable.description, "Enable converting atomic operations to read-modify-write");
    EXPECT_STREQ(enable.defaultString, "false");
    // The numeric default has to agree with the default text; the disabled test relies on it when
    // it leaves the parameter out.
    EXPECT_EQ(enable.defaultValue, 0);
    EXPECT_EQ(enable.isRunTime, 0u);
    factory->release();

    Rig rig;
    EXPECT_NE(rig.filter->findPort("pvbus_s"), nullptr);
    EXPECT_NE(rig.filter->findPort("pvbus_m"), nullptr);
    // The order is part of the check, since children are fetched by index. The instance was
    // created as "top:atomic_op_filter", and the colon appears as a dot in these names.
    const char* names[] = {"top.atomic_op_filter.filter", "top.atomic_op_filter.atomic_slave",
                           "top.atomic_op_filter.pvbusmaster"};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_NE(rig.filter->child(i), nullptr);
        EXPECT_EQ(rig.filter->child(i)->getHierarchicalName(), names[i]);
    }
}

} // namespace
