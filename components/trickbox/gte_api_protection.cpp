// The test engine's protection operations: programming and reading back its protection regions and
// checking accesses against the enabled ones.
#include "components/trickbox/gte_api.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

// The stream is borrowed, not owned, so a redirected one must stay alive for as long as reports
// can be made. While none is set, reports go to std::cerr.
std::ostream& GTE_API::diagnostics() const {
    return diagnostics_ ? *diagnostics_ : std::cerr;
}

// The text goes out first because std::abort() runs no destructors or exit handlers; the flush
// pushes out what C stdio may still hold for stderr.
void GTE_API::fatal(const std::string& text) {
    report(text.c_str());
    std::fflush(stderr);
    std::abort();
}

// rme_ selects both the help text and the decoder's layout, so setHasRme() has to run before this.
// A later change of the flag does not reach the decoder until it is configured again.
void GTE_API::configureOutputAttributes(const std::string& text) {
    const std::string context =
        std::string("Error while processing parameter \"") + ProtectionRegion::kOutputAttributesParameter + "\"";
    const std::string help =
        std::string("Correct format is output_attributes_parameter_for_core=\"ExtendedID[62:55]="
                    "MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ") +
        (rme_ ? "ExtendedID[38]=MPAM_SP[0], ExtendedID[37]=MPAM_SP[1]" : "ExtendedID[38]=MPAM_NS") + "\".";
    decoder_.configure(text, context, help, rme_ != 0);
    // A text the decoder cannot use is reported now, not first when a check needs it.
    decoder_.printError(diagnostics());
    decoder_.printWarning(diagnostics());
}

// Bit 0 of sizeAndEnable is the enable and the masked bits above it give the size. With the
// default mask 0x3e, 0x17 gives exponent 11, so 12 bits, a last offset of 0xfff and an enabled 4
// KiB region. The result 1 means either a refused number, with nothing changed, or a base that was
// moved and still programmed.
int32_t GTE_API::val_set_ppu_region(int32_t region, uint64_t base, uint32_t sizeAndEnable,
                                    uint32_t attributes) {
    // The number comes from a guest write: anything outside 0..5, negative numbers included, is refused.
    if (static_cast<uint32_t>(region) >= static_cast<uint32_t>(kProtectionRegions)) return 1;
    const uint32_t exponent = (sizeAndEnable & regionSizeFieldMask_) >> 1;
    int32_t result = 0;
    uint64_t lastOffset = 0; // size 1
    // A size field of all ones selects the one-byte region: lastOffset stays 0 and any base is
    // aligned.
    if (exponent != regionSizeFieldMask_ >> 1) {
        const uint32_t bits = exponent + 1;
        // From 2^64 bytes up a region spans the whole address space.
        lastOffset = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
        const uint64_t remainder = base & lastOffset;
        if (remainder != 0) {
            report("Hmmm, val_set_ppu_region() failed but we continue to do it anyway!  Should we?");
            const uint64_t down = base - remainder;
            // Rounds to the nearest boundary, the midpoint going up: at 4 KiB, 0x17ff becomes
            // 0x1000 and 0x1800 becomes 0x2000. For a region over the whole address space both
            // branches give 0, as the sum wraps.
            base = remainder <= lastOffset / 2 ? down : down + lastOffset + 1;
            result = 1;
        }
    }
    if (protectionArming_) protectionArming_();
    std::unique_ptr<ProtectionRegion>& slot = regions_[size_t(region)];
    // The object is made on first programming and then reused, so an empty slot means a region
    // never programmed.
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

// The enable flags live apart from the regions. Enabling a slot that was never programmed has no
// effect on checks, and val_set_ppu_region() later overwrites the flag with its own bit 0.
uint32_t GTE_API::val_enable_ppu_region(int32_t region, bool enable) {
    const bool wholeTable = static_cast<uint32_t>(region) >= static_cast<uint32_t>(kProtectionRegions);
    if ((enable || wholeTable) && protectionArming_) protectionArming_();
    if (!wholeTable)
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

// Regions are asked in index order and the first that wants an abort ends the walk, so higher ones
// never see that access. A covering region that lets it pass does not stop the search.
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
