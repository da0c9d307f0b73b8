// The test device's registers about bus traffic: the order monitor, legacy protection windows, access
// capture, scratchpad and atomic control, the validation transaction and the bus checks.
#include "components/trickbox/trickbox_register_file.h"

#include "components/trickbox/trickbox_component.h"
#include "framework/trace/component_trace.h"
#include "model/clock/frequency_source.h"
#include "protocols/generated_ports.h"
#include "pv/transaction_generator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

using Validation_Pexacore_NMS::Component__TrickBox_Pexa;
using Validation_Pexacore_NMS::TrickboxParameterValues;

namespace Trickbox {

// ---- order monitor ----

std::optional<pv::Tx_Result> RegisterFile::readOrderCtl(RegisterAccess& access) {
    access.value = orderCtl_;
    log(2, "Trickbox: order_ctl -> 0x%x\n", orderCtl_);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeOrderCtl(RegisterAccess& access) {
    log(2, "Trickbox: order_ctl <- 0x%x\n", uint32_t(access.value));
    orderCtl_ = uint32_t(access.value);
    // Zero switches the monitor off. With a nonzero value, checkGetDeviceAccess starts to answer
    // true for the pages of these addresses, so their regions are cleared here.
    if (orderCtl_ != 0)
        for (uint32_t address : orderAdd_)
            clearRegion(address, 4);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readOrderAddress(RegisterAccess& access) {
    // The three address words sit at 0x224, 0x228 and 0x22C; offset 0x22C gives (0x22C - 0x224) /
    // 4 = 2. A lower offset would wrap the unsigned subtraction, so the caller must pass only this
    // range.
    const uint32_t n = (access.offset - 0x224) / 4;
    access.value = orderAdd_[n];
    log(2, "Trickbox: order_add%u -> 0x%x\n", n, orderAdd_[n]);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeOrderAddress(RegisterAccess& access) {
    const uint32_t n = (access.offset - 0x224) / 4;
    orderAdd_[n] = uint32_t(access.value);
    log(2, "Trickbox: order_add%u <- 0x%x\n", n, orderAdd_[n]);
    // Done even while orderCtl_ is zero, so the addresses and the control word can be written in
    // either order.
    clearRegion(orderAdd_[n], 4);
    return pv::OK;
}

// Follows accesses to the three watched addresses as a state machine held in the low byte of
// orderCtl_. The expected order moves it 0xAA, 0xA0, 0xA1, 0xA2. A watched address out of turn
// leads to 0xE0, 0xE1 or 0xE2, and one more hit after the full sequence to 0xE3. Other addresses
// leave the state alone.
void RegisterFile::stepOrderMonitor(uint32_t address, uint32_t beatBytes) {
    auto step = [this](uint32_t a) {
        if (orderCtl_ == 0) return;
        // Per state: the columns in the order they are tested and the state each leads to.
        struct Test {
            uint32_t column;
            uint32_t next;
        };
        const Test* tests = nullptr;
        // The unexpected columns come first, which matters when two columns hold the same address:
        // with orderAdd_[0] equal to orderAdd_[1], the first hit gives 0xE0, not 0xA0.
        static const Test ready[] = {{1, 0xE0}, {2, 0xE0}, {0, 0xA0}};
        static const Test add0[] = {{0, 0xE1}, {2, 0xE1}, {1, 0xA1}};
        static const Test add1[] = {{0, 0xE2}, {1, 0xE2}, {2, 0xA2}};
        static const Test add2[] = {{0, 0xE3}, {1, 0xE3}, {2, 0xE3}};
        switch (orderCtl_ & 0xFF) {
        case 0xAA:
            tests = ready;
            break;
        case 0xA0:
            tests = add0;
            break;
        case 0xA1:
            tests = add1;
            break;
        case 0xA2:
            tests = add2;
            break;
        default:
            // The 0xE0 to 0xE3 states have no row, so an error stays readable until the control
            // register is written again.
            return;
        }
        for (int i = 0; i < 3; ++i)
            if (a == orderAdd_[tests[i].column]) {
                // Replaces the whole word, so bits above the low byte that a program wrote are
                // gone after the first step: 0x1AA becomes 0xA0.
                orderCtl_ = tests[i].next;
                return;
            }
    };
    step(address);
    // An 8-byte beat covers two words, stepped low word first. If orderAdd_[1] is orderAdd_[0] +
    // 4, one such access takes 0xAA through 0xA0 to 0xA1. Further beats of a burst are not looked
    // at.
    if (beatBytes == 8) step(address + 4);
}

// ---- legacy protection windows ----

std::optional<pv::Tx_Result> RegisterFile::readPpu(RegisterAccess& access) {
    // Each window takes eight bytes, the address word first and the mask word four bytes later.
    // Offset 0x23C gives n = 1 and, with bit 2 set, the mask word.
    const uint32_t n = (access.offset - 0x230) / 8;
    const PpuRegion& region = ppu_[n];
    if ((access.offset & 4) == 0)
        access.value = region.address;
    else
        access.value = region.mask | uint32_t(region.enable) | (uint32_t(region.flag1) << 1) |
                       (uint32_t(region.flag2) << 2);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writePpu(RegisterAccess& access) {
    const uint32_t n = (access.offset - 0x230) / 8;
    const uint32_t value = uint32_t(access.value);
    PpuRegion& region = ppu_[n];
    if ((access.offset & 4) == 0) {
        log(2, "PPU_ADDR[%d] <- 0x%x\n", int(n), value);
        region.address = value;
    } else {
        log(2, "PPU_MASK[%d] <- 0x%x\n", int(n), value);
        // Bits 31:10 are the mask, bits 2:0 the flags, and bits 9:3 are dropped: a write of
        // 0xFFFFF3FF reads back as 0xFFFFF007.
        region.mask = value & ~0x3FFu;
        region.enable = value & 1u;
        region.flag1 = (value >> 1) & 1u;
        region.flag2 = (value >> 2) & 1u;
    }
    // Runs after either word, because both the address and the mask move the window. While the
    // window is disabled it does nothing, so the write that enables it covers what was set before.
    refreshPpu(n);
    return pv::OK;
}

// Clears the region that an enabled window can match. serializeRegisters also calls this for every
// window after a restore.
void RegisterFile::refreshPpu(uint32_t n) {
    const PpuRegion& region = ppu_[n];
    if (!region.enable) return;
    uint64_t size = 4096;
    // The highest clear mask bit bounds the span, even if lower mask bits are set again. Mask
    // 0xFFFF0000 has bit 15 clear first, giving 1 << 16 = 64 KB; mask 0xFFFFF000 has none down to
    // bit 12 and keeps 4096; mask 0 gives 4 GB, which needs the 64-bit type.
    for (int k = 31; k >= 12; --k)
        if (((region.mask >> k) & 1u) == 0) {
            size = 1ull << (k + 1);
            break;
        }
    clearRegion(region.address & region.mask, size);
}

// ---- access capture ----

std::optional<pv::Tx_Result> RegisterFile::readCapture(RegisterAccess& access) {
    switch (access.offset) {
    case 0x540:
        access.value = uint32_t(captureAddress_[0]);
        break;
    case 0x544:
        access.value = uint32_t(captureMask_[0]);
        break;
    case 0x548:
        access.value = uint32_t(captureAddress_[1]);
        break;
    case 0x54C:
        access.value = uint32_t(captureMask_[1]);
        break;
    case 0x550:
        access.value = captured_[0];
        break;
    default:
        access.value = captured_[1];
        break;
    }
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeCapture(RegisterAccess& access) {
    const uint32_t value = uint32_t(access.value);
    const uint32_t side = (access.offset >> 3) & 1u; // 0x540/0x544 read side, 0x548/0x54C write side
    switch (access.offset) {
    case 0x540:
    case 0x548:
        // Stores all 64 bits, so the upper half of the address becomes zero.
        captureAddress_[side] = value;
        break;
    case 0x544:
    case 0x54C:
        // Only the low half is replaced. The upper half of the mask stays in force and still takes
        // part in the page comparison of checkGetDeviceAccess.
        captureMask_[side] = (captureMask_[side] & ~0xFFFFFFFFull) | value;
        break;
    case 0x550:
        // The captured words can be overwritten, for example to reset them before the next
        // capture. They do not affect which accesses are watched, so the region clearing below is
        // skipped.
        captured_[0] = value;
        return pv::OK;
    default:
        captured_[1] = value;
        return pv::OK;
    }
    clearMaskedRegion(captureAddress_[side], captureMask_[side]);
    return pv::OK;
}

// Packs the attributes of an access into the format of the captured words: flag bits 12:10 go to
// 14:12, bit 17 to 10, bit 20 to 11, and the beat size to 17:16. Flags 0x800 with a 4-byte beat
// give 0x2000 | 0x20000 = 0x22000.
uint32_t RegisterFile::attributesWord(const pv::Transaction& tx) const {
    const uint32_t f = tx.attributes ? tx.attributes->flags : 0;
    const int32_t s = tx.access ? tx.access->log2BeatSize : -1;
    uint32_t word = ((f >> 10) & 7u) << 12;
    // Single bytes, beats over 8 bytes and accesses without a payload leave the size field at
    // zero, so zero does not tell them apart.
    if (s >= 1 && s <= 3) word |= uint32_t(s) << 16;
    word |= ((f >> 17) & 1u) << 10;
    word |= ((f >> 20) & 1u) << 11;
    return word;
}

// ---- scratchpad and atomic control ----

std::optional<pv::Tx_Result> RegisterFile::readScratchpad(RegisterAccess& access) {
    // Without a scratchpad a read is left unanswered, while writeScratchpad accepts the write and
    // drops it.
    if (!params().has_scratchpad) return std::nullopt;
    access.value = scratchpad_[(access.offset - 0x1080) / 4];
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeScratchpad(RegisterAccess& access) {
    if (params().has_scratchpad) scratchpad_[(access.offset - 0x1080) / 4] = uint32_t(access.value);
    return pv::OK;
}

namespace {
// A 1-, 2-, 4- or 8-byte read of a 64-bit value at the access's position within its 8-byte word.
std::optional<pv::Tx_Result> wideRead(RegisterAccess& access, uint64_t value) {
    if (access.bytes != 1 && access.bytes != 2 && access.bytes != 4 && access.bytes != 8) return pv::ABORT;
    if (access.bytes == 8) {
        access.value = value;
        return pv::OK;
    }
    // Offset 0xD24 is position 4, so the shift is 32 and the upper half is returned. Bits above
    // the access width are not masked off.
    const uint32_t shift = (access.offset & 7u) * 8;
    // Refuses a read that runs past the 8-byte word, such as 4 bytes at position 6.
    if ((access.offset & 7u) + access.bytes > 8) return pv::ABORT;
    access.value = value >> shift;
    return pv::OK;
}
} // namespace

std::optional<pv::Tx_Result> RegisterFile::readAtomicControl(RegisterAccess& access) {
    return wideRead(access, atomicControl_);
}

std::optional<pv::Tx_Result> RegisterFile::writeAtomicControl(RegisterAccess& access) {
    if (access.offset != 0x1120) return std::nullopt;
    // Bits outside the mask are dropped on the write, so they read back as zero.
    atomicControl_ = access.value & atomicControlMask_;
    return pv::OK;
}

// ---- validation transaction ----

std::optional<pv::Tx_Result> RegisterFile::readValidation(RegisterAccess& access) {
    // Rounding down to the word lets narrow reads inside it find their case; wideRead then uses
    // the low offset bits itself.
    switch (access.offset & ~3u) {
    case 0xD00:
        access.value = validationAttributes_.masterId;
        return pv::OK;
    case 0xD10:
        access.value = validationConfig_;
        return pv::OK;
    case 0xD20:
    case 0xD24:
        return wideRead(access, validationAddress_);
    case 0xD40:
    case 0xD44:
        return wideRead(access, validationData_);
    default:
        // Busy hides the result of the previous run: 1 while a transaction is under way, 2 after a
        // failed one, otherwise 0.
        access.value = validationBusy_ ? 1 : validationFailed_ ? 2 : 0;
        return pv::OK;
    }
}

// Sets up one transaction through the attribute, address and data registers, then runs it from the
// write to 0xD80. That last write returns OK even if the transaction fails; the result is in the
// status that readValidation returns.
std::optional<pv::Tx_Result> RegisterFile::writeValidation(RegisterAccess& access) {
    const uint32_t v = uint32_t(access.value);
    switch (access.offset) {
    case 0xD00:
        validationAttributes_.masterId = v;
        return pv::OK;
    case 0xD10: {
        const uint32_t mem = v & 0xF, dom = (v >> 24) & 3, priv = (v >> 8) & 7;
        uint32_t sh = (v >> 16) & 3;
        // The domain goes with the transaction as its own attribute; bits 9:8 take sh below.
        validationAttributes_.setRequestDomain(pv::TransactionAttributes::Shareability(dom));
        // The second test catches types with bits 2:1 equal to 10. Together they refuse 4, 5, 8,
        // 9, 12 and 13.
        if (mem == 8 || mem == 9 || (v & 6) == 4) return pv::ABORT;
        uint32_t inner = 0;
        // Types 0 and 1 get shareability 2 whatever was written, so a write of 0 reads back as
        // 0x20000.
        if (mem <= 1) {
            inner = mem;
            sh = 2;
        } else if (mem <= 3) {
            // For types 2 and 3, a shareability of 3 selects the same type for the inner field and
            // is then stored as 2. Other values keep their shareability and take 0xF as the inner
            // type.
            inner = sh == 3 ? mem : 0xF;
            if (sh == 3) sh = 2;
        } else {
            if (sh == 3) return pv::ABORT;
            inner = mem;
        }
        uint32_t& f = validationAttributes_.flags;
        // Layout: inner type in bits 3:0, type in 7:4, shareability in 9:8, priv in 12:10. Writing
        // 0x2010F gives 0xF | 0xF0 | 0x200 | 0x400 = 0x6FF.
        f = (f & ~0x1FFFu) | inner | (mem << 4) | (sh << 8) | (priv << 10);
        f |= 1u << 25;
        validationConfig_ = mem | (priv << 8) | (sh << 16) | (dom << 24);
        return pv::OK;
    }
    case 0xD20: // the whole 64-bit value of the write, whatever its width
        validationAddress_ = access.value;
        return pv::OK;
    // Replaces the upper half alone. Since a write to 0xD20 stores the full value, the low word
    // has to be written before this one. The data pair at 0xD40 and 0xD44 works the same way.
    case 0xD24:
        if (access.bytes != 4) return pv::ABORT;
        validationAddress_ = (validationAddress_ & 0xFFFFFFFFull) | (uint64_t(v) << 32);
        return pv::OK;
    case 0xD40:
        validationData_ = access.value;
        return pv::OK;
    case 0xD44:
        if (access.bytes != 4) return pv::ABORT;
        validationData_ = (validationData_ & 0xFFFFFFFFull) | (uint64_t(v) << 32);
        return pv::OK;
    case 0xD80: {
        // The transaction runs inside this call, so it may itself reach this register; a second
        // start is refused while the first is under way.
        if (validationBusy_) return pv::ABORT;
        validationBusy_ = true;
        // Stays false without a generator, so the status then reports a failure.
        bool ok = false;
        if (validationGenerator_) {
            validationGenerator_->setAttributes(&validationAttributes_);
            uint8_t data[8];
            std::memcpy(data, &validationData_, 8);
            // Bit 0 of the written value selects a write; clear, it selects a read.
            ok = (v & 1u) ? validationGenerator_->write(validationAddress_, 3, data, false, nullptr)
                          : validationGenerator_->read(validationAddress_, 3, data, false, nullptr);
            // A failed read leaves the data register as it was.
            if (ok && !(v & 1u)) std::memcpy(&validationData_, data, 8);
        }
        validationBusy_ = false;
        validationFailed_ = !ok;
        return pv::OK;
    }
    default:
        return std::nullopt;
    }
}

// ---- bus checks ----

// Cores 0 to 7: the low three bits of the master id, or four with the cluster tag (bit 14).
static uint32_t coreIdOfMaster(uint32_t masterId) {
    // 0x4009 has bit 14 set and gives 9, while 0x0009 gives 1.
    return ((masterId >> 14) & 1u) ? (masterId & 0xF) : (masterId & 7);
}

bool RegisterFile::coreIdInRange(uint32_t id) const {
    // A thread count of zero or less counts as one, so it cannot make the limit zero. Four cores
    // with two threads accept ids 0 to 7, as far as kCores allows.
    const uint32_t limit = params().num_cores * uint32_t(std::max<int32_t>(params().num_thread_per_core, 1));
    return id < limit && id < kCores;
}

// Returns a core number in every case. An id beyond the configured cores is only warned about and
// still used if it is below kCores; otherwise it is cut to three bits with a second warning.
uint32_t RegisterFile::cpuIdFrom(const pv::Transaction& tx) {
    // Without attributes the id is all ones, which coreIdOfMaster turns into 15.
    const uint32_t m = tx.attributes ? tx.attributes->masterId : 0xFFFFFFFFu;
    const uint32_t id = coreIdOfMaster(m);
    if (coreIdInRange(id)) return id;
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s: The CPU id extracted from the transaction (%d) was more than num_cores (%d)\nthat the "
                  "TrickBox was configured as.\n",
                  owner_.getHierarchicalName().c_str(), int(id), int(params().num_cores));
    warn(text);
    if (id < kCores) return id;
    std::snprintf(
        text, sizeof text,
        "%s: The CPU id extracted from the transaction (%d) was more than 7 and so is\ntruncated by "
        "ANDing with 3'b111 -- it is unclear if this is correct or not.\n",
        owner_.getHierarchicalName().c_str(), int(id));
    warn(text);
    return id & 7;
}

// Answers whether decoding this address must be prevented. The order of the tests is the priority:
// the test engine comes before the device's own area, the captures before the abort controller,
// and the windows and order monitor count only if the abort controller has no opinion.
bool RegisterFile::checkGetDeviceAccess(const pv::Transaction& tx) {
    const uint64_t a = tx.address;
    const uint32_t f = tx.attributes ? tx.attributes->flags : 0;
    if (tx.attributes && tx.attributes->masterId != 0xFFFFFFFFu && power_)
        power_->checkDecode(cpuIdFrom(tx), a);
    GteAccess access;
    access.address = a;
    access.beatSize = tx.access ? tx.access->beatBytes() : 0;
    access.beats = tx.access ? tx.access->beatCount : 1;
    if (owner_.testEngine().mustSeeRange(access)) return true;
    const uint64_t base = params().trickbox_base;
    // The first comparison must stay in front, because a - base wraps for addresses below the
    // base.
    if (a >= base && a - base < params().non_aborting_region_size) return false;
    // Compares whole pages, so a capture anywhere in a page holds all of it. The enable bit is not
    // consulted, and a mask without bits above 11 matches every address.
    for (int side = 0; side < 2; ++side)
        if (((a ^ captureAddress_[side]) & captureMask_[side] & ~0xFFFull) == 0) return true;
    if (abort_) {
        // An empty answer means no opinion. Both true and false end the search here.
        const std::optional<bool> decision = abort_->checkAccess(a);
        if (decision) {
            log(2,
                *decision ? "checkGetDeviceAccess : Decode at 0x%lx prevented by abort_controller\n"
                          : "checkGetDeviceAccess : Decode at 0x%lx ignored by abort_controller\n",
                a);
            return *decision;
        }
    }
    const bool nonSecure = (f >> 11) & 1u;
    for (uint32_t k = 0; k < activePpuRegions_; ++k) {
        const PpuRegion& r = ppu_[k];
        // Ignores address bits 11:0, so a window smaller than a page prevents the whole page;
        // abortDecision later compares the full mask.
        if (!r.enable || ((uint32_t(a) ^ r.address) & r.mask) >> 12 != 0) continue;
        // A non-secure access needs flag1. A secure one is refused if flag1 is set without flag2.
        // A window that permits the access does not end the loop, since another may cover a
        // different part of the page.
        if ((nonSecure && !r.flag1) || (!nonSecure && r.flag1 && !r.flag2)) {
            log(3, "Decode at 0x%lx prevented (ppu[%d])\n", a, int(k));
            return true;
        }
    }
    if (orderCtl_ != 0)
        for (uint32_t address : orderAdd_)
            if ((uint32_t(a) >> 12) == (address >> 12)) {
                log(3, "Decode at 0x%lx prevented (order_monitor)\n", a);
                return true;
            }
    log(4, "Decode at 0x%lx ignored\n", a);
    return false;
}

// Narrows range to the bytes of the page that the checks still need to see. Each early return
// leaves range untouched, which keeps everything watched.
void RegisterFile::watchedBytes(const pv::Transaction& tx, bool isRead, pv::AddressRange& range) {
    const uint64_t page = tx.address & ~uint64_t(0xFFF);
    // Every access the checks see there warns of its core, or logs that it passed.
    if (!tx.attributes || !coreIdInRange(coreIdOfMaster(tx.attributes->masterId))) return;
    if (logger_ && logger_->admits(4)) return;
    GteAccess access;
    access.address = page;
    // One-byte beats, 0x1000 of them, make the query cover the whole page.
    access.beatSize = 1;
    access.beats = 0x1000;
    if (owner_.testEngine().mustSeeRange(access)) return;
    // Tests whether there is a decision, not what it is: an answer of false also keeps the page
    // watched.
    if (abort_ && abort_->checkAccess(page)) return;
    // The flags are left out on purpose of the match: an enabled window on the page is enough,
    // whichever accesses it permits.
    for (uint32_t k = 0; k < activePpuRegions_; ++k)
        if (ppu_[k].enable && ((uint32_t(page) ^ ppu_[k].address) & ppu_[k].mask) >> 12 == 0) return;
    if (orderCtl_ != 0)
        for (uint32_t address : orderAdd_)
            if ((uint32_t(page) >> 12) == (address >> 12)) return;
    // Only the capture is left: it takes the attributes of an access at its address alone.
    const int side = isRead ? 0 : 1;
    const uint64_t at = captureAddress_[side];
    // Bit 0 of the mask enables the capture, as in checkAccess, which compares the start address
    // exactly. One address is therefore enough.
    if ((captureMask_[side] & 1u) && (at & ~uint64_t(0xFFF)) == page)
        range = pv::AddressRange::intersect(range, {at, at});
    else
        range = pv::AddressRange();
}

bool RegisterFile::abortDecision(const pv::Transaction& tx, bool isRead) {
    const uint64_t a = tx.address;
    const uint64_t base = params().trickbox_base;
    if (a >= base && a - base < params().non_aborting_region_size) return false;
    if (abort_) {
        struct RegionBit {
            AbortRegion* region;
            uint32_t bit;
        };
        // Asked in this order, and the first region that handles the access decides. Its own
        // control bit is then cleared and the remaining regions are not asked.
        const RegionBit regions[] = {
            {&abort_->singleRegion(), 2}, {&abort_->region1(), 0}, {&abort_->region2(), 1}};
        for (const RegionBit& entry : regions) {
            const HandlerResult answer = abort_->regionResult(tx, isRead, *entry.region);
            if (!answer.handled) continue;
            abort_->getAXIAbortCtl().setBit(AXIAbortCtlBits(entry.bit), false);
            decodeAbort_ = answer.status == pv::DECODEABORT;
            const int32_t s = tx.access ? tx.access->log2BeatSize : -1;
            const uint64_t size = s < 0 ? 0 : 1ull << s;
            const uint64_t bytes = tx.access && s >= 0 ? uint64_t(tx.access->beatCount) * size : 0;
            uint64_t end = 0;
            // The end is the last byte, used for the log alone: four 8-byte beats at 0x1000 end at
            // 0x101F. An empty or wrapping access shows 0.
            if (bytes == 0 || __builtin_add_overflow(a, bytes - 1, &end)) end = 0;
            log(2, "%s tx(start: 0x%lx, end: 0x%lx, size: %dB) %s aborted (abort_controller)\n",
                isRead ? "read" : "write", a, end, int(size), decodeAbort_ ? "decode" : "slave");
            return true;
        }
    }
    const bool nonSecure = tx.attributes && tx.attributes->isNonSecure();
    for (uint32_t k = 0; k < activePpuRegions_; ++k) {
        const PpuRegion& r = ppu_[k];
        if (!r.enable || ((uint32_t(a) ^ r.address) & r.mask) != 0) continue;
        if ((nonSecure && !r.flag1) || (!nonSecure && r.flag1 && !r.flag2)) {
            decodeAbort_ = true;
            log(2, "%s at 0x%lx %s aborted (ppu[%d])\n", isRead ? "read" : "write", a, "decode", int(k));
            return true;
        }
        // The first enabled window that matches decides, so a permitting window hides those with
        // higher numbers.
        break;
    }
    log(4, "%s at 0x%lx ignored\n", isRead ? "Read" : "Write", a);
    return false;
}

// Decides whether an access aborts and applies its side effects. The order monitor, the capture
// and the triggers run even if an abort is already decided, and events can still change that
// decision.
bool RegisterFile::checkAccess(const pv::Transaction& tx, bool isRead) {
    const uint32_t core = cpuIdFrom(tx);
    const uint32_t f = tx.attributes ? tx.attributes->flags : 0;
    bool abort = false;
    // Flag bit 18 skips the abort controller and the windows, but none of the steps below.
    if (!((f >> 18) & 1u)) abort = abortDecision(tx, isRead);
    const uint32_t beatBytes = tx.access ? tx.access->beatBytes() : 0;
    stepOrderMonitor(uint32_t(tx.address), beatBytes);
    const int side = isRead ? 0 : 1;
    if ((captureMask_[side] & 1u) && tx.address == captureAddress_[side])
        captured_[side] = attributesWord(tx);

    GTE_API& gte = owner_.testEngine();
    // The call stands left of the || so that it is made even when abort is already true.
    if (testEngineInUse_ && tx.attributes)
        abort = gte.checkProtection(tx.address, *tx.attributes, isRead) || abort;
    // Has to come before the loop, which handles the events pending after this match.
    gte.matchAccessTriggers(isRead, tx.address, tx.access, tx.attributes);
    for (uint32_t word : gte.pendingEvents()) {
        // The top nibble is the kind and the next one its argument: 0x21000000 is kind 2 with g =
        // 1, which calls setOne(core, 1) on the fiq_ driver.
        const uint32_t kind = word >> 28, g = (word >> 24) & 0xF;
        if (word > 0x6FFFFFFF || kind == 0) {
            std::printf("Unsupported event\n");
            continue;
        }
        if (kind <= 4) {
            if (InterruptDriver* driver = driverOfKind(kind)) driver->setOne(core, g);
        } else if (kind == 5) {
            // Kind 5 overrides the abort decided so far. A write aborts; a read aborts if g is 0
            // and is let through otherwise. With several such events, the last one wins.
            if (!isRead) {
                abort = true;
            } else if (g != 0) {
                abort = false;
            } else {
                decodeAbort_ = false;
                abort = true;
            }
        } else if (power_ && g <= 1) {
            power_->driveReset(core, 0, g == 0 ? vk::Signal::Set : vk::Signal::Clear);
        }
    }
    // Keeps this access's events from being applied again on the next one.
    gte.clearPendingEvents();
    // Flag bits 7:5 are the upper part of the type that writeValidation puts in 7:4. Types 0 and 1
    // give zero here and keep their abort; higher types abort only if can_abort_normal is set.
    if (abort && ((f >> 5) & 7u) != 0) {
        if (!params().can_abort_normal)
            log(4,
                isRead ? "Trickbox: did not about read in Normal Memory at 0x%lx, size 0x%x\n"
                       : "Trickbox: did not about write in Normal Memory at 0x%lx, size 0x%x\n",
                tx.address, beatBytes);
        return params().can_abort_normal;
    }
    return abort;
}

bool RegisterFile::violatesMPAM(const pv::Transaction& tx, bool isRead) {
    if (!tx.attributes) return false;
    return owner_.testEngine().checkProtection(tx.address, *tx.attributes, isRead);
}

// The unnamed parameter is unused, so reads and writes get the same answer.
bool RegisterFile::mayKeepMPAMRoute(const pv::Transaction& tx, bool) {
    return !owner_.testEngine().protectionRegionWatches(tx.address);
}

// Runs after the read because the data it compares is only there then; its write counterpart runs
// before the transaction.
void RegisterFile::checkReadDataPostTransaction(const pv::ReadTransaction& tx) {
    if (!testEngineInUse_ || !tx.access) return;
    GteAccess access{tx.address, tx.access->beatBytes(), tx.access->beatCount, tx.access->data};
    owner_.testEngine().accessSensitiveRead(access, tx.attributes ? tx.attributes->flags : 0);
}

void RegisterFile::checkWriteDataPreTransaction(const pv::WriteTransaction& tx) {
    if (!testEngineInUse_ || !tx.access) return;
    GteAccess access{tx.address, tx.access->beatBytes(), tx.access->beatCount, tx.access->data};
    owner_.testEngine().accessSensitiveWrite(access, tx.attributes ? tx.attributes->flags : 0);
}

// Returns a pointer that the register file still owns, or null if there is no such driver, so
// callers have to test it.
InterruptDriver* RegisterFile::driverOfKind(uint32_t kind) const {
    switch (kind) {
    case 1:
        return irq_.get();
    case 2:
        return fiq_.get();
    case 3:
        return irqNmi_.get();
    case 4:
        return fiqNmi_.get();
    default:
        return nullptr;
    }
}

} // namespace Trickbox
