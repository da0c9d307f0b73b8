/*
 * Checks the exact text that the transaction, attribute and far-atomic printers write to a stream.
 * The small printers are tested first, since pieces such as memory types and request classes show
 * up again inside the longer composed lines. Expected text comes from fixed tables, from snprintf
 * and from a Python script that works out binary digits independently. Several tests also set
 * unusual formatting on the stream beforehand, because the printers must neither be affected by
 * the caller's state nor change it.
 */
#include "pv/pv_transaction_print.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <random>
#include <sstream>

namespace pv_transaction_print_test {

namespace {

namespace fa = far_atomic;

// Each call uses a new stream with default formatting. Tests about the caller's formatting state
// build their own stream instead.
template <class F> std::string text(F f) {
    std::ostringstream os;
    f(os);
    return os.str();
}

TEST(TransactionPrinters, AddressAgainstPrintf) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 500; ++i) {
        // The random shift of 0 to 63 varies the magnitude, so short values that need many leading
        // zeros come up as well as full 64-bit ones.
        uint64_t v = rng() >> (rng() % 64);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%016lx", static_cast<unsigned long>(v));
        ASSERT_EQ(text([&](std::ostream& os) { pv::printAddress(os, v); }), expected);
    }
    // The caller's base, case and padding neither leak in nor get lost.
    std::ostringstream os;
    // The width of 20 must survive printAddress. The address takes its own 16 digits, then 255
    // becomes 0XFF and is padded with 16 stars to fill the 20 columns.
    os << std::uppercase << std::showbase << std::hex << std::setfill('*') << std::setw(20);
    pv::printAddress(os, 0xabc);
    os << 255; // the pending width applies to the caller's next item
    EXPECT_EQ(os.str(), "0000000000000abc****************0XFF");
}

TEST(TransactionPrinters, BinaryDigitsAgainstPython) {
    std::mt19937_64 rng(3);
    // The fixed pairs cover a single digit, a count below one group, the full 64 bits and a count
    // one past a group boundary: 0x1FF with 9 digits gives 1_11111111.
    std::vector<std::pair<uint64_t, unsigned>> cases = {
        {0xA5C3, 16}, {0x5, 4}, {0, 1}, {~0ull, 64}, {0x1FF, 9}};
    for (int i = 0; i < 40; ++i)
        cases.emplace_back(rng(), unsigned(1 + rng() % 64));
    // All pairs go to one interpreter run as alternating value and count arguments. They are plain
    // decimal numbers, so only the script itself needs shell quoting.
    std::string args;
    for (auto& c : cases)
        args += " " + std::to_string(c.first) + " " + std::to_string(c.second);
    // Digits of bits count-1..0, grouped by eight from the right.
    const char* script = "import sys\n"
                         "a = sys.argv[1:]\n"
                         "for v, n in zip(a[0::2], a[1::2]):\n"
                         "    n = int(n)\n"
                         "    s = format(int(v) & ((1 << n) - 1), '0%db' % n)\n"
                         "    print('_'.join(reversed([s[max(i - 8, 0):i] for i in range(n, 0, -8)])))\n";
    auto run = vltest::runCommand(vltest::python() + " -c " + vltest::shellQuote(script) + args);
    ASSERT_EQ(run.status, 0) << run.output;
    auto lines = vltest::splitLines(run.output);
    // One line per case is required before lines is indexed in step with cases.
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(text([&](std::ostream& os) { pv::printBinaryDigits(os, cases[i].first, cases[i].second); }),
                  lines[i])
            << std::hex << cases[i].first << " " << std::dec << cases[i].second;
    // These two literals pin the format without relying on the script.
    EXPECT_EQ(text([](std::ostream& os) { pv::printBinaryDigits(os, 0xA5C3, 16); }), "10100101_11000011");
    EXPECT_EQ(text([](std::ostream& os) { pv::printBinaryDigits(os, 0xA, 4); }), "1010");
}

TEST(TransactionPrinters, ResultsOperationsAndClasses) {
    // Values 4 and 11 have no name and must give a fallback text. The far-atomic printer words the
    // same results differently, for example SLVERR instead of ABORT for 2, so the two sets of
    // names can't be shared.
    const std::pair<uint32_t, const char*> results[] = {
        {0, "Undefined"},      {1, "OK"},           {2, "ABORT"},           {3, "WAIT"},
        {4, "Unknown"},        {5, "WONTPREFETCH"}, {6, "DECODEABORT"},     {7, "EXCLUSIVEABORT"},
        {8, "ALIGNMENTABORT"}, {9, "TRANSFAULT"},   {10, "RESET_OCCURRED"}, {11, "Unknown"}};
    for (auto& r : results)
        EXPECT_EQ(text([&](std::ostream& os) { pv::printTxResult(os, pv::Tx_Result(r.first)); }), r.second);

    // The named operations are not contiguous: 0 to 9 and then 16. Values on both sides of 16
    // check that the gap and the range above it fall back to the unknown text.
    const std::pair<int, const char*> ops[] = {{0, "atomic_add"},          {1, "atomic_bit_clear"},
                                               {2, "atomic_exclusive_or"}, {3, "atomic_bit_set"},
                                               {4, "atomic_signed_max"},   {5, "atomic_signed_min"},
                                               {6, "atomic_unsigned_max"}, {7, "atomic_unsigned_min"},
                                               {8, "atomic_swap"},         {9, "atomic_compare_and_swap"},
                                               {10, "<unknown>"},          {15, "<unknown>"},
                                               {16, "atomic_metadata_op"}, {17, "<unknown>"},
                                               {255, "<unknown>"}};
    for (auto& o : ops)
        EXPECT_EQ(text([&](std::ostream& os) { fa::printOperation(os, fa::far_atomic_op_t(o.first)); }),
                  o.second);

    // A class without a name prints as nothing at all, not as an error text.
    const std::pair<uint32_t, const char*> classes[] = {
        {0, ""}, {1, "PCIe"}, {2, "FarAtomic"}, {3, "AcceleratorAtomic"}, {4, ""}, {15, ""}};
    for (auto& c : classes)
        EXPECT_EQ(text([&](std::ostream& os) { pv::printRequestClass(os, c.first); }), c.second);
}

TEST(TransactionPrinters, MemoryTypes) {
    struct Case {
        uint32_t field;
        bool transient, gathering, reordering;
        const char* text;
    };
    // The error texts show how the field is read: B, C, R and W are bits 0 to 3, with a capital
    // for a set bit. So 0x9 gives BcrW. R or W without C is an error, and with C set a clear B
    // adds the WT prefix, as in 0xE. Gathering and reordering matter in the rows where only B is
    // set, and transient leaves NC unchanged.
    const Case cases[] = {
        {0xF, false, false, false, "rawaC"},
        {0xE, false, false, false, "WTrawaC"},
        {0xF, true, false, false, "trrawaC"},
        {0x6, false, false, false, "WTraC"},
        {0xB, true, false, false, "trwaC"},
        {0x4, false, false, false, "[ERROR:bcRw]"},
        {0x9, false, false, false, "[ERROR:BcrW]"},
        {0xD, false, false, false, "[ERROR:BcRW]"},
        {0x2, false, false, false, "NC-NB"},
        {0x3, true, false, false, "NC"},
        {0x0, false, false, false, "SO"},
        {0x1, false, false, false, "DV"},
        {0x1, false, true, true, "GRE"},
        {0x1, false, true, false, "[ERROR:GnRE not supported]"},
        {0x1, false, false, true, "nGRE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text([&](std::ostream& os) {
                      pv::printMemoryType(os, c.field, c.transient, c.gathering, c.reordering);
                  }),
                  c.text)
            << c.field;
}

TEST(TransactionPrinters, Attributes) {
    struct Case {
        uint32_t flags, userFlags, masterId, requestClass;
        const char* text;
    };
    // The low four bits of flags give the first memory type and the next four the second, so 0x1F
    // prints rawaC before the device type. 0x2000 alone gives nGRE and together with 0x4000 gives
    // GRE, while 0x4000 alone still prints DV instead of the GnRE error. The request class uses
    // its low bits: 0x13 prints as class 3. Class 7 has no name but is not zero, so its dash
    // remains at the end.
    const Case cases[] = {
        {0x4FF, 0, 16, 0, "PSD-u0x0-m0x10-rawaC-rawaC"},
        {0x800 | 0x1000 | 0x122, 0xbeef, 0xFFFFFFFF, 0, "pNI-u0xbeef-m0xffffffff-ish-NC-NB-NC-NB"},
        {0x4000000 | 0x200, 1, 2, 2, "pRTD-u0x1-m0x2-ish-osh-SO-SO-FarAtomic"},
        {0x4000800 | 0x300 | 0x11 | 0x6000, 0, 0, 0x13, "pRLD-u0x0-m0x0-sys-GRE-GRE-AcceleratorAtomic"},
        {0x10 | 0x2000 | 0x8000 | 0x10000 | 0xF, 0, 0, 7, "pSD-u0x0-m0x0-trrawaC-nGRE-"},
        {0x400000 | 0x4, 0, 0, 1, "pSD-u0x0-m0x0-[ERROR:bcRw]-SO-PCIe-non-address-routed"},
        {0x10 | 0x4000 | 0x1, 0, 0, 0x10, "pSD-u0x0-m0x0-DV-DV"}, // request class 16: low bits 0
    };
    for (const Case& c : cases) {
        pv::TransactionAttributes a;
        a.flags = c.flags;
        a.userFlags = c.userFlags;
        a.masterId = c.masterId;
        a.requestClass = c.requestClass;
        std::ostringstream os;
        // The expected text has lower-case hexadecimal, so the printer has to choose its own base
        // and case here.
        os << std::uppercase << std::oct; // the caller's state does not matter
        os << a;
        EXPECT_EQ(os.str(), c.text);
        // The octal base set above must be back in force after printing.
        EXPECT_TRUE(os.flags() & std::ios_base::oct);
        // The print method and the stream operator must agree.
        EXPECT_EQ(text([&](std::ostream& s) { a.print(s); }), c.text);
    }
}

TEST(TransactionPrinters, Transactions) {
    struct Case {
        uint64_t address;
        uint32_t flags, masterId, userFlags;
        int32_t log2Size;
        uint32_t beats;
        const char* text;
    };
    // The beat size is two to the power of log2Size, so 4 prints 16B, and -1 prints 0B. Cache bits
    // are written highest first: 0x5A gives ic1010 from the low four bits and oc0101 from the next
    // four. User flags are left out when zero. 0x200000 and 0x1000000 each have their own suffix,
    // but set together they print only TransFaultFlow.
    const Case cases[] = {
        {0x80000000, 0x800 | 0xFF, 3, 0, 2, 1, "id:3-ns-0000000080000000-4Bx1-iNp-ic1111-oc1111"},
        {0x12, 0x400 | 0x1000 | 0x20000 | 0x100000 | 0x5A, 0, 0xabc, -1, 8,
         "id:0-s-0000000000000012-0Bx8-ISP-lock-excl-ic1010-oc0101-uabc"},
        {~0ull, 0x4000000 | 0x200000, 4294967295u, 0, 4, 2,
         "id:4294967295-rt-ffffffffffffffff-16Bx2-iRTp-ic0000-oc0000-ATSTranslatedAccess"},
        {0, 0x4000800 | 0x1000000, 1, 0, 3, 4,
         "id:1-rl-0000000000000000-8Bx4-iRLp-ic0000-oc0000-NonStallable"},
        {0, 0x1200000, 1, 1, 0, 1, "id:1-s-0000000000000000-1Bx1-iSp-ic0000-oc0000-u1-TransFaultFlow"},
    };
    for (const Case& c : cases) {
        pv::TransactionAttributes a;
        a.flags = c.flags;
        a.masterId = c.masterId;
        a.userFlags = c.userFlags;
        pv::AccessBeatIterator acc;
        acc.log2BeatSize = c.log2Size;
        acc.beatCount = c.beats;
        std::ostringstream os;
        // The id is expected in decimal, so the hexadecimal base and prefix set here must not
        // reach it.
        os << std::hex << std::showbase;
        os << pv::ReadTransaction(c.address, &acc, &a);
        EXPECT_EQ(os.str(), c.text);
        // Reads and writes with the same records give identical text; the output does not tell
        // them apart.
        EXPECT_EQ(text([&](std::ostream& s) { s << pv::WriteTransaction(c.address, &acc, &a); }), c.text);
    }
    // A bare handle prints with default records instead of crashing.
    EXPECT_EQ(text([](std::ostream& s) { pv::printTransaction(s, pv::Transaction(0x40, nullptr, nullptr)); }),
              "id:4294967295-s-0000000000000040-0Bx0-iSp-ic0000-oc0000");
}

TEST(TransactionPrinters, FarAtomicPayloads) {
    const uint8_t one[4] = {1, 0, 0, 0};
    const uint8_t cas[4] = {1, 2, 3, 4};
    const uint8_t sixteen[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    struct Case {
        fa::far_atomic_op_t op;
        bool bigEndian, returnsPrior;
        const uint8_t* operand;
        uint8_t size;
        bool serviced;
        uint32_t response;
        bool priorValid;
        const char* text;
    };
    // For compare-and-swap the size counts one half of the operand, so size 2 reads four bytes:
    // two to compare, then two to replace. A size of 3 or an unknown operation ends the line
    // early, with no operand or response. Byte order appears for the add, signed max and unsigned
    // min rows but not for swap, even when bigEndian is set.
    const Case cases[] = {
        {fa::atomic_add, false, false, one, 4, true, 1, false, "atomic_add-le- 01 00 00 00-OK"},
        {fa::atomic_add, false, false, one, 3, true, 1, false, "atomic_add-le-NOT-WELL-FORMED-byte_size:3"},
        {fa::atomic_compare_and_swap, false, false, cas, 2, true, 1, false,
         "atomic_compare_and_swap-[cmp: 01 02 repl: 03 04]-OK"},
        {fa::atomic_compare_and_swap, false, false, cas, 2, false, 1, false,
         "atomic_compare_and_swap-[cmp: 01 02 repl: 03 04]-service-not-found"},
        {fa::atomic_signed_max, true, true, one, 2, true, 2, false,
         "atomic_signed_max-be- 01 00-returns-prior-value-SLVERR"},
        {fa::atomic_unsigned_min, true, true, one, 1, true, 5, true,
         "atomic_unsigned_min-be- 01- 01-WONT_PREFETCH"},
        {fa::atomic_swap, true, false, one, 4, true, 6, false, "atomic_swap- 01 00 00 00-DECERR"},
        {fa::atomic_bit_set, false, false, one, 1, true, 7, false, "atomic_bit_set- 01-EXABORT"},
        {fa::atomic_exclusive_or, false, false, one, 1, true, 10, false,
         "atomic_exclusive_or- 01-RESET_OCCURRED"},
        {fa::atomic_bit_clear, false, false, one, 1, true, 3, false, "atomic_bit_clear- 01-UNKNOWN-RESPONSE"},
        {fa::atomic_bit_clear, false, false, one, 1, true, 0, false, "atomic_bit_clear- 01"},
        {fa::atomic_metadata_op, false, true, one, 0, true, 1, false,
         "atomic_metadata_op-returns-prior-value-OK"},
        {fa::atomic_swap, false, false, sixteen, 16, true, 1, false,
         "atomic_swap- 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f-OK"},
        {fa::far_atomic_op_t(12), false, false, one, 4, true, 1, false,
         "<unknown>-NOT-WELL-FORMED-byte_size:4"},
    };
    for (const Case& c : cases) {
        pv::FarAtomicPayload p(c.op, c.bigEndian, c.returnsPrior, c.operand, c.size);
        // An unserviced payload prints service-not-found in place of its response, even if that
        // response is OK. Response 0 adds nothing to the line.
        p.serviced = c.serviced;
        p.response = pv::Tx_Result(c.response);
        // With a valid prior value its bytes are printed; otherwise a payload that returns one
        // shows the words returns-prior-value. One byte is enough here because the row using this
        // has size 1.
        if (c.priorValid) {
            p.priorValue[0] = 1;
            p.hasPriorValue = 1;
        }
        std::ostringstream os;
        // Operand bytes are expected as two lower-case digits padded with zero, so the printer
        // must override both settings while it runs and then put the fill character back.
        os << std::uppercase << std::setfill('#');
        os << p;
        EXPECT_EQ(os.str(), c.text);
        EXPECT_EQ(os.fill(), '#');
    }
}

} // namespace

} // namespace pv_transaction_print_test
