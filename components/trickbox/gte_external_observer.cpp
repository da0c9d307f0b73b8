/*
 * Stores lists of bus operations for test software and replays them through separately attached
 * bus masters. Setup runs from setUpObserver to parse, which unpacks one descriptor per operation
 * and has decode turn it into a kind, selector and size; one refused descriptor drops the whole
 * observer. An accepted observer lives in a slot of observers_, and the slot index is the handle
 * the later calls take. val_perform_ext_obs picks a master for each operation and appends one
 * result, which val_return_observer_data hands out piece by piece. Targets that need a PoP, PoPA
 * or PoE master are refused unless it was registered before setup.
 */
#include "components/trickbox/gte_external_observer.h"

#include "components/trickbox/gte_api.h"
#include "pv/metadata_tags.h"
#include "pv/transaction_generator.h"

namespace {

// Any value but NoMaster makes decode look at Masters. Targets marked NoMaster are accepted even
// with no master attached, and the gap then shows up at replay as a result of 1.
enum Needs : uint8_t { NoMaster, PoPMaster, PoPAMaster, PoEMaster };

// Rows are found by position, so none may be moved or removed; an unused code keeps a placeholder
// with defined false. wideOnly matters because a narrow descriptor's four-bit code can still reach
// rows 11 and 13.
struct Target {
    bool defined;
    int32_t kind;
    uint8_t selector;
    bool wideOnly;
    Needs needs;
};

// Target code -> observer kind and security selector.
const Target kTargets[] = {
    {true, ExternalObserver::OutsideShared, ExternalObserver::kSelectorFromRequest, false, NoMaster}, // 0
    {true, ExternalObserver::InsideShared, ExternalObserver::kSelectorFromRequest, false, NoMaster},  // 1
    {true, ExternalObserver::InnerCache, ExternalObserver::kSelectorFromRequest, false, NoMaster},    // 2
    {true, ExternalObserver::OutsideShared, 0, false, NoMaster},                                      // 3
    {true, ExternalObserver::InsideShared, 0, false, NoMaster},                                       // 4
    {true, ExternalObserver::OutsideShared, 1, false, NoMaster},                                      // 5
    {true, ExternalObserver::InsideShared, 1, false, NoMaster},                                       // 6
    {false, 0, 0, false, NoMaster},                                                                   // 7
    {false, 0, 0, false, NoMaster},                                                                   // 8
    {false, 0, 0, false, NoMaster},                                                                   // 9
    {false, 0, 0, false, NoMaster},                                                                   // 10
    {true, ExternalObserver::OutsideSharedToPoP, 0, true, PoPMaster},                                 // 11
    {false, 0, 0, false, NoMaster},                                                                   // 12
    {true, ExternalObserver::OutsideSharedToPoP, 1, true, PoPMaster},                                 // 13
    {false, 0, 0, false, NoMaster},                                                                   // 14
    {false, 0, 0, false, NoMaster},                                                                   // 15
    {true, ExternalObserver::OutsideShared, 3, true, NoMaster},                                       // 16
    {true, ExternalObserver::OutsideShared, 2, true, NoMaster},                                       // 17
    {true, ExternalObserver::InsideShared, 3, true, NoMaster},                                        // 18
    {true, ExternalObserver::InsideShared, 2, true, NoMaster},                                        // 19
    {true, ExternalObserver::OutsideSharedToPoP, 3, true, PoPMaster},                                 // 20
    {true, ExternalObserver::OutsideSharedToPoP, 2, true, PoPMaster},                                 // 21
    {true, ExternalObserver::OutsideSharedToPoPA, 1, true, PoPAMaster},                               // 22
    {true, ExternalObserver::OutsideSharedToPoPA, 0, true, PoPAMaster},                               // 23
    {true, ExternalObserver::OutsideSharedToPoPA, 3, true, PoPAMaster},                               // 24
    {true, ExternalObserver::OutsideSharedToPoPA, 2, true, PoPAMaster},                               // 25
    {true, ExternalObserver::OutsideSharedToPoE, 3, true, PoEMaster},                                 // 26
};

// Indexed by Kind, so the order has to follow the enum: popa is 3 and comes before pop at 4. The
// limit of 6 in kindName is the length of this array and must change with it.
const char* const kKindNames[] = {"outside_shared",         "inside_shared",         "inner_cache",
                                  "outside_shared_to_popa", "outside_shared_to_pop", "outside_shared_to_poe"};

// InsideShared has no case of its own and shares the InnerCache master through the default, though
// the log lines still print its own name.
GTE_API::ObserverMaster masterOf(int32_t kind) {
    switch (kind) {
    case ExternalObserver::OutsideShared:
        return GTE_API::OutsideShared;
    case ExternalObserver::OutsideSharedToPoPA:
        return GTE_API::OutsideSharedToPoPA;
    case ExternalObserver::OutsideSharedToPoP:
        return GTE_API::OutsideSharedToPoP;
    case ExternalObserver::OutsideSharedToPoE:
        return GTE_API::OutsideSharedToPoE;
    default:
        return GTE_API::InnerCache;
    }
}

} // namespace

const char* ExternalObserver::kindName(int32_t kind) {
    return kind >= 0 && kind < 6 ? kKindNames[kind] : "unknown";
}

// Passes the arguments on as a va_list. The printf attribute in the header counts the hidden this
// as the first argument, hence its positions 3 and 4.
void ExternalObserver::log(int level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    owner_->log(level, format, arguments);
    va_end(arguments);
}

// Needs op.address filled in beforehand, since the size rules at the end align it in place. A
// false return can leave op partly written, so parse stores it only after a true one.
bool ExternalObserver::decode(uint32_t descriptor, bool wide, const Masters& masters, int32_t version,
                              Operation& op) {
    // From version 8 an unknown access type is refused. Below that nothing is refused here: 2 is a
    // write, while 0, 1 and 3 are all reads, so tag operations cannot arise.
    if (version >= 8) {
        const uint32_t type = descriptor & (wide ? 7u : 3u);
        switch (type) {
        case 1:
            op.operation = Read;
            break;
        case 2:
            op.operation = Write;
            break;
        case 3:
        case 4:
            // A narrow type has two bits, so 4 cannot occur and 3 falls through to the refusal.
            if (wide) {
                op.operation = type == 3 ? TagRead : TagWrite;
                break;
            }
            [[fallthrough]];
        default:
            log(2,
                wide ? "Unknown access_type %01x for long address 64 bits.\n"
                     : "Unknown access_type %01x for short address 32 bits.\n",
                type);
            return false;
        }
    } else {
        op.operation = (descriptor & 3) == 2 ? Write : Read;
    }

    // The wide code is split around the size field: bits 5-7 give its low three bits and bits
    // 11-12 the high two. Descriptor 0x0862 is a write with code 3 + 8 = 11 and size 0. A narrow
    // 0x42 is a write with code 4.
    const uint32_t code =
        wide ? (((descriptor >> 5) & 7) | ((descriptor >> 11) & 3) << 3) : (descriptor >> 4) & 0xf;
    // Five bits reach 31 but the table ends at 26, so 27 to 31 must stop before the lookup.
    if (code >= sizeof kTargets / sizeof kTargets[0]) return false;
    const Target& target = kTargets[code];
    if (!target.defined || (target.wideOnly && !wide)) return false;
    // Refusing here tells the caller at setup. A master can still be detached afterwards, which
    // val_perform_ext_obs handles on its own.
    if ((target.needs == PoPMaster && !masters.pop) || (target.needs == PoPAMaster && !masters.popa) ||
        (target.needs == PoEMaster && !masters.poe))
        return false;
    op.kind = target.kind;
    op.selector = target.selector;

    // Narrow descriptors have no size field: each one is a four-byte access to the word holding
    // the address, so 0x1007 becomes 0x1004.
    if (!wide) {
        op.sizeCode = 1;
        op.address &= ~uint64_t(3);
        return true;
    }
    op.sizeCode = static_cast<uint8_t>((descriptor >> 8) & 7);
    // Has to come before the switch, which can turn size 0 into 1; a tag operation at 0x1004 would
    // otherwise be refused.
    if ((op.operation == TagRead || op.operation == TagWrite) && op.sizeCode != 0) {
        log(2, "Unknown access_size \"%01x\" for tag access, expected '0' to indicate 4-bit tag access.\n",
            op.sizeCode);
        return false;
    }
    switch (op.sizeCode) {
    case 0:
        // With size 0, address 0x1006 becomes a four-byte access at 0x1004, while 0x1008 stays
        // eight bytes. Tag operations are unaffected in practice, because the replay ignores their
        // size and masks their address to 16 bytes.
        if (op.address & 7) { // not a whole double word: a word access
            op.sizeCode = 1;
            op.address &= ~uint64_t(3);
        }
        break;
    case 1:
        op.address &= ~uint64_t(3);
        break;
    case 2:
        op.address &= ~uint64_t(1);
        break;
    // Size 3 needs no alignment. Sizes 4 to 7 are accepted too, but at replay they issue no access
    // and yield 1.
    default:
        break;
    }
    return true;
}

// Returns true on failure, the opposite sense of decode. Operations decoded before a failure stay
// in the vector, so the caller has to discard the observer. A count of 0 succeeds and leaves the
// list empty.
bool ExternalObserver::parse(std::vector<uint64_t>& values, std::vector<uint32_t>& controlWords, bool wide,
                             const Masters& masters, int32_t version) {
    if (controlWords.empty()) return true;
    const uint32_t count = controlWords.front() & 0xff;
    // The test on values is what permits the loop to take two per turn without checking; surplus
    // values are ignored. The test on controlWords is only a rough bound, so the loop checks
    // nextWord again before each fetch.
    if (values.size() < 2 * size_t(count) || controlWords.size() * (wide ? 3 : 7) < count) return true;
    size_t nextValue = 0;
    size_t nextWord = 0;
    uint32_t f = 0;
    bool haveHighByte = false;
    if (!wide) f = controlWords[nextWord++];
    bool failed = false;
    for (uint32_t i = 0; i < count && !failed; ++i) {
        Operation op;
        op.address = values[nextValue++];
        op.data = values[nextValue++];
        uint32_t descriptor;
        if (!wide) {
            // Narrow descriptors are single bytes, taken from the low end; the first shift drops
            // the count. A first word of 0x00423103 has count 3 and gives 0x31 and 0x42; then f is
            // 0 and the third comes from the next word.
            f >>= 8;
            if (f == 0) {
                // Descriptors may run out before the count does: refused, never read past the list.
                if (nextWord == controlWords.size()) {
                    failed = true;
                    break;
                }
                f = controlWords[nextWord++];
            }
            if ((f & 0xfe) == 0) f >>= 8;
            descriptor = f & 0xff;
        } else if (i % 2 == 0) {
            if (nextWord == controlWords.size()) {
                failed = true;
                break;
            }
            // Wide descriptors are 16 bits and start right after the count byte, so every second
            // one straddles two words. Words 0x62002102 and 0x00000008 have count 2 and give f =
            // 0x08620021, hence descriptors 0x0021 and 0x0862.
            const uint32_t w = controlWords[nextWord++];
            // The following word is only peeked at; the next even turn fetches it and uses its
            // upper three bytes. Its absence is no failure yet, because a list with an odd count
            // may end on this descriptor.
            haveHighByte = nextWord < controlWords.size();
            f = (w >> 8) | (haveHighByte ? controlWords[nextWord] << 24 : 0);
            descriptor = f & 0xffff;
        } else {
            if (!haveHighByte) { // the descriptor's second byte lies past the list
                failed = true;
                break;
            }
            descriptor = f >> 16;
        }
        if (!decode(descriptor, wide, masters, version, op)) {
            failed = true;
            break;
        }
        operations.push_back(op);
    }
    // Both lists are consumed whatever the outcome.
    values.clear();
    controlWords.clear();
    return failed;
}

// ---- the test engine's observer operations ----

void GTE_API::setObserverMaster(ObserverMaster which, pv::TransactionGenerator* generator) {
    if (which >= kObserverMasters) return;
    observerMasters_[which] = generator;
    // Kept in step with the slot, so detaching the master with a null generator clears the flag as
    // well.
    if (which == OutsideShared) hasOutsideSharedMaster_ = generator != nullptr;
}

void GTE_API::createInitialObserver() {
    // Does nothing once any slot exists, even a released one. The observer made here has no
    // operations, so a replay of it returns an empty list; it takes handle 0.
    if (observers_.empty()) observers_.emplace_back(new ExternalObserver(this));
}

// Gives null both for a handle past the end and for a released slot, so callers need one test. The
// observer stays owned by observers_, and the pointer is dead after a release.
ExternalObserver* GTE_API::externalObserver(uint32_t handle) const {
    return handle < observers_.size() ? observers_[handle].get() : nullptr;
}

uint32_t GTE_API::setUpObserver(std::vector<uint64_t>& values, std::vector<uint32_t>& controlWords,
                                bool wide) {
    std::unique_ptr<ExternalObserver> observer(new ExternalObserver(this));
    ExternalObserver::Masters masters;
    masters.pop = observerMasters_[OutsideSharedToPoP] != nullptr;
    masters.popa = observerMasters_[OutsideSharedToPoPA] != nullptr;
    masters.poe = observerMasters_[OutsideSharedToPoE] != nullptr;
    // Returns before observers_ is touched: a refusal uses up no handle, and the unique_ptr frees
    // the partly filled observer.
    if (observer->parse(values, controlWords, wide, masters, observerVersion_)) return kRefused;
    size_t slot = 0;
    // The lowest released slot is reused before the vector grows. With 0, 1 and 2 in use,
    // releasing 1 makes the next setup return 1, and an old copy of that handle then names the new
    // observer.
    while (slot < observers_.size() && observers_[slot])
        ++slot;
    if (slot == observers_.size())
        observers_.push_back(std::move(observer));
    else
        observers_[slot] = std::move(observer);
    logDetail("GTE_API: Setup External Observer %d\n", static_cast<int>(slot));
    return static_cast<uint32_t>(slot);
}

// The lists are taken by value because parse clears them; the caller's vectors keep their
// contents.
uint32_t GTE_API::val_setup_ext_obs(std::vector<uint64_t> values, std::vector<uint32_t> controlWords) {
    return setUpObserver(values, controlWords, false);
}

uint32_t GTE_API::val_setup_ext_obs_64(std::vector<uint64_t> values, std::vector<uint32_t> controlWords) {
    return setUpObserver(values, controlWords, true);
}

uint32_t GTE_API::val_enable_ext_obs(uint32_t handle) {
    ExternalObserver* observer = externalObserver(handle);
    if (!observer) return 1;
    logDetail("GTE_API: Enable External Observer %d\n", static_cast<int>(handle));
    observer->results.clear();
    return 0;
}

uint32_t GTE_API::val_release_ext_obs(uint32_t handle) {
    if (!externalObserver(handle)) return 1;
    logDetail("GTE_API: Release External Observer %d\n", static_cast<int>(handle));
    // Empties the slot without erasing it, since handles are indexes and the later ones would
    // shift.
    observers_[handle].reset();
    return 0;
}

// Each result takes two calls: the first gives the operation's address, the second its result, and
// only the second moves readIndex on. A handle without an observer gives 1, an exhausted list all
// ones.
uint64_t GTE_API::val_return_observer_data(uint32_t handle) {
    ExternalObserver* observer = externalObserver(handle);
    if (!observer) return 1;
    // This also keeps the modulo below from dividing by zero: results grow by one per operation,
    // so an index inside them means there are operations.
    if (observer->readIndex >= observer->results.size()) return ~uint64_t(0);
    const uint8_t was = observer->readToggle;
    observer->readToggle ^= 1;
    uint64_t value;
    if (was == 0) {
        // Replays append a word per operation, so later replays' results map back to their operation.
        value = observer->operations[observer->readIndex % observer->operations.size()].address;
    } else {
        // With three operations replayed twice, readIndex 4 belongs to operation 1 (4 % 3), and
        // this is the result of its second run.
        value = observer->results[observer->readIndex];
        ++observer->readIndex;
    }
    logDetail("GTE_API: Return Observer Data %d\n", static_cast<int>(handle));
    return value;
}

// Appends to the results, so a second replay with no enable in between returns the words of both
// runs.
std::vector<uint64_t> GTE_API::val_perform_ext_obs(uint32_t handle, bool nonSecure) {
    ExternalObserver* observer = externalObserver(handle);
    if (!observer) return {};
    logDetail("GTE_API: Perform External Observer %d\n", static_cast<int>(handle));
    // One object serves the whole loop. The cacheability and both security flags are set again for
    // each operation, while the fields below stay the same for all.
    pv::TransactionAttributes attributes;
    attributes.flags = 0x2000133;
    attributes.masterId = 0xffffffffu;
    attributes.userFlags = 0;
    attributes.requestClass = 0;
    attributes.extendedId = 0;
    for (const ExternalObserver::Operation& op : observer->operations) {
        pv::TransactionGenerator* generator = observerMasters_[masterOf(op.kind)];
        // A missing master still adds a word. Skipping it would break the one-result-per-operation
        // mapping that val_return_observer_data relies on.
        if (!generator) {
            observer->results.push_back(1);
            continue;
        }
        const bool writes =
            op.operation == ExternalObserver::Write || op.operation == ExternalObserver::TagWrite;
        attributes.setInnerAttributes(writes ? 0x7 : 0xb);
        attributes.setOuterAttributes(writes ? 0x7 : 0xb);
        // The 255 marker has to be replaced before its bits are tested, or it would set both
        // non-secure and NSE. A request can thus select only 0 or 1; 2 and 3 come from fixed
        // targets.
        const uint8_t selector =
            op.selector == ExternalObserver::kSelectorFromRequest ? (nonSecure ? 1 : 0) : op.selector;
        generator->setNonSecure(selector & 1);
        // Taken from the same bit as setNonSecure above, so the generator and the attributes
        // agree. setAttributes follows once both flags are in place.
        attributes.setFlag(pv::TransactionAttributes::kNonSecure, selector & 1);
        attributes.setFlag(pv::TransactionAttributes::kNSE, selector & 2);
        generator->setAttributes(&attributes);
        const char* name = ExternalObserver::kindName(op.kind);
        const char* suffix = (selector & 1) ? "_NS" : "";
        const unsigned long address = static_cast<unsigned long>(op.address);
        uint64_t result = 1;
        switch (op.operation) {
        case ExternalObserver::Read: {
            bool ok = false;
            switch (op.sizeCode) {
            case 3: {
                uint8_t v = 0;
                ok = generator->read8(op.address, &v);
                logInfo("GTE_API: External Observer Reads %s address=0x%08lx%s data=%02x%s\n", name, address,
                        suffix, v, ok ? "" : " (Abort)");
                result = v;
                break;
            }
            case 2: {
                uint16_t v = 0;
                ok = generator->read16(op.address, &v);
                logInfo("GTE_API: External Observer Reads %s address=0x%08lx%s data=%04x%s\n", name, address,
                        suffix, v, ok ? "" : " (Abort)");
                result = v;
                break;
            }
            case 1: {
                uint32_t v = 0;
                ok = generator->read32(op.address, &v);
                logInfo("GTE_API: External Observer Reads %s address=0x%08lx%s data=%08x%s\n", name, address,
                        suffix, v, ok ? "" : " (Abort)");
                result = v;
                break;
            }
            case 0: {
                uint64_t v = 0;
                ok = generator->read64(op.address, &v);
                logInfo("GTE_API: External Observer Reads %s address=0x%08lx%s data=%08lx%s\n", name, address,
                        suffix, static_cast<unsigned long>(v), ok ? "" : " (Abort)");
                result = v;
                break;
            }
            default:
                break;
            }
            // Replaces any data with 1, the word a missing master also gives. Sizes 4 to 7 end
            // here too, as no case has set ok.
            if (!ok) result = 1;
            break;
        }
        case ExternalObserver::Write: {
            bool ok = false;
            switch (op.sizeCode) {
            case 3: {
                // The low end of the data is what gets written: of 0x12345678, size 3 sends 0x78
                // and size 2 sends 0x5678.
                const uint8_t v = static_cast<uint8_t>(op.data);
                ok = generator->write8(op.address, &v);
                logInfo("GTE_API: External Observer Writes %s address=0x%02lx%s data=%08x%s\n", name, address,
                        suffix, v, ok ? "" : " (Abort)");
                break;
            }
            case 2: {
                const uint16_t v = static_cast<uint16_t>(op.data);
                ok = generator->write16(op.address, &v);
                logInfo("GTE_API: External Observer Writes %s address=0x%04lx%s data=%08x%s\n", name, address,
                        suffix, v, ok ? "" : " (Abort)");
                break;
            }
            case 1: {
                const uint32_t v = static_cast<uint32_t>(op.data);
                ok = generator->write32(op.address, &v);
                logInfo("GTE_API: External Observer Writes %s address=0x%08lx%s data=%08x%s\n", name, address,
                        suffix, v, ok ? "" : " (Abort)");
                break;
            }
            case 0: {
                const uint64_t v = op.data;
                ok = generator->write64(op.address, &v);
                logInfo("GTE_API: External Observer Writes %s address=0x%08lx%s data=%016lx%s\n", name,
                        address, suffix, static_cast<unsigned long>(v), ok ? "" : " (Abort)");
                break;
            }
            default:
                break;
            }
            // A write reports its status: 0 when done, 1 for an abort or an unusable size.
            result = ok ? 0 : 1;
            break;
        }
        case ExternalObserver::TagRead: {
            // Starts at 0, so the log has a defined value to print even if the operation never
            // runs.
            pv::MetaData::colour_t tag = 0;
            auto get = pv::MetaData::makeGetMetaDataOp(&tag);
            // A path without a tag store runs nobody's operation: that counts as a failure too.
            const bool ok = generator->readMetaData(op.address & ~uint64_t(0xf), get.get()) && get->done;
            tag &= pv::MetaData::kTagMask;
            logInfo("GTE_API: External Observer Tag Reads %s address=0x%08lx%s tag=0x%01x%s\n", name, address,
                    suffix, static_cast<unsigned>(tag), ok ? "" : " (Abort)");
            result = ok ? tag : 1;
            break;
        }
        default: { // tag write
            // Only the low four bits of the data form the tag. The address is rounded down to 16
            // bytes below, so an operation at 0x1008 sets the tag at 0x1000.
            pv::MetaData::colour_t tag = static_cast<pv::MetaData::colour_t>(op.data & 0xf);
            auto set = pv::MetaData::makeSetMetaDataOp(&tag);
            const bool ok = generator->writeMetaData(op.address & ~uint64_t(0xf), set.get()) && set->done;
            logInfo("GTE_API: External Observer Tag Writes %s address=0x%08lx%s tag=0x%01x%s\n", name,
                    address, suffix, static_cast<unsigned>(op.data & 0xf), ok ? "" : " (Abort)");
            result = ok ? 0 : 1;
            break;
        }
        }
        observer->results.push_back(result);
    }
    return observer->results;
}
