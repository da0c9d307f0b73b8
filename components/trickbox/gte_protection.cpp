#include "components/trickbox/gte_protection.h"

#include "components/trickbox/gte_api.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

const char* const kOutputAttributesParameter = "output_attributes_parameter_of_core";

const char* const kSpaceMessages[] = {
    nullptr,
    "GTE_API: access %s %s at 0x%lx aborted in S/NS check (ppu %d). Only NonSecure accesses allowed\n",
    "GTE_API: access %s %s at 0x%lx aborted in S/NS check (ppu %d). Only Secure accesses allowed\n",
    "GTE_API: access %s %s at 0x%lx aborted in S/NS check (ppu %d). Only Root accesses allowed\n",
    "GTE_API: access %s %s at 0x%lx aborted in S/NS check (ppu %d). Only Realm accesses allowed\n",
};
// The address space each required S/NS value admits (non-secure + 2 x NSE).
const uint32_t kRequiredSpace[] = {0, 1, 0, 2, 3};

bool isCacheable(uint32_t attribute) {
    return (attribute & 0xc) != 0;
}

} // namespace

// ---- ProtectionRegion ----

bool ProtectionRegion::coversPageOf(uint64_t address) const {
    const uint64_t page = address >> 12;
    const uint64_t last = base_ + lastOffset_ < base_ ? ~uint64_t(0) : base_ + lastOffset_;
    return page >= (base_ >> 12) && page <= (last >> 12);
}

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
    const bool abortValue = mode == AttributeChecks && !recordOnly;
    const bool recording = mode != AttributeChecks || recordOnly;
    bool failed = false;
    auto fail = [&](ProtectionFailureRecord::Flag flag) {
        failed = true;
        if (recording) record_->record(address, flag);
    };
    const char* privilege = attributes.isPrivileged() ? "priv" : "user";
    const char* direction = isRead ? "read" : "write";
    const unsigned long at = static_cast<unsigned long>(address);

    const uint32_t required = word & kSpaceMask;
    if (required > 4)
        owner_->fatal("Fatal Error: Invalid value programmed in register PPU_Attributes S/NS field. Valid "
                      "values: 0-4. Incorrectly configured to :" +
                      std::to_string(required));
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
            fail(ProtectionFailureRecord::ShOrMemAttr);
        }
        const uint32_t memAttr = (word >> kMemAttrShift) & 0xf;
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
    if ((word & kIndEnable) && !attributes.isInstruction() != ((word & kIndExpected) != 0)) {
        owner_->logInfo("GTE_API: access  %s %s at 0x%lx aborted in InD Check (ppu %d)\n", privilege,
                        direction, at, index_);
        fail(ProtectionFailureRecord::InD);
    }
    if ((word & kPnuEnable) && !attributes.isPrivileged() != ((word & kPnuExpected) != 0)) {
        owner_->logInfo("GTE_API: access  %s %s at 0x%lx aborted in PnU Check (ppu %d)\n", privilege,
                        direction, at, index_);
        fail(ProtectionFailureRecord::PnU);
    }
    return failed ? abortValue : false;
}

bool ProtectionRegion::checkMpam(uint64_t address, const pv::TransactionAttributes& attributes) {
    ExtendedIdTransform& decoder = owner_->outputAttributeDecoder();
    if (!decoder.printMasks(owner_->diagnostics()))
        owner_->fatal(std::string("Fatal Error: Check the value passed to parameter \"") +
                      kOutputAttributesParameter + "\".");
    const ExtendedIdTransform::MpamInfo info = decoder.getMpamInfo(attributes);
    const unsigned long at = static_cast<unsigned long>(address);
    const uint32_t word = attributes_;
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
                      kOutputAttributesParameter + "\".");
    const uint32_t mecid = decoder.getMecid(attributes);
    const uint32_t expected = (attributes_ >> 3) & 0xffff;
    if (mecid == expected) return;
    owner_->logInfo("GTE_API: Access with MECID = %u at 0x%lx aborted (ppu %d). Expected MECID = %u\n", mecid,
                    static_cast<unsigned long>(address), index_, expected);
    record_->record(address, ProtectionFailureRecord::Mecid);
}

// ---- the test engine's protection operations ----

std::ostream& GTE_API::diagnostics() const {
    return diagnostics_ ? *diagnostics_ : std::cerr;
}

void GTE_API::fatal(const std::string& text) {
    report(text.c_str());
    std::fflush(stderr);
    std::abort();
}

void GTE_API::configureOutputAttributes(const std::string& text) {
    const std::string context =
        std::string("Error while processing parameter \"") + kOutputAttributesParameter + "\"";
    const std::string help =
        std::string("Correct format is output_attributes_parameter_for_core=\"ExtendedID[62:55]="
                    "MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ") +
        (rme_ ? "ExtendedID[38]=MPAM_SP[0], ExtendedID[37]=MPAM_SP[1]" : "ExtendedID[38]=MPAM_NS") + "\".";
    decoder_.configure(text, context, help, rme_ != 0);
    // A text the decoder cannot use is reported now, not first when a check needs it.
    decoder_.printError(diagnostics());
    decoder_.printWarning(diagnostics());
}

int32_t GTE_API::val_set_ppu_region(int32_t region, uint64_t base, uint32_t sizeAndEnable,
                                    uint32_t attributes) {
    // The number comes from a guest write: anything outside 0..5, negative numbers included, is refused.
    if (static_cast<uint32_t>(region) >= static_cast<uint32_t>(kProtectionRegions)) return 1;
    const uint32_t exponent = (sizeAndEnable & regionSizeFieldMask_) >> 1;
    int32_t result = 0;
    uint64_t lastOffset = 0; // size 1
    if (exponent != regionSizeFieldMask_ >> 1) {
        const uint32_t bits = exponent + 1;
        // From 2^64 bytes up a region spans the whole address space.
        lastOffset = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
        const uint64_t remainder = base & lastOffset;
        if (remainder != 0) {
            report("Hmmm, val_set_ppu_region() failed but we continue to do it anyway!  Should we?");
            const uint64_t down = base - remainder;
            base = remainder <= lastOffset / 2 ? down : down + lastOffset + 1;
            result = 1;
        }
    }
    std::unique_ptr<ProtectionRegion>& slot = regions_[size_t(region)];
    if (!slot) slot.reset(new ProtectionRegion(this, &failureRecord_, region));
    slot->program(base, lastOffset, attributes, rme_ != 0);
    regionEnables_[size_t(region)] = sizeAndEnable & 1;
    logInfo("GTE_API: Set PPU(%d) %x base 0x%lx, size 0x%lx, ctl=%x enable=%d\n", region, sizeAndEnable,
            static_cast<unsigned long>(base), static_cast<unsigned long>(lastOffset + 1), attributes,
            regionEnables_[size_t(region)]);
    return result;
}

bool GTE_API::val_get_ppu_region(int32_t region, uint64_t& base, uint32_t& size, uint32_t& attributes) const {
    const ProtectionRegion* r = protectionRegion(region);
    if (!r) {
        base = ~uint64_t(0);
        size = kRefused;
        attributes = kRefused;
        return false;
    }
    base = r->base();
    // Sizes past the 32-bit field read as the largest value it holds.
    size = r->lastOffset() >= 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(r->lastOffset() + 1);
    attributes = r->attributes();
    return true;
}

uint32_t GTE_API::val_enable_ppu_region(int32_t region, bool enable) {
    if (static_cast<uint32_t>(region) < static_cast<uint32_t>(kProtectionRegions))
        regionEnables_[size_t(region)] = enable ? 1 : 0;
    else
        regionEnables_.fill(1);
    return 0;
}

const ProtectionRegion* GTE_API::protectionRegion(int32_t region) const {
    if (static_cast<uint32_t>(region) >= static_cast<uint32_t>(kProtectionRegions)) return nullptr;
    return regions_[size_t(region)].get();
}

bool GTE_API::protectionRegionEnabled(int32_t region) const {
    return protectionRegion(region) && regionEnables_[size_t(region)] != 0;
}

bool GTE_API::checkProtection(uint64_t address, const pv::TransactionAttributes& attributes, bool isRead) {
    for (int32_t i = 0; i < kProtectionRegions; ++i) {
        ProtectionRegion* region = regions_[size_t(i)].get();
        if (region && regionEnables_[size_t(i)] && region->covers(address) &&
            region->check(address, attributes, isRead))
            return true;
    }
    return false;
}

bool GTE_API::protectionRegionWatches(uint64_t address) const {
    for (int32_t i = 0; i < kProtectionRegions; ++i) {
        const ProtectionRegion* region = regions_[size_t(i)].get();
        if (region && regionEnables_[size_t(i)] && region->coversPageOf(address)) return true;
    }
    return false;
}
