// Far atomics checked against the host compiler's atomic builtins, std::max/std::min and
// __builtin_bswap* for the big-endian forms.

#include "pv/pv_payloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <type_traits>

namespace {

using far_atomic::far_atomic_op_t;
namespace fa = far_atomic;

// Runs pv::performFarAtomic on local memory and compares the resulting bytes, the response and the
// captured prior value with what the compiler's builtins give for the same inputs. The 1, 2, 4 and
// 8-byte sizes share one templated check: random values are drawn, byte-reversed where the
// big-endian flag matters, packed into a payload and executed, then reversed back before the
// comparison. The 16-byte test makes its own builtin calls and also covers operation codes that
// must abort. The remaining tests use fixed bytes to pin down refusals, the metadata operation and
// the fields the payload constructor derives. Random seeds are fixed, so a failing case can be
// repeated.
template <class T> T bswap(T v) {
    if constexpr (sizeof(T) == 1)
        return v;
    else if constexpr (sizeof(T) == 2)
        return T(__builtin_bswap16(uint16_t(v)));
    else if constexpr (sizeof(T) == 4)
        return T(__builtin_bswap32(uint32_t(v)));
    else
        return T(__builtin_bswap64(uint64_t(v)));
}

// Applies the operation to *mem with the compiler's builtins; returns the prior value.
template <class T> T oracle(far_atomic_op_t op, T* mem, T x, T cmp, T swap) {
    using S = std::make_signed_t<T>;
    // Operations with a builtin return from this first switch; the min and max forms fall through
    // to the plain read and write below, which is enough because mem is not shared with another
    // thread.
    switch (op) {
    case fa::atomic_add:
        return __atomic_fetch_add(mem, x, __ATOMIC_SEQ_CST);
    case fa::atomic_bit_clear:
        // The cast matters for narrow types, where ~x is computed as an int. Bits set in x are
        // cleared: memory 0xFF with x 0x0F becomes 0xF0.
        return __atomic_fetch_and(mem, T(~x), __ATOMIC_SEQ_CST);
    case fa::atomic_exclusive_or:
        return __atomic_fetch_xor(mem, x, __ATOMIC_SEQ_CST);
    case fa::atomic_bit_set:
        return __atomic_fetch_or(mem, x, __ATOMIC_SEQ_CST);
    case fa::atomic_swap:
        return __atomic_exchange_n(mem, x, __ATOMIC_SEQ_CST);
    case fa::atomic_compare_and_swap: {
        T expected = cmp;
        // The builtin overwrites expected with the memory's value on a mismatch and leaves it
        // equal to that value on a match, so returning it gives the prior value either way. The
        // strong form (false) rules out spurious failures.
        __atomic_compare_exchange_n(mem, &expected, swap, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        return expected;
    }
    default:
        break;
    }
    T old = *mem;
    switch (op) {
    // Signedness decides the winner: for one byte, 0x80 against 0x7F gives 0x7F here (-128 < 127),
    // but 0x80 in the unsigned maximum.
    case fa::atomic_signed_max:
        *mem = T(std::max<S>(S(old), S(x)));
        break;
    case fa::atomic_signed_min:
        *mem = T(std::min<S>(S(old), S(x)));
        break;
    case fa::atomic_unsigned_max:
        *mem = std::max<T>(old, x);
        break;
    case fa::atomic_unsigned_min:
        *mem = std::min<T>(old, x);
        break;
    default:
        break;
    }
    return old;
}

const far_atomic_op_t kIntegerOps[] = {
    fa::atomic_add,        fa::atomic_bit_clear,       fa::atomic_exclusive_or, fa::atomic_bit_set,
    fa::atomic_signed_max, fa::atomic_signed_min,      fa::atomic_unsigned_max, fa::atomic_unsigned_min,
    fa::atomic_swap,       fa::atomic_compare_and_swap};

// Operations whose result depends on which byte is most significant: addition carries between
// bytes, and min and max compare magnitudes. Bitwise operations, swap and compare-and-swap give
// the same bytes in either order, so the big-endian flag must not change their outcome.
bool ordered(far_atomic_op_t op) {
    return op == fa::atomic_add || (op >= 4 && op <= 7);
}

template <class T> void checkIntegerSize(std::mt19937_64& rng) {
    for (far_atomic_op_t op : kIntegerOps)
        for (bool bigEndian : {false, true})
            for (int trial = 0; trial < 64; ++trial) {
                // Values near the signed and unsigned limits come up often.
                auto pick = [&]() {
                    T v = T(rng());
                    // A quarter of the draws straddle the sign boundary (0x7F, 0x80 or 0x81 for
                    // one byte), a quarter are 0, 1 or 2, and the rest stay fully random.
                    switch (rng() % 4) {
                    case 0:
                        v = T(T(1) << (8 * sizeof(T) - 1)) + T(rng() % 3) - 1;
                        break;
                    case 1:
                        v = T(rng() % 3);
                        break;
                    default:
                        break;
                    }
                    return v;
                };
                const T m0 = pick(), x = pick();
                const bool casMatches = trial % 2 == 0;
                // The XOR mask lies in 1 to 255, so it is never zero even when narrowed to
                // uint8_t, and odd trials are certain to mismatch. Even trials compare equal and
                // must store swap.
                const T cmp = casMatches ? m0 : T(m0 ^ T(1 + rng() % 255)), swap = pick();
                // Memory and operand bytes as the slave sees them: big-endian numbers are stored
                // byte-reversed on this little-endian host.
                const bool be = bigEndian && ordered(op);
                T memory = be ? bswap(m0) : m0;
                uint8_t operand[2 * sizeof(T)];
                T xs = be ? bswap(x) : x;
                // Compare-and-swap takes the compare value first and the swap value right after
                // it, sizeof(T) bytes each. Other operations use the first half alone. cmp and
                // swap need no reversal because ordered() is false for compare-and-swap.
                std::memcpy(operand, op == fa::atomic_compare_and_swap ? &cmp : &xs, sizeof(T));
                std::memcpy(operand + sizeof(T), &swap, sizeof(T));

                pv::FarAtomicPayload p(op, bigEndian, trial % 3 == 0, operand, uint8_t(sizeof(T)));
                pv::performFarAtomic(&p, &memory);

                T expected = m0;
                const T prior = oracle<T>(op, &expected, x, cmp, swap);
                ASSERT_EQ(p.getResponse(), pv::OK);
                T got = be ? bswap(memory) : memory;
                ASSERT_EQ(got, expected) << "op " << int(op) << " size " << sizeof(T) << " be " << bigEndian;
                // Swap and compare-and-swap return the prior value even when the flag passed to
                // the constructor is false; the others do so just when asked, here on every third
                // trial.
                const bool wantsPrior =
                    trial % 3 == 0 || op == fa::atomic_swap || op == fa::atomic_compare_and_swap;
                ASSERT_EQ(bool(p.hasPriorValue), wantsPrior);
                if (wantsPrior) {
                    T returned;
                    std::memcpy(&returned, p.priorValue, sizeof(T));
                    ASSERT_EQ(be ? bswap(returned) : returned, prior) << "op " << int(op);
                }
                ASSERT_EQ(p.serviced, 0) << "left to the serving component";
            }
}

TEST(FarAtomic, IntegerSizesAgainstCompilerBuiltins) {
    // One generator runs through all four sizes, so changing the number of draws for one size
    // changes the values the later ones see.
    std::mt19937_64 rng(2026);
    checkIntegerSize<uint8_t>(rng);
    checkIntegerSize<uint16_t>(rng);
    checkIntegerSize<uint32_t>(rng);
    checkIntegerSize<uint64_t>(rng);
}

#ifdef __clang__
// The oracle is the compiler's own 16-byte atomics, which are not lock-free: their speed does not matter.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Watomic-alignment"
#endif
TEST(FarAtomic, SixteenBytesAgainstCompilerBuiltins) {
    using U = unsigned __int128;
    std::mt19937_64 rng(16);
    // Walks the raw codes, including those without a 16-byte form, so refusals are checked along
    // with results.
    for (int op = 0; op <= 17; ++op)
        for (int trial = 0; trial < 16; ++trial) {
            const U m0 = (U(rng()) << 64) | rng(), x = (U(rng()) << 64) | rng(),
                    swap = (U(rng()) << 64) | rng();
            // Odd trials match; even trials differ in bit 8 alone, so a comparison that skipped
            // the second-lowest byte would wrongly succeed.
            const U cmp = trial % 2 ? m0 : m0 ^ 0x100;
            U memory = m0;
            uint8_t operand[32];
            std::memcpy(operand, op == fa::atomic_compare_and_swap ? &cmp : &x, 16);
            std::memcpy(operand + 16, &swap, 16);
            pv::FarAtomicPayload p(far_atomic_op_t(op), false, true, operand, 16);
            pv::performFarAtomic(&p, &memory);

            U expected = m0;
            bool supported = true;
            switch (op) {
            case fa::atomic_bit_clear:
                __atomic_fetch_and(&expected, ~x, __ATOMIC_SEQ_CST);
                break;
            case fa::atomic_bit_set:
                __atomic_fetch_or(&expected, x, __ATOMIC_SEQ_CST);
                break;
            case fa::atomic_swap:
                __atomic_exchange_n(&expected, x, __ATOMIC_SEQ_CST);
                break;
            case fa::atomic_compare_and_swap: {
                U e = cmp;
                __atomic_compare_exchange_n(&expected, &e, swap, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
                break;
            }
            default:
                // expected keeps m0 here, so the memory comparison below also proves that a
                // refused operation wrote nothing.
                supported = false;
                break;
            }
            EXPECT_EQ(p.getResponse(), supported ? pv::OK : pv::ABORT) << op;
            EXPECT_TRUE(memory == expected) << op;
            // The prior value is captured before the operation is even looked at.
            U prior;
            std::memcpy(&prior, p.priorValue, 16);
            EXPECT_TRUE(p.hasPriorValue && prior == m0) << op;
        }
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif

TEST(FarAtomic, UnsupportedSizesAndOperationsAbortUntouched) {
    // Neither an integer size nor 16, so each of these operations must be refused. The comparison
    // covers all 32 bytes, which also catches writes past the stated size.
    for (unsigned size : {0u, 3u, 5u, 7u, 9u, 15u, 17u, 32u})
        for (int op : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16}) {
            uint8_t memory[32], before[32], operand[32];
            for (int i = 0; i < 32; ++i)
                memory[i] = before[i] = operand[i] = uint8_t(i * 7 + 1);
            pv::FarAtomicPayload p(far_atomic_op_t(op), false, false, operand, uint8_t(size));
            pv::performFarAtomic(&p, memory);
            EXPECT_EQ(p.getResponse(), pv::ABORT) << op << " size " << size;
            EXPECT_EQ(std::memcmp(memory, before, 32), 0);
        }
    // Here the sizes are acceptable and the operation code is the reason for refusal.
    for (int op : {10, 11, 12, 13, 14, 15, 17, 200})
        for (unsigned size : {1u, 4u, 16u}) {
            uint8_t memory[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            uint8_t operand[32] = {0xFF};
            pv::FarAtomicPayload p(far_atomic_op_t(op), false, false, operand, uint8_t(size));
            pv::performFarAtomic(&p, memory);
            EXPECT_EQ(p.getResponse(), pv::ABORT) << op;
            EXPECT_EQ(memory[0], 1);
            // Undefined operations up to 15 return the prior value whatever the flag said.
            EXPECT_EQ(bool(p.hasPriorValue), op <= 15) << op;
        }
}

TEST(FarAtomic, MetadataOperationLeavesDataAlone) {
    for (unsigned size : {1u, 2u, 3u, 4u, 8u, 16u}) {
        uint8_t memory[16], operand[16];
        std::memset(memory, 0x5A, sizeof memory);
        std::memset(operand, 0xFF, sizeof operand);
        // Big-endian is requested on purpose: the constructor must drop it for this operation, as
        // the next check shows.
        pv::FarAtomicPayload p(fa::atomic_metadata_op, true, false, operand, uint8_t(size));
        EXPECT_EQ(p.bigEndian, 0);
        EXPECT_TRUE(p.isWellFormed());
        pv::performFarAtomic(&p, memory);
        const bool integer = size == 1 || size == 2 || size == 4 || size == 8;
        // Being well formed is not enough to be performed: sizes 3 and 16 pass isWellFormed()
        // above, yet performing them aborts.
        EXPECT_EQ(p.getResponse(), integer ? pv::OK : pv::ABORT) << size;
        for (uint8_t b : memory)
            EXPECT_EQ(b, 0x5A);
    }
}

TEST(FarAtomic, CompareAndSwapMismatchReportsMemory) {
    uint8_t memory[4] = {9, 8, 7, 6};
    // The first four bytes are the compare value and the last four the swap value. Memory holds 9,
    // 8, 7, 6, so the comparison fails and no 5 may be stored.
    const uint8_t operand[8] = {1, 2, 3, 4, 5, 5, 5, 5};
    pv::FarAtomicPayload p(fa::atomic_compare_and_swap, false, false, operand, 4);
    EXPECT_EQ(p.returnsPriorValue, 1);
    pv::performFarAtomic(&p, memory);
    // A failed comparison is still a completed operation, so the response is OK; the caller learns
    // of the mismatch from the prior value.
    EXPECT_EQ(p.getResponse(), pv::OK);
    EXPECT_EQ(memory[0], 9);
    EXPECT_EQ(std::memcmp(p.priorValue, memory, 4), 0);
}

TEST(FarAtomic, ConstructorAndWellFormedness) {
    const uint8_t operand[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    for (int op = 0; op <= 17; ++op) {
        pv::FarAtomicPayload p(far_atomic_op_t(op), true, false, operand, 4);
        EXPECT_EQ(p.response, pv::Undefined);
        // A response nobody has set reads back as ABORT through the getter, though the raw field
        // holds Undefined.
        EXPECT_EQ(p.getResponse(), pv::ABORT);
        // The flag was passed as false, so codes 8 to 15 force it on. Likewise, big-endian was
        // passed as true and survives just for code 0 and codes 4 to 7.
        EXPECT_EQ(p.returnsPriorValue, op >= 8 && op <= 15) << op;
        EXPECT_EQ(p.bigEndian, op == 0 || (op >= 4 && op <= 7)) << op;
        EXPECT_EQ(p.hasPriorValue | p.serviced, 0);
        const size_t copied = op == fa::atomic_compare_and_swap ? 8 : 4;
        EXPECT_EQ(std::memcmp(p.operand, operand, copied), 0);
        // The source byte at this position is nonzero (5, or 9 for compare-and-swap), so a zero
        // shows that copying stopped at the right length: 4 bytes, or 2 * 4 for compare-and-swap.
        EXPECT_EQ(p.operand[copied], 0);
    }
    pv::FarAtomicPayload big(fa::atomic_swap, false, false, operand, 17);
    EXPECT_EQ(big.operand[0], 0) << "nothing copied for sizes above 16";

    // Sizes each operation accepts.
    const std::pair<int, std::vector<unsigned>> accepted[] = {
        {0, {1, 2, 4, 8}},
        {2, {1, 2, 4, 8}},
        {4, {1, 2, 4, 8}},
        {5, {1, 2, 4, 8}},
        {6, {1, 2, 4, 8}},
        {7, {1, 2, 4, 8}},
        {1, {1, 2, 4, 8, 16}},
        {3, {1, 2, 4, 8, 16}},
        {8, {1, 2, 4, 8, 16}},
        {9, {1, 2, 4, 8, 16}},
        {10, {}},
        {15, {}},
        {17, {}},
        {16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}};
    // An empty list means that no size is accepted. Sizes run to 32, beyond the largest listed, to
    // check the upper bound too.
    for (auto& a : accepted)
        for (unsigned size = 0; size <= 32; ++size) {
            pv::FarAtomicPayload p;
            // The fields are set directly, so isWellFormed() is tested on combinations without the
            // constructor adjusting anything.
            p.operation = far_atomic_op_t(a.first);
            p.size = uint8_t(size);
            bool expected = std::find(a.second.begin(), a.second.end(), size) != a.second.end();
            EXPECT_EQ(p.isWellFormed(), expected) << a.first << " " << size;
        }

    pv::FarAtomicPayload p;
    p.setResponse(pv::DECODEABORT);
    EXPECT_EQ(p.getResponse(), pv::DECODEABORT);
    pv::UserPayloadBase holder(pv::RequestFarAtomic, &p);
    EXPECT_EQ(pv::farAtomicPayloadOf(&holder), &p);
    // Asking the same holder for a different kind of payload must give null, not a pointer to the
    // far atomic one.
    EXPECT_EQ(pv::block64PayloadOf(&holder), nullptr);
}

} // namespace
