/*
 * Judges bus accesses against the attribute word programmed for a region. ProtectionRegion::check
 * tests the required security space first; the mode bits then choose the shareability, memory
 * attribute, InD and PnU tests, or hand over to checkMpam or checkMecid. A true result asks for an
 * abort, and mismatches that do not abort go to record_. The MPAM and MECID paths read the same
 * word with field layouts of their own and compare it with what the owner's decoder extracts from
 * the access.
 */
#include "components/trickbox/gte_protection.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Indexed by the required S/NS value, in step with kRequiredSpace: entry 3, Root, goes with space
// 2. Entry 0 is null because 0 means no requirement and is never logged.
const char* const kSpaceMessages[] = {
    nullptr,
    "GTE_API: access %s %s at 0x%lx aborted in S/NS check (ppu %d). Only NonSecure accesses allowed\n",
    "GTE_API: access %s %s at 0x%lx aborted in S/NS check (ppu %d). Only Secure accesses allowed\n",
    "GTE_API: access %s %s at 0x%lx aborted in S/NS check (ppu %d). Only Root accesses allowed\n",
    "GTE_API: access %s %s at 0x%lx aborted in S/NS check (ppu %d). Only Realm accesses allowed\n",
};
// The address space each required S/NS value admits (non-secure + 2 x NSE).
const uint32_t kRequiredSpace[] = {0, 1, 0, 2, 3};

// Bits 2 and 3 decide: 0 and 3 are not cacheable, 0x7 and 0xb are.
bool isCacheable(uint32_t attribute) {
    return (attribute & 0xc) != 0;
}

} // namespace

// ---- ProtectionRegion ----

bool ProtectionRegion::coversPageOf(uint64_t address) const {
    // Whole 4 KB pages are compared. Base 0x1800 with last offset 0xfff ends at 0x27ff and covers
    // pages 1 and 2, so address 0x1000 counts as covered although it lies below the base.
    const uint64_t page = address >> 12;
    // Cuts off a region that runs past the top of the address space. Base 0xfffffffffffff000 plus
    // 0x1fff wraps to 0xfff, and with that as the end no page would match.
    const uint64_t last = base_ + lastOffset_ < base_ ? ~uint64_t(0) : base_ + lastOffset_;
    return page >= (base_ >> 12) && page <= (last >> 12);
}

// The region's coding differs from that of the access: sh 3 matches shareability 1, sh 2 matches
// 2, sh 0 matches 0 or 3, and sh 1 accepts anything. Higher bits are masked off, so check can pass
// the shifted word as it is.
bool ProtectionRegion::shPasses(uint32_t sh, const pv::TransactionAttributes& attributes) {
    const uint32_t s = attributes.shareability();
    switch (sh & 3) {
    case 0:
        return s == 0 || s == 3;
    case 1:
        return true;
    case 2:
        return s == 2;
    default:
        return s == 1;
    }
}

// Apart from the reserved codes, from 5 up the high two bits describe the outer attribute and the
// low two the inner: 1 wants exactly 3, 2 wants cacheable with bit 0 clear, 3 cacheable with bit 0
// set. Code 7 thus accepts outer 3 with inner 0xb, but not with inner 0xa.
bool ProtectionRegion::memAttrPasses(uint32_t memAttr, const pv::TransactionAttributes& attributes) {
    const uint32_t inner = attributes.innerAttributes();
    const uint32_t outer = attributes.outerAttributes();
    const bool device = attributes.isOuterAttr1AndBits13_14Set();
    switch (memAttr & 0xf) {
    case 0:
        return !device && inner == 0;
    case 1:
        return !device && inner == 1;
    case 2:
        // The one combination of the device predicate and inner 0/1 the other codes leave open.
        return device && inner == 0;
    case 3:
        return device && inner == 1;
    case 4:
    case 8:
    case 12:
        return true; // reserved: not checked
    case 5:
        return inner == 3 && outer == 3;
    case 6:
        return outer == 3 && isCacheable(inner) && !(inner & 1);
    case 7:
        return outer == 3 && isCacheable(inner) && (inner & 1);
    case 9:
        return isCacheable(outer) && !(outer & 1) && inner == 3;
    case 10:
        return isCacheable(outer) && !(outer & 1) && isCacheable(inner) && !(inner & 1);
    case 11:
        return isCacheable(outer) && !(outer & 1) && isCacheable(inner) && (inner & 1);
    case 13:
        return isCacheable(outer) && (outer & 1) && inner == 3;
    case 14:
        return isCacheable(outer) && (outer & 1) && isCacheable(inner) && !(inner & 1);
    default: // 15
        return isCacheable(outer) && (outer & 1) && isCacheable(inner) && (inner & 1);
    }
}

bool ProtectionRegion::check(uint64_t address, const pv::TransactionAttributes& attributes, bool isRead) {
    const uint32_t word = attributes_;
    const uint32_t mode = (word >> kModeShift) & 3;
    const bool recordOnly = (word & kRecordOnly) != 0;
    // The exact opposite of recording below: a failed test either asks for an abort or is
    // recorded, never both.
    const bool abortValue = mode == AttributeChecks && !recordOnly;
    const bool recording = mode != AttributeChecks || recordOnly;
    bool failed = false;
    // Notes the failure without returning, so one access can log and record several failed tests.
    auto fail = [&](ProtectionFailureRecord::Flag flag) {
        failed = true;
        if (recording) record_->record(address, flag);
    };
    const char* privilege = attributes.isPrivileged() ? "priv" : "user";
    const char* direction = isRead ? "read" : "write";
    const unsigned long at = static_cast<unsigned long>(address);

    const uint32_t required = word & kSpaceMask;
    // Larger values must stop here, because required indexes the two five-entry tables.
    if (required > 4)
        owner_->fatal("Fatal Error: Invalid value programmed in register PPU_Attributes S/NS field. Valid "
                      "values: 0-4. Incorrectly configured to :" +
                      std::to_string(required));
    // Runs ahead of the mode switch and so in each mode. Under the MPAM and MECID modes a mismatch
    // is recorded, but check still returns false.
    if (required != 0 && uint32_t(attributes.securityState()) != kRequiredSpace[required]) {
        owner_->logInfo(kSpaceMessages[required], privilege, direction, at, index_);
        fail(ProtectionFailureRecord::SNS);
    }

    switch (mode) {
    case MpamChecks:
        return checkMpam(address, attributes);
    case MecidCheck:
        checkMecid(address, attributes);
        return false;
    case InvalidMode:
        owner_->fatal("Fatal Error: Invalid value programmed in register PPUAttributes EDE field. Valid "
                      "values 0x0 and 0x1. Incorrectly configured to :3");
    default:
        break;
    }

    if (word & kShMemAttrEnable) {
        if (!shPasses(word >> kShShift, attributes)) {
            owner_->logInfo("GTE_API: access  %s %s at 0x%lx aborted in SH Check (ppu %d)\n", privilege,
                            direction, at, index_);
            // The MemAttr test below raises the same flag, so only the log lines tell the two
            // apart.
            fail(ProtectionFailureRecord::ShOrMemAttr);
        }
        const uint32_t memAttr = (word >> kMemAttrShift) & 0xf;
        // Catches codes 4, 8 and 12, which are logged and do not count as a failure. Code 0 also
        // has its low two bits clear but is a real setting, hence the second condition.
        if ((memAttr & 3) == 0 && memAttr != 0) {
            owner_->logInfo(
                "GTE_API: access 0x%lx MemAttr  Check Enable but Ignore as MemAttr %x is Reserved (ppu %d)\n",
                at, memAttr, index_);
        } else if (!memAttrPasses(memAttr, attributes)) {
            owner_->logInfo("GTE_API: access  %s %s at 0x%lx aborted in MemAttr Check (ppu %d)\n", privilege,
                            direction, at, index_);
            fail(ProtectionFailureRecord::ShOrMemAttr);
        }
    }
    // The leading ! applies to the call alone. With kIndExpected set the access must be data, with
    // it clear an instruction fetch.
    if ((word & kIndEnable) && !attributes.isInstruction() != ((word & kIndExpected) != 0)) {
        owner_->logInfo("GTE_API: access  %s %s at 0x%lx aborted in InD Check (ppu %d)\n", privilege,
                        direction, at, index_);
        fail(ProtectionFailureRecord::InD);
    }
    // Works like the InD test: kPnuExpected set demands an unprivileged access, clear a privileged
    // one.
    if ((word & kPnuEnable) && !attributes.isPrivileged() != ((word & kPnuExpected) != 0)) {
        owner_->logInfo("GTE_API: access  %s %s at 0x%lx aborted in PnU Check (ppu %d)\n", privilege,
                        direction, at, index_);
        fail(ProtectionFailureRecord::PnU);
    }
    return failed ? abortValue : false;
}

// The three comparisons are independent, so one access can leave up to three flags. The result is
// false even after a mismatch.
bool ProtectionRegion::checkMpam(uint64_t address, const pv::TransactionAttributes& attributes) {
    ExtendedIdTransform& decoder = owner_->outputAttributeDecoder();
    if (!decoder.printMasks(owner_->diagnostics()))
        owner_->fatal(std::string("Fatal Error: Check the value passed to parameter \"") +
                      ProtectionRegion::kOutputAttributesParameter + "\".");
    const ExtendedIdTransform::MpamInfo info = decoder.getMpamInfo(attributes);
    const unsigned long at = static_cast<unsigned long>(address);
    const uint32_t word = attributes_;
    // The expected IDs sit in bits 12-27 and 4-11: a word of 0x5020 asks for PARTID 5 and PMG 2.
    const uint32_t partid = (word >> 12) & 0xffff;
    const uint32_t pmg = (word >> 4) & 0xff;
    if (info.partid != partid) {
        owner_->logInfo(
            "GTE_API: Access with MPAM PARTID = %d at 0x%lx aborted (ppu %d). Expected MPAM PARTID = "
            "%d\n",
            static_cast<int>(info.partid), at, index_, static_cast<int>(partid));
        record_->record(address, ProtectionFailureRecord::Partid);
    }
    if (info.pmg != pmg) {
        owner_->logInfo(
            "GTE_API: Access with MPAM PMG = %d at 0x%lx aborted (ppu %d). Expected MPAM PMG = %d\n",
            static_cast<int>(info.pmg), at, index_, static_cast<int>(pmg));
        record_->record(address, ProtectionFailureRecord::Pmg);
    }
    // The expected space is split, with bit 28 as its high bit and bit 3 as its low one, so
    // 0x10000008 gives 3. rme_ changes only the label in the log.
    const uint8_t space = static_cast<uint8_t>(((word >> 3) & 1) | ((word >> 28) & 1) << 1);
    if (info.space != space) {
        owner_->logInfo("GTE_API: Access with %s = %d at 0x%lx aborted (ppu %d). Expected value = %d\n",
                        rme_ ? "MPAM_SP" : "MPAM_NS", info.space, at, index_, space);
        record_->record(address, ProtectionFailureRecord::NsOrSp);
    }
    return false;
}

void ProtectionRegion::checkMecid(uint64_t address, const pv::TransactionAttributes& attributes) {
    ExtendedIdTransform& decoder = owner_->outputAttributeDecoder();
    if (!decoder.checkMecidMask(owner_->diagnostics(), 15))
        owner_->fatal(std::string("Fatal Error: Check the value passed to parameter \"") +
                      ProtectionRegion::kOutputAttributesParameter + "\".");
    const uint32_t mecid = decoder.getMecid(attributes);
    // The expected MECID is in bits 3-18, so 0x50 asks for 10. These bits overlap the PMG and
    // PARTID fields, so a word has meaning only together with its mode.
    const uint32_t expected = (attributes_ >> 3) & 0xffff;
    if (mecid == expected) return;
    owner_->logInfo("GTE_API: Access with MECID = %u at 0x%lx aborted (ppu %d). Expected MECID = %u\n", mecid,
                    static_cast<unsigned long>(address), index_, expected);
    record_->record(address, ProtectionFailureRecord::Mecid);
}
