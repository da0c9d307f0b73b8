/*
 * Keeps three address regions and answers an access that hits one of them with a slave or decode
 * abort. Register handlers placed in a MemoryMap move the region bounds, while the control word's
 * change callback copies its arm and error-type fields into all three regions. A region setter
 * that alters a value tells the region's observers, so that decisions taken from the old state can
 * be dropped. Queries come at two grains: checkAccess works on whole 4 KiB pages, regionResult on
 * the beat of one access. Checkpoint loading goes through the same setters, control words before
 * regions.
 */
#include "components/trickbox/abort_controller.h"

#include "components/trickbox/trickbox_logger.h"
#include "framework/checkpoint/serialization.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace Trickbox {

namespace {

// Any value other than the two abort types prints as "NoError", in line with regionResult, which
// raises no abort for such a value. A new error type needs a case in both switches.
const char* errorTypeName(uint8_t type) {
    switch (type) {
    case AbortSlave:
        return "Slave";
    case AbortDecode:
        return "Decode";
    default:
        return "NoError";
    }
}

const char* yesNo(bool value) {
    return value ? "Y" : "N";
}

// One region bound as the registers reach it.
struct Bound {
    // Member pointers let one handler class serve all four bounds; the register tables choose the
    // bound by pointing at one of the constants below.
    uint64_t (AbortController::*get)() const;
    void (AbortController::*set)(uint64_t);
};

const Bound kRegion1StartBound{&AbortController::getRegion1Start, &AbortController::setRegion1Start};
const Bound kRegion1EndBound{&AbortController::getRegion1End, &AbortController::setRegion1End};
const Bound kRegion2StartBound{&AbortController::getRegion2Start, &AbortController::setRegion2Start};
const Bound kRegion2EndBound{&AbortController::getRegion2End, &AbortController::setRegion2End};

// Which part of a bound a register reaches.
enum class BoundPart {
    Low32Only, // a 32-bit register: reads the low half, writes the zero-extended word
    Whole64,   // the 8-byte view of a 64-bit register
    LowHalf,   // a 4-byte access at a 64-bit register's offset: the other half is kept
    HighHalf,  // a 4-byte access at offset + 4
};

// Serves one view of one bound. Several handlers may sit at the same offset, so an access that
// does not fit this view gets the default result rather than an error, leaving it to another
// handler.
class BoundHandler : public TransactionHandler {
public:
    BoundHandler(AbortController* owner, const Bound& bound, BoundPart part, uint64_t offset)
        : owner_(owner), bound_(bound), part_(part), offset_(offset) {}

    HandlerResult read(const pv::ReadTransaction& tx) override {
        if (!takes(tx)) return {};
        const uint64_t value = (owner_->*bound_.get)();
        if (part_ == BoundPart::Whole64) {
            std::memcpy(tx.access->data, &value, sizeof value);
        } else {
            // With a bound of 0x120000000, the high half reads 0x1, and both the low half and a
            // 32-bit register read 0x20000000.
            const uint32_t word = uint32_t(part_ == BoundPart::HighHalf ? value >> 32 : value);
            std::memcpy(tx.access->data, &word, sizeof word);
        }
        return {pv::OK, true};
    }

    HandlerResult write(const pv::WriteTransaction& tx) override {
        if (!takes(tx)) return {};
        uint64_t value = 0;
        if (part_ == BoundPart::Whole64) {
            std::memcpy(&value, tx.access->data, sizeof value);
        } else {
            uint32_t word = 0;
            std::memcpy(&word, tx.access->data, sizeof word);
            // A 4-byte write to a 64-bit register is a read-modify-write of the bound. Software
            // that writes both halves therefore passes through an intermediate bound: going from
            // 0x120000000 to 0x340000000 low half first gives 0x140000000 in between.
            const uint64_t current = (owner_->*bound_.get)();
            switch (part_) {
            case BoundPart::LowHalf:
                value = (current & ~0xffffffffull) | word;
                break;
            case BoundPart::HighHalf:
                value = (current & 0xffffffffull) | (uint64_t(word) << 32);
                break;
            default:
                // The 32-bit registers reach the same bounds as the 64-bit ones, so writing
                // 0x80000000 here to a bound of 0x120000000 drops the upper half and leaves
                // 0x80000000.
                value = word;
                break;
            }
        }
        (owner_->*bound_.set)(value);
        return {pv::OK, true};
    }

private:
    bool takes(const pv::Transaction& tx) const {
        // Only an access of the register's width at its own offset: an 8-byte access at a high
        // half's offset is no access of the whole bound.
        const uint32_t width = part_ == BoundPart::Whole64 ? 8u : 4u;
        return tx.address == offset_ && tx.access && tx.access->data && tx.access->beatBytes() == width;
    }

    // Not owned: the controller has to outlive the map entries that hold this handler.
    AbortController* owner_;
    Bound bound_;
    BoundPart part_;
    uint64_t offset_;
};

struct BoundRegister {
    uint32_t offset;
    const Bound* bound;
};

// The 32-bit bound registers ("AbortRgnLo2", "AbortRgnHi2", "AbortRgnLo1", "AbortRgnHi1").
const BoundRegister kBoundRegisters32[] = {
    {0x38, &kRegion2StartBound},
    {0x3C, &kRegion2EndBound},
    {0x40, &kRegion1StartBound},
    {0x44, &kRegion1EndBound},
};

// The 64-bit bound registers ("AbortRgn64Lo1", "AbortRgn64Hi1", "AbortRgn64Lo2", "AbortRgn64Hi2"),
// each with its high half ("..._Hi") at offset + 4.
const BoundRegister kBoundRegisters64[] = {
    {0x100, &kRegion1StartBound},
    {0x108, &kRegion1EndBound},
    {0x110, &kRegion2StartBound},
    {0x118, &kRegion2EndBound},
};

} // namespace

// ---- AbortRegion ----

AbortRegion::AbortRegion(TrickboxLogger& logger, std::string name, uint64_t start, uint64_t end, bool enable)
    : logger_(logger), name_(std::move(name)), start_(start), end_(end), enable_(enable) {
    print();
}

// The region already carries its new state when observers run. `lo` and `hi` give the range before
// the change, so an observer can deal with the old range from the arguments and the new one from
// the region itself.
void AbortRegion::notify(uint64_t lo, uint64_t hi) {
    for (AbortRegionObserver& observer : observers_)
        observer(*this, lo, hi);
}

void AbortRegion::setStart(uint64_t start) {
    const uint64_t old = start_;
    start_ = start;
    print();
    // Writing the same value again is logged but not notified, which spares observers needless
    // work.
    if (old != start) notify(old, end_);
}

void AbortRegion::setEnd(uint64_t end) {
    const uint64_t old = end_;
    end_ = end;
    print();
    if (old != end) notify(start_, old);
}

void AbortRegion::setWriteEnable(bool enable) {
    const bool changed = writeEnable_ != enable;
    writeEnable_ = enable;
    print();
    if (changed) notify(start_, end_);
}

void AbortRegion::setReadEnable(bool enable) {
    const bool changed = readEnable_ != enable;
    readEnable_ = enable;
    print();
    if (changed) notify(start_, end_);
}

void AbortRegion::setErrorType(uint8_t type) {
    const bool changed = errorType_ != type;
    errorType_ = type;
    print();
    if (changed) notify(start_, end_);
}

// Sets three fields with at most one notification, where the separate setters could send three,
// the first ones showing a half-updated region. The bounds do not change here, so the current
// range is also the old one.
void AbortRegion::setAccess(bool read, bool write, uint8_t errorType) {
    const bool changed = readEnable_ != read || writeEnable_ != write || errorType_ != errorType;
    readEnable_ = read;
    writeEnable_ = write;
    errorType_ = errorType;
    print();
    if (changed) notify(start_, end_);
}

// Tests a single beat at the access's address against the region, widened to beat-size blocks; the
// beat count matters only to the wrap test.
bool AbortRegion::matches(const pv::Transaction& access, bool isRead) const {
    // An empty or reversed region matches nothing. This check also guarantees that end_ is at
    // least 1, so the later end_ - 1 cannot underflow.
    if (!enable_ || start_ >= end_ || !(isRead ? readEnable_ : writeEnable_)) return false;
    // Without access details the size is unknown, and the limits below stay at the full address
    // space, so any enabled, non-empty region matches.
    const int32_t log2 = access.access ? access.access->log2BeatSize : -1;
    uint64_t regionLow = start_;
    uint64_t accessLow = 0;
    uint64_t accessHigh = ~uint64_t(0);
    // A beat of 2^64 bytes or more covers everything, as an access without a size does.
    if (log2 >= 0 && log2 < 64) {
        // The bounds on log2 keep this shift defined; 63 is the largest usable value.
        const uint64_t size = uint64_t(1) << log2;
        const uint64_t mask = ~(size - 1);
        const uint64_t address = access.address;
        regionLow = start_ & mask;
        accessLow = address & mask;
        // An unaligned beat covers each block it touches: 4 bytes at 0x1006 give accessLow 0x1004
        // and accessHigh 0x1009 | 3 = 0x100B.
        accessHigh = (address + size - 1) | (size - 1);
        const bool singleBeat = access.access->beatCount <= 1;
        const bool wraps = singleBeat ? address + size - 1 < address : address + size <= address;
        if (wraps) {
            accessLow = size == 1 ? 1 : 0;
            accessHigh = size - 1;
        }
    }
    // end_ is exclusive, so the last byte inside the region is one below it.
    const uint64_t last = end_ - 1;
    return accessLow <= accessHigh && accessHigh >= regionLow && last >= accessLow && last >= regionLow;
}

// Coarser than matches: direction and error type are not looked at, and the page holding end_
// counts as inside. A region from 0x1000 to 0x2000 covers pages 1 and 2 here, although its last
// byte is 0x1FFF.
bool AbortRegion::containsPage(uint32_t address) const {
    if (!active()) return false;
    const uint32_t page = address >> 12;
    const uint32_t startPage = uint32_t(start_) >> 12;
    const uint32_t endPage = uint32_t(end_) >> 12;
    return startPage <= page && page <= endPage;
}

void AbortRegion::print() const {
    TrickboxLogger::logf(&logger_, 2,
                         "%s: (0x%lx, 0x%lx) Write = %s, Read = %s, ErrorType = %s, Enable = %s\n",
                         name_.c_str(), static_cast<unsigned long>(start_), static_cast<unsigned long>(end_),
                         yesNo(writeEnable_), yesNo(readEnable_), errorTypeName(errorType_), yesNo(active()));
}

// ---- AbortController ----

AbortController::AbortController(TrickboxLogger& logger, uint64_t region1Start, uint64_t region1End,
                                 uint64_t region2Start, uint64_t region2End, bool singleRegionEnable)
    : logger_(logger), region1_(logger, "AbortRegion1", region1Start, region1End, true),
      region2_(logger, "AbortRegion2", region2Start, region2End, true),
      single_(logger, "AbortSingleRegion", kSingleRegionInitialAddress, kSingleRegionInitialAddress + 1,
              singleRegionEnable) {}

AbortController::~AbortController() = default;

void AbortController::buildRegisterInterface(MemoryMap& map) {
    using Handler = RegisterInterfaceBuilder::TransactionHandlerImpl<
        AbortController, unsigned int, uint32_t, uint32_t, &AbortController::getSingleRegionAddress,
        &AbortController::setSingleRegion, RegisterInterfaceBuilder::Unchanged>;
    map.addHandler(kAbortSingleAddrOffset, kAbortSingleAddrOffset + 3, std::make_unique<Handler>(this));
    getAXIAbortCtl().buildRegisterInterface(map);
}

// Answers true or nothing, never false: no value means that these regions have no say about the
// page, not that access is refused. Only the low 32 address bits are compared.
std::optional<bool> AbortController::checkAccess(uint64_t address) {
    const uint32_t low = uint32_t(address);
    for (const AbortRegion* region : {&single_, &region1_, &region2_})
        if (region->containsPage(low)) return true;
    return std::nullopt;
}

void AbortController::addRegionObserver(const AbortRegionObserver& observer) {
    for (AbortRegion* region : {&region1_, &region2_, &single_})
        region->addObserver(observer);
}

// Makes a one-byte region, which matches still hits with any beat whose block holds that byte:
// address 0x1003 is hit by a 4-byte access at 0x1000. Observers can be called twice, and during
// the first call the region has the new start with the old end.
void AbortController::setSingleRegion(uint32_t address) {
    single_.setStart(address);
    single_.setEnd(uint32_t(address + 1u));
}

HandlerResult AbortController::regionResult(const pv::Transaction& access, bool isRead,
                                            const AbortRegion& region) {
    if (!region.matches(access, isRead)) return {};
    switch (region.getErrorType()) {
    case AbortSlave:
        return {pv::ABORT, true};
    case AbortDecode:
        return {pv::DECODEABORT, true};
    default:
        return {};
    }
}

// Runs on a control word change and overwrites the access flags and error type of all three
// regions, so values set directly on a region last only until then.
void AbortController::applyAXIAbortCtl() {
    AXIAbortCtl& ctl = getAXIAbortCtl();
    // An absent field reads as 0 (error type Slave, no dependence, not armed).
    auto flag = [&](AXIAbortCtlBits bit) { return ctl.getBitFlag(bit).value_or(false); };
    auto error = [&](AXIAbortCtlBits bit) { return uint8_t(ctl.getErrorField(bit).value_or(0)); };
    struct Fields {
        AbortRegion* region;
        AXIAbortCtlBits armed, readsDepend, writesDepend, errorType;
    };
    const Fields regions[] = {
        {&region1_, Region1Armed, Region1ReadsDependOnArm, Region1WritesDependOnArm, Region1ErrorType},
        {&region2_, Region2Armed, Region2ReadsDependOnArm, Region2WritesDependOnArm, Region2ErrorType},
        {&single_, SingleRegionArmed, SingleRegionReadsDependOnArm, SingleRegionWritesDependOnArm,
         SingleRegionErrorType},
    };
    for (const Fields& f : regions) {
        const bool armed = flag(f.armed);
        // A direction that does not depend on the arm bit is always enabled. With armed 0,
        // writesDepend 1 and readsDepend 0, writes pass the region by while reads still hit it.
        const bool write = flag(f.writesDepend) ? armed : true;
        const bool read = flag(f.readsDepend) ? armed : true;
        f.region->setAccess(read, write, error(f.errorType));
    }
}

std::unique_ptr<AXIAbortCtl> AbortController::createAXIAbortCtl() {
    // The callback comes back through getAXIAbortCtl, so it must not fire while the control object
    // is being constructed: axiAbortCtl_ is still empty then and a second object would be created.
    return std::make_unique<AXIAbortCtl>([this] { applyAXIAbortCtl(); });
}

AXIAbortCtl& AbortController::getAXIAbortCtl() {
    if (!axiAbortCtl_) axiAbortCtl_ = createAXIAbortCtl();
    return *axiAbortCtl_;
}

// ---- PexaAbortController ----

PexaAbortController::~PexaAbortController() = default;

void PexaAbortController::buildRegisterInterface(MemoryMap& map) {
    AbortController::buildRegisterInterface(map);
    auto add = [&](uint64_t offset, uint64_t bytes, const Bound& bound, BoundPart part) {
        map.addHandler(offset, offset + bytes - 1, std::make_unique<BoundHandler>(this, bound, part, offset));
    };
    for (const BoundRegister& r : kBoundRegisters32)
        add(r.offset, 4, *r.bound, BoundPart::Low32Only);
    for (const BoundRegister& r : kBoundRegisters64) {
        // This handler and the next share an offset; the access width decides which of them
        // answers.
        add(r.offset, 8, *r.bound, BoundPart::Whole64);
        add(r.offset, 4, *r.bound, BoundPart::LowHalf);
        add(r.offset + 4, 4, *r.bound, BoundPart::HighHalf);
    }
}

} // namespace Trickbox

namespace Trickbox {

// One routine both saves and loads: the locals start with the live values, and on loading the
// field calls replace them before they are applied.
void AbortController::serialize(cp::SerializationInterface& s) {
    const bool saving = s.isSaving();
    s.start_object("abort_controller");
    AXIAbortCtl& ctl = getAXIAbortCtl();
    auto* extended = dynamic_cast<AXIAbortCtl_UTBv2*>(&ctl);
    // The extension is written even when the control object has none, as 0, so the checkpoint
    // layout does not depend on the control type.
    uint32_t value = ctl.getValue(), extension = extended ? extended->getExtValue() : 0;
    s.field("axi_abort_ctl", value);
    s.field("axi_abort_ctl_ext", extension);
    // The control words first: their change actions copy fields into the regions, which the
    // regions' own saved state then completes.
    if (!saving) {
        ctl.setValue(value);
        if (extended) extended->setExtValue(extension);
    }
    cp::start_array_of(s, "regions", 3, "regions");
    // The order single, 1, 2 is the order of the saved array, and the count above must agree with
    // it; changing either one breaks existing checkpoints.
    for (AbortRegion* region : {&single_, &region1_, &region2_}) {
        uint64_t start = region->start(), end = region->end();
        bool read = region->readEnable(), write = region->writeEnable();
        uint8_t errorType = region->getErrorType();
        s.start_object(nullptr);
        s.field("start", start);
        s.field("end", end);
        s.field("read", read);
        s.field("write", write);
        s.field("error_type", errorType);
        s.end_object(nullptr);
        if (saving) continue;
        // Restoring through the setters rather than the fields lets observers drop what they
        // derived from the state before the load.
        region->setStart(start);
        region->setEnd(end);
        region->setAccess(read, write, errorType);
    }
    s.end_array("regions");
    s.end_object("abort_controller");
}

} // namespace Trickbox
