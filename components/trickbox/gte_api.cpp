/*
 * Looks up command descriptions and keeps an access-sensitive address window whose bus accesses
 * are counted, recorded and, on request, altered. val_enable_access_sensitive sets the window and
 * empties the log; hook, reached from the read and write entry points, then adds one record per
 * beat. val_return_access_sensitive_data and val_check_access_sensitive both take records from the
 * front of that one queue, so a record consumed by one is gone for the other. mustSeeRange tells
 * the caller whether a range may concern the window, a trigger or a protection region.
 */
#include "components/trickbox/gte_api.h"
#include "components/trickbox/trickbox_random.h"

#include "components/trickbox/trickbox_logger.h"

#include <cstdio>
#include <cstdlib>

namespace {

const GteCommand kReserved = {0, "GTE_API_RESERVED", "none", false};

// Codes are not contiguous: 0, 29 to 48, 52 to 60, 62 and 63 have no entry and resolve to
// kReserved.
const GteCommand kCommands[] = {
    {1, "val_eventgen_setup", "handle, one event word, trigger words ended by 0", false},
    {2, "val_eventgen_prime", "handle", false},
    {3, "val_eventgen_clear", "handle", false},
    {4, "val_eventgen_query", "handle", false},
    {5, "val_eventgen_disable", "handle", false},
    {6, "val_eventgen_delete", "handle", false},
    {7, "val_assert", "event numbers ended by 0, then a core mask", false},
    {8, "val_deassert", "one event number per parameter write", false},
    {9, "val_get_ppu_id", "none", true},
    {10, "val_set_ppu_region", "region, base, size and enable word, attribute word", false},
    {11, "val_get_ppu_region", "region", false},
    {12, "val_enable_ppu_region", "region, enable", false},
    {13, "val_setup_ext_obs", "operation words (32-bit addresses)", false},
    {14, "val_enable_ext_obs", "observer index", false},
    {15, "val_perform_ext_obs", "observer index", false},
    {16, "val_release_ext_obs", "observer index", false},
    {17, "val_define_critical_section_events", "event words ended by 0", false},
    {18, "val_critical_section_start", "none", true},
    {19, "val_critical_section_end", "none", true},
    {20, "val_random", "seed", false},
    {21, "VAL_DEFINE_NO_ABORTING_REGIONS", "message only", false},
    {22, "VAL_OBSERVER_PIN_VALUE", "message only", false},
    {23, "val_enable_access_sensitive", "address, size, allowed kinds (three 64-bit values)", false},
    {24, "val_check_access_sensitive", "expected triples, ended by a value of all ones", false},
    {25, "val_setup_ext_obs_64", "operation words (64-bit addresses)", false},
    {26, "val_enable_ext_obs", "observer index", false},
    {27, "val_perform_ext_obs", "observer index", false},
    {28, "val_return_observer_data", "observer index", false},
    {49, "val_disable_access_sensitive", "none", true},
    {50, "val_return_access_sensitive_data", "none", true},
    {51, "val_return_access_sensitive_count", "none", true},
    {61, "val_get_ppu_abort_info", "none", true},
};

const char* directionName(uint32_t direction) {
    return direction == GTE_API::KindWrite ? "Write" : "Read";
}

// hook calls this only with 1, 2, 4 or 8, as other sizes have been turned away by then; the
// default therefore means 4.
uint32_t sizeCodeOf(uint32_t bytes) {
    switch (bytes) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 8:
        return 3;
    default:
        return 0; // 4 bytes
    }
}

} // namespace

// Only the low six bits select the command, so 0x49 finds code 9. The result refers to a static
// table entry and stays valid; an unknown code yields kReserved, never a null.
const GteCommand& findGteCommand(uint32_t code) {
    for (const GteCommand& command : kCommands)
        if (command.code == (code & 0x3f)) return command;
    return kReserved;
}

GTE_API::GTE_API() = default;
GTE_API::~GTE_API() = default;

// ---- logging ----

void GTE_API::log(int level, const char* format, va_list arguments) {
    // An attached logger receives the message with its level, and verbosity_ plays no part.
    if (logger_) {
        logger_->vlog(level, format, arguments);
        return;
    }
    // Without a logger, verbosity_ works as a bit mask: level 2 needs one of its low three bits,
    // level 3 needs bit 1 or 2, level 4 needs bit 2. With verbosity_ 1, logInfo prints and
    // logDetail does not. Levels above 4 are dropped.
    bool admitted = false;
    if (level <= 1)
        admitted = true;
    else if (level == 2)
        admitted = (verbosity_ & 7u) != 0;
    else if (level == 3)
        admitted = (verbosity_ & 6u) != 0;
    else if (level == 4)
        admitted = (verbosity_ & 4u) != 0;
    // The filtering is done by now, so the message goes out at level 1 whatever its own level was.
    if (admitted) defaultTrickboxLogger().vlog(1, format, arguments);
}

void GTE_API::logInfo(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    log(2, format, arguments);
    va_end(arguments);
}

void GTE_API::logDetail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    log(3, format, arguments);
    va_end(arguments);
}

// ---- overridable checks ----

bool GTE_API::matchEventAddress(uint64_t triggerAddress, uint64_t, uint32_t, uint64_t address) {
    // Both ends count: a trigger at 0x1000 matches 0x1000 to 0x1020. The first comparison keeps
    // the subtraction from wrapping.
    return address >= triggerAddress && address - triggerAddress <= 32;
}

void GTE_API::eventAddressWindow(uint64_t triggerAddress, uint64_t, uint32_t, uint64_t& start,
                                 uint64_t& end) {
    start = triggerAddress;
    end = triggerAddress + 32;
}

void GTE_API::report(const char* text) {
    std::fprintf(stderr, "GTE: %s", text);
}

bool GTE_API::matchAccessSensitive(uint64_t address, uint32_t kinds) const {
    // address - base < size is base <= address < base + size without overflow.
    return regionEnabled_ && address >= regionBase_ && address - regionBase_ < regionSize_ &&
           (kinds & ~allowedKinds_) == 0;
}

bool GTE_API::overlapsAccessSensitive(uint64_t low, uint64_t high) const {
    // Both bounds are inclusive, and low > high stands for an empty range. regionEnabled_ is not
    // consulted, so a disabled window still overlaps.
    if (regionSize_ == 0 || low > high) return false;
    // The last byte rather than the one after it, so that a window reaching the top of the address
    // space does not wrap to 0.
    const uint64_t last = regionBase_ + regionSize_ - 1;
    if (last < regionBase_) return false; // the region's end wraps: empty
    return low <= last && high >= regionBase_;
}

bool GTE_API::accessKinds(uint32_t direction, uint32_t beatSize, uint32_t& kinds) {
    if (beatSize == 0) {
        kinds = direction | KindWrite; // no beat size: the size bit is bit 1
        return true;
    }
    // Only powers of two have a size bit: 1, 2, 4 and 8 bytes give bits 2, 3, 4 and 5. On failure,
    // kinds is left as it was.
    if ((beatSize & (beatSize - 1)) != 0) return false;
    const uint32_t log2 = static_cast<uint32_t>(__builtin_ctz(beatSize));
    // A beat of 2^30 bytes would need bit 32, beyond the word, where the shift is undefined.
    if (2 + log2 >= 32) return false;
    kinds = direction | (1u << (2 + log2));
    return true;
}

// ---- commands ----

uint32_t GTE_API::val_enable_access_sensitive(uint64_t address, uint64_t size, uint32_t kinds,
                                              bool modifiesData) {
    if (!hasOutsideSharedMaster_) return kRefused;
    modifiesData_ = modifiesData ? 1 : 0;
    logInfo("GTE_API: Enable access-sensitive region starting at address=0x%08lx mask=%08lx "
            "asd_modifies_data=%d\n",
            static_cast<unsigned long>(address), static_cast<unsigned long>(size), modifiesData_);
    allowedKinds_ = kinds;
    regionEnabled_ = 1;
    regionBase_ = address;
    regionSize_ = size;
    records_.clear();
    accessCount_ = 0;
    return 0;
}

uint32_t GTE_API::val_disable_access_sensitive() {
    logInfo("GTE_API: Disable access-sensitive region\n");
    // Bounds, records and count stay, so the results can still be fetched after disabling.
    regionEnabled_ = 0;
    return 0;
}

uint8_t GTE_API::val_return_access_sensitive_count() {
    logInfo("GTE_API: Return access-sensitive region access count (%d)\n", accessCount_);
    return accessCount_;
}

uint64_t GTE_API::val_return_access_sensitive_data() {
    // Each record takes three calls: address rounded down to 8, data moved to its byte lanes, then
    // direction with the lane mask from bit 2 up. Two bytes 0xABCD at 0x1006 give 0x1000,
    // 0xABCD000000000000 and direction | 0x300. Words still pending from the previous record go
    // out first.
    if (!outputWords_.empty()) {
        const uint64_t word = outputWords_.front();
        outputWords_.pop_front();
        logInfo("GTE_API: Return access-sensitive data (%s=0x%08lx)\n",
                outputWords_.empty() ? "attribute" : "data", static_cast<unsigned long>(word));
        return word;
    }
    if (records_.empty()) {
        logInfo("GTE_API: Return access-sensitive data (no entries)\n");
        // All ones marks the end of the log.
        return ~uint64_t(0);
    }
    const access_sensitive_access record = records_.front();
    records_.pop_front();
    // A lane offset is below 8, so the shift stays below 64.
    outputWords_.push_back(record.data << (8 * record.laneOffset));
    outputWords_.push_back(record.valid ? (record.direction | record.laneMask << 2) : 0);
    logInfo("GTE_API: Return access-sensitive data (address=0x%08lx)\n",
            static_cast<unsigned long>(record.address));
    return record.address & ~uint64_t(7);
}

uint32_t GTE_API::val_check_access_sensitive(const std::vector<uint64_t>& expected) {
    if (!hasOutsideSharedMaster_) return kRefused;
    // The list comes from guest writes: a trailing part of a triple, or more triples than the window
    // can ever hold, is refused rather than half-checked.
    if (expected.size() % 3 != 0) {
        logInfo("GTE_API: Check access sensitive refused - %zu values are not whole triples\n",
                expected.size());
        return kRefused;
    }
    if (expected.size() / 3 > kMaxRecords) {
        logInfo(
            "GTE_API: Check access sensitive refused - %zu triples exceed the %zu records of the window\n",
            expected.size() / 3, kMaxRecords);
        return kRefused;
    }
    uint32_t failures = 0;
    for (size_t i = 0; i < expected.size() / 3; ++i) {
        const uint64_t address = expected[3 * i];
        const uint64_t attribute = expected[3 * i + 1];
        const uint64_t data = expected[3 * i + 2];
        // Bit i reports triple i; from the 33rd triple on the bits are shared, so triples 0 and 32
        // both report in bit 0.
        const uint32_t bit = 1u << (i % 32);
        const uint32_t expectedDirection = (attribute & 3) == KindWrite ? KindWrite : KindRead;
        const unsigned long expectedSize = static_cast<unsigned long>((attribute >> 2) & 3);
        if (records_.empty()) {
            failures |= bit;
            logInfo("GTE_API: Check access sensitive FAIL - expected: %s%lx 0x%08lx at 0x%08lx actual: NO "
                    "ACCESS\n",
                    directionName(expectedDirection), expectedSize, static_cast<unsigned long>(data),
                    static_cast<unsigned long>(address));
            continue;
        }
        const access_sensitive_access record = records_.front();
        records_.pop_front();
        bool pass = record.address == address;
        if (pass) {
            // The comparison uses the raw record, not the form val_return_access_sensitive_data
            // delivers: the exact address, unshifted data, and the size code above the direction.
            // An 8-byte write expects 3 << 2 | KindWrite, while a 4-byte read expects plain
            // KindRead.
            if (record.valid)
                pass = (record.sizeCode << 2 | record.direction) == attribute && record.data == data;
            else
                pass = attribute == 0 && data == record.data;
        }
        if (!pass) failures |= bit;
        logInfo(
            "GTE_API: Check access sensitive %s - expected: %s%lx 0x%08lx at 0x%08lx actual: %s%x 0x%08lx at "
            "0x%08lx\n",
            pass ? "OK" : "FAIL", directionName(expectedDirection), expectedSize,
            static_cast<unsigned long>(data), static_cast<unsigned long>(address),
            record.valid ? directionName(record.direction) : "Read", record.valid ? record.sizeCode : 0,
            static_cast<unsigned long>(record.data), static_cast<unsigned long>(record.address));
    }
    return failures;
}

uint32_t GTE_API::val_random(uint32_t seed) {
    // Seed 0 continues the current sequence; any other seed restarts it before the draw.
    if (seed != 0) Trickbox::randomSeed(seed);
    return Trickbox::randomDraw();
}

// ---- bus path ----

void GTE_API::accessSensitiveRead(GteAccess& access, uint32_t attributes) {
    hook(access, attributes, KindRead);
}

void GTE_API::accessSensitiveWrite(GteAccess& access, uint32_t attributes) {
    hook(access, attributes, KindWrite);
}

void GTE_API::hook(GteAccess& access, uint32_t attributes, uint32_t direction) {
    uint32_t kinds = 0;
    if (!accessKinds(direction, access.beatSize, kinds)) return;
    // The start address alone decides for the whole burst.
    if (!matchAccessSensitive(access.address, kinds)) return;
    // Debug accesses and beats above 8 bytes leave before the count, so they neither use up a
    // number nor alter data.
    if (attributes & kDebugAttribute) return;
    if (access.beatSize > 8) return;
    // Counts accesses, not beats; n also serves as the amount added to each data byte, modulo 256.
    // On the third access 0xFF becomes 0x02.
    const uint8_t n = ++accessCount_;
    const bool sized = access.beatSize != 0 && access.data;
    const size_t bytes = sized ? size_t(access.beats) * access.beatSize : 0;
    // Reads are altered before recording, so the log holds what the reader receives. Writes are
    // altered after the loop, so the log holds what the master sent.
    if (direction == KindRead && modifiesData_ && sized)
        for (size_t i = 0; i < bytes; ++i)
            access.data[i] = static_cast<uint8_t>(access.data[i] + n);
    const uint32_t beats = access.beats;
    for (uint32_t i = 0; i < beats; ++i) {
        access_sensitive_access record;
        record.direction = direction;
        if (access.beatSize != 0) {
            record.address = access.address + uint64_t(i) * access.beatSize;
            record.laneOffset = static_cast<uint32_t>(record.address & 7);
            uint64_t value = 0;
            for (uint32_t b = 0; access.data && b < access.beatSize; ++b)
                value |= uint64_t(access.data[size_t(i) * access.beatSize + b]) << (8 * b);
            record.data = value;
            // A 4-byte beat at 0x1004 has lanes 0xF and offset 4, hence mask 0xF0.
            const uint32_t lanes = access.beatSize == 8 ? 0xffu : (1u << access.beatSize) - 1;
            record.laneMask = lanes << record.laneOffset;
            record.sizeCode = sizeCodeOf(access.beatSize);
            record.bytes = access.beatSize;
            record.valid = 1;
        } else {
            record.address = access.address;
        }
        // A full log drops further beats, keeping the oldest, while accessCount_ goes on counting.
        if (records_.size() < kMaxRecords) records_.push_back(record);
        logDetail("GTE_API: Access sensitive %s to 0x%08lx (%d bytes) [+%d]\n",
                  direction == KindRead ? "read" : "write", static_cast<unsigned long>(record.address),
                  static_cast<int>(record.bytes), static_cast<int>(records_.size()));
    }
    if (direction == KindWrite && modifiesData_ && sized)
        for (size_t i = 0; i < bytes; ++i)
            access.data[i] = static_cast<uint8_t>(access.data[i] + n);
}

// Errs towards true, since the page tests below also accept ranges that merely share a page with a
// trigger.
bool GTE_API::mustSeeRange(const GteAccess& access) const {
    uint64_t low = 1, high = 0; // empty
    if (access.beatSize != 0 && access.beats != 0) {
        // Computed in 128 bits so that a range running past the top address is detected instead of
        // wrapping; it then stays empty. Four beats of 8 bytes at 0x1000 give 0x1000 to 0x101F.
        const unsigned __int128 span = (unsigned __int128)access.beats * access.beatSize;
        const unsigned __int128 end = (unsigned __int128)access.address + span - 1;
        if (end <= ~uint64_t(0)) {
            low = access.address;
            high = static_cast<uint64_t>(end);
        }
    }
    const bool empty = low > high;
    if (overlapsAccessSensitive(low, high)) return true;
    if (!empty && lastTriggerStart_ <= lastTriggerEnd_ && low <= lastTriggerEnd_ && high >= lastTriggerStart_)
        return true;
    // The page tests take the low address even of an empty range.
    if (protectionRegionWatches(low)) return true;
    // Compares pages of the low 32 address bits: a trigger window from 0x1FF0 to 0x2010 covers
    // pages 1 and 2, so a range starting at 0x1004 counts.
    const uint32_t page = static_cast<uint32_t>(low) >> 12;
    if (page >= (static_cast<uint32_t>(lastTriggerStart_) >> 12) &&
        page <= (static_cast<uint32_t>(lastTriggerEnd_) >> 12))
        return true;
    return !empty && addressTriggersWatch(low, high);
}
