/*
 * Pins down the printed text, the validity rules and the two-word packet form of DVM messages,
 * along with the text of ACE snoop requests. The cases fill public fields directly and then
 * compare a string, the result of isValid, or the words that encode produces. Packet cases mostly
 * go through roundTrip, which encodes a message, hands both words to createFromPacket and checks
 * the class that comes back. The packet carries less than the message holds, so several
 * expectations differ on purpose from the values that were set. Tables hold the rules for the
 * larger classes, so a changed rule shows up as a single failing row.
 */
#include "pv/dvm_message.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <sstream>

namespace {

// Printing goes through a DVM::Message reference, so the derived class's text has to be reached
// from the base. The stream is set to uppercase hex with a '*' fill beforehand because the
// expected strings hold lowercase, zero-padded addresses and decimal ids; a printer that relied on
// the caller's state would produce different text. The checks after printing make sure that the
// printer puts fill and base back.
template <class M> std::string text(const M& m) {
    std::ostringstream os;
    os << std::uppercase << std::hex << std::setfill('*'); // the caller's state does not leak in
    os << static_cast<const DVM::Message&>(m);
    EXPECT_EQ(os.fill(), '*');
    EXPECT_TRUE(os.flags() & std::ios_base::hex);
    return os.str();
}

std::string snoop(uint32_t op, uint64_t start, uint64_t end, uint8_t response) {
    ACE::SnoopRequest r;
    r.operation = op;
    r.startAddress = start;
    r.endAddress = end;
    r.response = response;
    std::ostringstream os;
    ACE::printSnoopRequest(os, r);
    return os.str();
}

TEST(SnoopRequest, Texts) {
    // Bit 63 of a snoop address marks it non-secure and is removed before the address is printed.
    const uint64_t ns = uint64_t(1) << 63;
    EXPECT_EQ(snoop(3, 0x1000, 0x103F, 0x1 | 0x8),
              "[  s-0000000000001000,  s-000000000000103f]-ReadShared-PassClean-Shared-DataTransfer");
    // Only the start address carries bit 63 here, yet both ends print as ns, so the start decides
    // for the whole range. The response sets 0x4, 0x10 and 0x2 and leaves 0x8 clear, which is why
    // the text says Unique and not Shared.
    EXPECT_EQ(snoop(8, ns | 0x40, 0x7F, 0x4 | 0x10 | 0x2),
              "[ ns-0000000000000040, ns-000000000000007f]-MakeInvalid-PassDirty-Unique-WasUnique-Error");
    // Bit 62 is not address.
    EXPECT_EQ(snoop(0, (uint64_t(1) << 62) | 0x10, 0x20, 0),
              "[  s-0000000000000010,  s-0000000000000020]-ReadNoSnoop-PassClean-Unique");
    // An end below the start does not print the given addresses: 0x2000 and 0x1FFF come out as 1
    // and 0, while the operation and the response are still printed.
    EXPECT_EQ(snoop(5, 0x2000, 0x1FFF, 0),
              "[  s-0000000000000001,  s-0000000000000000]-ReadUnique-PassClean-Unique");
    EXPECT_EQ(snoop(24, 0, 0, 0), "[  s-0000000000000000,  s-0000000000000000]-<Error>-PassClean-Unique");
    // For this operation the text is the bare marker, so the range and the response bits, all set
    // here, must leave no trace.
    EXPECT_EQ(snoop(21, ns | 5, 1, 0x1F), "<NoOperation>");
}

TEST(DVMMessage, FieldTexts) {
    EXPECT_STREQ(DVM::typeText(0), "tlbinv");
    // 5 and 7 are gaps in the type numbers. CreateFromPacket returns null for the same two values
    // in bits 14..12 of the first word.
    EXPECT_STREQ(DVM::typeText(5), "<unknown>");
    EXPECT_STREQ(DVM::typeText(6), "hint");
    EXPECT_STREQ(DVM::typeText(10000), "simulator");
    EXPECT_STREQ(DVM::typeText(7), "<unknown>");
    EXPECT_STREQ(DVM::exceptionLevelText(4), "monitor");
    EXPECT_STREQ(DVM::exceptionLevelText(5), "<unknown>");
    EXPECT_STREQ(DVM::securityText(5), "root");
    EXPECT_STREQ(DVM::securityText(6), "<unknown>");
    EXPECT_STREQ(DVM::domainText(2), "<unknown>");
    // The error answer is 2, and 1 has to fall through to the unknown text, so a printer that took
    // every non-zero value for an error would fail.
    const std::pair<int32_t, const char*> answers[] = {
        {0, "ok"}, {2, "error"}, {1, "<unknown>"}, {-1, "<unknown>"}};
    for (auto& a : answers) {
        std::ostringstream os;
        DVM::printErrorResponse(os, DVM::error_response_t(a.first));
        EXPECT_EQ(os.str(), a.second);
    }
    EXPECT_EQ(DVM::combineResponses(DVM::Ok, DVM::Error), DVM::Error);
    EXPECT_EQ(DVM::combineResponses(DVM::Error, DVM::Ok), DVM::Error);
    // printArcId must neither use nor consume the pending width of 12. The id prints unpadded as
    // 4294967295, the unsigned 32-bit view of -1, and the width then applies to 255, giving
    // 0000000000ff in the hex base that was set before the call.
    std::ostringstream os;
    os << std::hex << std::setfill('0') << std::setw(12);
    DVM::printArcId(os, -1);
    os << 255;
    EXPECT_EQ(os.str(), "id:42949672950000000000ff") << "decimal, and the pending width is the caller's";
}

TEST(DVMMessage, TLBInvalidateTexts) {
    struct Case {
        uint32_t el, sec;
        bool vmidValid, asidValid, leaf, stage2, stage1, addressValid;
        uint32_t asid, vmid;
        uint64_t address, pa;
        uint32_t domain;
        const char* text;
    };
    // The fourth and sixth rows expect the ERROR- prefix because their fields form a combination
    // that isValid refuses; el 2, sec 4 with just bit 63 of pa set is also a refused row in the
    // Validity table. An unknown domain alone does not bring the prefix, as the row with domain 7
    // shows. The address label depends on the request: va with stage1, ipa with stage2, and pa
    // when a PA operation uses the address although addressValid is false.
    const Case cases[] = {
        {3, 3, false, true, true, false, true, true, 300, 0, 0xFFFF000080001000, 0, 1,
         "tlbinv-hyp-ns-asid:300-va:0xffff000080001000-stage1-leaf-outer"},
        {2, 3, true, true, false, true, false, true, 7, 12, 0x4000, 0, 0,
         "tlbinv-guest-ns-vmid:12-asid:7-ipa:0x0000000000004000-inner"},
        {0, 0, false, false, false, false, false, false, 0, 0, 0x1234560, 3, 1,
         "tlbinv-hyp+guest-s+ns-pa:0x0000000001234560-outer"},
        {1, 1, false, false, false, false, false, false, 0, 0, 0, 0, 0,
         "ERROR-tlbinv-reserved-reserved-inner"},
        {4, 2, false, false, false, false, false, false, 0, 0, 0, 0, 7, "tlbinv-monitor-s-<unknown>"},
        {2, 4, false, false, false, false, false, false, 0, 0, 0, uint64_t(1) << 63, 0,
         "ERROR-tlbinv-guest-realm-inner"},
    };
    for (const Case& c : cases) {
        DVM::TLBInvalidate m;
        m.exceptionLevel = c.el;
        m.security = c.sec;
        m.vmidValid = c.vmidValid;
        m.asidValid = c.asidValid;
        m.leaf = c.leaf;
        m.stage2 = c.stage2;
        m.stage1 = c.stage1;
        m.addressValid = c.addressValid;
        m.asid = c.asid;
        m.vmid = c.vmid;
        m.address = c.address;
        m.paOperation = c.pa;
        m.domain = c.domain;
        EXPECT_EQ(text(m), c.text);
    }
}

TEST(DVMMessage, OtherTexts) {
    DVM::BranchPredictorInvalidate bp;
    // A domain left at its default adds nothing to this text, whereas the TLB table above expects
    // -inner for domain 0.
    EXPECT_EQ(text(bp), "bpinv");
    bp.addressValid = true;
    bp.address = 0xABC0;
    bp.domain = 1;
    EXPECT_EQ(text(bp), "bpinv-va:0x000000000000abc0-outer");

    DVM::PhysicalInstructionCacheInvalidate root(0x80001000, 2);
    EXPECT_EQ(text(root), "phyicinv-root-pa:0x0000000080001000");
    root.vaIndexValid = true;
    root.vaIndex = 0x3000;
    EXPECT_EQ(text(root), "phyicinv-root-pa:0x0000000080001000-vaindex:0x0000000000003000");
    // A single argument is an address space, while two arguments are an address and then a space.
    // Space 1 alone gives security 0, printed s+ns, but beside an address it would give 3, printed
    // ns.
    DVM::PhysicalInstructionCacheInvalidate all(1);
    EXPECT_EQ(text(all), "phyicinv-s+ns");
    all.vaIndexValid = true; // an index without an address is not printed, and not valid
    all.domain = 1;
    EXPECT_EQ(text(all), "ERROR-phyicinv-s+ns-outer");
    EXPECT_EQ(text(DVM::PhysicalInstructionCacheInvalidate(3)), "phyicinv-realm");
    EXPECT_EQ(text(DVM::PhysicalInstructionCacheInvalidate(0x40, 7)), "phyicinv-ns-pa:0x0000000000000040");

    DVM::VirtualInstructionCacheInvalidate vi;
    vi.exceptionLevel = 2;
    vi.security = 3;
    vi.vmidValid = true;
    // This vmid is signed and prints as -1, unlike an arc id, which prints the same value as
    // 4294967295.
    vi.vmid = -1;
    vi.asidValid = vi.addressValid = true;
    vi.asid = 65535;
    vi.address = 0x10;
    EXPECT_EQ(text(vi), "virticinv-guest-ns-vmid:-1-asid:65535-va:0x0000000000000010");
    // At el 2 with sec 3, an address needs an asid next to the vmid. Clearing asidValid removes
    // the asid from the text and also makes the message invalid, hence the prefix.
    vi.asidValid = false;
    EXPECT_EQ(text(vi), "ERROR-virticinv-guest-ns-vmid:-1-va:0x0000000000000010");

    DVM::Sync sync;
    EXPECT_EQ(text(sync), "sync");
    DVM::Hint hint;
    EXPECT_EQ(text(hint), "hint");
    hint.domain = 1;
    EXPECT_EQ(text(hint), "hint-outer");
    hint.domain = 7;
    EXPECT_EQ(text(hint), "hint-<unknown>");
}

TEST(DVMMessage, Constructors) {
    DVM::TLBInvalidate all{DVM::TLBInvalidate::InvalidateAllByPA()};
    EXPECT_EQ(all.paOperation, 2u);
    EXPECT_EQ(all.domain, 1u);
    EXPECT_TRUE(all.isValid());
    EXPECT_EQ(all.getPAOperation().kind, DVM::TLBInvalidate::PAOperation::All);

    // Just four bits of the size argument are kept, so 0x1F becomes 0xF. It sits in bits 47..44 of
    // paOperation above the low value 3, which stands for an operation by address with leaf set;
    // getPAOperation takes the same parts out again.
    DVM::TLBInvalidate by(0x123456000, 0x1F, true);
    EXPECT_EQ(by.paOperation, (uint64_t(0xF) << 44) | 3);
    EXPECT_TRUE(by.leaf);
    // The address is stored, but it belongs to the PA operation, so addressValid stays false. Code
    // that needs this address has to go through getPAOperation and not rely on the flag.
    EXPECT_FALSE(by.addressValid);
    auto op = by.getPAOperation();
    EXPECT_EQ(op.kind, DVM::TLBInvalidate::PAOperation::ByAddress);
    EXPECT_TRUE(op.leaf);
    EXPECT_EQ(op.sizeCode, 0xFu);
    EXPECT_EQ(op.address, 0x123456000u);
    EXPECT_EQ(DVM::TLBInvalidate().getPAOperation().kind, DVM::TLBInvalidate::PAOperation::None);

    // The space numbers and the security codes are separate scales: 0 maps to 2, 1 to 3, 2 to 5
    // and 3 to 4. A space outside that range, such as 9, falls back to 3.
    const std::pair<uint32_t, uint32_t> spaces[] = {{0, 2}, {1, 3}, {2, 5}, {3, 4}, {9, 3}};
    for (auto& s : spaces) {
        DVM::PhysicalInstructionCacheInvalidate m(0x1000, s.first);
        EXPECT_EQ(m.security, s.second);
        EXPECT_TRUE(m.addressValid);
        EXPECT_FALSE(m.vaIndexValid);
        EXPECT_EQ(m.domain, 0u);
    }
    // Without an address, spaces 0 and 1 both give the combined code 0, which isValid accepts only
    // while no address is present.
    const std::pair<uint32_t, uint32_t> allSpaces[] = {{0, 0}, {1, 0}, {2, 5}, {3, 4}};
    for (auto& s : allSpaces)
        EXPECT_EQ(DVM::PhysicalInstructionCacheInvalidate(s.first).security, s.second);
}

TEST(DVMMessage, Validity) {
    struct TLB {
        uint32_t el, sec;
        bool vmid, asid, stage2, stage1, addr;
        uint64_t pa;
        bool valid;
    };
    const uint64_t bit63 = uint64_t(1) << 63;
    // At el 2 with sec 3, the rows refuse an asid, a stage or an address while vmid is clear, but
    // accept a message with nothing set. With sec 2 a stage2 request needs no vmid, though it
    // fails when it has neither an address nor a PA operation; with sec 4, pa 1 takes the place of
    // the address. At el 0 with sec 0, pa 2 passes and pa 1 does not.
    const TLB tlb[] = {
        {0, 0, false, false, false, false, false, 2, true},
        {0, 0, false, false, false, false, false, 1, false},
        {0, 3, false, false, false, false, false, 2, false},
        {2, 3, false, false, true, false, false, 0, false},
        {2, 3, true, false, true, false, false, 1, true},
        {2, 3, true, false, false, false, false, bit63, false},
        {2, 3, true, true, true, true, true, 0, true},
        {2, 3, false, true, false, false, false, 0, false},
        {2, 3, false, false, false, true, false, 0, false},
        {2, 3, false, false, false, false, true, 0, false},
        {2, 3, false, false, false, false, false, 0, true},
        {2, 2, false, false, true, false, true, 0, true},
        {2, 4, false, false, true, false, false, 1, true},
        {2, 2, false, false, true, false, false, 0, false},
        {2, 2, true, true, false, true, true, 0, true},
        {2, 4, false, false, false, false, false, bit63, false},
        {2, 0, false, false, false, false, false, 0, false},
        {2, 5, false, false, false, false, false, 0, false},
        {3, 2, false, false, false, false, false, 0, true},
        {3, 4, false, true, false, false, true, 0, true},
        {3, 3, true, false, false, false, false, 0, false},
        {3, 0, false, false, false, false, false, 0, false},
        {4, 2, false, false, false, false, false, 0, true},
        {4, 3, false, false, false, false, false, 0, false},
        {1, 2, false, false, false, false, false, 2, false},
        {5, 2, false, false, false, false, false, 2, false},
    };
    for (const TLB& c : tlb) {
        DVM::TLBInvalidate m;
        m.exceptionLevel = c.el;
        m.security = c.sec;
        m.vmidValid = c.vmid;
        m.asidValid = c.asid;
        m.stage2 = c.stage2;
        m.stage1 = c.stage1;
        m.addressValid = c.addr;
        m.paOperation = c.pa;
        EXPECT_EQ(m.isValid(), c.valid)
            << "EL " << c.el << " SEC " << c.sec << " vmid " << c.vmid << " asid " << c.asid << " s2 "
            << c.stage2 << " s1 " << c.stage1 << " addr " << c.addr << " pa " << std::hex << c.pa;
    }

    // Runs all 28 combinations of seven security codes and two flags, where bit 0 of flags is the
    // address and bit 1 the index. With an address, the code must lie in 2..5. Without one, code 0
    // is accepted too, but the index must be clear: code 0 passes with flags 0 and fails with
    // flags 1, 2 and 3.
    for (uint32_t sec = 0; sec < 7; ++sec)
        for (int flags = 0; flags < 4; ++flags) {
            DVM::PhysicalInstructionCacheInvalidate m;
            m.security = sec;
            m.addressValid = flags & 1;
            m.vaIndexValid = flags & 2;
            const bool qualified = sec >= 2 && sec <= 5;
            const bool expected = m.addressValid ? qualified : (!m.vaIndexValid && (sec == 0 || qualified));
            EXPECT_EQ(m.isValid(), expected) << sec << " " << flags;
        }

    struct VI {
        uint32_t el, sec;
        bool vmid, asid, addr;
        bool valid;
    };
    // The need for a vmid depends on the security code at el 2: sec 3 fails without it, while sec
    // 2 fails with it. An asid without an address is refused in both cases. El 0 takes no address,
    // el 3 takes one without a vmid, and el 4 with sec 0 accepts the row that has all three set.
    const VI vi[] = {
        {0, 0, false, false, false, true},  {0, 3, false, false, false, true},
        {0, 2, false, false, false, false}, {0, 0, false, false, true, false},
        {2, 2, false, true, true, true},    {2, 2, true, true, true, false},
        {2, 2, false, true, false, false},  {2, 3, true, false, false, true},
        {2, 3, true, true, true, true},     {2, 3, true, true, false, false},
        {2, 3, false, false, false, false}, {2, 4, false, true, true, false},
        {3, 3, false, false, true, true},   {3, 3, true, false, true, false},
        {3, 2, false, false, true, false},  {4, 0, true, true, true, true},
        {4, 2, false, false, false, true},  {4, 3, false, false, false, true},
        {4, 4, false, false, false, false}, {1, 3, false, false, false, false},
        {5, 0, false, false, false, false},
    };
    for (const VI& c : vi) {
        DVM::VirtualInstructionCacheInvalidate m;
        m.exceptionLevel = c.el;
        m.security = c.sec;
        m.vmidValid = c.vmid;
        m.asidValid = c.asid;
        m.addressValid = c.addr;
        EXPECT_EQ(m.isValid(), c.valid) << c.el << " " << c.sec << " " << c.vmid << c.asid << c.addr;
    }
    EXPECT_TRUE(DVM::BranchPredictorInvalidate().isValid());
    EXPECT_TRUE(DVM::Sync().isValid());
    EXPECT_TRUE(DVM::Hint().isValid());
}

// ---- Packets ----

template <class M> std::unique_ptr<M> roundTrip(const M& m, uint64_t* w0 = nullptr, uint64_t* w1 = nullptr) {
    uint64_t second = 0;
    const uint64_t first = m.encode(&second);
    if (w0) *w0 = first;
    if (w1) *w1 = second;
    // The created message belongs to the caller. On a match it moves into the returned unique_ptr;
    // on a wrong class it is deleted here and the result is empty, which is why some callers
    // assert the pointer before using it. A null result takes the same path, as deleting null does
    // nothing.
    DVM::Message* decoded = DVM::createFromPacket(first, second);
    M* typed = dynamic_cast<M*>(decoded);
    EXPECT_NE(typed, nullptr);
    if (!typed) delete decoded;
    return std::unique_ptr<M>(typed);
}

TEST(DVMPacket, TLBInvalidateWords) {
    DVM::TLBInvalidate m;
    m.exceptionLevel = 2;
    m.security = 3;
    m.vmidValid = m.asidValid = m.leaf = m.stage2 = m.addressValid = true;
    m.stage1 = true; // not carried beside stage2
    m.vmid = 0x1AB;  // 8 bits carried
    m.asid = 0xBEEF;
    m.address = 0x01FFEDCBA9876543;
    m.domain = 1;
    m.paOperation = 3;
    uint64_t w0, w1;
    auto d = roundTrip(m, &w0, &w1);
    // Address bits: 48..45 -> W0 43..40, 56..53 -> W0 47..44; W1: 39..4 in place, 40 -> 3,
    // 44..41 -> 43..40, 52..49 -> 47..44.
    const uint64_t a = m.address;
    // Extracts bits hi down to lo, both included, so the width is hi - lo + 1. For example, bits
    // 44..41 of this address give 6. The width must stay below 64, because the shift is undefined
    // at that size.
    auto field = [](uint64_t v, int hi, int lo) { return (v >> lo) & ((uint64_t(1) << (hi - lo + 1)) - 1); };
    // Worked out, this word is 0xFFBEABEF0B79. The asid is split, with 0xEF in bits 23..16 and
    // 0xBE in bits 39..32, and the vmid's low byte 0xAB lies between them. Bits 14..12 are zero,
    // the type of a TLB invalidate.
    EXPECT_EQ(w0, (uint64_t(2) << 10) | (3 << 8) | 0x40 | (uint64_t(0xAB) << 24) | 0x20 |
                      (uint64_t(0xEF) << 16) | (uint64_t(0xBE) << 32) | 0x10 | 0x8 | 1 |
                      field(a, 48, 45) << 40 | field(a, 56, 53) << 44);
    // Worked out, this word is 0xF6CBA9876548. Bit 3 holds address bit 40, so the low digit is 8
    // although the address's own lowest four bits are dropped.
    EXPECT_EQ(w1,
              (a & 0xFFFFFFFFF0) | field(a, 40, 40) << 3 | field(a, 44, 41) << 40 | field(a, 52, 49) << 44);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->exceptionLevel, 2u);
    EXPECT_EQ(d->security, 3u);
    EXPECT_EQ(d->vmid, 0xABu);
    EXPECT_EQ(d->asid, 0xBEEFu);
    EXPECT_TRUE(d->leaf && d->stage2 && d->addressValid && d->vmidValid && d->asidValid);
    EXPECT_FALSE(d->stage1);
    EXPECT_EQ(d->address, a & 0x01FFFFFFFFFFFFF0) << "bits 3..0 and above 56 are not carried";
    EXPECT_EQ(d->domain, 0u) << "domain is not in the packet";
    EXPECT_EQ(d->paOperation, 0u);

    // Exception levels: 4 comes back as 4; 1 (reserved) shares its code and comes back as 4 too.
    const std::pair<uint32_t, uint32_t> levels[] = {{0, 0}, {1, 4}, {2, 2}, {3, 3}, {4, 4}};
    // The level has two bits, between the security field and the type, for five possible values,
    // so two levels have to share a code.
    for (auto& l : levels) {
        DVM::TLBInvalidate e;
        e.exceptionLevel = l.first;
        e.stage1 = true;
        auto back = roundTrip(e);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->exceptionLevel, l.second) << l.first;
        EXPECT_TRUE(back->stage1);
        EXPECT_FALSE(back->stage2);
    }
    // Without an address nothing of it is sent.
    DVM::TLBInvalidate noAddress;
    noAddress.address = 0xFFFF;
    // Starts at 1 so that the check proves encode writes a zero, and does not merely leave the
    // caller's word untouched.
    uint64_t second = 1;
    noAddress.encode(&second);
    EXPECT_EQ(second, 0u);
}

TEST(DVMPacket, OtherClassesAndLossyCases) {
    DVM::BranchPredictorInvalidate bp;
    bp.addressValid = true;
    bp.address = 0x12345;
    uint64_t w0, w1;
    auto bpBack = roundTrip(bp, &w0, &w1);
    EXPECT_EQ(w0, 0x1001u);
    EXPECT_EQ(w1, 0x12340u);
    EXPECT_EQ(bpBack->address, 0x12340u);

    DVM::PhysicalInstructionCacheInvalidate pi;
    pi.security = 5; // only the low two bits travel: root comes back as "reserved"
    pi.addressValid = pi.vaIndexValid = true;
    pi.physicalAddress = 0x8000100F;
    pi.vaIndex = 0x1234567;
    auto piBack = roundTrip(pi, &w0, &w1);
    // Security 5 keeps its low two bits, 1, in bits 9..8. Index bits 27..12 of 0x1234567 are
    // 0x1234 and land in bits 31..16, giving 0x12340000; the lowest twelve index bits are lost.
    EXPECT_EQ(w0, 0x2000u | (1 << 8) | 0x60 | 0x12340000 | 1);
    EXPECT_EQ(w1, 0x80001000u);
    EXPECT_EQ(piBack->security, 1u);
    EXPECT_TRUE(piBack->vaIndexValid);
    EXPECT_EQ(piBack->vaIndex, 0x1234000u) << "index bits 27..12 only";
    EXPECT_EQ(piBack->physicalAddress, 0x80001000u);

    DVM::VirtualInstructionCacheInvalidate vi;
    vi.exceptionLevel = 4; // comes back as 0
    vi.security = 3;
    vi.vmidValid = vi.asidValid = vi.addressValid = true;
    vi.vmid = 0x12;
    vi.asid = 0x3456; // the high byte lands on the VMID
    vi.address = 0xFFFF;
    auto viBack = roundTrip(vi, &w0, &w1);
    // No level bit is set here: level 4 leaves both of them zero, whereas a TLB invalidate gives
    // that level a code of its own and gets it back.
    EXPECT_EQ(w0, 0x3000u | (3 << 8) | 0x40 | 0x20 | 1 | ((0x12u << 24) | (0x3456u << 16)));
    EXPECT_EQ(viBack->exceptionLevel, 0u);
    EXPECT_EQ(viBack->vmid, 0x12 | 0x34);
    EXPECT_EQ(viBack->asid, 0x56u);
    EXPECT_EQ(viBack->address, 0xFFF0u);

    auto sync = roundTrip(DVM::Sync(), &w0, &w1);
    // Type 4 sits in bits 14..12, and a sync also sets bit 15. Decoding does not depend on that
    // bit, since 0x4000 gives type 4 as well.
    EXPECT_EQ(w0, 0xC000u);
    EXPECT_EQ(w1, 0u);
    auto hint = roundTrip(DVM::Hint(), &w0, &w1);
    EXPECT_EQ(w0, 0x6000u);
}

TEST(DVMPacket, CreateFromPacket) {
    EXPECT_EQ(DVM::createFromPacket(0x5000, 0), nullptr);
    EXPECT_EQ(DVM::createFromPacket(0x7000, 0), nullptr);
    std::unique_ptr<DVM::Message> sync(DVM::createFromPacket(0xC000, 0));
    ASSERT_TRUE(dynamic_cast<DVM::Sync*>(sync.get()));
    // 0xF6000 has bits 19..16 set and still gives a hint, so bits above the type field must not
    // take part in choosing the class.
    const std::pair<uint64_t, uint32_t> kinds[] = {{0x0000, 0}, {0x1000, 1}, {0x2000, 2}, {0x3000, 3},
                                                   {0x4000, 4}, {0x6000, 6}, {0xF6000, 6}};
    for (auto& k : kinds) {
        std::unique_ptr<DVM::Message> m(DVM::createFromPacket(k.first, 0));
        ASSERT_TRUE(m) << std::hex << k.first;
        EXPECT_EQ(m->type, k.second);
        EXPECT_EQ(m->domain, 0u);
    }
    // decode leaves the fields the packet does not carry.
    DVM::TLBInvalidate t;
    // Both fields start non-zero, because the zeros of a fresh message could not show whether
    // decode had cleared them.
    t.domain = 1;
    t.paOperation = 2;
    t.decode(0, 0);
    EXPECT_EQ(t.domain, 1u);
    EXPECT_EQ(t.paOperation, 2u);
}

} // namespace
