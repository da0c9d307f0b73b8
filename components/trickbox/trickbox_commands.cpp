// The test-engine command protocol of the register block: a command register, argument registers
// fed word by word, the result registers, and the application of the event words the test engine
// leaves behind to the cores' interrupt and reset signals.

#include "components/trickbox/trickbox_component.h"
#include "components/trickbox/trickbox_register_file.h"

#include <cstdio>

namespace Trickbox {

namespace {
// Commands whose operation runs at the command write and takes no arguments.
constexpr uint32_t kTrickboxCommandsReserved = 0;
} // namespace

// Starts a new command: the lists and the argument counter of the previous one are dropped, the
// low six bits select the command, and commands that need no argument run at once. A write of
// 0x4A, for example, selects 0x4A & 0x3F = 10, whose arguments argument() then collects. Codes
// that reach the default branch do nothing yet; they wait for their argument words.
std::optional<pv::Tx_Result> RegisterFile::commandWrite(RegisterAccess& access) {
    GTE_API& gte = owner_.testEngine();
    const uint32_t value = uint32_t(access.value);
    // Set by the first command write. From then on readRegionBase32, readRegionSize and readWide
    // answer with test-engine values instead of zero or tcvervalput_.
    testEngineInUse_ = true;
    listA_.clear();
    listB_.clear();
    listC_.clear();
    command_ = value & 0x3F;
    argCount_ = 0;
    switch (command_) {
    case 0:
    case 62:
    case 63:
        command_ = kTrickboxCommandsReserved;
        log(2, "Trickbox: Hit GTE_API_RESERVED for GTE_API=0x%x\n", value);
        break;
    case 9:
        // Sign-extended through int32_t, so an id of -1 fills all 64 bits of result_ and reads as
        // all ones through the wide register as well as through the low word.
        result_ = uint64_t(int64_t(int32_t(gte.val_get_ppu_id())));
        break;
    case 18:
        gte.val_critical_section_start();
        break;
    case 19:
        gte.val_critical_section_end();
        break;
    case 49:
        result_ = gte.val_disable_access_sensitive();
        break;
    case 50:
        result_ = gte.val_return_access_sensitive_data();
        break;
    case 51:
        // Only the low byte of the count is kept: a count of 300 reads back as 44.
        result_ = gte.val_return_access_sensitive_count() & 0xFF;
        break;
    case 61:
        result_ = gte.val_get_ppu_abort_info();
        break;
    default:
        break;
    }
    // Remembers which core wrote the command, so that its first argument can act on that core.
    // argument() sets it back to -1 when it finishes, so later arguments of the same command run
    // without a current core.
    gte.setCurrentCore(int32_t(cpuIdFrom(*access.tx)));
    return pv::OK;
}

// An eight-byte write reaches argument() whole and marked wide; anything narrower is cut to 32
// bits first. The flag matters because the all-ones end marker of command 24 depends on the width.
std::optional<pv::Tx_Result> RegisterFile::writeArgument(RegisterAccess& access) {
    argument(access.bytes == 8 ? access.value : uint32_t(access.value), access.bytes == 8, access.tx);
    return pv::OK;
}

// Takes a 64-bit argument in one piece or in two halves. A narrower write at 0xA28 only stores the
// low half; the write at 0xA2C joins the halves and delivers the argument, so the low half must
// come first. Writing 0x80000000 and then 1 delivers 0x180000000. Any other offset yields no
// result.
std::optional<pv::Tx_Result> RegisterFile::writeWideArgument(RegisterAccess& access) {
    if (access.offset == 0xA28) {
        if (access.bytes == 8)
            argument(access.value, true, access.tx);
        else
            wideLow_ = uint32_t(access.value);
        return pv::OK;
    }
    if (access.offset != 0xA2C) return std::nullopt;
    argument((uint64_t(uint32_t(access.value)) << 32) | wideLow_, true, access.tx);
    return pv::OK;
}

// Feeds one word to the command chosen by commandWrite. argCount_ and the three lists carry the
// state between calls, and their meaning differs from command to command: argCount_ may count
// words, mark a phase of the list or block further input. Commands with a variable number of words
// run when their end marker arrives.
void RegisterFile::argument(uint64_t v64, bool wide, const pv::Transaction* tx) {
    GTE_API& gte = owner_.testEngine();
    const uint32_t v = uint32_t(v64);
    // The end marker follows the width of the write: 0xFFFFFFFF counts as all ones in a 32-bit
    // write but is an ordinary value in a 64-bit one.
    const bool ones = wide ? v64 == ~0ull : v == 0xFFFFFFFFu;
    switch (command_) {
    case 1:
        log(4, "VAL_EVENTGEN_SETUP c:%i\n", argCount_);
        // Order of words: the first goes to firstArgument_, the second to listB_, then trigger
        // words follow until a zero, which runs the setup and is not itself stored as a trigger.
        if (argCount_ == 0) {
            firstArgument_ = v;
            argCount_ = 1;
        } else if (argCount_ == 1) {
            listB_.push_back(v);
            argCount_ = 2;
        } else if (v != 0) {
            listC_.push_back(v);
        } else {
            const std::vector<uint32_t> triggers = listC_;
            result_ = gte.val_eventgen_setup(int32_t(firstArgument_), listB_.empty() ? 0 : listB_.front(),
                                             triggers);
            uint64_t start = 0, end = 0;
            // clearRegion takes a start and a length, not two addresses, hence the subtraction. It
            // is called only when the engine reports a range to give up.
            if (gte.takeWindowRevoke(start, end)) clearRegion(start, end - start);
            // Pages the bus filter already passes unchecked must be asked again now that they are watched.
            for (const auto& window : gte.addressTriggerWindows(int32_t(firstArgument_)))
                clearRegion(window.first, window.second - window.first + 1);
        }
        break;
    case 2:
        log(4, "VAL_EVENTGEN_PRIME\n");
        firstArgument_ = v;
        gte.val_eventgen_prime(int32_t(v));
        // Arms the timer whose expiry runs randomEventExpired, which raises the deferred events
        // one by one. Events that are already pending are applied right below, while the current
        // core is still set.
        startTimer(RandomTimer, 1);
        applyEventWords(true);
        break;
    case 3:
        firstArgument_ = v;
        gte.val_eventgen_clear(int32_t(v));
        applyEventWords(false);
        break;
    case 4:
        firstArgument_ = v;
        result_ = gte.val_eventgen_query(int32_t(v));
        break;
    case 5:
        firstArgument_ = v;
        gte.val_eventgen_disable(int32_t(v));
        applyEventWords(false);
        break;
    case 6:
        firstArgument_ = v;
        gte.val_eventgen_delete(int32_t(v));
        break;
    case 7:
        log(4, "VAL_ASSERT c:%i\n", argCount_);
        // Two phases: nonzero words collect event codes until a zero moves argCount_ to 1, and the
        // next word runs the assertion with them. The words 1, 2, 0, v therefore call val_assert
        // with the codes {1, 2} and v. Since argCount_ stays 1, each further word asserts the same
        // codes again with its own value.
        if (argCount_ == 0) {
            if (v != 0)
                listB_.push_back(v);
            else
                argCount_ = 1;
        } else {
            const std::vector<uint32_t> codes = listB_;
            result_ = gte.val_assert(codes, v);
            // Both the events and the core mask must be read before they are cleared, and they
            // must be cleared so that the next command doesn't apply them a second time.
            applyAssertRule(gte.pendingEvents(), gte.assertedCoreMask());
            gte.clearAssertedCoreMask();
            gte.clearPendingEvents();
        }
        break;
    case 8:
        log(4, "VAL_DEASSERT c:%i\n", argCount_);
        // Each word is a complete request. The events it leaves are lowered on the current core,
        // unlike command 7, which uses the core mask of the engine.
        result_ = gte.val_deassert(v);
        for (uint32_t code : gte.pendingEvents())
            applyDeassertRule(code);
        gte.clearPendingEvents();
        break;
    case 9:
        log(2, "Trickbox: val_get_ppu_id() doesn't need parameter\n");
        break;
    case 10:
        log(4, "VAL_SET_PPU_REGION c:%i\n", argCount_);
        if (argCount_ == 0) {
            regionNumber_ = v;
            argCount_ = 1;
        } else if (argCount_ == 1) {
            // The base is the one argument of this command taken at full width; number, size and
            // control word use the low 32 bits. A base above 4 GB therefore needs a 64-bit
            // argument write.
            regionBaseArg_ = v64;
            argCount_ = 2;
        } else if (argCount_ == 2) {
            regionSizeArg_ = v;
            argCount_ = 3;
        } else {
            // Each further argument programs the region again with a new control word.
            regionControlArg_ = v;
            log(4,
                "gte_api.val_set_ppu_region(ppu_region_num:%i, ppu_base_addr:%lx, ppu_size:%04x, "
                "ppu_access_ctrl:%08x)\n",
                int32_t(regionNumber_), regionBaseArg_, regionSizeArg_, regionControlArg_);
            result_ = uint64_t(int64_t(gte.val_set_ppu_region(int32_t(regionNumber_), regionBaseArg_,
                                                              regionSizeArg_, regionControlArg_)));
            // An enabled region must be checked from its next access on, so its pages are cleared.
            // Base and length come from the engine's region object rather than from the arguments;
            // lastOffset() is the offset of the last byte, so the length is one more.
            if (gte.protectionRegionEnabled(int32_t(regionNumber_)))
                if (const ProtectionRegion* region = gte.protectionRegion(int32_t(regionNumber_)))
                    clearRegion(region->base(), region->lastOffset() + 1);
        }
        break;
    case 11: {
        regionNumber_ = v;
        uint64_t base = 0;
        uint32_t size = 0, attributes = 0;
        // Copies the region's settings into the fields behind readRegionBase32, readWide,
        // readRegionSize and readRegionAttribute. result_ is left as it was.
        gte.val_get_ppu_region(int32_t(v), base, size, attributes);
        regionBase_ = base;
        regionSize_ = size;
        regionAttribute_ = attributes;
        break;
    }
    case 12:
        if (argCount_ == 0) {
            regionNumber_ = v;
            argCount_ = 1;
        } else {
            // Back to zero, so the next two words form another number and enable pair without a
            // new command write.
            argCount_ = 0;
            regionEnableArg_ = v != 0;
            // The refresh that follows covers the region named, or all enabled regions when the
            // number is kProtectionRegions or more. The comparison is unsigned, so a number of
            // 0xFFFFFFFF, passed to the engine as -1, also selects them all.
            result_ = gte.val_enable_ppu_region(int32_t(regionNumber_), regionEnableArg_);
            // Pages of a region enabled now must be seen by the bus filter again.
            for (int32_t i = 0; i < GTE_API::kProtectionRegions; ++i)
                if ((uint32_t(i) == regionNumber_ || regionNumber_ >= uint32_t(GTE_API::kProtectionRegions)) &&
                    gte.protectionRegionEnabled(i))
                    if (const ProtectionRegion* region = gte.protectionRegion(i))
                        clearRegion(region->base(), region->lastOffset() + 1);
        }
        break;
    case 13:
        log(4, "VAL_SETUP_EXT_OBS c:%i\n", argCount_);
        if (argCount_ < 2) {
            // The value list ends with two consecutive zero words, both kept.
            listA_.push_back(v);
            // argCount_ counts consecutive zeros here, and a nonzero word resets it. The words 5,
            // 0, 7, 0, 0 all go to listA_, since the first zero stands alone; the next word then
            // starts listC_.
            argCount_ = v != 0 ? 0 : argCount_ + 1;
        } else {
            // The second list ends at its first zero, which is stored before the call and so
            // reaches the engine as part of the list.
            listC_.push_back(v);
            if (v == 0) {
                result_ = gte.val_setup_ext_obs(listA_, listC_);
                argCount_ = 0;
            }
        }
        break;
    case 14:
    case 26:
        result_ = gte.val_enable_ext_obs(v);
        break;
    case 15:
    case 27: {
        // The security state comes from the transaction that carries the argument, not from the
        // command write. Without a transaction or attributes the observation counts as not
        // non-secure.
        const bool nonSecure = tx && tx->attributes && tx->attributes->isNonSecure();
        observerResults_ = gte.val_perform_ext_obs(v, nonSecure);
        // Command 15 answers with the bus address of the result window, command 27 with a status:
        // 3 when the observation gave no results, otherwise 0. Both keep the results in
        // observerResults_.
        if (command_ == 15)
            result_ = params().trickbox_base + kWindowBase;
        else
            result_ = observerResults_.empty() ? 3 : 0;
        break;
    }
    case 16:
        result_ = gte.val_release_ext_obs(v);
        break;
    case 25:
        log(4, "VAL_SETUP_EXT_OBS_64 c:%i\n", argCount_);
        // Each 64-bit word is split into two entries, low half first: 0x0000000200000001 adds 1
        // and then 2. A zero word is stored as two zeros and switches to collecting listA_.
        if (argCount_ == 0) {
            listC_.push_back(uint32_t(v64));
            listC_.push_back(uint32_t(v64 >> 32));
            if (v64 == 0) argCount_ = 1;
        } else if (argCount_ == 1) {
            listA_.push_back(v64);
            // The end marker is stored too, and it must be a full 64-bit all-ones value, because a
            // 32-bit 0xFFFFFFFF arrives zero-extended. The -1 matches neither phase, so further
            // words are ignored until the next command write.
            if (v64 == ~0ull) {
                result_ = gte.val_setup_ext_obs_64(listA_, listC_);
                argCount_ = -1;
            }
        }
        break;
    case 28:
        result_ = gte.val_return_observer_data(v);
        break;
    case 17:
        // Collects nonzero event words; the zero that ends them runs the call and is not passed
        // on.
        if (v != 0) {
            listB_.push_back(v);
        } else {
            const std::vector<uint32_t> events = listB_;
            result_ = gte.val_define_critical_section_events(events);
        }
        break;
    case 18:
        log(2, "Trickbox: val_critical_section_start doesn't need parameters\n");
        break;
    case 19:
        log(2, "Trickbox: val_critical_section_end doesn't need parameters\n");
        break;
    case 20:
        result_ = gte.val_random(v);
        break;
    case 21:
        log(2, "Trickbox: Pass param to VAL_DEFINE_NO_ABORTING_REGIONS\n");
        break;
    case 22:
        log(2, "Trickbox: Pass param to VAL_OBSERVER_PIN_VALUE\n");
        break;
    case 23:
        listA_.push_back(v64);
        // Runs exactly once, at the third word: the list keeps growing afterwards, so its size
        // never equals 3 again before the next command write.
        if (listA_.size() == 3) {
            result_ = gte.val_enable_access_sensitive(listA_[0], listA_[1], uint32_t(listA_[2]),
                                                      params().asd_modifies_data);
            // A result of 0 means that the range is now watched, so its pages are cleared for the
            // bus filter to be asked about them again. The first two words serve as start and
            // length.
            if (result_ == 0) clearRegion(listA_[0], listA_[1]);
        }
        break;
    case 24:
        // Values are collected until an all-ones word of either width, which runs the check and is
        // not among the expected values.
        if (ones) {
            const std::vector<uint64_t> expected = listA_;
            result_ = gte.val_check_access_sensitive(expected);
        } else {
            listA_.push_back(v64);
        }
        break;
    default:
        // Reserved codes, and codes above the last command that takes arguments.
        log(2, "Trickbox: Pass parameter error, hit reservered value\n");
        break;
    }
    // Ends the link to the core that wrote the command; it must come after the switch, since the
    // event rules read the current core.
    gte.setCurrentCore(-1);
}

// ---- results ----

std::optional<pv::Tx_Result> RegisterFile::readResultLow(RegisterAccess& access) {
    // Gives the low half only; the full 64 bits of result_ are available through readWide.
    access.value = uint32_t(result_);
    return pv::OK;
}

// Asks the engine at every read, so neither a command 9 nor the content of result_ matters here.
std::optional<pv::Tx_Result> RegisterFile::readPpuId(RegisterAccess& access) {
    access.value = owner_.testEngine().val_get_ppu_id();
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readRegionBase32(RegisterAccess& access) {
    access.value = testEngineInUse_ ? uint32_t(regionBase_) : 0;
    return pv::OK;
}

// Bit 1 acts as a trigger and is not stored: it drives bits 2 and 3 of tcvervalput_ to cfgte and
// cfgend0 on every core. With tcvervalput_ at 4, cfgte goes high and cfgend0 low. tcvervalput_
// must therefore be written first; a later change reaches the signals only with another trigger.
std::optional<pv::Tx_Result> RegisterFile::writeTxverctl(RegisterAccess& access) {
    const uint32_t value = uint32_t(access.value);
    log(2, "Trickbox: txverctl = 0x%x\n", value);
    if (value & 2u) {
        for (uint32_t i = 0; i < kCores; ++i)
            drive("cfgte", i, (tcvervalput_ >> 2) & 1u);
        for (uint32_t i = 0; i < kCores; ++i)
            drive("cfgend0", i, (tcvervalput_ >> 3) & 1u);
    }
    return pv::OK;
}

// One register with two meanings: it returns tcvervalput_ until the first command write, and the
// region size fetched by command 11 after that.
std::optional<pv::Tx_Result> RegisterFile::readRegionSize(RegisterAccess& access) {
    access.value = testEngineInUse_ ? regionSize_ : tcvervalput_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeTcvervalput(RegisterAccess& access) {
    tcvervalput_ = uint32_t(access.value);
    log(2, "Trickbox: tcvervalput = 0x%x\n", tcvervalput_);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readRegionAttribute(RegisterAccess& access) {
    access.value = regionAttribute_;
    return pv::OK;
}

// Serves result_ below offset 0xA28 and regionBase_ from there on, in pieces of 1, 2, 4 or 8
// bytes. A four-byte read at 0xA2C has position 4 and so returns the value shifted right by 32.
std::optional<pv::Tx_Result> RegisterFile::readWide(RegisterAccess& access) {
    const uint64_t value = !testEngineInUse_ ? 0 : access.offset < 0xA28 ? result_ : regionBase_;
    if (access.bytes != 1 && access.bytes != 2 && access.bytes != 4 && access.bytes != 8) return pv::ABORT;
    const uint32_t position = access.offset & 7u;
    // Refuses an access that would run past the eight-byte register, such as four bytes at
    // position 6.
    if (position + access.bytes > 8) return pv::ABORT;
    access.value = access.bytes == 8 ? value : value >> (position * 8);
    return pv::OK;
}

// ---- event application ----

void RegisterFile::applyAssertRule(const std::vector<uint32_t>& codes, uint32_t coreMask) {
    // Applies each code to each core whose bit is set in the mask; a mask of 5 reaches cores 0 and
    // 2. An unsupported code is therefore reported once per selected core. Resets are skipped when
    // there is no power_ object.
    for (uint32_t code : codes)
        for (uint32_t core = 0; core < kCores; ++core) {
            if (!((coreMask >> core) & 1u)) continue;
            switch (code) {
            case 1:
                irq_->raiseOne(core);
                break;
            case 2:
                fiq_->raiseOne(core);
                break;
            case 3:
                if (power_) power_->driveReset(core, 0, vk::Signal::Set);
                break;
            case 24:
                drive("cp15sdisable", core, true);
                break;
            case 25:
                drive("cp15sdisable2", core, true);
                break;
            case 26:
                irqNmi_->raiseOne(core);
                break;
            case 27:
                fiqNmi_->raiseOne(core);
                break;
            default:
                std::printf("Trickbox - val_assert: Unsupported event\n");
                break;
            }
        }
}

// Undoes on the current core what applyAssertRule does for the same code, so a code added to one
// switch needs its counterpart in the other.
void RegisterFile::applyDeassertRule(uint32_t code) {
    // Without a current core (a further argument) the index lies beyond every output and nothing
    // changes; drive() takes ~0u for a single port, so the signal codes test it themselves.
    const int32_t current = owner_.testEngine().currentCore();
    const uint32_t core = uint32_t(current);
    switch (code) {
    case 1:
        irq_->lowerOne(core);
        break;
    case 2:
        fiq_->lowerOne(core);
        break;
    case 3:
        if (power_) power_->driveReset(core, 0, vk::Signal::Clear);
        break;
    case 24:
        if (current >= 0) drive("cp15sdisable", core, false);
        break;
    case 25:
        if (current >= 0) drive("cp15sdisable2", core, false);
        break;
    case 26:
        irqNmi_->lowerOne(core);
        break;
    case 27:
        fiqNmi_->lowerOne(core);
        break;
    default:
        std::printf("Trickbox - val_deassert: Unsupported event\n");
        break;
    }
}

// Raises or lowers what the pending words ask for and then empties the list. The top four bits of
// a word give the kind, the low byte the cores: 0 means every core, 0xFF the current core,
// anything else a bit mask. The word 0x10000005 is kind 1 for cores 0 and 2.
void RegisterFile::applyEventWords(bool assert) {
    GTE_API& gte = owner_.testEngine();
    const int32_t current = gte.currentCore();
    for (uint32_t word : gte.pendingEvents()) {
        const uint32_t kind = word >> 28, field = word & 0xFF;
        for (uint32_t i = 0; i < kCores; ++i) {
            uint32_t core = i;
            if (field == 0xFF) {
                // The loop still runs kCores times in this case, so the same core is driven
                // repeatedly with the same level.
                core = uint32_t(current);
            } else if (field != 0 && !((field >> i) & 1u)) {
                continue;
            }
            if (kind >= 1 && kind <= 4) {
                InterruptDriver* driver = driverOfKind(kind);
                if (!driver) continue;
                if (assert)
                    driver->raiseOne(core);
                else
                    driver->lowerOne(core);
            } else if (kind == 6) {
                if (power_) power_->driveReset(core, 0, assert ? vk::Signal::Set : vk::Signal::Clear);
            } else if (kind != 5) {
                const char* named = assert ? "Trickbox - assertSignals: Unsupported event"
                                           : "Trickbox - deassertSignals: Unsupported event";
                // The wording depends on the form of the core field as well as on the direction,
                // and it is printed once for each core reached.
                const char* text = field == 0xFF ? named
                                   : field == 0  ? (assert ? named : "Unsupported event")
                                                 : (assert ? "Unsupported event" : named);
                std::printf("%s\n", text);
            }
        }
    }
    gte.clearPendingEvents();
}

// Timer callback that takes at most one deferred event per expiry and raises it. Words use the
// layout of applyEventWords, but a core field of 0xFF is skipped for every core here, so such a
// word has no effect.
uint32_t RegisterFile::randomEventExpired() {
    GTE_API& gte = owner_.testEngine();
    uint32_t word = 0;
    if (gte.drawDeferredEvent(word)) {
        const uint32_t kind = word >> 28, field = word & 0xFF;
        for (uint32_t i = 0; i < kCores; ++i) {
            if (field == 0xFF || (field != 0 && !((field >> i) & 1u))) continue;
            if (kind >= 1 && kind <= 4)
                driverOfKind(kind)->raiseOne(i);
            else if (kind == 6 && power_)
                power_->driveReset(i, 0, vk::Signal::Set);
            else if (kind != 5)
                std::printf("Unsupported event\n");
        }
    }
    // Returns 1 while deferred events remain and 0 once the list is empty, so the remaining events
    // can follow one per expiry.
    return gte.deferredEvents().empty() ? 0 : 1;
}

} // namespace Trickbox
