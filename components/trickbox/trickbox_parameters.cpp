/*
 * Keeps the test device's parameters in one table and derives from it the published records, the
 * name lookup, the construction values and the checks of the four callbacks. The table is built
 * once, and each row ties an id to a slot, a pointer to a member of TrickboxParameterValues that
 * storageOf turns into an address inside one object's values. Construction text is parsed by the
 * row's type and then stored through the same write callbacks that serve later writes, so both
 * paths share the id and type checks. The table is common to all objects, while the values belong
 * to one TrickboxParameters.
 */
#include "components/trickbox/trickbox_parameters.h"

#include "debug/rebo/parameter_records.h"
#include "framework/util/string_conversions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace Validation_Pexacore_NMS {

namespace {

using V = TrickboxParameterValues;
using ruravi::REBO_PARAM_BOOL;
using ruravi::REBO_PARAM_INT;
using ruravi::REBO_PARAM_STRING;

// The full signed range means no limit: clamping to it changes nothing, so rows without a range of
// their own carry it.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

const char kOutputAttributesDefault[] =
    "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS";
const char kOutputAttributesDescription[] = "This is the exact value used by the core's "
                                            "\"output_attributes\" parameter. It encodes the transform the "
                                            "core applies to encode various attributes on the bus. The "
                                            "trickbox then has to know the transform in order "
                                            "to decode the attributes.";

// The default is given twice, as the number that construction stores and as the text that is
// published beside it, so a change to one needs the same change to the other. Leaving out lo and
// hi leaves the parameter unclamped.
TrickboxParameterRow u32(const char* name, uint32_t id, int64_t value, const char* text, bool runTime,
                         const char* description, uint32_t V::*member, int64_t lo = kMin, int64_t hi = kMax) {
    return {name,    id,          REBO_PARAM_INT, TrickboxStorage::Unsigned32, value, text, lo, hi,
            runTime, description, {member, 0}};
}

// Derives number and text of the default from one bool, so the two cannot disagree. The row is not
// marked as changeable at run time.
TrickboxParameterRow flag(const char* name, uint32_t id, bool value, const char* description,
                          bool V::*member) {
    return {name, id,   REBO_PARAM_BOOL, TrickboxStorage::Bool, value ? 1 : 0, value ? "true" : "false",
            kMin, kMax, false,           description,           {member, 0}};
}

// The default of a string parameter is its text; the numeric default is a filler 0 that
// construction does not use for this type.
TrickboxParameterRow text(const char* name, uint32_t id, const char* value, const char* description,
                          std::string V::*member) {
    return {name,  id,          REBO_PARAM_STRING, TrickboxStorage::Text, 0, value, kMin, kMax,
            false, description, {member, 0}};
}

// The order of the push_back calls is the published order and also the order in which construction
// writes the values. The ids do not follow it, so a row is found by its id and not by its
// position.
std::vector<TrickboxParameterRow> buildRows() {
    std::vector<TrickboxParameterRow> rows;
    rows.push_back(
        u32("trickbox_arch", 0x1000006c, 7, "7", false, "Trickbox Architecture (e.g. 7)", &V::trickbox_arch));
    rows.push_back(u32("trace", 0x100000e5, 0, "0", true, "Trace level", &V::trace));
    rows.push_back(
        u32("tube_len", 0x100000e6, 255, "255", true, "Buffer length for tube output", &V::tube_len));
    rows.push_back(u32("tube_verbose", 0x100000e7, 255, "255", true,
                       "Output extra data with tube lines (cpu IDs)", &V::tube_verbose));
    rows.push_back(flag("full_shutdown", 0x100000e8, false, "Perform full shutdown", &V::full_shutdown));
    rows.push_back(
        u32("exit_trigger", 0x100000e9, 0, "0", false,
            "Exit simulation when - 0: 0x4 output on tube; 1: all cores in WFI; 2: 0x4 output by all "
            "cores",
            &V::exit_trigger, 0, 2));
    rows.push_back(u32("exit_behaviour", 0x100000ea, 0, "0", false,
                       "Exit behavior when exit triggered - 0: shutdown; 1: halt", &V::exit_behaviour, 0, 1));
    rows.push_back(u32("swresetctl_reset_value", 0x100000eb, 0, "0", false,
                       "Reset value of the SWResetCtl register", &V::swresetctl_reset_value));
    rows.push_back(
        flag("separate_sec_mem", 0x10000002, false, "Separate secure memory", &V::separate_sec_mem));
    rows.push_back(
        flag("separate_rme_world", 0x10000003, false,
             "Enables separate pas memory for rme worlds (root/realm/secure/non-secure). If not enabled "
             "and 'trickbox.separate_sec_mem=1' ignores root/realm regions",
             &V::separate_rme_world));
    rows.push_back(text("tube_filename", 0x100000ec, "", "Tube output file path", &V::tube_filename));
    rows.push_back(flag("can_abort_normal", 0x100000ed, true, "Can raise aborts in Normal memory",
                        &V::can_abort_normal));
    rows.push_back(
        flag("disable_watchdog", 0x100000ee, false, "Disable the trickbox watchdog", &V::disable_watchdog));
    rows.push_back(u32("num_cores", 0x10000069, 4, "4", false, "Number of cpu cores", &V::num_cores));
    // One row per element of the coreconfig array: i = 3 gives the name coreconfig3, the id
    // 0x10000063 and slot index 3. The bound must stay at the array's length, because storageOf
    // uses the index unchecked.
    for (unsigned i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        rows.push_back({"coreconfig" + n,
                        0x10000060u + i,
                        REBO_PARAM_INT,
                        TrickboxStorage::Unsigned32,
                        0,
                        "0x0",
                        kMin,
                        kMax,
                        false,
                        "init value of coreconfig register for cpu" + n,
                        {&V::coreconfig, i}});
    }
    // Written out in full because the u32 helper only accepts a uint32_t member, and this address
    // is stored with 64 bits.
    rows.push_back(
        {"trickbox_base",
         0x10000001,
         REBO_PARAM_INT,
         TrickboxStorage::Bits64,
         0x13000000,
         "0x13000000",
         kMin,
         kMax,
         false,
         "Base address for the trickbox. This must be 4KB aligned for the trickbox to operate correctly.",
         {&V::trickbox_base, 0}});
    rows.push_back(flag("legacy-interrupt-as-SPI", 0x100000ef, false, "generate trickbox IRQ/FIQ as SPIs",
                        &V::legacy_interrupt_as_SPI));
    struct SpiKind {
        const char* suffix;
        const char* what;
        int32_t (V::*member)[8];
    };
    // The two strings differ on purpose of use: the first goes into the parameter name with a
    // hyphen (SPI-id-irq-nmi0), the second into the description with an underscore.
    const SpiKind kinds[] = {{"irq", "irq", &V::spi_id_irq},
                             {"fiq", "fiq", &V::spi_id_fiq},
                             {"irq-nmi", "irq_nmi", &V::spi_id_irq_nmi},
                             {"fiq-nmi", "fiq_nmi", &V::spi_id_fiq_nmi}};
    // Both counters run on across the four kinds and are not restarted for each. irq takes ids
    // 0x100000f0 to 0x100000f7 with defaults 48 to 55, fiq continues with 56 to 63, irq-nmi with
    // 64 to 71, and fiq-nmi ends at id 0x1000010f with default 79. Inserting a kind or changing
    // the inner bound therefore shifts the ids and defaults of those after it.
    uint32_t id = 0x100000f0;
    int64_t spi = 48;
    for (const SpiKind& kind : kinds)
        for (unsigned i = 0; i < 8; ++i, ++id, ++spi) {
            const std::string n = std::to_string(i);
            rows.push_back({std::string("SPI-id-") + kind.suffix + n,
                            id,
                            REBO_PARAM_INT,
                            TrickboxStorage::Signed32,
                            spi,
                            std::to_string(spi),
                            kMin,
                            kMax,
                            false,
                            std::string("SPI id value for ") + kind.what + " replacement for cpu " + n,
                            {kind.member, i}});
        }
    rows.push_back(flag("has_scratchpad", 0x10000068, false, "Supports scratchpad registers at 0x1080",
                        &V::has_scratchpad));
    rows.push_back(flag("asd_modifies_data", 0x10000110, false,
                        "GTE Access Sensitive Device modifies read and write data", &V::asd_modifies_data));
    rows.push_back(u32("non_aborting_region_size", 0x10000111, 0x1000000, "0x1000000", false,
                       "Size of region from trickbox_base which is non aborting",
                       &V::non_aborting_region_size));
    rows.push_back(text("output_attributes_parameter_of_core", 0x1000006b, kOutputAttributesDefault,
                        kOutputAttributesDescription, &V::output_attributes_parameter_of_core));
    // Also written out in full, since the member is an int32_t and a read through the callback
    // sign-extends it.
    rows.push_back({"num_thread_per_core",
                    0x1000006a,
                    REBO_PARAM_INT,
                    TrickboxStorage::Signed32,
                    1,
                    "1",
                    kMin,
                    kMax,
                    false,
                    "Number of threads implemented per core",
                    {&V::num_thread_per_core, 0}});
    rows.push_back(flag("disable_legacy_single_abort", 0x10000112, false,
                        "Disable the legacy trickbox single abort at address 0x50000020",
                        &V::disable_legacy_single_abort));
    rows.push_back(flag("has_rme", 0x10000057, false, "", &V::has_rme));
    return rows;
}

// Linear search in which the first match wins, so ids must be unique. The returned pointer stays
// valid because the table is not changed after it is built.
const TrickboxParameterRow* findRow(uint32_t id) {
    for (const TrickboxParameterRow& row : trickboxParameterRows())
        if (row.id == id) return &row;
    return nullptr;
}

// The storage of a row inside one set of values.
using Storage = std::variant<uint32_t*, int32_t*, uint64_t*, bool*, std::string*>;

// Turns a row's slot into a typed pointer into the given values. The pointer type carries the
// stored width, so the callbacks can pick their conversion by type alone.
Storage storageOf(V& values, const TrickboxParameterSlot& slot) {
    return std::visit(
        [&](auto member) -> Storage {
            // For an array slot this is a reference to the whole array, from which index selects
            // the element; for a scalar slot the index is ignored.
            auto& target = values.*member;
            if constexpr (std::is_array_v<std::remove_reference_t<decltype(target)>>)
                return &target[slot.index];
            else
                return &target;
        },
        slot.member);
}

// Returns status 1 so that a callback can report and leave in one statement. It also serves a
// known id of the wrong type, for example tube_filename passed to parameter_read_func. The flush
// pushes the message out at once even when standard output is buffered.
uint32_t undefinedId(const char* function, uint32_t id) {
    std::printf("error: Component__TrickBox_Pexa::%s: undefined parameter id '0x%08x'\n", function, id);
    std::fflush(stdout);
    return 1;
}

} // namespace

const std::vector<TrickboxParameterRow>& trickboxParameterRows() {
    static const std::vector<TrickboxParameterRow> rows = buildRows(); // thread-safe first use
    return rows;
}

// The text pointers handed over here point into the static table, so they outlive this call and
// the returned vector.
std::vector<ruravi::REBOParameterInfo_t> makeTrickboxParameterRecords() {
    std::vector<ruravi::REBOParameterInfo_t> records;
    for (const TrickboxParameterRow& row : trickboxParameterRows()) {
        ruravi::REBOParameterInfo_t record;
        if (row.dataType == REBO_PARAM_BOOL)
            makeBoolParameterInfo(record, row.id, row.name.c_str(), row.description.c_str(), row.runTime,
                                  row.minValue, row.maxValue, row.defaultValue, row.defaultText.c_str());
        else
            makeIntParameterInfo(record, row.id, row.name.c_str(), row.description.c_str(), row.runTime,
                                 row.minValue, row.maxValue, row.defaultValue, row.defaultText.c_str());
        // String rows pass through makeIntParameterInfo as well, so the row's own type is written
        // last to mark them as strings.
        record.dataType = row.dataType;
        records.push_back(record);
    }
    return records;
}

// No row has the id 0, which leaves 0 free to mean an unknown name. The comparison is exact,
// including case.
uint32_t parameterIdFromName(const std::string& name) {
    if (name.empty()) return 0xFFFFFFFFu;
    for (const TrickboxParameterRow& row : trickboxParameterRows())
        if (row.name == name) return row.id;
    return 0;
}

// For the range 0 to 2, "5" becomes 2 and "TRUE" becomes 1. Text that does not start with a number
// gives 0, and "010" is read as octal 8.
int64_t trickboxIntegerFromText(const std::string& text, int64_t minValue, int64_t maxValue) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    int64_t value = 1;
    // The unsigned parse admits the full 64-bit range, but the result is then treated as signed:
    // 0xffffffffffffffff becomes -1, which a range starting at 0 clamps to 0.
    if (lower != "true") value = static_cast<int64_t>(std::strtoull(text.c_str(), nullptr, 0));
    // A range with its minimum above its maximum is ignored.
    if (minValue <= maxValue) value = std::min(std::max(value, minValue), maxValue);
    return value;
}

TrickboxParameterValues::TrickboxParameterValues() = default;

// Runs the normal path with an empty set, so a new object holds the table's defaults (num_cores is
// 4) instead of the zeros of the member initialisers.
TrickboxParameters::TrickboxParameters() {
    vk::Params none;
    readConstructionValues(none);
}

// Each row is written on every call, so calling this again returns parameters absent from the new
// set to their defaults and drops values written in between.
void TrickboxParameters::readConstructionValues(const vk::Params& params) {
    vk::Params given = params; // the lookup needs a modifiable set
    for (const TrickboxParameterRow& row : trickboxParameterRows()) {
        vk::ParamRef entry = given[row.name];
        const bool present = entry.exists();
        // Strings have their own write callback, and the numeric one rejects their ids, so they
        // must branch off before the conversion.
        if (row.dataType == REBO_PARAM_STRING) {
            parameter_write_string_func(row.id, present ? entry.text() : row.defaultText);
            continue;
        }
        // The default is stored as it stands; only integer text that was given goes through the
        // clamp.
        uint64_t value = static_cast<uint64_t>(row.defaultValue);
        if (present && row.dataType == REBO_PARAM_BOOL)
            value = vk::stringToBool(entry.text()) ? 1 : 0;
        else if (present)
            value = static_cast<uint64_t>(trickboxIntegerFromText(entry.text(), row.minValue, row.maxValue));
        parameter_write_func(row.id, &value);
    }
}

// The null check comes before the lookup, so a null pointer yields 3 even with an unknown id. On
// any failure *value is left untouched.
uint32_t TrickboxParameters::parameter_read_func(uint32_t id, uint64_t* value) const {
    if (!value) return 3;
    const TrickboxParameterRow* row = findRow(id);
    if (!row || row->dataType == REBO_PARAM_STRING) return undefinedId("parameter_read_func", id);
    // The const_cast only lets reads and writes share storageOf; nothing is stored through the
    // pointer here.
    const Storage storage = storageOf(const_cast<V&>(values_), row->slot);
    std::visit(
        [&](auto* target) {
            using T = std::remove_pointer_t<decltype(target)>;
            // A stored int32_t of -1 reads as 0xffffffffffffffff, while a uint32_t is
            // zero-extended. Writing the value back truncates it to the same 32 bits, so the round
            // trip is exact.
            if constexpr (std::is_same_v<T, int32_t>)
                *value = static_cast<uint64_t>(static_cast<int64_t>(*target)); // sign-extended
            else if constexpr (!std::is_same_v<T, std::string>)
                *value = static_cast<uint64_t>(*target);
        },
        storage);
    return 0;
}

// Stores the value as given; clamping belongs to the text conversion that runs before this call
// during construction.
uint32_t TrickboxParameters::parameter_write_func(uint32_t id, const uint64_t* value) {
    if (!value) return 3;
    const TrickboxParameterRow* row = findRow(id);
    if (!row || row->dataType == REBO_PARAM_STRING) return undefinedId("parameter_write_func", id);
    std::visit(
        [&](auto* target) {
            using T = std::remove_pointer_t<decltype(target)>;
            // Bool needs its own branch: any nonzero value becomes true. Integers keep their low
            // bits, so 0x100000005 written to a uint32_t member is stored as 5.
            if constexpr (std::is_same_v<T, bool>)
                *target = *value != 0;
            else if constexpr (!std::is_same_v<T, std::string>)
                *target = static_cast<T>(*value); // truncated to the member's width
        },
        storageOf(values_, row->slot));
    return 0;
}

uint32_t TrickboxParameters::parameter_read_string_func(uint32_t id, std::string& value) const {
    const TrickboxParameterRow* row = findRow(id);
    // This check also guards std::get below, which throws if the slot does not hold a string. It
    // relies on string rows being exactly those with a std::string member, as the text helper
    // ensures.
    if (!row || row->dataType != REBO_PARAM_STRING) return undefinedId("parameter_read_string_func", id);
    value = *std::get<std::string*>(storageOf(const_cast<V&>(values_), row->slot));
    return 0;
}

// Counterpart of the string read, and the path by which construction stores tube_filename and
// output_attributes_parameter_of_core.
uint32_t TrickboxParameters::parameter_write_string_func(uint32_t id, const std::string& value) {
    const TrickboxParameterRow* row = findRow(id);
    if (!row || row->dataType != REBO_PARAM_STRING) return undefinedId("parameter_write_string_func", id);
    *std::get<std::string*>(storageOf(values_, row->slot)) = value;
    return 0;
}

} // namespace Validation_Pexacore_NMS
